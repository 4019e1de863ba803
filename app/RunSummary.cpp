/*
 * Turns the exit status and the list from RunIncompleteReasons into the closing text for the
 * window and for the terminal. One table gives both their wording, then come the reasons up to a
 * limit, a count of the rest, and the log's path. MessageText does not ask whether it should be
 * shown: that is the separate answer of WindowShowsMessage.
 */
#include "app/RunSummary.h"

#include "run/FrontEnd.h"
#include "run/SharedValues.h"

namespace kv::RunSummary {

namespace {

// The window lists this many reasons, the terminal line fewer.
constexpr size_t kReasonsInMessage = 5;
constexpr size_t kReasonsInLine = 3;

struct Meaning {
    int status;
    const char* sentence;  // for the window, a sentence of its own
    const char* phrase;    // for the terminal, after "код N: "
};

// Sentences that end in a colon lead into the list of reasons; those with a full stop can stand
// alone. The phrases carry no end mark, because TerminalLines adds its own punctuation.
constexpr Meaning kMeanings[] = {
    {kExitDone, "Обновление закончено, всё выполнено.", "обновление закончено, всё выполнено"},
    {kExitStopped, "Обновление остановлено из-за ошибки.", "обновление остановлено из-за ошибки"},
    {kExitIncomplete, "Обновление закончено, но не всё выполнено:",
     "обновление закончено, но не всё выполнено"},
    {kExitServerUnavailable,
     "Сервер обновлений недоступен или отказал во входе, обновления не загружены:",
     "сервер обновлений недоступен или отказал во входе"},
    {kExitLockBusy, "Обновление уже выполняется для этой папки данных.",
     "обновление уже выполняется для этой папки данных"},
    {kExitConfiguration, "Ошибка в настройке, обновления не загружены:", "ошибка в настройке"},
};

// Gives nullptr for a status without a row, so callers need a fallback text.
const Meaning* MeaningOf(int status) {
    for (const Meaning& meaning : kMeanings) {
        if (meaning.status == status) return &meaning;
    }
    return nullptr;
}

std::string LeftOutText(size_t count) {
    return "и ещё " + std::to_string(count);
}

}  // namespace

bool WindowShowsMessage(int status, bool silent) {
    return !silent && status != kExitDone && status != kExitStopped;
}

std::string MessageText(int status, const std::string& logPath) {
    const Meaning* meaning = MeaningOf(status);
    std::string text = meaning != nullptr ? meaning->sentence
                                          : "Обновление закончено с кодом " +
                                                std::to_string(status) + ".";
    const std::vector<std::string>& reasons = RunIncompleteReasons();
    for (size_t i = 0; i < reasons.size() && i < kReasonsInMessage; ++i)
        text += std::string(CR) + "— " + reasons[i];
    // With seven reasons, five are listed and the last line reads "и ещё 2"; with exactly five
    // there is no such line.
    if (reasons.size() > kReasonsInMessage)
        text += std::string(CR) + "— " + LeftOutText(reasons.size() - kReasonsInMessage);
    if (!logPath.empty()) text += std::string(CR) + CR + "Подробности в журнале " + logPath;
    return text;
}

std::vector<std::string> TerminalLines(int status, bool runStarted, const std::string& logPath) {
    std::string line = "Итог: код " + std::to_string(status) + ": ";
    const Meaning* meaning = MeaningOf(status);
    // Status 0 also results from closing before the start, where the table's phrase would claim a
    // finished update.
    if (status == kExitDone && !runStarted) {
        line += "обновление не начато";
    } else {
        line += meaning != nullptr ? meaning->phrase : "обновление закончено";
    }
    const std::vector<std::string>& reasons = RunIncompleteReasons();
    // Four reasons a, b, c, d give ": a; b; c; и ещё 1", and the full stop follows after that.
    for (size_t i = 0; i < reasons.size() && i < kReasonsInLine; ++i)
        line += (i == 0 ? ": " : "; ") + reasons[i];
    if (reasons.size() > kReasonsInLine) line += "; " + LeftOutText(reasons.size() - kReasonsInLine);
    std::vector<std::string> lines = {line + "."};
    if (!logPath.empty()) lines.push_back("Журнал: " + logPath);
    return lines;
}

}  // namespace kv::RunSummary
