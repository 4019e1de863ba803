/*
 * Holds the Win32 helpers that work on plain window handles: twips to pixels, fonts, window text,
 * centring and message handling. Sizes and the caption font depend on one dpi value read at first
 * use. HandlePendingMessages offers a message to the registered dialog-like windows before it
 * dispatches it normally, so a window gets Tab and Enter handling only between AddDialogWindow and
 * RemoveDialogWindow.
 */
#include "app/WindowKit_win32.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/text/WideText.h"

namespace kv::WindowKit {

namespace {

// Read once and kept for the run, so sizes computed early and late agree; 96 stands in when the
// screen gives no usable value.
int ScreenDpi() {
    static const int dpi = [] {
        HDC screen = ::GetDC(nullptr);
        const int value = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
        if (screen != nullptr) ::ReleaseDC(nullptr, screen);
        return value > 0 ? value : 96;
    }();
    return dpi;
}

std::vector<HWND>& DialogWindows() {
    static std::vector<HWND> windows;
    return windows;
}

}  // namespace

int Pixels(int twips) {
    // At 96 dpi the same rounding as TwipsToPixels, halves up.
    const int dpi = ScreenDpi();
    if (dpi == 96) return TwipsToPixels(twips);
    // An inch has 1440 twips: at 120 dpi, 4665 twips are 388.75 and become 389 pixels.
    return static_cast<int>(std::lround(static_cast<double>(twips) * dpi / 1440.0));
}

// The same handle goes to every caller, so none of them may delete it.
void* DialogFont() {
    static HFONT font = [] {
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof metrics;
        if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
            return ::CreateFontIndirectW(&metrics.lfMessageFont);
        return static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    }();
    return font;
}

// Makes a new font at each call, which the caller then owns. The negative height asks for
// character height without internal leading: 8.25 points at 96 dpi give -11.
void* BoldCaptionFont(double points) {
    LOGFONTW font{};
    font.lfHeight = -static_cast<LONG>(std::lround(points * ScreenDpi() / 72.0));
    font.lfWeight = FW_BOLD;
    font.lfCharSet = RUSSIAN_CHARSET;
    font.lfQuality = DEFAULT_QUALITY;
    font.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    wcscpy(font.lfFaceName, L"MS Sans Serif");
    return ::CreateFontIndirectW(&font);
}

std::string WindowText(void* window) {
    const HWND handle = static_cast<HWND>(window);
    const int length = ::GetWindowTextLengthW(handle);
    // One place more than the length, because GetWindowTextW counts the terminator in the buffer
    // size but not in its result.
    std::wstring text(static_cast<size_t>(std::max(length, 0)) + 1, L'\0');
    const int got = ::GetWindowTextW(handle, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(std::max(got, 0)));
    return Narrow(text);
}

void SetWindowText(void* window, const std::string& text) {
    ::SetWindowTextW(static_cast<HWND>(window), Widen(text).c_str());
}

void Centre(void* window, void* owner) {
    const HWND handle = static_cast<HWND>(window);
    RECT frame{};
    ::GetWindowRect(handle, &frame);
    RECT area{};
    // A hidden owner counts as none, since centring on it would put the window over nothing the
    // user sees.
    if (owner != nullptr && ::IsWindowVisible(static_cast<HWND>(owner))) {
        ::GetWindowRect(static_cast<HWND>(owner), &area);
    } else {
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    }
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    const int left = area.left + (area.right - area.left - width) / 2;
    // A window taller than the area would start above it; the maximum keeps its title bar in
    // reach.
    const int top = std::max<int>(area.top, area.top + (area.bottom - area.top - height) / 2);
    ::SetWindowPos(handle, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void HandlePendingMessages(bool withInput) {
    // Without input: what was sent and posted to the windows, and their
    // paints; clicks and keys stay queued for the next time input is taken.
    const UINT filter = withInput ? PM_REMOVE
                                  : PM_REMOVE | PM_QS_PAINT | PM_QS_POSTMESSAGE |
                                        PM_QS_SENDMESSAGE;
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, filter)) {
        // Leaving at once matters: going on would take the message just posted again and again.
        if (message.message == WM_QUIT) {
            // Kept for the loop that waits for it.
            ::PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        // A message the dialog handling has taken must not be dispatched as well, or its key would
        // act twice.
        if (HandleAsDialogMessage(&message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

bool HandleAsDialogMessage(void* message) {
    MSG* msg = static_cast<MSG*>(message);
    for (HWND window : DialogWindows()) {
        if (msg->hwnd == window || ::IsChild(window, msg->hwnd)) {
            // The first window that owns the message decides; on false the caller dispatches it as
            // usual.
            return ::IsDialogMessageW(window, msg) != FALSE;
        }
    }
    return false;
}

void AddDialogWindow(void* window) { DialogWindows().push_back(static_cast<HWND>(window)); }

// Drops all entries of the handle, so one call is enough even if it was added twice.
void RemoveDialogWindow(void* window) {
    auto& windows = DialogWindows();
    windows.erase(std::remove(windows.begin(), windows.end(), static_cast<HWND>(window)),
                  windows.end());
}

}  // namespace kv::WindowKit
