// The message dialog window: a text box, the hamburger icon and a row of up
// to seven buttons laid out under the text.
#pragma once

#include <QDialog>

#include <array>
#include <string>

#include "app/Twips_qt.h"
#include "app/mErr.h"

class QLabel;
class QPushButton;
class QTextEdit;

namespace kv {

class fErr : public QDialog {
    Q_OBJECT

public:
    // Design state; the owner, when given, is the window the dialog centres on.
    explicit fErr(QWidget* owner = nullptr);

    void SetButtons(const mErr::ButtonSet& visible);
    void SetCaption(const std::string& caption);
    // The text box's content, line breaks as CR LF, CR or LF.
    void SetText(const std::string& content);
    const std::string& Text() const { return text_; }

    // Places and sizes in twips, as the layout left them.
    TwipsRect Place(int button) const { return places_.at(static_cast<size_t>(button)); }
    TwipsRect tErrPlace() const { return tErrPlace_; }
    TwipsRect iIconPlace() const { return iIconPlace_; }
    // The tab position the layout gave a visible button (1 for the leftmost).
    int TabIndex(int button) const { return tabIndex_.at(static_cast<size_t>(button)); }
    int CancelButtonIndex() const { return cancel_; }
    int DefaultButtonIndex() const { return default_; }

    QPushButton* ButtonWidget(int button) const { return buttons_.at(static_cast<size_t>(button)); }
    QTextEdit* tErr() const { return tErr_; }
    QLabel* iIcon() const { return iIcon_; }

    // True once one of the buttons closed the dialog (not its frame).
    bool ButtonPressed() const { return pressed_; }

    // Places the visible buttons in one row under the text box and sets the
    // tab order, the cancel and the default button.
    void LayoutControls();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Press(int button);
    // A text taller than its box is set in a smaller font, down to about
    // 7 pt, so that its last line shows without scrolling; the box and the
    // window keep their sizes while that is enough, and grow taller, within
    // the screen, when it is not (long paths).
    void FitTextToBox();
    void GrowToFitText(int missingPixels);

    std::array<QPushButton*, mErr::kButtonCount> buttons_{};
    std::array<TwipsRect, mErr::kButtonCount> places_{};
    std::array<int, mErr::kButtonCount> tabIndex_{};
    mErr::ButtonSet visible_{};
    QTextEdit* tErr_ = nullptr;
    QLabel* iIcon_ = nullptr;
    TwipsRect tErrPlace_{720, 120, 3855, 1455};
    TwipsRect iIconPlace_{120, 240, 480, 480};
    std::string text_;
    int cancel_ = -1;
    int default_ = -1;
    bool pressed_ = false;
};

}  // namespace kv
