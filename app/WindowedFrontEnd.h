// The front end on a display: messages in fErr, the critical-stop box of the
// platform, and repaints during long work.
#pragma once

#include "run/FrontEnd.h"

namespace kv {

class WindowedFrontEnd final : public FrontEnd {
public:
    int32_t ShowMessage(const std::string& text, const std::string& title,
                        const std::string& module, const std::string& procedure, bool showYes,
                        bool showRetry, bool showOk, bool showNo, bool showIgnore, bool showCancel,
                        bool showAbort) override;
    void ErrorBox(const std::string& line1, const std::string& line2, const std::string& line3,
                  int32_t code) override;
    // Paints what is pending and takes no input: the window stays drawn while
    // a transfer or an extraction blocks the run.
    void RepaintWithoutInput() override;
    // The window's bar moves within its step as the work goes on, and the line
    // under the stage text shows the work's name, amount and speed.
    void WorkProgress(const std::string& name, int64_t done, int64_t total) override;
    void WorkEnded() override;
};

}  // namespace kv
