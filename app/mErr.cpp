/*
 * Keeps the message dialog's rules apart from any window: which button stands for Enter, Esc or a
 * closed frame, and how the text is broken up. Callers' flags become a ButtonSet, and the choosing
 * functions work from that set alone, except that ResultWhenClosed may fall back on the last
 * stored result.
 */
#include "app/mErr.h"

#include "run/FrontEnd.h"

namespace kv::mErr {

namespace {

// The rows must follow ButtonIndex, since Button looks them up by position. The numbers equal
// those of the Win32 message box results.
constexpr std::array<ButtonInfo, kButtonCount> kButtons = {{
    {"Да", 6},
    {"Нет", 7},
    {"Игнорирование", 5},
    {"OK", 1},
    {"Повтор", 4},
    {"Abort", 3},
    {"Отмена", 2},
}};

int32_t gMessageResult = 0;

}  // namespace

// An index of -1, the choosers' answer for no button, makes at() throw, so callers test for it
// first.
const ButtonInfo& Button(int index) { return kButtons.at(static_cast<size_t>(index)); }

ButtonSet ButtonsFromFlags(bool showYes, bool showRetry, bool showOk, bool showNo, bool showIgnore,
                           bool showCancel, bool showAbort) {
    ButtonSet visible{};
    visible[cYes] = showYes;
    visible[cRetry] = showRetry;
    visible[cOk] = showOk;
    visible[cNo] = showNo;
    visible[cIgnore] = showIgnore;
    visible[cCancel] = showCancel;
    visible[cAbort] = showAbort;
    return visible;
}

int CancelButton(const ButtonSet& visible) {
    int cancel = -1;
    if (visible[cCancel]) cancel = cCancel;
    if (visible[cNo]) cancel = cNo;
    return cancel;
}

int DefaultButton(const ButtonSet& visible) {
    // The last match wins, so the order of the tests is the ranking: with Да and OK visible,
    // chosen goes from cYes to cOk.
    int chosen = -1;
    if (visible[cYes]) chosen = cYes;
    if (visible[cRetry]) chosen = cRetry;
    if (visible[cOk]) chosen = cOk;
    return chosen;
}

std::string MessageCaption(const std::string& title) {
    return title.empty() ? std::string(kDefaultMessageCaption) : title;
}

std::string MessageBoxText(const std::string& text, const std::string& module,
                           const std::string& procedure) {
    std::string content;
    content.reserve(text.size() + 16);
    for (char c : text) {
        content += c;
        if (c == '\r') content += '\n';
    }
    if (!module.empty()) content += "\r\n\r\nМодуль: " + module;
    if (!procedure.empty()) content += "\r\n\r\nПроцедура: " + procedure;
    return content;
}

std::vector<std::string> ScreenLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    // The remainder is added even when empty: "a\r\nb\n" gives "a", "b" and "", and an empty text
    // gives one empty line.
    lines.push_back(line);
    return lines;
}

int32_t MessageResult() { return gMessageResult; }
void MessageResult(int32_t value) { gMessageResult = value; }

// Да with Нет gives 7, OK alone gives 1, and Да alone gives the stored result.
int32_t ResultWhenClosed(const ButtonSet& visible) {
    int cancel = CancelButton(visible);
    if (cancel >= 0) return Button(cancel).Result;
    if (visible[cOk]) return Button(cOk).Result;
    return gMessageResult;
}

}  // namespace kv::mErr
