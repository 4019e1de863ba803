// A front end for tests: answers each message from a queue of preset answers
// and records every message and error box it was shown.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "run/FrontEnd.h"

namespace kv::test {

struct ShownMessage {
    std::string text;
    std::string title;
    std::string module;
    std::string procedure;
    // Flags in the call's order: Да, Повтор, OK, Нет, Игнорирование, Отмена, Abort.
    bool buttons[7] = {};
    bool IsReport() const;    // OK only
    bool IsQuestion() const;  // Да and Нет only
};

struct ShownErrorBox {
    std::string line1, line2, line3;
    int32_t code = 0;
};

class ScriptedFrontEnd : public FrontEnd {
public:
    // Installs itself; the destructor restores the fallback front end.
    ScriptedFrontEnd();
    ~ScriptedFrontEnd() override;

    // The next messages are answered in this order; when the queue is empty,
    // a report is answered OK and a question with the default answer.
    void QueueAnswer(int32_t answer) { answers_.push_back(answer); }
    void SetDefaultAnswer(int32_t answer) { defaultAnswer_ = answer; }

    int32_t ShowMessage(const std::string& text, const std::string& title,
                        const std::string& module, const std::string& procedure, bool showYes,
                        bool showRetry, bool showOk, bool showNo, bool showIgnore, bool showCancel,
                        bool showAbort) override;
    void ErrorBox(const std::string& line1, const std::string& line2, const std::string& line3,
                  int32_t code) override;
    void RepaintWithoutInput() override { ++repaints; }

    std::vector<ShownMessage> messages;
    std::vector<ShownErrorBox> errorBoxes;
    int repaints = 0;

private:
    std::deque<int32_t> answers_;
    int32_t defaultAnswer_ = kResultYes;
};

}  // namespace kv::test
