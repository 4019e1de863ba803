// What the two Win32 windows share: places from twips at the screen's dpi,
// the fonts, centring, and the message pumps of the run.
#pragma once

#include <string>

#include "app/Twips.h"

namespace kv::WindowKit {

// Pixels at the screen's dpi (15 twips a pixel at 96 dpi), rounded.
int Pixels(int twips);

// The system's dialog font (the message font of the non-client metrics),
// made once; the font fMain was designed with for its bold caption:
// "MS Sans Serif" 8.25 pt bold, Cyrillic, at the given size in points.
void* DialogFont();
void* BoldCaptionFont(double points);

// The UTF-16 text of a window, as UTF-8.
std::string WindowText(void* window);
void SetWindowText(void* window, const std::string& text);

// Moves a top-level window so that it is centred on the owner, or on the
// work area of the screen when there is none.
void Centre(void* window, void* owner);

// Takes the messages that are waiting and handles them; with keyboard and
// mouse input or without it (the window repaints, input waits for later).
void HandlePendingMessages(bool withInput);

// Handles one message the way a dialog does for the windows that ask for it
// (Tab, Enter for the default button, access keys); false when it is not one
// of theirs.
bool HandleAsDialogMessage(void* message);
void AddDialogWindow(void* window);
void RemoveDialogWindow(void* window);

}  // namespace kv::WindowKit
