// Process and installation facts of the platform.
#pragma once

#include <string>

namespace kv {

// The system folder: KV_SYSTEM_FOLDER when set, else /usr/local/lib (on
// Windows the system folder, GetSystemDirectoryW, with "/" separators). No
// trailing separator is added.
std::string SystemFolderPath();
// Whether KV_SYSTEM_FOLDER chose the system folder (rather than the default).
bool SystemFolderFromEnvironment();

// Whether standard input or standard error is a terminal (not a pipe or file).
bool StandardInputIsTerminal();
bool StandardErrorIsTerminal();

// The folder of the running executable, symbolic links resolved.
std::string ProgramFolderPath();

// The running executable's file name without its extension ("kvupdate").
std::string ProgramBaseName();

// The argument text of the process: the arguments after the program's name
// joined by single blanks.
std::string ArgumentText(int argc, const char* const* argv);

// Starts an executable as a process of its own, with no arguments and no
// shell, and does not wait for it. False when it could not be started.
bool StartDetached(const std::string& path);

}  // namespace kv
