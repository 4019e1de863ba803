// What the program says about itself without starting: its usage and its
// version, asked for on the command line.
#pragma once

#include <string>

namespace kv::ProgramInfo {

enum class Request { None, Help, Version };

// The first argument that asks for the usage ("--help", "-h", "/?") or the
// version ("--version"), compared whole and exactly; None when no argument
// asks. The options of the update run are no request.
Request RequestIn(int argc, const char* const* argv);

// The build's version ("1.0.0").
std::string Version();

// "kvupdate " + the version.
std::string VersionText();

// What --version prints: VersionText, then the line "Подписи: " + where the
// publisher's keys come from (built in, kvupdate.pub, kvupdate.ini of the
// program folder) with their ids, each line ended.
std::string VersionReport(const std::string& programFolder);

// The options, the configuration files and variables, the run's record and
// the exit statuses.
std::string UsageText();

// The part of UsageText about where the data folder is set and the
// environment variables, as this platform has them.
std::string PlatformHelpText();

}  // namespace kv::ProgramInfo
