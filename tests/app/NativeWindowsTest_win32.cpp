// The Win32 windows, real ones, driven by the messages a user's keys and
// clicks post to them. A dialog that must be answered is answered from a
// thread timer, which runs inside the dialog's own modal loop.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/WindowedFrontEnd.h"
#include "app/fErr_win32.h"
#include "app/fMain.h"
#include "app/fMainWindow_win32.h"
#include "app/mErr.h"
#include "platform/text/WideText.h"
#include "run/FrontEnd.h"
#include "run/SharedValues.h"

namespace kv {
namespace {

// Opens the real main window and message dialog and compares what Windows reports about them with
// the design, the form and the answers. Input is posted to the thread's queue and takes effect
// when DoEvents, RunUntilEnd or a dialog's modal loop handles it. A DialogScript must therefore be
// filled before the call that opens a dialog, because that call returns only once the dialog is
// answered. WatchingWork stands in for the run's work and notes the window's look at each install
// stage. Options, the message result and the installed front end are process-wide, so the fixture
// sets them up anew for each test.
std::string Text(HWND window) {
    std::wstring text(512, L'\0');
    // The return value is the length without the terminating null. A text longer than 511
    // characters arrives cut to that length.
    text.resize(static_cast<size_t>(::GetWindowTextW(window, text.data(), 512)));
    return Narrow(text);
}

std::string ClassOf(HWND window) {
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return Narrow(name);
}

// A child's place in its parent's client area.
RECT PlaceInParent(HWND child) {
    // GetWindowRect answers in screen coordinates. A null source window stands for the screen, and
    // the count 2 maps the RECT as its two corner points.
    RECT r{};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Width and height are converted by themselves and added to the converted corner. Converting the
// right edge instead could differ by a pixel through rounding: at 15 twips a pixel, a left edge of
// 1195 is 79.67 pixels while a width of 1095 is exactly 73.
RECT Expected(const TwipsRect& place) {
    const int left = TwipsToPixels(place.Left);
    const int top = TwipsToPixels(place.Top);
    return RECT{left, top, left + TwipsToPixels(place.Width), top + TwipsToPixels(place.Height)};
}

::testing::AssertionResult SameRect(const RECT& got, const RECT& want) {
    if (EqualRect(&got, &want)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got " << got.left << "," << got.top << " " << got.right - got.left << "x"
           << got.bottom - got.top << ", want " << want.left << "," << want.top << " "
           << want.right - want.left << "x" << want.bottom - want.top;
}

// A client rectangle starts at 0,0, so its right and bottom are the size.
SIZE ClientSize(HWND window) {
    RECT r{};
    ::GetClientRect(window, &r);
    return SIZE{r.right, r.bottom};
}

// Where a key typed into the dialog (or window) goes: its focused control.
HWND KeyTarget(HWND top) {
    HWND focus = ::GetFocus();
    // The focus may be nowhere or in another window of this thread; the key then goes to the top
    // window itself.
    return focus != nullptr && (focus == top || ::IsChild(top, focus)) ? focus : top;
}

// Posted and not sent, so that the keys pass through the message loop, where a dialog's handling
// of Enter and Esc takes place. The last argument holds a repeat count of 1; the key-up also sets
// the two top bits, for a key that was down and is being released.
void PostKey(HWND to, WPARAM key) {
    ::PostMessageW(to, WM_KEYDOWN, key, 1);
    ::PostMessageW(to, WM_KEYUP, key, 0xC0000001);
}

// "#32770" is the system's window class for dialogs. Returning FALSE ends the enumeration, so the
// first visible dialog is the one reported.
BOOL CALLBACK FindDialog(HWND window, LPARAM data) {
    if (ClassOf(window) == "#32770" && ::IsWindowVisible(window)) {
        *reinterpret_cast<HWND*>(data) = window;
        return FALSE;
    }
    return TRUE;
}

// The thread's visible message dialog, if one is open.
HWND OpenDialog() {
    HWND found = nullptr;
    ::EnumThreadWindows(::GetCurrentThreadId(), FindDialog, reinterpret_cast<LPARAM>(&found));
    return found;
}

// Steps run one per timer tick while a dialog is open; each gets the dialog.
class DialogScript {
public:
    DialogScript() {
        current_ = this;
        // A timer without a window is served by whichever loop of this thread is running, the
        // dialog's modal one included. Its callback receives no pointer to the script, hence the
        // static current_, which also means that only one script may exist at a time.
        timer_ = ::SetTimer(nullptr, 0, 50, Tick);
    }
    ~DialogScript() {
        ::KillTimer(nullptr, timer_);
        current_ = nullptr;
    }
    void Then(std::function<void(HWND)> step) { steps_.push_back(std::move(step)); }
    // A step is taken off the list just before it runs, so this is true from the start of the last
    // step on.
    bool Done() const { return steps_.empty(); }

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        // KillTimer does not remove a WM_TIMER that is already in the queue, so a tick can still
        // arrive after the script is gone.
        if (current_ == nullptr) return;
        HWND dialog = OpenDialog();
        // Steps wait until a dialog is open; ticks without one neither use up a step nor count as
        // idle.
        if (dialog == nullptr) return;
        if (current_->steps_.empty()) {
            // A dialog nobody answers would hang the test: it is closed
            // after five seconds, and the test fails.
            if (++current_->idleTicks_ == 100) {
                ADD_FAILURE() << "a dialog stayed open: " << Text(dialog);
                ::PostMessageW(dialog, WM_CLOSE, 0, 0);
            }
            return;
        }
        current_->idleTicks_ = 0;
        // The step is moved out and removed before it is called. If it runs a message loop of its
        // own, a nested tick then takes the next step and does not repeat or destroy this one.
        auto step = std::move(current_->steps_.front());
        current_->steps_.pop_front();
        step(dialog);
    }
    static inline DialogScript* current_ = nullptr;
    UINT_PTR timer_ = 0;
    int idleTicks_ = 0;
    std::deque<std::function<void(HWND)>> steps_;
};

class NativeWindows : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSharedValues();
        // Starts from 0, so a nonzero result seen later was set by the test's own dialog.
        mErr::MessageResult(0);
        InstallFrontEnd(&frontEnd_);
    }
    void TearDown() override {
        // The front end is a member of the fixture and was installed by address; it has to be
        // withdrawn before the fixture is destroyed.
        InstallFrontEnd(nullptr);
        ResetSharedValues();
    }
    WindowedFrontEnd frontEnd_;
};

// What the window looks like at each stage of the run.
struct StageSight {
    std::string lUpd;
    int outerHeight = 0;
    int clientHeight = 0;
    // The bar's position, from PBM_GETPOS; the tests compare it with fractions of kProgressSteps.
    int bar = 0;
    std::string workLine;
};

// Takes the place of the real work: nothing is downloaded or unpacked. Install only drives the
// progress calls whose effect on the window is to be seen, then records the window, so a sight
// shows the state at the end of its stage.
class WatchingWork final : public fMainRunWork {
public:
    bool DownloadUsable() override { return true; }
    void Download(int stage) override { (void)stage; }
    void Install(int stage, cUnzip& zfile) override {
        (void)zfile;
        if (stage == 0) {
            // Half of a long work inside the first step.
            WorkProgress("kv513.zip", 512 * 1024, 1024 * 1024);
        }
        // Ends the work reported at stage 0, so the second sight must show an empty work line.
        if (stage == 1) WorkEnded();
        if (stage == 2 && failAt2) MarkRunIncomplete("архив kv513.zip не установлен");
        Look();
    }
    void Look() {
        HWND main = static_cast<HWND>(window->Handle());
        RECT outer{};
        ::GetWindowRect(main, &outer);
        sights.push_back({Text(static_cast<HWND>(window->Control(lUpd))), outer.bottom - outer.top,
                          ClientSize(main).cy,
                          static_cast<int>(::SendMessageW(static_cast<HWND>(window->Control(pbMain)),
                                                          PBM_GETPOS, 0, 0)),
                          Text(static_cast<HWND>(window->WorkLabel()))});
    }
    // Must be set before the run starts, because Look uses it without a check. It cannot be a
    // constructor argument: the window needs the form, and the form needs this object.
    fMainWindow* window = nullptr;
    bool failAt2 = false;
    std::vector<StageSight> sights;
};

TEST_F(NativeWindows, MainWindowHasTheDesignPlacesTextsAndFonts) {
    WatchingWork work;
    fMain form(work);
    fMainWindow window(form);
    form.Show();
    HWND main = static_cast<HWND>(window.Handle());
    ASSERT_TRUE(::IsWindowVisible(main));
    EXPECT_EQ(Text(main), "Обновление системы");
    const SIZE client = ClientSize(main);
    EXPECT_EQ(client.cx, 549);
    EXPECT_EQ(client.cy, 171);

    struct Row {
        int control;
        const char* kind;
    };
    const Row rows[] = {{Label1, "Static"},         {lUpd, "Static"},  {pbMain, "msctls_progress32"},
                        {cTemplates, "Button"},     {cDB, "Button"},   {cSys, "Button"},
                        {cStart, "Button"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(fMainDesign(row.control).Name);
        HWND control = static_cast<HWND>(window.Control(row.control));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(ClassOf(control), row.kind);
        // Class, place and caption are read back from the live control and compared with the same
        // design table by control number, so a change of the design needs no change here.
        EXPECT_TRUE(SameRect(PlaceInParent(control), Expected(fMainDesign(row.control).Place)));
        EXPECT_EQ(Text(control), fMainDesign(row.control).Caption);
        EXPECT_TRUE(::IsWindowVisible(control));
    }
    EXPECT_TRUE(SameRect(PlaceInParent(static_cast<HWND>(window.WorkLabel())),
                         Expected(kfMainWorkLabelPlace)));
    for (int box : {cTemplates, cDB, cSys}) {
        const LONG style = ::GetWindowLongW(static_cast<HWND>(window.Control(box)), GWL_STYLE);
        // The button type is a number in the low bits of the style and not a set of flags, so it
        // is masked out and compared whole.
        EXPECT_EQ(style & BS_TYPEMASK, BS_AUTOCHECKBOX) << fMainDesign(box).Name;
    }
    const LONG startStyle = ::GetWindowLongW(static_cast<HWND>(window.Control(cStart)), GWL_STYLE);
    EXPECT_EQ(startStyle & BS_TYPEMASK, BS_DEFPUSHBUTTON);

    // The bold caption: the design's font, and its text fits its box whole.
    HWND label = static_cast<HWND>(window.Control(Label1));
    auto font = reinterpret_cast<HFONT>(::SendMessageW(label, WM_GETFONT, 0, 0));
    ASSERT_EQ(font, window.CaptionFont());
    LOGFONTW logical{};
    ::GetObjectW(font, sizeof logical, &logical);
    EXPECT_GE(logical.lfWeight, FW_BOLD);
    EXPECT_EQ(logical.lfCharSet, RUSSIAN_CHARSET);
    EXPECT_STREQ(logical.lfFaceName, L"MS Sans Serif");
    HDC dc = ::GetDC(label);
    // The label's font is selected so that the text is measured as it is drawn. The DC's former
    // font is kept because it has to go back before the DC is released.
    HGDIOBJ old = ::SelectObject(dc, font);
    const std::wstring caption = L"Обновляемый компонент:";
    SIZE extent{};
    ASSERT_TRUE(::GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()),
                                        &extent));
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    ::SelectObject(dc, old);
    ::ReleaseDC(label, dc);
    RECT box{};
    ::GetClientRect(label, &box);
    // The lower bound keeps a font shrunk to almost nothing from passing, since such a text would
    // fit the box as well.
    EXPECT_GT(extent.cx, 100);
    EXPECT_LE(extent.cx, box.right);
    EXPECT_LE(extent.cy, box.bottom);
    EXPECT_EQ(metrics.tmCharSet, RUSSIAN_CHARSET);
    // No smaller than 7 pt at 96 dpi: a mark of a fit that gave up would be
    // an 1-pixel font.
    EXPECT_GE(-logical.lfHeight, 9);

    ::PostMessageW(main, WM_CLOSE, 0, 0);
    // The posted WM_CLOSE is waiting in the queue and ends the loop at once; 0 is the result for a
    // window closed without a run.
    EXPECT_EQ(window.RunUntilEnd(), 0);
    EXPECT_FALSE(::IsWindowVisible(main));
    EXPECT_FALSE(form.RunStarted());
}

TEST_F(NativeWindows, CheckBoxesFollowTheFlagsClicksAndAccessKeys) {
    // Set before the form is made, so that the box for it is expected to be ticked from the start.
    Options().UpdDB = true;
    WatchingWork work;
    fMain form(work);
    fMainWindow window(form);
    form.Show();
    // Asks the control on the screen. form.CheckValue asks the form, and a click has to change
    // both.
    auto ticked = [&](int box) {
        return ::SendMessageW(static_cast<HWND>(window.Control(box)), BM_GETCHECK, 0, 0) ==
               BST_CHECKED;
    };
    EXPECT_FALSE(ticked(cTemplates));
    EXPECT_TRUE(ticked(cDB));
    EXPECT_FALSE(ticked(cSys));

    ::PostMessageW(static_cast<HWND>(window.Control(cSys)), BM_CLICK, 0, 0);
    window.DoEvents();
    EXPECT_TRUE(form.CheckValue(cSys));
    EXPECT_TRUE(ticked(cSys));

    // The access key of "Обновить &шаблоны документов", typed where the focus is.
    HWND focus = ::GetFocus();
    ASSERT_NE(focus, nullptr);
    ::PostMessageW(focus, WM_CHAR, L'ш', 0);
    // The letter arrives as a plain WM_CHAR without Alt, which dialog-style key handling accepts
    // as an access key when the focus is on a control that takes no text.
    window.DoEvents();
    EXPECT_TRUE(form.CheckValue(cTemplates));

    // Esc does not close the main window.
    PostKey(KeyTarget(static_cast<HWND>(window.Handle())), VK_ESCAPE);
    window.DoEvents();
    EXPECT_FALSE(form.Ended());
    EXPECT_TRUE(::IsWindowVisible(static_cast<HWND>(window.Handle())));
    ::PostMessageW(static_cast<HWND>(window.Handle()), WM_CLOSE, 0, 0);
    EXPECT_EQ(window.RunUntilEnd(), 0);
}

// Enter starts the run; the question is answered Нет with Esc; the window
// shrinks, the bar moves within a step, the work line shows and goes.
TEST_F(NativeWindows, EnterRunsTheInstallPassInTheShrunkWindow) {
    WatchingWork work;
    fMain form(work);
    fMainWindow window(form);
    work.window = &window;
    form.Show();
    // A range from 1 to 7 has six steps, one for each of the six install stages.
    form.pbMainMin(1);
    form.pbMainMax(7);
    form.pbMainValue(1);
    HWND main = static_cast<HWND>(window.Handle());
    // The size before the run, against which the shrunk window is compared at the end.
    RECT designOuter{};
    ::GetWindowRect(main, &designOuter);

    DialogScript script;
    std::string question;
    std::vector<std::string> shownButtons;
    script.Then([&](HWND dialog) {
        question = Text(dialog) + "|" + Text(::GetDlgItem(dialog, fErr::ktErrId));
        for (int i = 0; i < mErr::kButtonCount; ++i) {
            if (::IsWindowVisible(::GetDlgItem(dialog, fErr::ButtonId(i))))
                shownButtons.push_back(mErr::Button(i).Caption);
        }
        // Only posted here: the key takes effect after the step has returned to the dialog's loop,
        // so the texts above are read while the dialog is still open.
        PostKey(KeyTarget(dialog), VK_ESCAPE);
    });
    PostKey(KeyTarget(main), VK_RETURN);
    // The whole run happens inside this call: it handles the posted Enter, the question with its
    // scripted answer, the six stages and the closing of the window.
    EXPECT_EQ(window.RunUntilEnd(), 0);

    EXPECT_EQ(question,
              "Обновления программы|Подключиться к Интернет и списать доступные обновления?");
    EXPECT_EQ(shownButtons, (std::vector<std::string>{"Да", "Нет"}));
    EXPECT_EQ(mErr::MessageResult(), 7);
    ASSERT_EQ(work.sights.size(), 6u);
    const char* texts[] = {"Исполняющий модуль 'Квелты...'...", "Мирва...", "Толка...",
                           "Шаблоны...", "Базы данных...", "Системные библиотеки..."};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(work.sights[i].lUpd, texts[i]);
        EXPECT_EQ(work.sights[i].outerHeight, TwipsToPixels(kfMainRunHeight));
        // "Начать" is out of view, the check boxes' row is not.
        EXPECT_LT(work.sights[i].clientHeight, TwipsToPixels(2160));
        EXPECT_GT(work.sights[i].clientHeight, TwipsToPixels(1560 + 255));
    }
    EXPECT_LT(work.sights[0].outerHeight, designOuter.bottom - designOuter.top);
    // Value 1 of 1..7 and half of the step: 0.5 / 6 of the bar.
    EXPECT_NEAR(work.sights[0].bar, fMainWindow::kProgressSteps / 12, 2);
    // A search from the end limited to position 0 is a test of the beginning. 512 * 1024 of 1024 *
    // 1024 bytes read as 512,0 КБ из 1,0 МБ; what may follow on the line is left open.
    EXPECT_EQ(work.sights[0].workLine.rfind("kv513.zip: 512,0 КБ из 1,0 МБ", 0), 0u)
        << work.sights[0].workLine;
    EXPECT_EQ(work.sights[1].workLine, "");
    // By the third stage the value is 3, which is 3 - 1 = 2 whole steps of six. The half step
    // reported at stage 0 must leave no trace.
    EXPECT_NEAR(work.sights[2].bar, fMainWindow::kProgressSteps * 2 / 6, 2);
    EXPECT_FALSE(::IsWindowVisible(main));
}

// A run that ends with something not done says so before the window closes;
// Enter answers the report's OK.
TEST_F(NativeWindows, TheEndOfARunWithSomethingNotDoneIsReported) {
    // Without the Internet the question about downloading does not come up, so the first dialog is
    // the report and one step is enough.
    Options().No_Inet = true;
    WatchingWork work;
    work.failAt2 = true;
    fMain form(work);
    fMainWindow window(form);
    work.window = &window;
    form.Show();
    DialogScript script;
    std::string caption;
    std::string report;
    bool mainShown = false;
    script.Then([&](HWND dialog) {
        caption = Text(dialog);
        report = Text(::GetDlgItem(dialog, fErr::ktErrId));
        // Has to be read while the report is open, because the main window is closed by the time
        // RunUntilEnd returns.
        mainShown = ::IsWindowVisible(static_cast<HWND>(window.Handle()));
        PostKey(KeyTarget(dialog), VK_RETURN);
    });
    ::PostMessageW(static_cast<HWND>(window.Control(cStart)), BM_CLICK, 0, 0);
    // A run marked incomplete ends with 2, where a complete one gives 0.
    EXPECT_EQ(window.RunUntilEnd(), 2);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(caption, "Обновление системы");
    EXPECT_NE(report.find("архив kv513.zip не установлен"), std::string::npos) << report;
    EXPECT_TRUE(mainShown);
    EXPECT_EQ(mErr::MessageResult(), 1);
}

// One set of buttons with what it must show and answer. The key results are those of ShowMessage:
// 1 for OK, 2 for Отмена, 6 for Да, 7 for Нет. 0 is no answer, so it can stand for a key that
// leaves the dialog open.
struct DialogCase {
    const char* name;
    // Да, Повтор, OK, Нет, Игнорирование, Отмена, Abort: the callers' order.
    std::array<bool, 7> flags;
    std::vector<std::string> onScreen;  // left to right
    int32_t enter;                      // 0: Enter does nothing
    int32_t esc;                        // 0: Esc does nothing
};

class MessageDialog : public NativeWindows, public ::testing::WithParamInterface<DialogCase> {};

// The row, the places and the keys of the dialog per button set.
TEST_P(MessageDialog, ShowsItsButtonsInOrderAndAnswersTheKeys) {
    const DialogCase& c = GetParam();
    // The dialog is opened twice per set, since a key that works closes it and the other key needs
    // a fresh one.
    for (const bool pressEnter : {true, false}) {
        SCOPED_TRACE(pressEnter ? "Enter" : "Esc");
        const int32_t wanted = pressEnter ? c.enter : c.esc;
        DialogScript script;
        std::vector<std::string> order;
        std::vector<RECT> places;
        SIZE client{};
        std::string text;
        RECT textPlace{};
        RECT iconPlace{};
        LONG textStyle = 0;
        bool stillOpen = false;
        script.Then([&](HWND dialog) {
            client = ClientSize(dialog);
            for (int i = 0; i < mErr::kButtonCount; ++i) {
                HWND button = ::GetDlgItem(dialog, fErr::ButtonId(i));
                // Checked before the hidden buttons are skipped: the dialog holds a control for
                // each possible button, with its caption, and a set only decides which ones are
                // visible.
                EXPECT_EQ(Text(button), mErr::Button(i).Caption);
                if (!::IsWindowVisible(button)) continue;
                order.push_back(Text(button));
                places.push_back(PlaceInParent(button));
            }
            HWND box = ::GetDlgItem(dialog, fErr::ktErrId);
            text = Text(box);
            textPlace = PlaceInParent(box);
            textStyle = ::GetWindowLongW(box, GWL_STYLE);
            iconPlace = PlaceInParent(::GetDlgItem(dialog, fErr::kiIconId));
            PostKey(KeyTarget(dialog), pressEnter ? VK_RETURN : VK_ESCAPE);
        });
        // For a key that must do nothing, a second step runs at a later tick. That it finds the
        // dialog at all is the proof; it then closes the dialog so that ShowMessage can return.
        if (wanted == 0) {
            script.Then([&](HWND dialog) {
                stillOpen = true;
                ::PostMessageW(dialog, WM_CLOSE, 0, 0);
            });
        }
        const auto& f = c.flags;
        // Blocks until a step has closed the dialog, so the captured values may be used from here
        // on.
        const int32_t result = mErr::ShowMessage("Первая строка\rвторая строка", "", "mUpd", "",
                                                 f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
        ASSERT_TRUE(script.Done());
        EXPECT_EQ(client.cx, 311);
        EXPECT_EQ(client.cy, 142);
        EXPECT_EQ(order, c.onScreen);
        for (size_t k = 0; k < places.size(); ++k) {
            SCOPED_TRACE(order[k]);
            // Visible buttons are packed from the left without gaps for the hidden ones: each is
            // 1095 twips wide with 50 between, a pitch of 1145. The third therefore starts at 50 +
            // 2 * 1145 = 2340.
            EXPECT_TRUE(SameRect(places[k],
                                 Expected({50 + static_cast<int>(k) * 1145, 1675, 1095, 375})));
        }
        // A multi-line edit control breaks lines only at CR LF, so the single CR of the message is
        // widened. The module name follows after a blank line.
        EXPECT_EQ(text, "Первая строка\r\nвторая строка\r\n\r\nМодуль: mUpd");
        EXPECT_TRUE(SameRect(textPlace, Expected(fErr::ktErrPlace)));
        EXPECT_TRUE(SameRect(iconPlace, Expected(fErr::kiIconPlace)));
        EXPECT_TRUE(textStyle & ES_READONLY);
        EXPECT_TRUE(textStyle & ES_MULTILINE);
        EXPECT_TRUE(textStyle & WS_VSCROLL);
        if (wanted != 0) {
            EXPECT_EQ(result, wanted);
            EXPECT_EQ(mErr::MessageResult(), wanted);
        } else {
            EXPECT_TRUE(stillOpen);
            // The dialog was closed by WM_CLOSE here and not by a key, so the result must be the
            // one that belongs to closing this set of buttons.
            EXPECT_EQ(result, mErr::ResultWhenClosed(mErr::ButtonsFromFlags(
                                  f[0], f[1], f[2], f[3], f[4], f[5], f[6])));
        }
    }
}

// In these rows Enter gives the leftmost button. Esc gives Нет if it is shown, otherwise Отмена,
// otherwise nothing: AllSeven has both and gives 7, CancelOnly gives 2, OkOnly stays open.
INSTANTIATE_TEST_SUITE_P(
    ButtonSets, MessageDialog,
    ::testing::Values(
        DialogCase{"YesNo", {true, false, false, true, false, false, false}, {"Да", "Нет"}, 6, 7},
        DialogCase{"OkOnly", {false, false, true, false, false, false, false}, {"OK"}, 1, 0},
        DialogCase{"CancelOnly", {false, false, false, false, false, true, false}, {"Отмена"}, 2,
                   2},
        DialogCase{"AllSeven",
                   {true, true, true, true, true, true, true},
                   {"Да", "Нет", "Игнорирование", "OK", "Повтор", "Abort", "Отмена"},
                   6,
                   7},
        // The leftmost button has the focus and takes Enter before OK.
        DialogCase{"RetryAbortOk",
                   {false, true, true, false, false, false, true},
                   {"OK", "Повтор", "Abort"},
                   1,
                   0}),
    [](const ::testing::TestParamInfo<DialogCase>& info) { return std::string(info.param.name); });

TEST_F(NativeWindows, TheFrameClosesAQuestionAsItsCancelButton) {
    DialogScript script;
    // SC_CLOSE is the command the close box in the frame sends, a different way in than the Esc
    // key of the other tests.
    script.Then([](HWND dialog) { ::PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); });
    const int32_t result = mErr::ShowMessage("Продолжить?", "Вопрос", "", "", true, false, false,
                                             true, false, false, false);
    EXPECT_EQ(result, 7);
    // Closing by the frame returns the answer but leaves the stored result at the 0 from SetUp,
    // whereas an answer by key is stored too. Code that reads MessageResult afterwards sees the
    // difference.
    EXPECT_EQ(mErr::MessageResult(), 0);
}

}  // namespace
}  // namespace kv
