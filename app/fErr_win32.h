// The message dialog as a Win32 dialog: the text box, the hamburger icon and
// a row of up to seven buttons laid out under the text.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "app/Twips.h"
#include "app/mErr.h"

namespace kv {

class fErr {
public:
    // Design state; the owner (HWND), when given, is the window the dialog
    // centres on.
    explicit fErr(void* owner = nullptr);

    void SetButtons(const mErr::ButtonSet& visible);
    void SetCaption(const std::string& caption);
    // The text box's content, line breaks as CR LF, CR or LF.
    void SetText(const std::string& content);

    // Shows the dialog modally until a button or the frame closes it; gives
    // the answer (the button's number, or ResultWhenClosed for the frame).
    int32_t Show();
    // True once one of the buttons closed the dialog (not its frame).
    bool ButtonPressed() const { return pressed_; }

    // The places the layout gives the buttons, in twips (hidden ones keep
    // their design place), and the rest of the design.
    TwipsRect Place(int button) const { return places_.at(static_cast<size_t>(button)); }
    static constexpr TwipsRect ktErrPlace = {720, 120, 3855, 1455};
    static constexpr TwipsRect kiIconPlace = {120, 240, 480, 480};
    static constexpr int kInnerWidth = 4665;
    static constexpr int kInnerHeight = 2130;
    // The identifiers of the controls in the dialog: the buttons by
    // ButtonIndex, then tErr and iIcon.
    static constexpr int ButtonId(int button) { return 1000 + button; }
    static constexpr int ktErrId = 1100;
    static constexpr int kiIconId = 1101;

    // The dialog procedure's work; public for the procedure only.
    intptr_t Procedure(void* dialog, unsigned message, uintptr_t wParam, intptr_t lParam);

private:
    void Create(void* dialog);
    void LayoutControls();
    // A text longer than its box grows the box and the dialog downwards,
    // within the screen; beyond that the box scrolls.
    void GrowToFitText();
    void Press(int button);

    void* owner_ = nullptr;
    void* dialog_ = nullptr;
    std::string caption_;
    std::string text_;
    mErr::ButtonSet visible_{};
    std::array<TwipsRect, mErr::kButtonCount> places_{};
    int textHeight_ = ktErrPlace.Height;  // twips
    int cancel_ = -1;
    int default_ = -1;
    bool pressed_ = false;
};

}  // namespace kv
