// The message dialog through which every part talks to the user: the button
// set and its rules, the text the dialog shows, and MessageResult.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kv::mErr {

// The dialog's buttons in creation order, which is also their order on screen
// and the order in which the layout visits them.
enum ButtonIndex : int { cYes, cNo, cIgnore, cOk, cRetry, cAbort, cCancel, kButtonCount };

struct ButtonInfo {
    const char* Caption;
    int32_t Result;
};

// Caption and result number of each button, by ButtonIndex.
const ButtonInfo& Button(int index);

// Which buttons are visible, by ButtonIndex.
using ButtonSet = std::array<bool, kButtonCount>;

// The callers' flags, in their fixed order (Да, Повтор, OK, Нет,
// Игнорирование, Отмена, Abort), as a set by ButtonIndex.
ButtonSet ButtonsFromFlags(bool showYes, bool showRetry, bool showOk, bool showNo, bool showIgnore,
                           bool showCancel, bool showAbort);

// The button that Esc presses: Нет over Отмена; -1 when neither is visible.
int CancelButton(const ButtonSet& visible);

// The button that Enter presses when no button has the focus: OK over Повтор
// over Да; -1 when none of them is visible.
int DefaultButton(const ButtonSet& visible);

// "Сообщение" unless a title is given.
std::string MessageCaption(const std::string& title);

// The content of the text box: every CR of the text becomes CR LF, then the
// module and the procedure lines, each after a blank line, when given.
std::string MessageBoxText(const std::string& text, const std::string& module,
                           const std::string& procedure);

// The lines a text shows on screen: each CR LF, lone CR or lone LF ends one.
std::vector<std::string> ScreenLines(const std::string& text);

// The number of the button pressed last in the run; 0 before any. Only the
// buttons write it.
int32_t MessageResult();
void MessageResult(int32_t value);

// The answer of a dialog closed through its frame, where no button handler
// runs: the cancel button's number when there is one (closing a question is
// never taken as its "Да"), else OK's when OK is shown, else MessageResult.
int32_t ResultWhenClosed(const ButtonSet& visible);

// Shows the message in fErr, modally, and gives the pressed button's number.
int32_t ShowMessage(const std::string& text, const std::string& title, const std::string& module,
                    const std::string& procedure, bool showYes, bool showRetry, bool showOk,
                    bool showNo, bool showIgnore, bool showCancel, bool showAbort);

}  // namespace kv::mErr
