#include "platform/system/Display.h"

#include <windows.h>

namespace kv {

namespace {

// Wine without an X display (and a desktop that has no display driver)
// gives a visible window station but makes no windows at all.
bool WindowCanBeMade() {
    HWND probe = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                   ::GetModuleHandleW(nullptr), nullptr);
    if (probe == nullptr) return false;
    ::DestroyWindow(probe);
    return true;
}

}  // namespace

// A process of a service or of a non-interactive logon runs in a window
// station that shows nothing: a window there waits for an answer nobody can
// give.
bool WindowsCanBeSeen() {
    HWINSTA station = ::GetProcessWindowStation();
    if (station == nullptr) return false;
    USEROBJECTFLAGS flags{};
    if (!::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr))
        return false;
    return (flags.dwFlags & WSF_VISIBLE) != 0 && WindowCanBeMade();
}

}  // namespace kv
