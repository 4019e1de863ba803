// fMain on the screen: a Win32 window with the controls at their design
// places (common controls 6), the same view of the form as the Qt one.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "app/WorkProgressText.h"
#include "app/fMain.h"

namespace kv {

class fMainWindow : public fMainView {
public:
    // Creates the window (hidden) and attaches itself to the form as its view.
    explicit fMainWindow(fMain& form);
    ~fMainWindow() override;
    fMainWindow(const fMainWindow&) = delete;
    fMainWindow& operator=(const fMainWindow&) = delete;

    // The window's and the controls' handles (HWND).
    void* Handle() const { return window_; }
    void* Control(int control) const { return controls_.at(static_cast<size_t>(control)); }
    // The line of the work under way, under lUpd; empty between works.
    void* WorkLabel() const { return workLabel_; }
    // The font Label1 is drawn in (HFONT), and its size in points after the
    // fit to its box.
    void* CaptionFont() const { return captionFont_; }
    // The progress bar's position, 0 to kProgressSteps, as it is drawn.
    static constexpr int kProgressSteps = 10000;
    // The identifiers of the controls in the window.
    static constexpr int ControlId(int control) { return 100 + control; }

    // Paints what is pending without taking input; a close asked for
    // meanwhile is acted on when the run next lets events through.
    static void RepaintWithoutInput();
    // Moves the bar within its current step by the share of long work done
    // and shows the work's line under the stage text.
    static void ShowWorkProgress(const std::string& name, int64_t done, int64_t total);
    static void WorkEnded();

    // fMainView
    void ShowForm() override;
    void HideForm() override;
    void Repaint() override;
    void DoEvents() override;
    void lUpdChanged() override;
    void ChecksChanged() override;
    void pbMainChanged() override;
    void HeightChanged() override;
    void RunEnding(int status) override;
    void EndRequested(int status) override;
    int RunUntilEnd() override;

    // The window procedure's work; public for the procedure only.
    intptr_t Procedure(unsigned message, uintptr_t wParam, intptr_t lParam);

private:
    template <typename Handler>
    void RunHandler(Handler handler);
    void UnloadIfCloseWasAsked();
    void Close();

    fMain& form_;
    void* window_ = nullptr;
    std::array<void*, kfMainControlCount> controls_{};
    void* workLabel_ = nullptr;
    void* captionFont_ = nullptr;
    WorkProgressText workText_;
    bool closeAsked_ = false;
    bool updatingChecks_ = false;
};

}  // namespace kv
