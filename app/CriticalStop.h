// The platform's own message box with the critical-stop icon and OK only.
#pragma once

#include <string>

namespace kv {

// Shows the box modally and returns when it is closed. Each CR, CR LF or LF
// of the text is a line break.
void ShowCriticalStop(const std::string& caption, const std::string& text);

}  // namespace kv
