/*
 * Shows fMain's values in a Qt dialog and hands clicks, ticks and closes back to it through
 * Handle. The form calls the Changed methods after storing a value, and these read it back from
 * the form. Long work reports through static calls to the last window made, which turn its
 * progress into a share of the current step. A close arriving while such work repaints the window
 * is only remembered in closeAsked_; DoEvents or RunUntilEnd acts on it later. The form must
 * outlive the window, whose destructor still calls it.
 */
#include "app/fMainWindow_qt.h"

#include "app/Twips_qt.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QIcon>

#include "app/AppResources_qt.h"
#include "app/Base_Func.h"
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QThread>
#include <QWindow>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

#include "app/RunSummary.h"
#include "platform/errors/Errors.h"
#include "run/FrontEnd.h"
#include "run/RunLog.h"
#include "run/SharedValues.h"

namespace kv {

namespace {

// The "&" stays in the text: Qt's check boxes and push buttons take it as the mark of the access
// key.
QString Caption(int control) { return QString::fromUtf8(fMainDesign(control).Caption); }

// True while RepaintWithoutInput handles events; closeEvent reads it to tell whether work is under
// way below it on the stack.
bool gRepaintingWithoutInput = false;
// The window that shows the progress of long work: the last one made.
fMainWindow* gShownWindow = nullptr;

// The design width was measured with the platform's own narrow font; with a
// wider one the letters are drawn a little closer rather than cut off.
void TightenToFit(QLabel* label) {
    QFont font = label->font();
    // Tries spacings of 0, -0.25, -0.5, -0.75 and -1 pixel and stops at the first that fits. If
    // none does, -1 is kept and the text may still be cut.
    for (qreal spacing = 0; spacing >= -1.0; spacing -= 0.25) {
        font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
        if (QFontMetrics(font).horizontalAdvance(label->text()) <= label->width()) break;
    }
    label->setFont(font);
}

}  // namespace

fMainWindow::fMainWindow(fMain& form) : QDialog(nullptr), form_(form) {
    EnsureAppResources();
    setWindowTitle(QString::fromUtf8(kfMainCaption));
    setWindowIcon(QIcon(QString::fromUtf8(kHamburgerIcon)));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The controls were drawn for an 8.25 pt font.
    QFont windowFont = font();
    windowFont.setPointSizeF(8.25);
    setFont(windowFont);
    setFixedSize(TwipsToPixels(kfMainInnerWidth), TwipsToPixels(kfMainInnerHeight));

    auto* label1 = new QLabel(Caption(Label1), this);
    QFont bold = label1->font();
    bold.setFamilies({QStringLiteral("MS Sans Serif"), bold.family()});
    bold.setPointSizeF(8.25);
    bold.setBold(true);
    label1->setFont(bold);
    controls_[Label1] = label1;

    controls_[lUpd] = new QLabel(this);
    workLabel_ = new QLabel(this);
    workLabel_->setGeometry(PixelRect(kWorkLabelPlace));

    auto* bar = new QProgressBar(this);
    bar->setRange(0, kProgressSteps);
    bar->setTextVisible(false);
    controls_[pbMain] = bar;

    for (int box : {cTemplates, cDB, cSys}) {
        auto* check = new QCheckBox(Caption(box), this);
        connect(check, &QCheckBox::toggled, this,
                [this, box](bool ticked) { Handle([&] { form_.CheckValue(box, ticked); }); });
        controls_[static_cast<size_t>(box)] = check;
    }

    auto* start = new QPushButton(Caption(cStart), this);
    // Lets Enter start the run, which is why cStart_Click has to withstand a second call.
    start->setDefault(true);
    connect(start, &QPushButton::clicked, this, [this] { Handle([&] { form_.cStart_Click(); }); });
    controls_[cStart] = start;

    // Goes through the whole enumeration, so a control must have been created for each number by
    // now.
    for (int control = 0; control < kfMainControlCount; ++control) {
        controls_[static_cast<size_t>(control)]->setGeometry(PixelRect(fMainDesign(control).Place));
    }
    // Must follow setGeometry, since the fit is measured against the label's width.
    TightenToFit(label1);
    setTabOrder(controls_[cTemplates], controls_[cDB]);
    setTabOrder(controls_[cDB], controls_[cSys]);
    setTabOrder(controls_[cSys], controls_[cStart]);

    // Values set on the form before this point reached no view, so the three calls below fetch the
    // current ones.
    form_.SetView(this);
    gShownWindow = this;
    ChecksChanged();
    pbMainChanged();
    lUpdChanged();
}

fMainWindow::~fMainWindow() {
    // A window made later may have taken over the pointer, and its progress display must go on
    // working.
    if (gShownWindow == this) gShownWindow = nullptr;
    form_.SetView(nullptr);
}

// The cast is unchecked and relies on the constructor having put a QCheckBox at this number; pass
// only cTemplates, cDB or cSys.
QCheckBox* fMainWindow::CheckBox(int box) const { return static_cast<QCheckBox*>(Control(box)); }

QPushButton* fMainWindow::StartButton() const { return static_cast<QPushButton*>(Control(cStart)); }

QProgressBar* fMainWindow::ProgressBar() const {
    return static_cast<QProgressBar*>(Control(pbMain));
}

// Keeps exceptions from passing through Qt's event loop, which does not support that. A FatalStop
// ends the program without a report here, while other standard exceptions are reported first.
// Inside a run started from here, the nested handler's failure sets the form's ended state, and
// the run stops at its next test.
template <typename Handler>
void fMainWindow::Handle(Handler handler) {
    try {
        handler();
    } catch (const FatalStop&) {
        form_.EndAfterFatalStop();
    } catch (const std::exception& error) {
        Base_Func::ReportUnhandledError(error);
        form_.EndAfterFatalStop();
    }
}

void fMainWindow::ShowForm() {
    // A window already on screen is left where it is, not centred again.
    if (isVisible()) return;
    // Centred on the screen, frame included.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        QRect frame = frameGeometry();
        move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
    }
    show();
    WaitForFrame();
}

void fMainWindow::WaitForFrame() {
    // A window manager frames the window a moment after it is mapped, and a
    // silent run sets the window's outer height at once: the frame's size must
    // be known by then. Platforms without frames have nothing to wait for.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
    QElapsedTimer waited;
    waited.start();
    // Stops as soon as margins are known and gives up after 500 ms, since some window managers
    // never add a frame. User input is held back meanwhile, so that no click is handled before
    // ShowForm returns.
    while (windowHandle() != nullptr && windowHandle()->frameMargins().isNull() &&
           waited.elapsed() < 500) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(5);
    }
}

void fMainWindow::HideForm() { hide(); }

void fMainWindow::Repaint() { repaint(); }

void fMainWindow::RepaintWithoutInput() {
    // The earlier value is restored rather than false, so a nested call does not clear the flag
    // while an outer repaint is still running.
    const bool outer = gRepaintingWithoutInput;
    gRepaintingWithoutInput = true;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    gRepaintingWithoutInput = outer;
}

void fMainWindow::ShowWorkProgress(const std::string& name, int64_t done, int64_t total) {
    if (gShownWindow == nullptr) return;
    gShownWindow->workLabel_->setText(
        QString::fromStdString(gShownWindow->workText_.Line(name, done, total)));
    // With an unknown total only the text line changes and the bar stays as it is.
    if (total <= 0) return;
    // Clamping keeps a count beyond the total at a share of 1. For example, 300 of 1200 gives
    // 0.25, so a bar at Value 3 shows 3.25.
    const double share = static_cast<double>(std::clamp<int64_t>(done, 0, total)) /
                         static_cast<double>(total);
    gShownWindow->form_.pbMainWithinStep(static_cast<float>(share));
}

// Clears only the text line; the share on the bar stays until the form's StepDone resets it.
void fMainWindow::WorkEnded() {
    if (gShownWindow == nullptr) return;
    gShownWindow->workLabel_->clear();
    gShownWindow->workText_.Reset();
}

void fMainWindow::DoEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // The form calls DoEvents between stages, so this is where a close put off during a transfer
    // can take effect without interrupting work.
    UnloadIfCloseWasAsked();
}

void fMainWindow::UnloadIfCloseWasAsked() {
    if (!closeAsked_ || form_.Ended()) return;
    // Cleared before unloading, so that events handled during Form_Unload cannot act on the same
    // request again.
    closeAsked_ = false;
    Handle([&] { form_.Form_Unload(); });
}

void fMainWindow::lUpdChanged() {
    static_cast<QLabel*>(Control(lUpd))->setText(QString::fromStdString(form_.lUpdCaption()));
}

void fMainWindow::ChecksChanged() {
    for (int box : {cTemplates, cDB, cSys}) {
        // Without the blocker setChecked would emit toggled and send the value straight back to
        // the form.
        QSignalBlocker blocker(CheckBox(box));
        CheckBox(box)->setChecked(form_.CheckValue(box));
    }
}

void fMainWindow::pbMainChanged() {
    const ProgressBarValues& values = form_.pbMainValues();
    const float span = values.Max() - values.Min();
    // Scales the range to the bar's whole-number steps: with Min 0, Max 107 and 53.5 shown, the
    // bar stands at half of kProgressSteps. An empty range gives 0 instead of a division by zero.
    const float share = span > 0 ? (form_.pbMainShown() - values.Min()) / span : 0.0f;
    ProgressBar()->setValue(static_cast<int>(std::lround(share * kProgressSteps)));
}

void fMainWindow::HeightChanged() { ApplyOuterHeight(); }

void fMainWindow::ApplyOuterHeight() {
    if (form_.Height() <= 0) return;
    // The form's height counts the title bar and the borders; the widget's
    // does not.
    const int frameExtra = frameGeometry().height() - geometry().height();
    const int innerHeight = std::max(0, TwipsToPixels(form_.Height()) - frameExtra);
    if (height() != innerHeight) setFixedHeight(innerHeight);
}

void fMainWindow::RunEnding(int status) {
    if (!RunSummary::WindowShowsMessage(status, Options().Silent)) return;
    // Removes the last work line so that it does not stand behind the message as if work were
    // still going on.
    workLabel_->clear();
    ShowReport(RunSummary::MessageText(status, RunLogPath()), kfMainCaption);
}

void fMainWindow::EndRequested(int status) { QCoreApplication::exit(status); }

int fMainWindow::RunUntilEnd() {
    UnloadIfCloseWasAsked();
    // A silent run can end inside Show, before any event loop runs, and QCoreApplication::exit has
    // no effect then. Entering exec after that would wait for an exit that never comes.
    if (form_.Ended()) return form_.ExitStatus();
    int status = QApplication::exec();
    // The loop's own status counts only if something other than the form ended it.
    return form_.Ended() ? form_.ExitStatus() : status;
}

void fMainWindow::closeEvent(QCloseEvent* event) {
    if (gRepaintingWithoutInput && !form_.Ended()) {
        // A transfer or an extraction is under way below this call: the
        // window is unloaded between two stages, not in the middle of it.
        closeAsked_ = true;
        event->ignore();
        return;
    }
    // After the end there is nothing left to unload, so the close is simply accepted.
    if (!form_.Ended()) Handle([&] { form_.Form_Unload(); });
    event->accept();
}

void fMainWindow::keyPressEvent(QKeyEvent* event) {
    // Esc does not close this window, as it would close a dialog.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    // QDialog's own handling must stay in place for other keys: it makes Enter press the default
    // button.
    QDialog::keyPressEvent(event);
}

}  // namespace kv
