// fMain on the screen: a Qt window with the controls at their design places.
#pragma once

#include <QDialog>

#include <array>

#include "app/WorkProgressText.h"
#include "app/fMain.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace kv {

class fMainWindow : public QDialog, public fMainView {
    Q_OBJECT

public:
    // Attaches itself to the form as its view.
    explicit fMainWindow(fMain& form);
    ~fMainWindow() override;

    QWidget* Control(int control) const { return controls_.at(static_cast<size_t>(control)); }
    QCheckBox* CheckBox(int box) const;
    QPushButton* StartButton() const;
    QProgressBar* ProgressBar() const;
    // The progress bar's position, 0 to kProgressSteps, as it is drawn.
    static constexpr int kProgressSteps = 10000;

    // Paints what is pending without taking input. A close asked for
    // meanwhile is kept and acted on when the run next lets events through.
    static void RepaintWithoutInput();
    // Moves the bar of the window within its current step by the share of
    // long work done (the bar stays when the total is not known), and shows
    // the work's line (name, done of total, speed) under the stage text.
    static void ShowWorkProgress(const std::string& name, int64_t done, int64_t total);
    // The work has ended: its line goes.
    static void WorkEnded();
    // The line of the work under way, under lUpd; empty between works.
    QLabel* WorkLabel() const { return workLabel_; }
    static constexpr TwipsRect kWorkLabelPlace = kfMainWorkLabelPlace;

    // fMainView
    void ShowForm() override;
    void HideForm() override;
    void Repaint() override;
    void DoEvents() override;
    void lUpdChanged() override;
    void ChecksChanged() override;
    void pbMainChanged() override;
    void HeightChanged() override;
    // A run that ended with something not done says so before the window
    // closes, unless it is silent.
    void RunEnding(int status) override;
    void EndRequested(int status) override;
    int RunUntilEnd() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Runs an event handler of the form; a fatal stop ends the program.
    template <typename Handler>
    void Handle(Handler handler);

    void UnloadIfCloseWasAsked();
    void ApplyOuterHeight();
    void WaitForFrame();

    fMain& form_;
    std::array<QWidget*, kfMainControlCount> controls_{};
    QLabel* workLabel_ = nullptr;
    WorkProgressText workText_;
    bool closeAsked_ = false;
};

}  // namespace kv
