// The system's part of the binding (mUnzip_posix.cpp, mUnzip_win32.cpp):
// loading the library file and the form of the texts it takes and gives.
#pragma once

#include <string>

namespace kv::mUnzip {

constexpr const char* kLibraryFileName = "vbuzip10.dll";

// The library file in the system folder.
std::string UnzipLibraryPath(const std::string& systemFolder);

// Loads the library; null with the system's reason when it cannot.
void* OpenUnzipLibrary(const std::string& path, std::string& reason);
// The entry point of that name, or null.
void* FindLibraryEntryPoint(void* handle, const char* name);
void CloseUnzipLibrary(void* handle);

// A text of ours (UTF-8) in the library's form: UTF-8 here, the ANSI code
// page on Windows. False when the text holds a character that form lacks:
// the library would be given another name than the one meant.
bool ToLibraryText(const std::string& text, std::string& converted);

// A text of the library in our form; on Windows a character the code page
// does not define becomes U+FFFD.
std::string FromLibraryText(std::string text);

}  // namespace kv::mUnzip
