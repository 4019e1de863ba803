// Whether a window system can be reached, so that the windows are only tried
// where they can open (the toolkit aborts the process when it cannot connect).
// The X, Wayland and toolkit checks are Linux's; Windows has WindowsCanBeSeen
// only.
#pragma once

#include <string>

namespace kv {

// An X display named as in DISPLAY (":0", ":0.0", "unix:1", "localhost:10.0")
// accepts connections. Displays on other named hosts cannot be checked without
// a name look-up and count as reachable.
bool XDisplayReachable(const std::string& display);

// A Wayland socket named as in WAYLAND_DISPLAY accepts connections; a bare name
// lies in XDG_RUNTIME_DIR.
bool WaylandDisplayReachable(const std::string& name);

// Whether the platform the toolkit takes from a QT_QPA_PLATFORM value shows
// windows to a user. The value lists "name" or "name:options" entries
// separated by ";", tried in turn; the first that can open is taken: xcb when
// DISPLAY is reachable, a Wayland platform when its compositor's socket is,
// any other at once. "offscreen" and "minimal" open anywhere but show nothing,
// so a window there waits for an answer nobody can give.
bool QtPlatformShowsWindows(const std::string& platforms);

// Whether windows opened now would be seen: QT_QPA_PLATFORM decides when it is
// set, else a Wayland or X display that accepts connections (a display that is
// named but cannot be reached, such as a stale DISPLAY in a remote shell, would
// make the toolkit abort).
bool WindowsCanBeSeen();

}  // namespace kv
