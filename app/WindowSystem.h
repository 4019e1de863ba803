// The window toolkit of this platform: Qt Widgets (WindowSystem_qt.cpp) or
// Win32 (WindowSystem_win32.cpp). Start-up talks to the windows only here.
#pragma once

#include <memory>

namespace kv {

class fMain;

class WindowSystem {
public:
    // Starts the toolkit for windows, or only what a terminal run needs. Qt
    // takes the options it knows out of argv.
    WindowSystem(int& argc, char** argv, bool windowed);
    ~WindowSystem();
    WindowSystem(const WindowSystem&) = delete;
    WindowSystem& operator=(const WindowSystem&) = delete;

    // Shows the main window of the form and waits for the program's end;
    // gives the exit status.
    static int ShowMainWindow(fMain& form);

private:
    struct Toolkit;
    std::unique_ptr<Toolkit> toolkit_;
};

}  // namespace kv
