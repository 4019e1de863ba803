#include "app/TerminalFrontEnd.h"

#include <QString>

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "app/Base_Func.h"

namespace kv {

void TerminalConsole::PrintLine(const std::string& line) {
    out_ << line << '\n';
    out_.flush();
}

bool TerminalConsole::ReadLine(std::string& line) {
    if (!std::getline(in_, line)) return false;
    // A script written on Windows ends its lines with CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

std::string ByteCountText(int64_t bytes) {
    static const char* const kUnits[] = {"КБ", "МБ", "ГБ", "ТБ"};
    if (bytes < 1024) return std::to_string(bytes) + " Б";
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string number = text;
    std::replace(number.begin(), number.end(), '.', ',');
    return number + " " + kUnits[unit];
}

namespace {

// At most this many characters of a name, so the line fits a narrow terminal.
std::string ShortName(const std::string& name) {
    constexpr qsizetype kMostCharacters = 40;
    const QString text = QString::fromStdString(name);
    if (text.size() <= kMostCharacters) return name;
    return (QStringLiteral("…") + text.right(kMostCharacters - 1)).toStdString();
}

}  // namespace

void TerminalProgressLine::Show(const std::string& name, int64_t done, int64_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (!shown_ || name != name_) {
        name_ = name;
        started_ = now;
    }
    std::string line = ShortName(name) + ": " + ByteCountText(done);
    if (total > 0) line += " из " + ByteCountText(total);
    const double seconds = std::chrono::duration<double>(now - started_).count();
    if (seconds >= 0.1) {
        line += ", " + ByteCountText(static_cast<int64_t>(static_cast<double>(done) / seconds)) +
                "/с";
    }
    // Back to the line's start, the text, and the rest of the old line erased.
    out_ << '\r' << line << "\x1b[K";
    out_.flush();
    shown_ = true;
}

void TerminalProgressLine::Clear() {
    if (!shown_) return;
    shown_ = false;
    out_ << "\r\x1b[K";
    out_.flush();
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
    return QString::compare(QString::fromStdString(a), QString::fromStdString(b),
                            Qt::CaseInsensitive) == 0;
}

namespace {

std::string ButtonLine(const mErr::ButtonSet& visible) {
    std::string line;
    for (int i = 0; i < mErr::kButtonCount; ++i) {
        if (!visible[static_cast<size_t>(i)]) continue;
        if (!line.empty()) line += ' ';
        line += std::string("[") + mErr::Button(i).Caption + "]";
    }
    return line;
}

// The caption without its access-key marks.
std::string WithoutAccessKey(const std::string& caption) {
    std::string text;
    for (char c : caption) {
        if (c != '&') text += c;
    }
    return text;
}

}  // namespace

int32_t TerminalFrontEnd::ShowMessage(const std::string& text, const std::string& title,
                                      const std::string& module, const std::string& procedure,
                                      bool showYes, bool showRetry, bool showOk, bool showNo,
                                      bool showIgnore, bool showCancel, bool showAbort) {
    const mErr::ButtonSet visible = mErr::ButtonsFromFlags(showYes, showRetry, showOk, showNo,
                                                           showIgnore, showCancel, showAbort);
    console_.PrintLine("=== " + mErr::MessageCaption(title) + " ===");
    for (const std::string& line :
         mErr::ScreenLines(mErr::MessageBoxText(text, module, procedure))) {
        console_.PrintLine(line);
    }
    console_.PrintLine(ButtonLine(visible));
    const int pressed = ReadButton(visible);
    if (pressed < 0) return mErr::ResultWhenClosed(visible);
    mErr::MessageResult(mErr::Button(pressed).Result);
    return mErr::MessageResult();
}

int TerminalFrontEnd::ReadButton(const mErr::ButtonSet& visible) {
    std::string answer;
    while (console_.ReadLine(answer)) {
        int pressed = -1;
        if (answer.empty()) {
            pressed = mErr::DefaultButton(visible);
        } else if (SameTextIgnoringCase(answer, "esc")) {
            pressed = mErr::CancelButton(visible);
        } else {
            for (int i = 0; i < mErr::kButtonCount; ++i) {
                if (visible[static_cast<size_t>(i)] &&
                    SameTextIgnoringCase(answer, mErr::Button(i).Caption)) {
                    pressed = i;
                }
            }
        }
        if (pressed >= 0) return pressed;
        console_.PrintLine(ButtonLine(visible));
    }
    return -1;
}

void TerminalFrontEnd::ErrorBox(const std::string& line1, const std::string& line2,
                                const std::string& line3, int32_t code) {
    console_.PrintLine(std::string("=== ") + Base_Func::kErrorBoxCaption + " ===");
    const std::string text = Base_Func::ErrorBoxText(line1, line2, line3, code);
    size_t start = 0;
    for (;;) {
        size_t cr = text.find('\r', start);
        console_.PrintLine(
            text.substr(start, cr == std::string::npos ? std::string::npos : cr - start));
        if (cr == std::string::npos) break;
        start = cr + 1;
    }
    console_.PrintLine("[OK]");
    std::string ignored;
    console_.ReadLine(ignored);
}

void TerminalFrontEnd::WorkProgress(const std::string& name, int64_t done, int64_t total) {
    if (progress_ != nullptr) progress_->Show(name, done, total);
}

void TerminalFrontEnd::WorkEnded() {
    if (progress_ != nullptr) progress_->Clear();
}

fMainTerminal::fMainTerminal(fMain& form, TerminalConsole& console)
    : form_(form), console_(console) {
    form_.SetView(this);
}

fMainTerminal::~fMainTerminal() { form_.SetView(nullptr); }

void fMainTerminal::ShowForm() {
    if (shown_) return;
    shown_ = true;
    console_.PrintLine(std::string("*** ") + kfMainCaption + " ***");
}

void fMainTerminal::lUpdChanged() {
    console_.PrintLine("Обновляемый компонент: " + form_.lUpdCaption());
}

void fMainTerminal::PrintChecksAndPrompt() {
    for (int box : {cTemplates, cDB, cSys}) {
        console_.PrintLine(std::string(form_.CheckValue(box) ? "[x]" : "[ ]") +
                           WithoutAccessKey(fMainDesign(box).Caption));
    }
    // A person at the keyboard learns the keys; a script knows them already.
    if (console_.InputIsTerminal()) console_.PrintLine(kfMainTerminalHint);
    console_.PrintLine("[" + WithoutAccessKey(fMainDesign(cStart).Caption) + "]");
}

int fMainTerminal::RunUntilEnd() {
    if (form_.Ended()) return form_.ExitStatus();
    PrintChecksAndPrompt();
    std::string line;
    while (!form_.Ended()) {
        if (!console_.ReadLine(line)) {
            // The end of input is the window closed through its frame.
            form_.Form_Unload();
            break;
        }
        if (line.empty() || SameTextIgnoringCase(line, "начать")) {
            form_.cStart_Click();
            continue;
        }
        int box = SameTextIgnoringCase(line, "ш")   ? cTemplates
                  : SameTextIgnoringCase(line, "б") ? cDB
                  : SameTextIgnoringCase(line, "с") ? cSys
                                                    : -1;
        if (box >= 0) form_.CheckValue(box, !form_.CheckValue(box));
        PrintChecksAndPrompt();
    }
    return form_.ExitStatus();
}

}  // namespace kv
