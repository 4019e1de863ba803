// Start-up's own procedures: the command line, the system folder, the unzip
// library, the data folder, and the plain critical-stop box.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "run/FrontEnd.h"

namespace kv::Base_Func {

inline constexpr const char* kUnzipLibraryName = "vbuzip10.dll";

// Splits the argument text at " /" and sets the option flags; each piece that
// is no option (and not empty) is reported, and parsing goes on.
void ParseCommandLine(const std::string& argumentText);

// SystemFolder := the platform's system folder.
void GetSystemFolder();

// Returns when vbuzip10.dll is in the system folder, after copying it there
// from the program folder when needed; otherwise shows why and ends the
// program (FatalStop).
void CheckUnzipLibrary();

// DataFolder := the setting Dir_book of section "Data", by default the
// program folder's "KV_Bases".
void ResolveDataFolder();

// line1 CR line2 CR line3 CR "Код: " code.
std::string ErrorBoxText(const std::string& line1, const std::string& line2,
                         const std::string& line3, int32_t code);

// The platform's message box with the critical-stop icon, OK only, caption
// "Квелта".
void ErrorBox(const std::string& line1, const std::string& line2, const std::string& line3,
              int32_t code);

inline constexpr const char* kErrorBoxCaption = kv::kErrorBoxCaption;

// Reports a run-time error that nothing handled, before the program ends:
// its description, and its number when it has one.
void ReportUnhandledError(const std::exception& error);

}  // namespace kv::Base_Func
