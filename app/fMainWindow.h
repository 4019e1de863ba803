// fMain on the screen: a Qt window with the controls at their design places.
#pragma once

#include <QDialog>

#include <array>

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
    // long work done (nothing when the total is not known).
    static void ShowWorkProgress(int64_t done, int64_t total);

    // fMainView
    void ShowForm() override;
    void HideForm() override;
    void Repaint() override;
    void DoEvents() override;
    void lUpdChanged() override;
    void ChecksChanged() override;
    void pbMainChanged() override;
    void HeightChanged() override;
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
    bool closeAsked_ = false;
};

}  // namespace kv
