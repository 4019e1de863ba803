#include "app/WindowSystem.h"

#include "app/fMainWindow_win32.h"
#include "app/mMain.h"

namespace kv {

// The Win32 windows need nothing set up before the first one is made.
struct WindowSystem::Toolkit {};

WindowSystem::WindowSystem(int& argc, char** argv, bool windowed) {
    (void)argc;
    (void)argv;
    (void)windowed;
}

WindowSystem::~WindowSystem() = default;

int WindowSystem::ShowMainWindow(fMain& form) {
    fMainWindow window(form);
    return mMain::ShowMainWindow(form, window);
}

}  // namespace kv
