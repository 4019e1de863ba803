// UTF-8 texts at the edge of the Windows API, which takes UTF-16 (the
// ANSI entry points would read them in the user's code page). Used only by
// the Windows side of the platform layer.
#pragma once

#include <string>

namespace kv {

// UTF-16 of a UTF-8 text; bytes that are no UTF-8 become U+FFFD.
std::wstring Widen(const std::string& text);

// UTF-8 of a UTF-16 text.
std::string Narrow(const std::wstring& text);

// The same path with "\" turned into "/", the one separator the rest of the
// system knows; Windows takes either.
std::string WithForwardSlashes(std::string path);

// The errno value that stands for a Windows error code (GetLastError), so
// that callers see one set of numbers on every platform; EIO for the rest.
int ErrnoOfWindowsError(unsigned long error);

// The errno value of GetLastError() now.
int LastErrorAsErrno();

}  // namespace kv
