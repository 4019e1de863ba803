// Whether a window system can be reached, so that the windows are only tried
// where they can open (the toolkit aborts the process when it cannot connect).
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

}  // namespace kv
