/*
 * Stands in for the user: the constructor installs the object as the program's front end, and from
 * then on each message is recorded and answered without a window. The destructor puts the fallback
 * back, so the object must live as long as the code under test may show something.
 */
#include "tests/common/ScriptedFrontEnd.h"

namespace kv::test {

bool ShownMessage::IsReport() const {
    return buttons[2] && !buttons[0] && !buttons[1] && !buttons[3] && !buttons[4] &&
           !buttons[5] && !buttons[6];
}

bool ShownMessage::IsQuestion() const {
    return buttons[0] && buttons[3] && !buttons[1] && !buttons[2] && !buttons[4] &&
           !buttons[5] && !buttons[6];
}

ScriptedFrontEnd::ScriptedFrontEnd() { InstallFrontEnd(this); }

ScriptedFrontEnd::~ScriptedFrontEnd() { InstallFrontEnd(nullptr); }

int32_t ScriptedFrontEnd::ShowMessage(const std::string& text, const std::string& title,
                                      const std::string& module, const std::string& procedure,
                                      bool showYes, bool showRetry, bool showOk, bool showNo,
                                      bool showIgnore, bool showCancel, bool showAbort) {
    ShownMessage shown{text, title, module, procedure,
                       {showYes, showRetry, showOk, showNo, showIgnore, showCancel, showAbort}};
    messages.push_back(shown);
    // A queued answer goes first, even for a report, so a queue longer than the expected questions
    // would also answer later reports.
    if (!answers_.empty()) {
        int32_t answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    return shown.IsReport() ? kResultOk : defaultAnswer_;
}

void ScriptedFrontEnd::ErrorBox(const std::string& line1, const std::string& line2,
                                const std::string& line3, int32_t code) {
    errorBoxes.push_back({line1, line2, line3, code});
}

}  // namespace kv::test
