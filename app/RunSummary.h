// What a run comes to, in a few words for the clerk and the administrator:
// the end of the run in the window (a message when something was not done)
// and the last lines of the terminal front end.
#pragma once

#include <string>
#include <vector>

namespace kv::RunSummary {

// The message the window shows before it closes when the run ended with
// something not done: what the status means, what was not done (the first
// few reasons), and where the record is (logPath, empty when there is none).
std::string MessageText(int status, const std::string& logPath);

// Whether the window ends with that message: a status other than 0 and 1,
// in a run that was not started with /Silent.
bool WindowShowsMessage(int status, bool silent);

// One or two lines printed at the end of every run in the terminal: the
// status and what it means with the reasons, then where the record is.
std::vector<std::string> TerminalLines(int status, bool runStarted, const std::string& logPath);

}  // namespace kv::RunSummary
