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

// The options, the configuration files and variables, the run's record and
// the exit statuses.
std::string UsageText();

}  // namespace kv::ProgramInfo
