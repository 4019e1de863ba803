// The entry point: start-up, then the main window.
#pragma once

namespace kv::mMain {

// Runs the whole program; gives the process's exit status (0 normal end, 1
// after a fatal stop).
int Main(int argc, char** argv);

}  // namespace kv::mMain
