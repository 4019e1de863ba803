// The entry point: start-up, then the main window.
#pragma once

#include <string>

namespace kv::mMain {

// Runs the whole program; gives the process's exit status (0 normal end, 1
// after a fatal stop).
int Main(int argc, char** argv);

// True when the windows are used: KV_UI is not "terminal" and a display is
// there (QT_QPA_PLATFORM names a platform that can open, or the display named
// by WAYLAND_DISPLAY or DISPLAY accepts connections).
bool UseWindows();

// Start-up up to the main window: the command line, the system folder, the
// unzip library, the data folder, the backup root and this run's folder, the
// download folder's name. Throws FatalStop after the message of a fatal path.
void StartUp(const std::string& argumentText);

}  // namespace kv::mMain
