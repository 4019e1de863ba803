// The stops of start-up that show one message with OK and end the program.
#pragma once

#include <string>
#include <system_error>

namespace kv::mUpd {

inline constexpr const char* kStoppedLine = "Обновление системы остановлено";

// Shows the text with OK only, titled "Обновление системы", then ends the
// program (FatalStop).
[[noreturn]] void StopWithMessage(const std::string& text);

// The folder could not be made: says which and why, then stops.
[[noreturn]] void StopForFolder(const std::string& folder, const std::string& reason);

// "Причина: " + the system's text + its number.
std::string ErrorText(const std::error_code& error);

}  // namespace kv::mUpd
