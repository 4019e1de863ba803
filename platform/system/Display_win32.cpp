#include "platform/system/Display.h"

#include <windows.h>

namespace kv {

// A process of a service or of a non-interactive logon runs in a window
// station that shows nothing: a window there waits for an answer nobody can
// give.
bool WindowsCanBeSeen() {
    HWINSTA station = ::GetProcessWindowStation();
    if (station == nullptr) return false;
    USEROBJECTFLAGS flags{};
    if (!::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr))
        return false;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace kv
