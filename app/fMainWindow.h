// The main window of this platform's toolkit: the Qt one on Linux, the Win32
// one on Windows. Both give the same static calls of a run's long work.
#pragma once

#if defined(_WIN32)
#include "app/fMainWindow_win32.h"
#else
#include "app/fMainWindow_qt.h"
#endif
