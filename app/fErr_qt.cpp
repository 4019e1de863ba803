#include "app/fErr_qt.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>

#include <algorithm>
#include <cmath>

#include "app/AppResources_qt.h"
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>
#include <QTextEdit>

namespace kv {

namespace {

constexpr int kInnerWidth = 4665;
constexpr int kInnerHeight = 2130;
constexpr int kButtonWidth = 1095;
constexpr int kButtonHeight = 375;
// The text's design size, and the smallest it is set in to fit the box.
constexpr qreal kTextPoints = 8.25;
constexpr qreal kSmallestTextPoints = 7.0;
constexpr int kDesignTextHeight = 1455;

QString JoinedForDisplay(const std::string& content) {
    QStringList lines;
    for (const std::string& line : mErr::ScreenLines(content))
        lines << QString::fromStdString(line);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

fErr::fErr(QWidget* owner) : QDialog(owner) {
    EnsureAppResources();
    setWindowTitle(QString::fromStdString(mErr::MessageCaption({})));
    setWindowIcon(QIcon(QString::fromUtf8(kHamburgerIcon)));
    // A message box: a close button in the frame, nothing to minimise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // The design places were drawn for an 8.25 pt font.
    QFont dialogFont = font();
    dialogFont.setPointSizeF(kTextPoints);
    setFont(dialogFont);
    resize(TwipsToPixels(kInnerWidth), TwipsToPixels(kInnerHeight));

    for (int i = 0; i < mErr::kButtonCount; ++i) {
        auto* button = new QPushButton(QString::fromUtf8(mErr::Button(i).Caption), this);
        button->setAutoDefault(true);
        places_[static_cast<size_t>(i)] = TwipsRect{0, 0, kButtonWidth, kButtonHeight};
        button->setGeometry(PixelRect(places_[static_cast<size_t>(i)]));
        connect(button, &QPushButton::clicked, this, [this, i] { Press(i); });
        buttons_[static_cast<size_t>(i)] = button;
        visible_[static_cast<size_t>(i)] = true;
    }

    tErr_ = new QTextEdit(this);
    tErr_->setGeometry(PixelRect(tErrPlace_));
    tErr_->setReadOnly(true);
    tErr_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    tErr_->setFrameShape(QFrame::NoFrame);
    tErr_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tErr_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tErr_->setAcceptRichText(false);
    // A long path has no blank to wrap at: it wraps where it must.
    tErr_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Not a tab stop: the leftmost button has the focus when the dialog opens,
    // and a click still lets the user select and copy the text.
    tErr_->setFocusPolicy(Qt::ClickFocus);
    // The text reads like a label on the window's own background.
    QPalette textPalette = tErr_->palette();
    textPalette.setColor(QPalette::Base, palette().color(QPalette::Window));
    tErr_->setPalette(textPalette);

    iIcon_ = new QLabel(this);
    iIcon_->setGeometry(PixelRect(iIconPlace_));
    iIcon_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    iIcon_->setPixmap(QPixmap(QString::fromUtf8(kHamburgerIcon)));
}

void fErr::SetButtons(const mErr::ButtonSet& visible) {
    visible_ = visible;
    for (int i = 0; i < mErr::kButtonCount; ++i) {
        buttons_[static_cast<size_t>(i)]->setVisible(visible_[static_cast<size_t>(i)]);
    }
}

void fErr::SetCaption(const std::string& caption) {
    setWindowTitle(QString::fromStdString(caption));
}

void fErr::SetText(const std::string& content) {
    text_ = content;
    tErr_->setPlainText(JoinedForDisplay(content));
    FitTextToBox();
}

void fErr::FitTextToBox() {
    if (tErrPlace_.Height != kDesignTextHeight) {
        tErrPlace_.Height = kDesignTextHeight;
        tErr_->setGeometry(PixelRect(tErrPlace_));
        resize(TwipsToPixels(kInnerWidth), TwipsToPixels(kInnerHeight));
    }
    // The text box keeps its design place; its viewport is that place less
    // the frame and the scroll bar that is always there.
    const int scrollBar =
        tErr_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, tErr_->verticalScrollBar());
    const QRect inside = tErr_->contentsRect();
    const int width = inside.width() - scrollBar;
    const int height = inside.height();
    QTextDocument probe;
    probe.setDocumentMargin(tErr_->document()->documentMargin());
    probe.setDefaultTextOption(tErr_->document()->defaultTextOption());
    probe.setPlainText(tErr_->toPlainText());
    probe.setTextWidth(width);
    auto fits = [&](const QFont& candidate) {
        probe.setDefaultFont(candidate);
        return probe.size().height() <= height;
    };
    QFont textFont = font();
    for (qreal points = kTextPoints; points >= kSmallestTextPoints; points -= 0.25) {
        textFont.setPointSizeF(points);
        if (fits(textFont)) break;
    }
    // At the smallest size the letters may still come a little closer, as the
    // narrow design font had them, so that fewer lines wrap.
    for (qreal spacing = -0.25; !fits(textFont) && spacing >= -0.75; spacing -= 0.25) {
        textFont.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    }
    tErr_->setFont(textFont);
    GrowToFitText(static_cast<int>(std::ceil(probe.size().height())) - height);
}

void fErr::GrowToFitText(int missingPixels) {
    if (missingPixels <= 0) return;
    // Within the screen, less room for the frame; beyond that the text box
    // scrolls.
    const QScreen* shownOn = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    const int screenHeight = shownOn != nullptr ? shownOn->availableGeometry().height() : 0;
    constexpr int kFrameRoom = 80;
    const int designHeight = TwipsToPixels(kInnerHeight);
    const int most = std::max(designHeight, screenHeight - kFrameRoom);
    const int grown = std::min(designHeight + missingPixels, most);
    const int extraTwips = PixelsToTwips(grown - designHeight);
    tErrPlace_.Height = kDesignTextHeight + extraTwips;
    tErr_->setGeometry(PixelRect(tErrPlace_));
    resize(TwipsToPixels(kInnerWidth), grown);
    LayoutControls();
}

void fErr::LayoutControls() {
    const int rowTop = tErrPlace_.Top + tErrPlace_.Height + 100;
    int x = 50;
    int tab = 1;
    QWidget* previous = nullptr;
    tabIndex_.fill(0);
    for (int i = 0; i < mErr::kButtonCount; ++i) {
        if (!visible_[static_cast<size_t>(i)]) continue;
        TwipsRect& place = places_[static_cast<size_t>(i)];
        place.Left = x;
        place.Top = rowTop;
        QPushButton* button = buttons_[static_cast<size_t>(i)];
        button->setGeometry(PixelRect(place));
        x += place.Width + 50;
        tabIndex_[static_cast<size_t>(i)] = tab++;
        if (previous != nullptr) setTabOrder(previous, button);
        previous = button;
    }

    cancel_ = mErr::CancelButton(visible_);
    default_ = mErr::DefaultButton(visible_);
    for (int i = 0; i < mErr::kButtonCount; ++i) {
        buttons_[static_cast<size_t>(i)]->setDefault(i == default_);
    }
}

void fErr::showEvent(QShowEvent* event) {
    LayoutControls();
    QDialog::showEvent(event);
}

void fErr::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayoutControls();
}

void fErr::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Esc presses the cancel button; without one it does nothing (it does
        // not close the dialog as Qt's own dialogs do).
        if (cancel_ >= 0) buttons_[static_cast<size_t>(cancel_)]->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void fErr::Press(int button) {
    mErr::MessageResult(mErr::Button(button).Result);
    pressed_ = true;
    done(mErr::Button(button).Result);
}

namespace mErr {

int32_t ShowMessage(const std::string& text, const std::string& title, const std::string& module,
                    const std::string& procedure, bool showYes, bool showRetry, bool showOk,
                    bool showNo, bool showIgnore, bool showCancel, bool showAbort) {
    ButtonSet visible =
        ButtonsFromFlags(showYes, showRetry, showOk, showNo, showIgnore, showCancel, showAbort);
    fErr dialog(QApplication::activeWindow());
    dialog.SetButtons(visible);
    dialog.SetCaption(MessageCaption(title));
    dialog.SetText(MessageBoxText(text, module, procedure));
    dialog.exec();
    return dialog.ButtonPressed() ? MessageResult() : ResultWhenClosed(visible);
}

}  // namespace mErr

}  // namespace kv
