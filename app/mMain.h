// The entry point: start-up, then the main window.
#pragma once

#include <string>

#include "app/DataFolderLock.h"

namespace kv {
class fMain;
class fMainView;
}  // namespace kv

namespace kv::mMain {

// Runs the whole program; gives the process's exit status (0 normal end, 1
// after a fatal stop).
int Main(int argc, char** argv);

// True when the windows are used: KV_UI is "window", or it is not "terminal"
// and a display is there (QT_QPA_PLATFORM names a platform that shows windows,
// or the display named by WAYLAND_DISPLAY or DISPLAY accepts connections).
bool UseWindows();

// Start-up up to the main window: the command line, the system folder, the
// unzip library, the data folder and the locks of it and of the program
// folder, the backup root and this run's folder, the download folder's name.
// Gives the locks, which the run holds to its end. Throws FatalStop after the
// message of a fatal path.
[[nodiscard]] mUpd::RunLocks StartUp(const std::string& argumentText);

// Shows the main window with the bar's start values 1, 7, 1 and waits for the
// user; gives the exit status. A silent run gets them before it starts.
int ShowMainWindow(fMain& form, fMainView& view);

}  // namespace kv::mMain
