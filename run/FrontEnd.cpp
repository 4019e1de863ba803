/*
 * Routes messages, error boxes and progress reports to the installed front end, or to a fallback
 * on standard error. Messages and error boxes are logged before they are shown and their answers
 * afterwards, so the record has the text even while a dialog is still open. Progress is thinned
 * out by time through file-level state. That state and the installed pointer have no lock, so
 * callers must not use them from several threads at once.
 */
#include "run/FrontEnd.h"

#include <chrono>
#include <cstdio>

#include "run/RunLog.h"

namespace kv {

namespace {

// Used only when nothing was installed: never blocks, never crashes.
class FallbackFrontEnd final : public FrontEnd {
public:
    int32_t ShowMessage(const std::string& text, const std::string& title, const std::string&,
                        const std::string&, bool, bool, bool, bool, bool, bool, bool) override {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
        // Returns without waiting for anyone, so a caller of AskYesNo must expect an answer that
        // is neither yes nor no.
        return kResultNone;
    }
    void ErrorBox(const std::string& line1, const std::string& line2, const std::string& line3,
                  int32_t code) override {
        std::fprintf(stderr, "%s %s %s %d\n", line1.c_str(), line2.c_str(), line3.c_str(), code);
    }
};

FallbackFrontEnd gFallback;
// Not owned: a front end must be uninstalled with nullptr before it is destroyed.
FrontEnd* gInstalled = nullptr;

constexpr auto kWorkReportInterval = std::chrono::milliseconds(100);
std::chrono::steady_clock::time_point gLastWorkReport{};
// A separate flag is needed because the epoch of steady_clock is unspecified, so a zero time point
// cannot stand for "no report yet".
bool gWorkReported = false;

}  // namespace

void InstallFrontEnd(FrontEnd* frontEnd) { gInstalled = frontEnd; }

FrontEnd& CurrentFrontEnd() { return gInstalled != nullptr ? *gInstalled : gFallback; }

// Every message of every front end goes through here, so the run's record
// holds each one with its answer.
int32_t ShowMessage(const std::string& text, const std::string& title, const std::string& module,
                    const std::string& procedure, bool showYes, bool showRetry, bool showOk,
                    bool showNo, bool showIgnore, bool showCancel, bool showAbort) {
    // The log gets the default caption for an empty title, while the front end receives the title
    // still empty and chooses its own.
    LogMessage(title.empty() ? kDefaultMessageCaption : title, text, module, procedure);
    const int32_t result =
        CurrentFrontEnd().ShowMessage(text, title, module, procedure, showYes, showRetry, showOk,
                                      showNo, showIgnore, showCancel, showAbort);
    LogAnswer(result);
    return result;
}

void ShowReport(const std::string& text, const std::string& title) {
    ShowMessage(text, title, "", "", false, false, true, false, false, false, false);
}

int32_t AskYesNo(const std::string& text, const std::string& title) {
    return ShowMessage(text, title, "", "", true, false, false, true, false, false, false);
}

std::string ErrorBoxText(const std::string& line1, const std::string& line2,
                         const std::string& line3, int32_t code) {
    // An empty line keeps its CR, so "a", "", "" and 5 give "a", three CRs and "Код: 5".
    return line1 + CR + line2 + CR + line3 + CR + "Код: " + std::to_string(code);
}

void ErrorBox(const std::string& line1, const std::string& line2, const std::string& line3,
              int32_t code) {
    LogMessage(kErrorBoxCaption, ErrorBoxText(line1, line2, line3, code), "", "");
    CurrentFrontEnd().ErrorBox(line1, line2, line3, code);
    // The box returns nothing, so its answer is logged as OK.
    LogAnswer(kResultOk);
}

void RepaintWithoutInput() { CurrentFrontEnd().RepaintWithoutInput(); }

void WorkProgress(const std::string& name, int64_t done, int64_t total) {
    const auto now = std::chrono::steady_clock::now();
    // Without the check of total, a report of 0 bytes out of an unknown 0 would count as finished
    // and escape the limit.
    const bool finished = total > 0 && done == total;
    // The interval runs from the last report passed on, not the last received: of reports at 0, 60
    // and 120 ms, the first and third go through.
    if (!finished && gWorkReported && now - gLastWorkReport < kWorkReportInterval) return;
    gWorkReported = true;
    gLastWorkReport = now;
    CurrentFrontEnd().WorkProgress(name, done, total);
}

void WorkEnded() {
    // The next work shows its first report at once.
    gWorkReported = false;
    CurrentFrontEnd().WorkEnded();
}

}  // namespace kv
