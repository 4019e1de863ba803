#include "run/RunLog.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/files/AppendFile.h"
#include "platform/files/Files.h"
#include "platform/system/DateTime.h"
#include "run/MessageResult.h"

namespace kv {

namespace {

// Start-up shows a handful of messages at most before the run folder exists;
// the bound only keeps a process that never opens a log from growing.
constexpr size_t kMaxHeldLines = 500;

enum class LogState { NotOpenYet, Open, Closed };

struct RunLogState {
    std::mutex mutex;
    LogState state = LogState::NotOpenYet;
    AppendFile file;
    bool writeFailed = false;
    std::string path;
    std::vector<std::string> held;
    int messages = 0;
};

RunLogState& Log() {
    static RunLogState log;
    return log;
}

// The length of the well-formed UTF-8 sequence at `at` and its code point,
// or 0 when the bytes there are none.
size_t Utf8Sequence(const std::string& text, size_t at, char32_t& point) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
        point = (point << 6) | (next & 0x3F);
    }
    return length;
}

// Characters that would end the line or act on a terminal or viewer that
// shows the log: C1 controls, the Unicode line and paragraph separators, and
// the marks that reorder text from right to left.
bool IsEscapedPoint(char32_t point) {
    return (point >= 0x80 && point <= 0x9F) || point == 0x2028 || point == 0x2029 ||
           (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

void AppendEscape(std::string& line, const char* form, unsigned value) {
    char escape[16];
    std::snprintf(escape, sizeof escape, form, value);
    line += escape;
}

// One event, one line: line breaks become " | "; every other control
// character (C0 but the tab, which separates the fields of the records a
// restore reads; DEL; C1), and a byte that is no part of UTF-8 text, is
// written as an escape (\x1b, \u009b), so that no name from a server or an
// archive can start a line of its own or reach a terminal as a command.
std::string OnOneLine(const std::string& text) {
    std::string line;
    line.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            line += " | ";
        } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
            AppendEscape(line, "\\x%02x", c);
        } else if (c < 0x80) {
            line += static_cast<char>(c);
        } else {
            char32_t point = 0;
            const size_t length = Utf8Sequence(text, i, point);
            if (length == 0) {
                AppendEscape(line, "\\x%02x", c);
            } else if (IsEscapedPoint(point)) {
                AppendEscape(line, "\\u%04x", static_cast<unsigned>(point));
                i += length - 1;
            } else {
                line.append(text, i, length);
                i += length - 1;
            }
        }
    }
    return line;
}

void WriteLocked(RunLogState& log, const std::string& line) {
    if (log.writeFailed) return;
    // A whole line per write: with appending it is not mixed into another
    // writer's.
    if (!log.file.Write(line)) log.writeFailed = true;
}

void CloseLocked(RunLogState& log) {
    log.file.Close();
    log.path.clear();
}

std::string TimedLine(const std::string& text) {
    return ToIsoText(LocalNow()) + " " + OnOneLine(text) + "\n";
}

}  // namespace

bool OpenRunLog(const std::string& folder, const std::vector<std::string>& firstLines) {
    RunLogState& log = Log();
    std::lock_guard<std::mutex> guard(log.mutex);
    CloseLocked(log);
    const std::string path = JoinPath(folder, kRunLogName);
    // Not inherited by the main program, which the run may start at its end.
    if (!log.file.Open(path)) return false;
    log.path = path;
    log.state = LogState::Open;
    log.writeFailed = false;
    for (const std::string& text : firstLines) WriteLocked(log, TimedLine(text));
    for (const std::string& line : log.held) WriteLocked(log, line);
    log.held.clear();
    return true;
}

std::string RunLogPath() {
    RunLogState& log = Log();
    std::lock_guard<std::mutex> guard(log.mutex);
    return log.path;
}

void LogLine(const std::string& text) {
    const std::string line = TimedLine(text);
    RunLogState& log = Log();
    std::lock_guard<std::mutex> guard(log.mutex);
    switch (log.state) {
    case LogState::NotOpenYet:
        if (log.held.size() < kMaxHeldLines) log.held.push_back(line);
        break;
    case LogState::Open:
        WriteLocked(log, line);
        break;
    case LogState::Closed:
        break;
    }
}

void LogMessage(const std::string& caption, const std::string& text, const std::string& module,
                const std::string& procedure) {
    std::string line = "Сообщение «" + caption + "»: " + text;
    if (!module.empty()) line += " | Модуль: " + module;
    if (!procedure.empty()) line += " | Процедура: " + procedure;
    LogLine(line);
    RunLogState& log = Log();
    std::lock_guard<std::mutex> guard(log.mutex);
    ++log.messages;
}

void LogAnswer(int32_t result) {
    const std::string caption = ResultCaption(result);
    LogLine(caption.empty() ? "Ответ: окно закрыто без выбора кнопки (" + std::to_string(result) +
                                  ")"
                            : "Ответ: [" + caption + "]");
}

int LoggedMessageCount() {
    RunLogState& log = Log();
    std::lock_guard<std::mutex> guard(log.mutex);
    return log.messages;
}

void CloseRunLog() {
    RunLogState& log = Log();
    std::lock_guard<std::mutex> guard(log.mutex);
    CloseLocked(log);
    log.held.clear();
    log.state = LogState::Closed;
}

void ResetRunLog() {
    RunLogState& log = Log();
    std::lock_guard<std::mutex> guard(log.mutex);
    CloseLocked(log);
    log.held.clear();
    log.state = LogState::NotOpenYet;
    log.writeFailed = false;
    log.messages = 0;
}

std::string ResultCaption(int32_t result) {
    switch (result) {
    case kResultOk: return "OK";
    case kResultCancel: return "Отмена";
    case kResultAbort: return "Abort";
    case kResultRetry: return "Повтор";
    case kResultIgnore: return "Игнорирование";
    case kResultYes: return "Да";
    case kResultNo: return "Нет";
    default: return {};
    }
}

}  // namespace kv
