/*
 * Puts the update form on the screen as a plain Win32 window and carries traffic both ways between
 * them. Input arrives in MainProcedure, which finds the object in the window's user data and hands
 * the message to Procedure; clicks and closes go on to the form through RunHandler, which catches
 * what they throw. The view overrides work the other way, reading the form's values and writing
 * them into the controls. Long work reports through static functions that find the window in
 * gShownWindow. A close that arrives while they repaint is kept in closeAsked_ until DoEvents or
 * RunUntilEnd acts on it.
 */
#include "app/fMainWindow_win32.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cmath>

#include "app/Base_Func.h"
#include "app/HamburgerIcon_win32.h"
#include "app/RunSummary.h"
#include "app/WindowKit_win32.h"
#include "platform/errors/Errors.h"
#include "platform/text/WideText.h"
#include "run/FrontEnd.h"
#include "run/RunLog.h"
#include "run/SharedValues.h"

namespace kv {

namespace {

constexpr wchar_t kClassName[] = L"KvUpdateMainWindow";
// There is no sizing border, so the user cannot drag the window to another size. The constructor
// measures the frame with these same two style values, and the outer size is right only while they
// match the created window.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_CONTROLPARENT;
// The design's size of the caption font, and the smallest it is set in when a
// wider font than the design's stands in for it.
constexpr double kCaptionPoints = 8.25;
constexpr double kSmallestCaptionPoints = 7.0;

// True while RepaintWithoutInput handles messages; Close reads it to choose between unloading now
// and remembering the request.
bool gRepaintingWithoutInput = false;
// Set at the end of the constructor and cleared by the destructor; while it is null the static
// progress functions do nothing.
fMainWindow* gShownWindow = nullptr;

HWND AsWindow(void* handle) { return static_cast<HWND>(handle); }

LRESULT CALLBACK MainProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        // The pointer is the last argument of CreateWindowExW in the constructor. It is stored
        // here because later messages no longer carry it.
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<fMainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // Windows sends messages before CreateWindowExW returns, when window_ is still null, and again
    // during DestroyWindow, after the destructor has cleared it. Both kinds get default handling,
    // so Procedure never meets a half-built or half-destroyed object.
    if (self == nullptr || self->Handle() == nullptr)
        return ::DefWindowProcW(window, message, wParam, lParam);
    return self->Procedure(message, wParam, lParam);
}

void RegisterClassOnce() {
    // The static's initialiser runs on the first call only, so further windows reuse the class. A
    // failed registration shows up in the constructor, as a null window.
    static const bool registered = [] {
        // The progress bar's class has to be registered before the constructor creates a control
        // of it.
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
        ::InitCommonControlsEx(&controls);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = MainProcedure;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.hIcon = static_cast<HICON>(HamburgerIcon());
        windowClass.hIconSm = static_cast<HICON>(HamburgerIcon());
        windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        // A class background given as a system colour must be the colour's index plus one.
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = kClassName;
        return ::RegisterClassExW(&windowClass) != 0;
    }();
    (void)registered;
}

// Sizes are converted apart from positions and then added, so two controls of equal design size
// get equal pixel sizes wherever they stand.
RECT PixelRect(const TwipsRect& place) {
    const int left = WindowKit::Pixels(place.Left);
    const int top = WindowKit::Pixels(place.Top);
    return RECT{left, top, left + WindowKit::Pixels(place.Width),
                top + WindowKit::Pixels(place.Height)};
}

// For a child window the menu argument carries the control's identifier, which comes back in the
// low word of WM_COMMAND. The font is sent separately because a new control starts with the system
// font.
HWND MakeControl(HWND parent, const wchar_t* kind, const std::string& text, DWORD style, int id,
                 const TwipsRect& place) {
    const RECT r = PixelRect(place);
    HWND control = ::CreateWindowExW(0, kind, Widen(text).c_str(), WS_CHILD | WS_VISIBLE | style,
                                     r.left, r.top, r.right - r.left, r.bottom - r.top, parent,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                     ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(WindowKit::DialogFont()), FALSE);
    return control;
}

// The width the text takes in the font.
int TextWidth(HWND control, HFONT font, const std::wstring& text) {
    HDC dc = ::GetDC(control);
    // The previous font goes back before the release: the constructor deletes the sizes it tried,
    // and a font must not be deleted while selected into a device context.
    HGDIOBJ old = ::SelectObject(dc, font);
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    return size.cx;
}

}  // namespace

fMainWindow::fMainWindow(fMain& form) : form_(form) {
    RegisterClassOnce();
    // The design gives the inner area, while CreateWindowExW wants the outer size, so the frame
    // and title bar are added first.
    RECT outer{0, 0, WindowKit::Pixels(kfMainInnerWidth), WindowKit::Pixels(kfMainInnerHeight)};
    ::AdjustWindowRectEx(&outer, kStyle, FALSE, kExStyle);
    HWND window = ::CreateWindowExW(kExStyle, kClassName, Widen(kfMainCaption).c_str(), kStyle,
                                    CW_USEDEFAULT, CW_USEDEFAULT, outer.right - outer.left,
                                    outer.bottom - outer.top, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), this);
    if (window == nullptr) throw RuntimeError(0, "Не удалось создать окно обновления", "fMain");
    window_ = window;
    WindowKit::AddDialogWindow(window);

    // Controls are created in index order, which is also the order in which Tab visits them.
    for (int control = 0; control < kfMainControlCount; ++control) {
        const fMainControlDesign& design = fMainDesign(control);
        const int id = ControlId(control);
        HWND made = nullptr;
        switch (control) {
        case Label1:
        case lUpd:
            made = MakeControl(window, L"STATIC", design.Caption,
                               SS_LEFT | SS_NOPREFIX | SS_LEFTNOWORDWRAP, id, design.Place);
            break;
        case pbMain:
            made = MakeControl(window, PROGRESS_CLASSW, "", 0, id, design.Place);
            ::SendMessageW(made, PBM_SETRANGE32, 0, kProgressSteps);
            break;
        case cTemplates:
        case cDB:
        case cSys:
            // WS_GROUP here on cTemplates and below on cStart marks where the arrow keys' groups
            // begin.
            made = MakeControl(window, L"BUTTON", design.Caption,
                               BS_AUTOCHECKBOX | WS_TABSTOP | (control == cTemplates ? WS_GROUP : 0),
                               id, design.Place);
            break;
        case cStart:
            made = MakeControl(window, L"BUTTON", design.Caption,
                               BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, id, design.Place);
            break;
        default:
            break;
        }
        controls_[static_cast<size_t>(control)] = made;
    }
    // Its identifier is one past the last of the form's controls, so it cannot be mistaken for any
    // of them.
    workLabel_ = MakeControl(window, L"STATIC", "", SS_LEFT | SS_NOPREFIX | SS_LEFTNOWORDWRAP,
                             ControlId(kfMainControlCount), kfMainWorkLabelPlace);

    // The design width was measured with the platform's own narrow font;
    // where another one stands in, the caption is set a little smaller rather
    // than cut off.
    HWND caption = AsWindow(controls_[Label1]);
    const std::wstring captionText = Widen(fMainDesign(Label1).Caption);
    RECT box{};
    ::GetClientRect(caption, &box);
    // Tries 8.25, 8.0 and so on down to 7.0, six sizes at most, and stops at the first that fits.
    // If none does, the 7.0 font stays. The label gets its font only after the loop, so a rejected
    // one is never in use when it is deleted.
    for (double points = kCaptionPoints; points >= kSmallestCaptionPoints; points -= 0.25) {
        if (captionFont_ != nullptr) ::DeleteObject(static_cast<HFONT>(captionFont_));
        captionFont_ = WindowKit::BoldCaptionFont(points);
        if (TextWidth(caption, static_cast<HFONT>(captionFont_), captionText) <= box.right) break;
    }
    ::SendMessageW(caption, WM_SETFONT, reinterpret_cast<WPARAM>(captionFont_), FALSE);

    // The form may call the view from here on, so all the controls must exist by now. The three
    // calls below then bring them to the form's present values.
    form_.SetView(this);
    gShownWindow = this;
    ChecksChanged();
    pbMainChanged();
    lUpdChanged();
}

fMainWindow::~fMainWindow() {
    // The static functions and the form let go of this object first, so that neither can reach it
    // while the window is taken down.
    if (gShownWindow == this) gShownWindow = nullptr;
    form_.SetView(nullptr);
    WindowKit::RemoveDialogWindow(window_);
    HWND window = AsWindow(window_);
    // Cleared before DestroyWindow, so that the messages it sends bypass Procedure. The caption
    // font is deleted last, since the label uses it until then.
    window_ = nullptr;
    ::DestroyWindow(window);
    if (captionFont_ != nullptr) ::DeleteObject(static_cast<HFONT>(captionFont_));
}

// C++ exceptions must not pass through Windows' own frames between the window procedure and the
// message loop, so they stop here. Either kind ends the run through the form; one that is not a
// FatalStop is reported first.
template <typename Handler>
void fMainWindow::RunHandler(Handler handler) {
    try {
        handler();
    } catch (const FatalStop&) {
        form_.EndAfterFatalStop();
    } catch (const std::exception& error) {
        Base_Func::ReportUnhandledError(error);
        form_.EndAfterFatalStop();
    }
}

intptr_t fMainWindow::Procedure(unsigned message, uintptr_t wParam, intptr_t lParam) {
    HWND window = AsWindow(window_);
    switch (message) {
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (HIWORD(wParam) != BN_CLICKED) break;
        if (id == ControlId(cStart)) {
            RunHandler([&] { form_.cStart_Click(); });
        } else if (id == ControlId(cTemplates) || id == ControlId(cDB) || id == ControlId(cSys)) {
            // A notification that comes while ChecksChanged writes the ticks is dropped, so the
            // form's own values do not return to it as the user's choice.
            if (updatingChecks_) return 0;
            const int box = id - ControlId(0);
            // An automatic check box has already switched when it reports the click, so this reads
            // the new state.
            const bool ticked = ::SendMessageW(AsWindow(Control(box)), BM_GETCHECK, 0, 0) ==
                                BST_CHECKED;
            RunHandler([&] { form_.CheckValue(box, ticked); });
        }
        // IDCANCEL (Esc) does not close this window, as it would a dialog.
        return 0;
    }
    // Enter is handled by the dialog message function, which asks the window for its default
    // button; a window that is not a real dialog has to answer by itself.
    case DM_GETDEFID:
        return MAKELONG(ControlId(cStart), DC_HASDEFID);
    case WM_CTLCOLORSTATIC:
        // The labels on the window's own background, themed or not.
        ::SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        // Windows paints the label's background with the returned brush. It is a system brush, so
        // nobody here deletes it.
        return reinterpret_cast<intptr_t>(::GetSysColorBrush(COLOR_BTNFACE));
    // Default handling would destroy the window at once. Here the form decides, and the destructor
    // does the destroying.
    case WM_CLOSE:
        Close();
        return 0;
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

void fMainWindow::Close() {
    if (form_.Ended()) return;
    if (gRepaintingWithoutInput) {
        // A transfer or an extraction is under way below this call: the
        // window is unloaded between two stages, not in the middle of it.
        closeAsked_ = true;
        return;
    }
    RunHandler([&] { form_.Form_Unload(); });
}

void fMainWindow::ShowForm() {
    HWND window = AsWindow(window_);
    // A repeated call leaves a visible window where the user has put it and does not move the
    // focus.
    if (::IsWindowVisible(window)) return;
    WindowKit::Centre(window, nullptr);
    ::ShowWindow(window, SW_SHOWNORMAL);
    ::UpdateWindow(window);
    ::SetFocus(AsWindow(controls_[cTemplates]));
}

void fMainWindow::HideForm() { ::ShowWindow(AsWindow(window_), SW_HIDE); }

void fMainWindow::Repaint() {
    ::RedrawWindow(AsWindow(window_), nullptr, nullptr,
                   RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void fMainWindow::RepaintWithoutInput() {
    // The former value is put back rather than false, so a nested call does not let closes through
    // while the outer one is still running.
    const bool outer = gRepaintingWithoutInput;
    gRepaintingWithoutInput = true;
    WindowKit::HandlePendingMessages(false);
    gRepaintingWithoutInput = outer;
}

void fMainWindow::ShowWorkProgress(const std::string& name, int64_t done, int64_t total) {
    if (gShownWindow == nullptr) return;
    WindowKit::SetWindowText(gShownWindow->workLabel_,
                             gShownWindow->workText_.Line(name, done, total));
    // Without a known total the line of text is still updated, but the bar stays. Otherwise done
    // is clamped: 50 of 200 gives 0.25, and 250 of 200 gives 1.0, so the bar cannot run past its
    // step.
    if (total <= 0) return;
    const double share = static_cast<double>(std::clamp<int64_t>(done, 0, total)) /
                         static_cast<double>(total);
    gShownWindow->form_.pbMainWithinStep(static_cast<float>(share));
}

void fMainWindow::WorkEnded() {
    if (gShownWindow == nullptr) return;
    WindowKit::SetWindowText(gShownWindow->workLabel_, "");
    gShownWindow->workText_.Reset();
}

void fMainWindow::DoEvents() {
    WindowKit::HandlePendingMessages(true);
    UnloadIfCloseWasAsked();
}

void fMainWindow::UnloadIfCloseWasAsked() {
    if (!closeAsked_ || form_.Ended()) return;
    // Cleared before the unload, so that one request unloads once even if events are handled again
    // during it.
    closeAsked_ = false;
    RunHandler([&] { form_.Form_Unload(); });
}

void fMainWindow::lUpdChanged() { WindowKit::SetWindowText(controls_[lUpd], form_.lUpdCaption()); }

void fMainWindow::ChecksChanged() {
    updatingChecks_ = true;
    for (int box : {cTemplates, cDB, cSys}) {
        ::SendMessageW(AsWindow(Control(box)), BM_SETCHECK,
                       form_.CheckValue(box) ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    updatingChecks_ = false;
}

void fMainWindow::pbMainChanged() {
    const ProgressBarValues& values = form_.pbMainValues();
    const float span = values.Max() - values.Min();
    // With a range of 1 to 7 and 2.5 shown, the share is 1.5 / 6 = 0.25 and the bar stands at
    // 2500. An empty range gives 0 instead of a division by zero.
    const float share = span > 0 ? (form_.pbMainShown() - values.Min()) / span : 0.0f;
    ::SendMessageW(AsWindow(controls_[pbMain]), PBM_SETPOS,
                   static_cast<WPARAM>(std::lround(share * kProgressSteps)), 0);
}

void fMainWindow::HeightChanged() {
    if (form_.Height() <= 0) return;
    // The form's height counts the title bar and the borders, as the
    // window's outer rectangle does.
    HWND window = AsWindow(window_);
    // Only the height is to change, so the present width is read and passed back.
    RECT frame{};
    ::GetWindowRect(window, &frame);
    ::SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left,
                   WindowKit::Pixels(form_.Height()),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void fMainWindow::RunEnding(int status) {
    if (!RunSummary::WindowShowsMessage(status, Options().Silent)) return;
    WindowKit::SetWindowText(workLabel_, "");
    ShowReport(RunSummary::MessageText(status, RunLogPath()), kfMainCaption);
}

void fMainWindow::EndRequested(int status) {
    // Wakes the loop of RunUntilEnd, which then sees the end.
    ::PostMessageW(AsWindow(window_), WM_NULL, 0, 0);
    (void)status;
}

int fMainWindow::RunUntilEnd() {
    // A close kept from an earlier repaint has no message left to announce it, so it is acted on
    // before the loop waits.
    UnloadIfCloseWasAsked();
    MSG message;
    while (!form_.Ended()) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        // Zero means WM_QUIT and -1 an error; if the form has not ended by then, the status
        // returned is 0.
        if (got == 0 || got == -1) break;
        // Keys such as Tab and Enter are used up here; dispatching them as well would handle them
        // twice.
        if (WindowKit::HandleAsDialogMessage(&message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return form_.Ended() ? form_.ExitStatus() : 0;
}

}  // namespace kv
