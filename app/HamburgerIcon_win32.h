// The hamburger of the windows' title bars and of the message dialog, drawn
// from the same picture as the Qt windows' (resources/hamburger.xpm).
#pragma once

namespace kv {

// An icon handle of the picture (32 × 32), made once and kept for the
// process; nullptr when it cannot be made.
void* HamburgerIcon();

}  // namespace kv
