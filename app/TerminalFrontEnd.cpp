/*
 * Plays the message boxes and the main form as lines of text. TerminalFrontEnd prints a box and
 * reads its answer, while fMainTerminal attaches itself to the form as its view and turns typed
 * lines into clicks and toggles until the form has ended. Both read through
 * TerminalConsole::ReadLine, whose false result at the end of input stands for a closed window, so
 * a script that runs out of answers does not leave a loop waiting. The progress line is drawn
 * without a line end and is erased by WorkEnded.
 */
#include "app/TerminalFrontEnd.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "app/Base_Func.h"
#include "app/Utf8Text.h"

namespace kv {

void TerminalConsole::PrintLine(const std::string& line) {
    out_ << line << '\n';
    // Flushed at once so that a prompt is visible before the program blocks on reading its answer.
    out_.flush();
}

bool TerminalConsole::ReadLine(std::string& line) {
    if (!std::getline(in_, line)) return false;
    // A script written on Windows ends its lines with CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

void TerminalProgressLine::Show(const std::string& name, int64_t done, int64_t total) {
    // The first call after Clear begins a new piece of work, so the text is reset there and kept
    // across the later redraws.
    if (!shown_) text_.Reset();
    const std::string line = text_.Line(name, done, total);
    // Back to the line's start, the text, and the rest of the old line erased.
    out_ << '\r' << line << "\x1b[K";
    out_.flush();
    shown_ = true;
}

void TerminalProgressLine::Clear() {
    // With nothing drawn no escape sequence is written, so ending work that never reported
    // progress leaves the output untouched.
    if (!shown_) return;
    shown_ = false;
    out_ << "\r\x1b[K";
    out_.flush();
}

// Compares code points one by one, so letters of several bytes are matched as wholes. The lengths
// must agree: "ß" and "SS" have one and two code points and count as different.
bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
    const std::u32string left = DecodeUtf8(a);
    const std::u32string right = DecodeUtf8(b);
    if (left.size() != right.size()) return false;
    for (size_t i = 0; i < left.size(); ++i) {
        if (SimpleLowerCase(left[i]) != SimpleLowerCase(right[i])) return false;
    }
    return true;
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
    // A negative index is the end of input, answered with the result for a box that was closed
    // without a button.
    if (pressed < 0) return mErr::ResultWhenClosed(visible);
    mErr::MessageResult(mErr::Button(pressed).Result);
    return mErr::MessageResult();
}

namespace {

// What else a person types for Да and Нет: the answers of an English
// keyboard, and the first letters.
std::vector<std::string> OtherAnswersFor(int button) {
    if (button == mErr::cYes) return {"y", "д"};
    if (button == mErr::cNo) return {"n", "н"};
    return {};
}

// Accepts the full caption or one of the short answers in any case, but does not look at whether
// the button is visible; ReadButton checks that first.
bool Presses(const std::string& answer, int button) {
    if (SameTextIgnoringCase(answer, mErr::Button(button).Caption)) return true;
    for (const std::string& other : OtherAnswersFor(button)) {
        if (SameTextIgnoringCase(answer, other)) return true;
    }
    return false;
}

// "Наберите: Да (y, д), Нет (n, н); пустая строка — Да; esc — Нет".
std::string AnswerHint(const mErr::ButtonSet& visible) {
    std::string hint = "Наберите: ";
    bool first = true;
    for (int i = 0; i < mErr::kButtonCount; ++i) {
        if (!visible[static_cast<size_t>(i)]) continue;
        if (!first) hint += ", ";
        first = false;
        hint += mErr::Button(i).Caption;
        std::string others;
        for (const std::string& other : OtherAnswersFor(i)) others += (others.empty() ? "" : ", ") + other;
        if (!others.empty()) hint += " (" + others + ")";
    }
    // DefaultButton and CancelButton give a negative index when there is no such button, and that
    // part of the hint is then left out.
    if (const int byEnter = mErr::DefaultButton(visible); byEnter >= 0)
        hint += std::string("; пустая строка — ") + mErr::Button(byEnter).Caption;
    if (const int byEsc = mErr::CancelButton(visible); byEsc >= 0)
        hint += std::string("; esc — ") + mErr::Button(byEsc).Caption;
    return hint;
}

}  // namespace

// Asks again until an answer leads to a button. An empty line takes the default button and "esc"
// the cancel button; when the box has none, the index stays negative and the hint is printed like
// after an unknown word.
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
                // Hidden buttons are passed over, so "y" does not answer a box without Да.
                if (visible[static_cast<size_t>(i)] && Presses(answer, i)) pressed = i;
            }
        }
        if (pressed >= 0) return pressed;
        console_.PrintLine(AnswerHint(visible));
        console_.PrintLine(ButtonLine(visible));
    }
    return -1;
}

void TerminalFrontEnd::ErrorBox(const std::string& line1, const std::string& line2,
                                const std::string& line3, int32_t code) {
    console_.PrintLine(std::string("=== ") + Base_Func::kErrorBoxCaption + " ===");
    const std::string text = Base_Func::ErrorBoxText(line1, line2, line3, code);
    size_t start = 0;
    // Prints the text piece by piece, split at CR: "a\rb" gives the lines "a" and "b", and a text
    // without CR is printed whole. The last piece is the one with no CR after it.
    for (;;) {
        size_t cr = text.find('\r', start);
        console_.PrintLine(
            text.substr(start, cr == std::string::npos ? std::string::npos : cr - start));
        if (cr == std::string::npos) break;
        start = cr + 1;
    }
    console_.PrintLine("[OK]");
    std::string ignored;
    // Any line counts as OK, and so does the end of input, because neither the text nor the result
    // is looked at.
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
    // The form keeps a pointer to this view until the destructor takes it back, so the form has to
    // outlive the view.
    form_.SetView(this);
}

fMainTerminal::~fMainTerminal() { form_.SetView(nullptr); }

void fMainTerminal::ShowForm() {
    // The caption is printed once, however often the form is shown.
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

namespace {

// The box a typed letter toggles: its access key, or the Latin letter that
// looks like it (a "c" typed for "с" on the wrong keyboard layout); -1 for
// anything else.
int BoxFor(const std::string& typed) {
    struct Key {
        int box;
        const char* letter;
        const char* latin;
    };
    static const Key kKeys[] = {{cTemplates, "ш", "w"}, {cDB, "б", "b"}, {cSys, "с", "c"}};
    for (const Key& key : kKeys) {
        if (SameTextIgnoringCase(typed, key.letter) || SameTextIgnoringCase(typed, key.latin))
            return key.box;
    }
    return -1;
}

}  // namespace

int fMainTerminal::RunUntilEnd() {
    // A form that has already ended gets no prompt, and no input is read for it.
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
            // Goes straight back to the loop's test without printing the boxes again, since the
            // click may have ended the form.
            continue;
        }
        if (const int box = BoxFor(line); box >= 0) {
            // Each letter flips its box: typing "б" twice leaves it as it was. The boxes are then
            // printed again with their new state.
            form_.CheckValue(box, !form_.CheckValue(box));
        } else {
            console_.PrintLine(kfMainTerminalTypingHint);
        }
        PrintChecksAndPrompt();
    }
    return form_.ExitStatus();
}

}  // namespace kv
