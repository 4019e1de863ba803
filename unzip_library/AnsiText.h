// Texts at the library's Windows edge: its caller's are in the ANSI code
// page, its own UTF-8, the system's file calls take UTF-16.
#pragma once

#include <string>

namespace unzip_library {

// UTF-16 of UTF-8; bytes that are no UTF-8 become U+FFFD.
std::wstring WideOfUtf8(const std::string& text);
std::string Utf8OfWide(const std::wstring& text);

// The caller's ANSI text in UTF-8.
std::string Utf8OfAnsi(const std::string& text);

// The UTF-8 text in the caller's ANSI code page; false when a character has
// no place in it, which `ansi` then holds as "?".
bool AnsiOfUtf8(const std::string& text, std::string& ansi);

// The errno value that stands for GetLastError() now, as the temporary-file
// code gives them; EIO for the rest.
int LastSystemErrorAsErrno();

}  // namespace unzip_library
