// The front end for machines without a display and for scripted runs: the
// same texts and answers as the windows, as lines on standard output, with
// the answers read from standard input.
#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "app/fMain.h"
#include "app/mErr.h"
#include "frontend/FrontEnd.h"

namespace kv {

// The line-oriented console both terminal parts share.
class TerminalConsole {
public:
    TerminalConsole(std::istream& in, std::ostream& out) : in_(in), out_(out) {}
    // Writes one line and flushes it.
    void PrintLine(const std::string& line);
    // Reads one line without its line end; false at the end of input.
    bool ReadLine(std::string& line);

private:
    std::istream& in_;
    std::ostream& out_;
};

// Compares two texts without regard to case (Cyrillic included).
bool SameTextIgnoringCase(const std::string& a, const std::string& b);

class TerminalFrontEnd final : public FrontEnd {
public:
    explicit TerminalFrontEnd(TerminalConsole& console) : console_(console) {}

    int32_t ShowMessage(const std::string& text, const std::string& title,
                        const std::string& module, const std::string& procedure, bool showYes,
                        bool showRetry, bool showOk, bool showNo, bool showIgnore, bool showCancel,
                        bool showAbort) override;
    void ErrorBox(const std::string& line1, const std::string& line2, const std::string& line3,
                  int32_t code) override;

private:
    // The pressed button's index, or -1 when the input ended (the dialog was
    // closed through its frame).
    int ReadButton(const mErr::ButtonSet& visible);

    TerminalConsole& console_;
};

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
