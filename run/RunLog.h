// The run's record: kvupdate.log in this run's backup folder, UTF-8 text, one
// line per event, each written to the file as soon as it is made, so that a
// run killed halfway still leaves what it did behind. Never holds the update
// password: callers log what they show, and the password is never shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

inline constexpr const char* kRunLogName = "kvupdate.log";

// Opens (creating it, or appending) folder/kvupdate.log, closing a log open
// before, and writes into it the first lines, then the lines logged before it
// was open, in their order. False when the file cannot be opened; the run
// then goes on without its record.
bool OpenRunLog(const std::string& folder, const std::vector<std::string>& firstLines = {});

// The log's path while it is open, else empty.
std::string RunLogPath();

// One line: the local date and time, a blank, the text. Line breaks in the
// text (CR LF, CR, LF) become " | ", so that one event stays one line; other
// control characters (C0, DEL, C1, the Unicode line separators and the
// right-to-left marks) and bytes that are no UTF-8 text are written as
// escapes ("\x1b", "\u009b"), so that no name from outside can forge a
// line or carry a terminal's escape sequence. Before
// the log is opened the lines are held (the first few hundred) and written
// when it opens; after it is closed, nothing is written. A write that fails
// (a full disk) is not retried and never stops the run.
void LogLine(const std::string& text);

// A message as shown (its caption, text, module and procedure), and the
// button that answered it.
void LogMessage(const std::string& caption, const std::string& text, const std::string& module,
                const std::string& procedure);
void LogAnswer(int32_t result);

// How many messages were logged since the start (or the last reset).
int LoggedMessageCount();

// Closes the file; lines logged later are dropped.
void CloseRunLog();

// Closed, no held lines, no messages counted; for tests.
void ResetRunLog();

// The caption of the button with that result number ("OK", "Да", ...), or
// empty for a number that is no button's.
std::string ResultCaption(int32_t result);

}  // namespace kv
