// The front end for machines without a display and for scripted runs: the
// same texts and answers as the windows, as lines on standard output, with
// the answers read from standard input.
#pragma once

#include <chrono>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "app/WorkProgressText.h"
#include "app/fMain.h"
#include "app/mErr.h"
#include "run/FrontEnd.h"

namespace kv {

// The line-oriented console both terminal parts share.
class TerminalConsole {
public:
    TerminalConsole(std::istream& in, std::ostream& out) : in_(in), out_(out) {}
    // Whether a person types the input (a terminal) rather than a script.
    bool InputIsTerminal() const { return inputIsTerminal_; }
    void InputIsTerminal(bool value) { inputIsTerminal_ = value; }
    // Writes one line and flushes it.
    void PrintLine(const std::string& line);
    // Reads one line without its line end; false at the end of input.
    bool ReadLine(std::string& line);

private:
    std::istream& in_;
    std::ostream& out_;
    bool inputIsTerminal_ = false;
};

// One line on a terminal, redrawn in place while long work goes on (name,
// bytes done of the total, speed) and cleared when it ends, as curl and wget
// draw theirs.
class TerminalProgressLine {
public:
    explicit TerminalProgressLine(std::ostream& out) : out_(out) {}
    void Show(const std::string& name, int64_t done, int64_t total);
    void Clear();

private:
    std::ostream& out_;
    WorkProgressText text_;
    bool shown_ = false;
};

// Compares two texts without regard to case (Cyrillic included).
bool SameTextIgnoringCase(const std::string& a, const std::string& b);

class TerminalFrontEnd final : public FrontEnd {
public:
    // With a progress line, long work is shown on it.
    explicit TerminalFrontEnd(TerminalConsole& console, TerminalProgressLine* progress = nullptr)
        : console_(console), progress_(progress) {}

    int32_t ShowMessage(const std::string& text, const std::string& title,
                        const std::string& module, const std::string& procedure, bool showYes,
                        bool showRetry, bool showOk, bool showNo, bool showIgnore, bool showCancel,
                        bool showAbort) override;
    void ErrorBox(const std::string& line1, const std::string& line2, const std::string& line3,
                  int32_t code) override;
    void WorkProgress(const std::string& name, int64_t done, int64_t total) override;
    void WorkEnded() override;

private:
    // The pressed button's index, or -1 when the input ended (the dialog was
    // closed through its frame).
    int ReadButton(const mErr::ButtonSet& visible);

    TerminalConsole& console_;
    TerminalProgressLine* progress_;
};

// Printed under the check boxes when the input is a terminal.
inline constexpr const char* kfMainTerminalHint =
    "(ш, б, с — отметить или снять флажок; Enter — начать)";
// Printed after an answer at the check boxes that means nothing there.
inline constexpr const char* kfMainTerminalTypingHint =
    "Наберите ш, б или с (можно w, b, c), чтобы отметить флажок или снять его; "
    "пустую строку или «начать», чтобы начать";

// fMain in the terminal: its caption when shown, the stage lines, and without
// Silent the check boxes and the "[Начать]" prompt.
class fMainTerminal final : public fMainView {
public:
    // Attaches itself to the form as its view.
    fMainTerminal(fMain& form, TerminalConsole& console);
    ~fMainTerminal() override;

    void ShowForm() override;
    void HideForm() override {}
    void Repaint() override {}
    void DoEvents() override {}
    void lUpdChanged() override;
    void ChecksChanged() override {}
    void pbMainChanged() override {}
    void HeightChanged() override {}
    void EndRequested(int) override {}
    int RunUntilEnd() override;

private:
    void PrintChecksAndPrompt();

    fMain& form_;
    TerminalConsole& console_;
    bool shown_ = false;
};

}  // namespace kv
