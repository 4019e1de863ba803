// The message dialog on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>

#include <cmath>
#include <functional>

#include "app/Base_Func.h"
#include "app/Twips_qt.h"
#include "app/fErr_qt.h"
#include "app/mErr.h"
#include "run/FrontEnd.h"

namespace kv {
namespace {

using mErr::ButtonSet;

// Only the listed buttons turn true, so the order in the list does not matter and a repeated
// number changes nothing. Each number is used directly as an index, so it must be a real button:
// the cast would turn -1 into a huge index.
ButtonSet Only(std::initializer_list<int> buttons) {
    ButtonSet visible{};
    for (int b : buttons) visible[static_cast<size_t>(b)] = true;
    return visible;
}

// While the next modal dialog runs, does what the user would do in it.
void WhenDialogOpens(std::function<void(fErr&)> act) {
    // The zero timer fires only once an event loop runs, which here is the dialog's own. It must
    // therefore be armed before the call that shows the dialog, and act has to close the dialog,
    // or that call does not return. act is captured by value because this function has returned by
    // then.
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<fErr*>(QApplication::activeModalWidget());
        // A failed ASSERT leaves only this lambda, which keeps act from being run on a null
        // dialog.
        ASSERT_NE(dialog, nullptr);
        act(*dialog);
    });
}

void PressKey(fErr& dialog, Qt::Key key) {
    // The key goes to the widget with the focus, as a real key press would, and to the dialog
    // itself when nothing has the focus.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &dialog;
    QTest::keyClick(target, key);
}

// Visible buttons are packed from the left without gaps for hidden ones. The first starts at 50
// and each next one 1145 further, its width of 1095 plus a gap of 50: 50, 1195, 2340, 3485, 4630.
// OK alone therefore stands at 50, but third among the five.
TEST(fErr, ButtonPlacesInTwips) {
    struct Case {
        const char* name;
        ButtonSet visible;
        std::vector<std::pair<int, int>> lefts;  // button, left
    };
    const Case cases[] = {
        {"OK alone", Only({mErr::cOk}), {{mErr::cOk, 50}}},
        {"Да and Нет", Only({mErr::cYes, mErr::cNo}), {{mErr::cYes, 50}, {mErr::cNo, 1195}}},
        {"five, in creation order",
         Only({mErr::cCancel, mErr::cRetry, mErr::cOk, mErr::cNo, mErr::cYes}),
         {{mErr::cYes, 50},
          {mErr::cNo, 1195},
          {mErr::cOk, 2340},
          {mErr::cRetry, 3485},
          {mErr::cCancel, 4630}}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        fErr dialog;
        dialog.SetButtons(row.visible);
        dialog.show();
        // Tab indexes are expected to start at 1 and rise by one per visible button, from left to
        // right.
        int tab = 1;
        for (auto [button, left] : row.lefts) {
            const TwipsRect place = dialog.Place(button);
            EXPECT_EQ(place, (TwipsRect{left, 1675, 1095, 375})) << mErr::Button(button).Caption;
            EXPECT_EQ(dialog.ButtonWidget(button)->geometry(), PixelRect(place));
            EXPECT_TRUE(dialog.ButtonWidget(button)->isVisible());
            EXPECT_EQ(dialog.TabIndex(button), tab++);
        }
        // Tab goes from left to right.
        for (size_t i = 0; i + 1 < row.lefts.size(); ++i) {
            // Compares each button with its right neighbour, so the row with OK alone checks
            // nothing here, and the successor of the last button is left open.
            EXPECT_EQ(dialog.ButtonWidget(row.lefts[i].first)->nextInFocusChain(),
                      dialog.ButtonWidget(row.lefts[i + 1].first));
        }
        // The window and the text box keep their design sizes; the fifth
        // button reaches past the inner width.
        EXPECT_EQ(dialog.size(), QSize(TwipsToPixels(4665), TwipsToPixels(2130)));
        EXPECT_EQ(dialog.tErr()->geometry(), PixelRect(TwipsRect{720, 120, 3855, 1455}));
        // A resize lays the row out again at the same places.
        dialog.resize(500, 300);
        // Lets pending layout and resize events run before the places are read again.
        QApplication::processEvents();
        for (auto [button, left] : row.lefts) EXPECT_EQ(dialog.Place(button).Left, left);
        EXPECT_EQ(dialog.tErr()->geometry(), PixelRect(TwipsRect{720, 120, 3855, 1455}));
    }
}

TEST(fErr, CancelAndDefaultButtons) {
    struct Case {
        ButtonSet visible;
        int cancel;
        int defaultButton;
    };
    // Esc belongs to cNo when it is visible, else to cCancel, else to none (-1). For Enter, cOk
    // goes before cRetry and cRetry before cYes; cNo and cCancel are not chosen, so the pair of
    // them has no default button.
    const Case cases[] = {
        {Only({mErr::cYes, mErr::cNo}), mErr::cNo, mErr::cYes},
        {Only({mErr::cOk}), -1, mErr::cOk},
        {Only({mErr::cNo, mErr::cCancel}), mErr::cNo, -1},
        {Only({mErr::cCancel, mErr::cRetry}), mErr::cCancel, mErr::cRetry},
        {Only({mErr::cYes, mErr::cRetry, mErr::cOk}), -1, mErr::cOk},
        {Only({mErr::cYes, mErr::cRetry}), -1, mErr::cRetry},
    };
    for (const Case& row : cases) {
        fErr dialog;
        dialog.SetButtons(row.visible);
        dialog.show();
        EXPECT_EQ(dialog.CancelButtonIndex(), row.cancel);
        EXPECT_EQ(dialog.DefaultButtonIndex(), row.defaultButton);
        // -1 stands for no default button and must not be used to look up a widget.
        if (row.defaultButton >= 0) {
            EXPECT_TRUE(dialog.ButtonWidget(row.defaultButton)->isDefault());
        }
    }
}

// Blocks until the dialog closes, so the user's action has to be armed first. The answers are the
// numbers of the Windows message box: 6 for yes, 7 for no, and 1 for OK in Report.
int32_t AskYesNo() {
    return mErr::ShowMessage("Вопрос?", "", "", "", true, false, false, true, false, false, false);
}

// Shows OK alone: Enter has a default button to press, but Esc has no cancel button.
int32_t Report() {
    return mErr::ShowMessage("Отчёт", "", "", "", false, false, true, false, false, false, false);
}

TEST(fErr, EnterAndEsc) {
    // Enter presses the default button, cYes, and the 6 is both returned and kept in
    // MessageResult.
    WhenDialogOpens([](fErr& d) { PressKey(d, Qt::Key_Return); });
    EXPECT_EQ(AskYesNo(), 6);
    EXPECT_EQ(mErr::MessageResult(), 6);

    WhenDialogOpens([](fErr& d) { PressKey(d, Qt::Key_Escape); });
    EXPECT_EQ(AskYesNo(), 7);
    EXPECT_EQ(mErr::MessageResult(), 7);

    // Key_Enter is the key of the numeric pad, which Qt tells apart from Key_Return; both must
    // work.
    WhenDialogOpens([](fErr& d) { PressKey(d, Qt::Key_Enter); });
    EXPECT_EQ(Report(), 1);

    // Esc does nothing with OK alone: the dialog stays until OK is pressed.
    bool stillOpen = false;
    // Capturing by reference is fine because the action runs inside Report below, while stillOpen
    // exists. It starts as false, so an action that never ran fails the test too.
    WhenDialogOpens([&](fErr& d) {
        PressKey(d, Qt::Key_Escape);
        stillOpen = d.isVisible();
        d.ButtonWidget(mErr::cOk)->click();
    });
    // Clears the result kept from the earlier dialogs, so that it cannot pass for the answer of
    // this one.
    mErr::MessageResult(0);
    EXPECT_EQ(Report(), 1);
    EXPECT_TRUE(stillOpen);

    // Enter on a focused button presses that one.
    WhenDialogOpens([](fErr& d) {
        // Without the focus on cNo, Enter would press the default cYes and give 6 instead of 7.
        d.ButtonWidget(mErr::cNo)->setFocus();
        QTest::keyClick(d.ButtonWidget(mErr::cNo), Qt::Key_Return);
    });
    EXPECT_EQ(AskYesNo(), 7);
}

TEST(fErr, ClosedThroughItsFrame) {
    // Seeds a kept "yes", so that a closed question which wrongly fell back to the kept result
    // would return 6 and be noticed. Closing through the frame must leave this value alone.
    mErr::MessageResult(6);
    WhenDialogOpens([](fErr& d) { d.close(); });
    EXPECT_EQ(AskYesNo(), 7);  // a question closed is never its "Да"
    EXPECT_EQ(mErr::MessageResult(), 6);
    WhenDialogOpens([](fErr& d) { d.close(); });
    EXPECT_EQ(Report(), 1);
    WhenDialogOpens([](fErr& d) { d.close(); });
    // With neither a yes/no pair nor OK to derive an answer from, closing returns the kept result,
    // the 6 seeded at the top.
    EXPECT_EQ(mErr::ShowMessage("t", "", "", "", false, true, false, false, false, false, false),
              6);
}

TEST(fErr, CaptionTextAndOriginLines) {
    struct Case {
        const char* name;
        const char* text;
        const char* title;
        const char* module;
        const char* procedure;
        const char* caption;
        const char* content;
        const char* shown;
    };
    // Text() turns every CR into CR LF and leaves each LF as it is; the box then shows each CR LF
    // as one line break. So "a\r\nb" becomes "a\r\n\nb" and shows an empty line. An empty title
    // gives the standard caption, and an empty module or procedure leaves out its line.
    const Case cases[] = {
        {"no title", "a\rb", "", "", "", "Сообщение", "a\r\nb", "a\nb"},
        {"title", "x", "Обновление системы", "", "", "Обновление системы", "x", "x"},
        {"CR LF and a lone LF", "a\r\nb\nc", "", "", "", "Сообщение", "a\r\n\nb\nc", "a\n\nb\nc"},
        {"procedure only", "t", "", "", "Update", "Сообщение", "t\r\n\r\nПроцедура: Update",
         "t\n\nПроцедура: Update"},
        {"module and procedure", "t", "", "mUpd", "Update", "Сообщение",
         "t\r\n\r\nМодуль: mUpd\r\n\r\nПроцедура: Update",
         "t\n\nМодуль: mUpd\n\nПроцедура: Update"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::string caption, content;
        QString shown;
        // The dialog's state is copied while it is open and compared after ShowMessage has
        // returned.
        WhenDialogOpens([&](fErr& d) {
            caption = d.windowTitle().toStdString();
            content = d.Text();
            shown = d.tErr()->toPlainText();
            d.ButtonWidget(mErr::cOk)->click();
        });
        mErr::ShowMessage(row.text, row.title, row.module, row.procedure, false, false, true, false,
                          false, false, false);
        EXPECT_EQ(caption, row.caption);
        EXPECT_EQ(content, row.content);
        EXPECT_EQ(shown.toStdString(), row.shown);
    }
}

TEST(fErr, LongTextSetSmallerSoItsLastLineShows) {
    const std::string libraryQuestion =
        std::string("Системная библиотека: libКвелтаОтчётыИПечатныеФормы-2024.so") + CR +
        "уже имеется в системе" + CR +
        "Дата создания имеющегося в системе файла: 05.03.2024 12:00:00" + CR +
        "Дата создания файла-обновления: 20.11.2024 16:45:31" + CR + CR +
        "Перезаписать имеющийся файл?";
    const std::string copyFailure =
        std::string("Ошибка выполнения функции! Возможно у Вас нет прав администратора. Эти "
                    "права требуются тоьлко для первого запуска, откройте соответствующие права "
                    "и повторите попытку.") +
        CR + CR + "Описание: Permission denied номер: 13" + CR + CR +
        "Системная папка: /usr/local/lib";
    struct Case {
        const char* name;
        std::string text;
        bool smaller;
    };
    const Case cases[] = {
        {"system-library question", libraryQuestion, true},
        {"library copy refused", copyFailure, true},
        {"short report", "Обновление завершено", false},
    };
    QSize designSize;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        qreal points = 0;
        // The range starts at -1, a value no scroll bar that fits its text has, so the check for 0
        // fails if the action did not run.
        int documentHeight = 0, viewportHeight = 0, scrollRange = -1;
        QSize size;
        WhenDialogOpens([&](fErr& d) {
            QTextEdit* box = d.tErr();
            points = box->font().pointSizeF();
            // Rounded up, so that a part of a pixel counts: a document 96.2 high does not pass for
            // one that fits into 96.
            documentHeight = static_cast<int>(std::ceil(box->document()->size().height()));
            viewportHeight = box->viewport()->height();
            scrollRange = box->verticalScrollBar()->maximum();
            size = d.size();
            d.ButtonWidget(mErr::cYes)->click();
        });
        mErr::ShowMessage(row.text, "", "", "", true, false, false, true, false, false, false);
        EXPECT_LE(documentHeight, viewportHeight);
        EXPECT_EQ(scrollRange, 0) << "the last line shows without scrolling";
        // The font may shrink from its design size of 8.25 points down to 7, and only when the
        // text needs it.
        EXPECT_GE(points, 7.0);
        if (row.smaller) {
            EXPECT_LT(points, 8.25);
        } else {
            EXPECT_DOUBLE_EQ(points, 8.25);
        }
        // The first row sets the size that the later rows must match; after the loop that size
        // itself is compared with the design.
        if (designSize.isEmpty()) designSize = size;
        EXPECT_EQ(size, designSize) << "the window keeps its size";
    }
    EXPECT_EQ(designSize, QSize(TwipsToPixels(4665), TwipsToPixels(2130)));
}

// The damaged-package report of an installation deep in the file system
// does not fit even at the smallest font: the path wraps where it must, and
// the window grows taller, within the screen, until the last line shows.
TEST(fErr, LongPathsWrapAndTheWindowGrowsToShowTheLastLine) {
    std::string folder = "/srv/установки";
    // Each part adds 43 characters without a space, so the folder is 272 characters long and
    // offers no blank to wrap at. The text below holds it twice.
    for (int i = 0; i < 6; ++i)
        folder += "/Предприятие_общественного_питания_филиал_" + std::to_string(i);
    const std::string text =
        "Не удалось распаковать пакет " + folder + "/KV_Bases/updates/templates.zip" + CR +
        "Пакет повреждён, не читается или на диске нет места." + CR +
        "Файлы, которые уже были заменены, сохранены в папке резервной копии " + folder +
        "/KV_Bases/backup/2026_12_22_1/Шаблоны" + CR + CR + "Пакет оставлен в папке обновлений.";
    int documentHeight = 0, viewportHeight = 0, scrollRange = -1, documentWidth = 0,
        viewportWidth = 0, buttonTop = 0, textBottom = 0;
    QSize size;
    QRect screenArea;
    WhenDialogOpens([&](fErr& d) {
        QTextEdit* box = d.tErr();
        documentHeight = static_cast<int>(std::ceil(box->document()->size().height()));
        // A line that could not be broken would make the document wider than the viewport.
        documentWidth = static_cast<int>(std::ceil(box->document()->size().width()));
        viewportHeight = box->viewport()->height();
        viewportWidth = box->viewport()->width();
        scrollRange = box->verticalScrollBar()->maximum();
        size = d.size();
        screenArea = d.screen()->availableGeometry();
        buttonTop = d.ButtonWidget(mErr::cOk)->geometry().top();
        // QRect's bottom is the last row inside the box: top 8 and height 97 give 104. A button
        // starting at 105 touches the text box without covering it, hence the strict comparison
        // below.
        textBottom = box->geometry().bottom();
        d.ButtonWidget(mErr::cOk)->click();
    });
    mErr::ShowMessage(text, "Обновление", "", "", false, false, true, false, false, false, false);
    EXPECT_EQ(scrollRange, 0) << "the last line shows without scrolling";
    EXPECT_LE(documentHeight, viewportHeight);
    EXPECT_LE(documentWidth, viewportWidth) << "no line runs past the box";
    EXPECT_GT(size.height(), TwipsToPixels(2130));
    EXPECT_EQ(size.width(), TwipsToPixels(4665));
    EXPECT_LE(size.height(), screenArea.height());
    EXPECT_GT(buttonTop, textBottom) << "the buttons stay under the text";
}

TEST(fErr, TextBoxAndIcon) {
    fErr dialog;
    dialog.show();
    QTextEdit* text = dialog.tErr();
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(text->frameShape(), QFrame::NoFrame);
    // As the bar is always there, its being visible says nothing about whether the text fits; the
    // tests above read its maximum instead.
    EXPECT_EQ(text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(text->palette().color(QPalette::Base), dialog.palette().color(QPalette::Window));
    const QPixmap icon = dialog.iIcon()->pixmap();
    // 480 twips are a third of an inch, 32 pixels at 96 dpi, so the icon fills its place unscaled
    // at that density.
    EXPECT_EQ(icon.size(), QSize(32, 32));
    EXPECT_EQ(dialog.iIcon()->geometry(), PixelRect(TwipsRect{120, 240, 480, 480}));
}

TEST(fErr, ErrorBoxText) {
    // Each of the three texts is followed by a CR even when it is empty, which gives three in a
    // row before the code; a code of 0 is shown as well.
    EXPECT_EQ(Base_Func::ErrorBoxText("Не открывается папка", "", "", 0),
              "Не открывается папка\r\r\rКод: 0");
    // The platform's box itself: critical icon, caption "Квелта", OK.
    QTimer::singleShot(0, [] {
        // This box is a QMessageBox and not an fErr, so WhenDialogOpens, which casts to fErr,
        // cannot serve here. The timer is again armed before the blocking call.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), QString("Квелта"));
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->text(), QString("a\nb\nc\nКод: 12"));
        box->button(QMessageBox::Ok)->click();
    });
    Base_Func::ErrorBox("a", "b", "c", 12);
}

}  // namespace
}  // namespace kv
