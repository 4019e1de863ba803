// The window icon and the dialog's picture live in a Qt resource of this
// static library; nothing references it by symbol, so the windows register it
// before their first use.
#pragma once

namespace kv {

void EnsureAppResources();

inline constexpr const char* kHamburgerIcon = ":/kv/hamburger.xpm";

}  // namespace kv
