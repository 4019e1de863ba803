/*
 * Forwards front-end calls to the windows: messages to mErr, the stop box to Base_Func, progress
 * and repaints to fMainWindow. It keeps no state of its own and calls fMainWindow without an
 * object, so it need not be told which window is open.
 */
#include "app/WindowedFrontEnd.h"

#include "app/Base_Func.h"
#include "app/fMainWindow.h"
#include "app/mErr.h"

namespace kv {

int32_t WindowedFrontEnd::ShowMessage(const std::string& text, const std::string& title,
                                      const std::string& module, const std::string& procedure,
                                      bool showYes, bool showRetry, bool showOk, bool showNo,
                                      bool showIgnore, bool showCancel, bool showAbort) {
    return mErr::ShowMessage(text, title, module, procedure, showYes, showRetry, showOk, showNo,
                             showIgnore, showCancel, showAbort);
}

void WindowedFrontEnd::ErrorBox(const std::string& line1, const std::string& line2,
                                const std::string& line3, int32_t code) {
    Base_Func::ErrorBox(line1, line2, line3, code);
}

void WindowedFrontEnd::RepaintWithoutInput() { fMainWindow::RepaintWithoutInput(); }

// The new figures are set before the repaint; the other way round the screen would lag one report
// behind.
void WindowedFrontEnd::WorkProgress(const std::string& name, int64_t done, int64_t total) {
    fMainWindow::ShowWorkProgress(name, done, total);
    // An extraction of the package installers has no other repaint.
    fMainWindow::RepaintWithoutInput();
}

void WindowedFrontEnd::WorkEnded() { fMainWindow::WorkEnded(); }

}  // namespace kv
