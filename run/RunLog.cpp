#include "run/RunLog.h"

#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/files/AppendFile.h"
#include "platform/files/Files.h"
#include "run/MessageResult.h"
#include "platform/system/DateTime.h"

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

std::string OnOneLine(const std::string& text) {
    std::string line;
    line.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            line += " | ";
        } else {
            line += c;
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
