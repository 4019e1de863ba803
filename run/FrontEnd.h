// The one way the subsystems reach the user. Start-up installs a front end
// (windowed, terminal, or a scripted answerer in tests) before anything can
// show a message.
#pragma once

#include <cstdint>
#include <string>

#include "run/MessageResult.h"

namespace kv {

class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    // The message dialog. Texts are UTF-8, pieces joined by single CR
    // characters; an empty title, module or procedure means "not given". The
    // flags are in the fixed order Да, Повтор, OK, Нет, Игнорирование, Отмена,
    // Abort. Returns the pressed button's number.
    virtual int32_t ShowMessage(const std::string& text, const std::string& title,
                                const std::string& module, const std::string& procedure,
                                bool showYes, bool showRetry, bool showOk, bool showNo,
                                bool showIgnore, bool showCancel, bool showAbort) = 0;

    // The plain critical-stop box: line1 CR line2 CR line3 CR "Код: " code.
    virtual void ErrorBox(const std::string& line1, const std::string& line2,
                          const std::string& line3, int32_t code) = 0;

    // Called during long blocking work (a transfer, an extraction), at most
    // ten times a second: the windows repaint themselves and take no input.
    virtual void RepaintWithoutInput() {}

    // Long work inside the current step of the run (a file being fetched, an
    // archive being extracted): done of total bytes of name, total 0 when it
    // is not known. Reported repeatedly while the work goes on, and with
    // done equal to total when it has ended well.
    virtual void WorkProgress(const std::string& name, int64_t done, int64_t total) {
        (void)name;
        (void)done;
        (void)total;
    }
    // The work last reported has ended, well or not.
    virtual void WorkEnded() {}
};

// Installs the front end; the caller keeps ownership. nullptr restores the
// fallback, which prints to standard error and answers 0.
void InstallFrontEnd(FrontEnd* frontEnd);
FrontEnd& CurrentFrontEnd();

// Shorthands for the installed front end.
int32_t ShowMessage(const std::string& text, const std::string& title, const std::string& module,
                    const std::string& procedure, bool showYes, bool showRetry, bool showOk,
                    bool showNo, bool showIgnore, bool showCancel, bool showAbort);

// A report with only the OK button, no module and no procedure.
void ShowReport(const std::string& text, const std::string& title = {});

// A question with Да and Нет, no module and no procedure; gives the result.
int32_t AskYesNo(const std::string& text, const std::string& title);

void ErrorBox(const std::string& line1, const std::string& line2, const std::string& line3,
              int32_t code);

// The critical-stop box's text: line1 CR line2 CR line3 CR "Код: " code.
std::string ErrorBoxText(const std::string& line1, const std::string& line2,
                         const std::string& line3, int32_t code);

void RepaintWithoutInput();

// Passes a report of long work on at most ten times a second; a report with
// done equal to a known total always goes through.
void WorkProgress(const std::string& name, int64_t done, int64_t total);
void WorkEnded();

// The message dialog's caption when no title is given, and the critical-stop
// box's.
inline constexpr const char* kDefaultMessageCaption = "Сообщение";
inline constexpr const char* kErrorBoxCaption = "Квелта";

// A CR, the separator of the pieces of a message text.
inline constexpr const char* CR = "\r";

}  // namespace kv
