/*
 * Asks the user a question in a modal Win32 dialog and returns the result code of the answer.
 * ShowMessage gives an fErr its buttons, caption and text, which are merely stored, and then calls
 * Show, which blocks until the dialog ends. The controls are made from the stored values at
 * WM_INITDIALOG, so the setters have to run before Show. A button, Esc or Enter goes through
 * Press, which passes the result to mErr::MessageResult and ends the dialog with it; closing the
 * frame skips Press and ends with ResultWhenClosed.
 */
#include "app/fErr_win32.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "app/HamburgerIcon_win32.h"
#include "app/WindowKit_win32.h"
#include "platform/text/WideText.h"

namespace kv {

namespace {

constexpr int kButtonWidth = 1095;
constexpr int kButtonHeight = 375;
// DS_SETFONT promises a point size and a face name after the title, so it and the last words of
// DialogTemplate belong together.
constexpr DWORD kDialogStyle = DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;

HWND AsWindow(void* handle) { return static_cast<HWND>(handle); }

// Ties the window to its fErr: Show passes the object as lParam of WM_INITDIALOG, and it is kept
// in the dialog's user slot. Messages that arrive earlier find the slot empty and get the default
// handling.
INT_PTR CALLBACK DialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) ::SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    auto* self = reinterpret_cast<fErr*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    if (self == nullptr) return FALSE;
    return self->Procedure(dialog, message, wParam, lParam);
}

// An empty dialog template: the controls are made at WM_INITDIALOG in
// pixels from the twips, so the template's dialog units do not matter.
std::vector<WORD> DialogTemplate() {
    std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
    auto* header = reinterpret_cast<DLGTEMPLATE*>(words.data());
    header->style = kDialogStyle;
    header->cdit = 0;
    header->cx = 200;
    header->cy = 100;
    // The header pointer must not be used from here on, as push_back may move the words. The order
    // of these entries is fixed by the template format.
    words.push_back(0);  // no menu
    words.push_back(0);  // the standard dialog class
    words.push_back(0);  // the title, set later
    words.push_back(8);  // the template's font, for its units only
    for (const wchar_t* c = L"MS Shell Dlg"; *c != L'\0'; ++c) words.push_back(*c);
    words.push_back(0);
    return words;
}

// No break follows the last line: it would count as one more line and make GrowToFitText enlarge
// the box for nothing.
std::wstring EditText(const std::string& content) {
    // The edit control breaks lines at CR LF only.
    std::string joined;
    bool first = true;
    for (const std::string& line : mErr::ScreenLines(content)) {
        if (!first) joined += "\r\n";
        joined += line;
        first = false;
    }
    return Widen(joined);
}

}  // namespace

// The buttons have only their size here; LayoutControls gives them their places once it is known
// which are shown.
fErr::fErr(void* owner) : owner_(owner), caption_(mErr::MessageCaption({})) {
    for (int i = 0; i < mErr::kButtonCount; ++i) {
        places_[static_cast<size_t>(i)] = TwipsRect{0, 0, kButtonWidth, kButtonHeight};
        visible_[static_cast<size_t>(i)] = true;
    }
}

void fErr::SetButtons(const mErr::ButtonSet& visible) { visible_ = visible; }

void fErr::SetCaption(const std::string& caption) { caption_ = caption; }

void fErr::SetText(const std::string& content) { text_ = content; }

int32_t fErr::Show() {
    std::vector<WORD> words = DialogTemplate();
    // The call returns after the dialog has ended, so the pointer to this object stays valid for
    // as long as messages arrive.
    const INT_PTR result = ::DialogBoxIndirectParamW(
        ::GetModuleHandleW(nullptr), reinterpret_cast<DLGTEMPLATE*>(words.data()),
        AsWindow(owner_), DialogProcedure, reinterpret_cast<LPARAM>(this));
    // Windows reports failure as 0 or -1, so a button's result has to be above zero to be told
    // from it.
    if (result <= 0) {
        // The dialog could not be made: nobody was asked, nothing is taken
        // as a "Да".
        return mErr::ResultWhenClosed(visible_);
    }
    return static_cast<int32_t>(result);
}

void fErr::Create(void* dialogHandle) {
    HWND dialog = AsWindow(dialogHandle);
    // Needed before the resize below, whose WM_SIZE already runs LayoutControls through Procedure.
    // No controls exist at that point; the call near the end is the one that places them.
    dialog_ = dialogHandle;
    ::SetWindowTextW(dialog, Widen(caption_).c_str());
    ::SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(HamburgerIcon()));
    ::SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(HamburgerIcon()));
    // The design size is that of the client area. Adjusting adds frame and caption, partly as
    // negative left and top, hence the differences below.
    RECT outer{0, 0, WindowKit::Pixels(kInnerWidth), WindowKit::Pixels(kInnerHeight)};
    ::AdjustWindowRectEx(&outer, static_cast<DWORD>(::GetWindowLongW(dialog, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongW(dialog, GWL_EXSTYLE)));
    ::SetWindowPos(dialog, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    const WPARAM font = reinterpret_cast<WPARAM>(WindowKit::DialogFont());
    // For a child window the menu argument carries the control's id, by which GetDlgItem finds it
    // later. Without WM_SETFONT the control would draw in the old system font.
    auto make = [&](const wchar_t* kind, const std::wstring& text, DWORD style, int id,
                    const TwipsRect& place) {
        HWND control = ::CreateWindowExW(
            0, kind, text.c_str(), WS_CHILD | style, WindowKit::Pixels(place.Left),
            WindowKit::Pixels(place.Top), WindowKit::Pixels(place.Width),
            WindowKit::Pixels(place.Height), dialog,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        ::SendMessageW(control, WM_SETFONT, font, FALSE);
        return control;
    };
    // Creation order is the tab order and the layout's order.
    for (int i = 0; i < mErr::kButtonCount; ++i) {
        // Hidden buttons are made too, so that a button's index and id always correspond.
        const bool shown = visible_[static_cast<size_t>(i)];
        make(L"BUTTON", Widen(mErr::Button(i).Caption),
             BS_PUSHBUTTON | WS_TABSTOP | (shown ? WS_VISIBLE : 0), ButtonId(i),
             places_[static_cast<size_t>(i)]);
    }
    // Not a tab stop: a click still lets the user select and copy the text.
    make(L"EDIT", EditText(text_),
         WS_VISIBLE | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL, ktErrId,
         ktErrPlace);
    HWND icon = make(L"STATIC", L"", WS_VISIBLE | SS_ICON | SS_REALSIZECONTROL, kiIconId,
                     kiIconPlace);
    ::SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(HamburgerIcon()), 0);
    // The order counts: the button row hangs below the final text height, and centring needs the
    // final window size.
    GrowToFitText();
    LayoutControls();
    WindowKit::Centre(dialog, owner_);
}

// Makes the text box and the window taller by the same number of pixels when the wrapped text does
// not fit, as far as the screen allows; past that the box scrolls.
void fErr::GrowToFitText() {
    HWND dialog = AsWindow(dialog_);
    HWND box = ::GetDlgItem(dialog, ktErrId);
    // Counts lines as wrapped, so the box must already have its width, font and text.
    const auto lines = static_cast<int>(::SendMessageW(box, EM_GETLINECOUNT, 0, 0));
    HDC dc = ::GetDC(box);
    // A fresh device context has a default font; the box's own must be selected to measure its
    // line height, and the old one put back before release.
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(box, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    ::SelectObject(dc, old);
    ::ReleaseDC(box, dc);
    RECT inside{};
    ::SendMessageW(box, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&inside));
    // For example, ten lines of 13 pixels in an interior of 97 lack 33 pixels.
    const int missing = lines * metrics.tmHeight - (inside.bottom - inside.top);
    if (missing <= 0) return;
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    constexpr int kFrameRoom = 80;
    const int designHeight = WindowKit::Pixels(kInnerHeight);
    // Leaves 80 pixels for the frame: a work area of 728 pixels allows a client height of 648. The
    // maximum keeps a small screen from shrinking the window below its design.
    const int most = std::max(designHeight, static_cast<int>(work.bottom - work.top) - kFrameRoom);
    const int grown = std::min(designHeight + missing, most);
    const int extra = grown - designHeight;
    if (extra <= 0) return;
    textHeight_ = ktErrPlace.Height + PixelsToTwips(extra);
    ::SetWindowPos(box, nullptr, 0, 0, WindowKit::Pixels(ktErrPlace.Width),
                   WindowKit::Pixels(ktErrPlace.Height) + extra,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT outer{0, 0, WindowKit::Pixels(kInnerWidth), grown};
    ::AdjustWindowRectEx(&outer, static_cast<DWORD>(::GetWindowLongW(dialog, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongW(dialog, GWL_EXSTYLE)));
    ::SetWindowPos(dialog, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Works from the stored places and not from the windows' present ones, so it can run again at each
// WM_SIZE. Hidden buttons leave no gap: with widths of 1095 and gaps of 50, three visible ones
// start at 50, 1195 and 2340 twips.
void fErr::LayoutControls() {
    HWND dialog = AsWindow(dialog_);
    const int rowTop = ktErrPlace.Top + textHeight_ + 100;
    int x = 50;
    for (int i = 0; i < mErr::kButtonCount; ++i) {
        if (!visible_[static_cast<size_t>(i)]) continue;
        TwipsRect& place = places_[static_cast<size_t>(i)];
        place.Left = x;
        place.Top = rowTop;
        ::SetWindowPos(::GetDlgItem(dialog, ButtonId(i)), nullptr, WindowKit::Pixels(place.Left),
                       WindowKit::Pixels(place.Top), WindowKit::Pixels(place.Width),
                       WindowKit::Pixels(place.Height), SWP_NOZORDER | SWP_NOACTIVATE);
        x += place.Width + 50;
    }
    cancel_ = mErr::CancelButton(visible_);
    default_ = mErr::DefaultButton(visible_);
    // The dialog manager is told the id, so that Enter reaches this button when no other button
    // has the focus.
    if (default_ >= 0) {
        ::SendMessageW(dialog, DM_SETDEFID, static_cast<WPARAM>(ButtonId(default_)), 0);
    }
}

intptr_t fErr::Procedure(void* dialogHandle, unsigned message, uintptr_t wParam, intptr_t lParam) {
    HWND dialog = AsWindow(dialogHandle);
    switch (message) {
    case WM_INITDIALOG:
        Create(dialog);
        // The leftmost button has the focus; a focused button takes Enter
        // before the default one, as in any dialog.
        for (int i = 0; i < mErr::kButtonCount; ++i) {
            if (!visible_[static_cast<size_t>(i)]) continue;
            ::SendMessageW(dialog, WM_NEXTDLGCTL,
                           reinterpret_cast<WPARAM>(::GetDlgItem(dialog, ButtonId(i))), TRUE);
            // FALSE keeps the dialog manager from moving the focus just set.
            return FALSE;
        }
        // With no button shown, the dialog manager picks the focus itself.
        return TRUE;
    case WM_SIZE:
        // WM_SIZE can come before Create has stored the handle LayoutControls works with.
        if (dialog_ != nullptr) LayoutControls();
        return FALSE;
    // A read-only edit control asks for its colours with this message, not with WM_CTLCOLOREDIT.
    case WM_CTLCOLORSTATIC:
        // The read-only text reads like a label on the window's background.
        if (reinterpret_cast<HWND>(lParam) == ::GetDlgItem(dialog, ktErrId)) {
            ::SetBkColor(reinterpret_cast<HDC>(wParam), ::GetSysColor(COLOR_BTNFACE));
            // The brush fills the area behind and around the letters; the background colour set
            // above covers just their cells. It is a system brush, so nobody deletes it.
            return reinterpret_cast<intptr_t>(::GetSysColorBrush(COLOR_BTNFACE));
        }
        return FALSE;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        // IDCANCEL and IDOK are tested before the button ids, so no ButtonId may equal either.
        if (id == IDCANCEL) {
            // Esc presses the cancel button; without one it does nothing.
            if (cancel_ >= 0) Press(cancel_);
            return TRUE;
        }
        if (id == IDOK) {
            // Enter with no default button and no button focused.
            if (default_ >= 0) Press(default_);
            return TRUE;
        }
        // Turns the id back into an index, which relies on the ids running on from ButtonId(0) in
        // button order. Ids of the text box and the icon must fall outside that range.
        const int button = id - ButtonId(0);
        if (button >= 0 && button < mErr::kButtonCount && HIWORD(wParam) == BN_CLICKED &&
            visible_[static_cast<size_t>(button)]) {
            Press(button);
            return TRUE;
        }
        return FALSE;
    }
    // Handled here because the default would turn it into IDCANCEL and so press the cancel button.
    case WM_CLOSE:
        // The frame's close box or Alt+F4: no button handler runs.
        ::EndDialog(dialog, mErr::ResultWhenClosed(visible_));
        return TRUE;
    default:
        break;
    }
    return FALSE;
}

// The result is reported before the dialog ends, so it is in place when Show returns the same
// value.
void fErr::Press(int button) {
    mErr::MessageResult(mErr::Button(button).Result);
    pressed_ = true;
    ::EndDialog(AsWindow(dialog_), mErr::Button(button).Result);
}

namespace mErr {

int32_t ShowMessage(const std::string& text, const std::string& title, const std::string& module,
                    const std::string& procedure, bool showYes, bool showRetry, bool showOk,
                    bool showNo, bool showIgnore, bool showCancel, bool showAbort) {
    ButtonSet visible =
        ButtonsFromFlags(showYes, showRetry, showOk, showNo, showIgnore, showCancel, showAbort);
    // Taken before the dialog exists, so it is the window the user was in. It may be null, and
    // Centre then uses the work area.
    fErr dialog(::GetActiveWindow());
    dialog.SetButtons(visible);
    dialog.SetCaption(MessageCaption(title));
    dialog.SetText(MessageBoxText(text, module, procedure));
    return dialog.Show();
}

}  // namespace mErr

}  // namespace kv
