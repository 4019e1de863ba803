// The terminal front end: the exact lines scripts read, and the answers they
// give.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "app/TerminalFrontEnd.h"
#include "app/WorkProgressText.h"
#include "app/mErr.h"
#include "run/FrontEnd.h"
#include "run/SharedValues.h"

namespace kv {
namespace {

// Checks the text user interface by feeding typed lines through string streams and comparing the
// whole printed output, so a changed space or line break fails. Message box tests build a
// Terminal, call the front end, then check the returned button number and sometimes the stored
// mErr::MessageResult. The main window tests drive an fMain form through an fMainTerminal view
// until the input runs out. Progress lines are checked separately with made-up times.
// MessageResult and the options are global, so tests that depend on them set them first.
struct Terminal {
    explicit Terminal(const std::string& input) : in(input), console(in, out), frontEnd(console) {}
    // Members are initialised in declaration order, so the streams must stay above the console
    // built on them, and the console above the front end.
    std::istringstream in;
    std::ostringstream out;
    TerminalConsole console;
    TerminalFrontEnd frontEnd;
};

// Asks with two buttons, Да and Нет, chosen by the first and fourth flags. The lone \r in the text
// must come out as a line break.
int32_t Ask(Terminal& terminal) {
    return terminal.frontEnd.ShowMessage("Перезаписать?\rФайл: a.dll", "Вопрос", "", "", true,
                                         false, false, true, false, false, false);
}

// The line of long work that the terminal and the window show.
TEST(WorkProgressText, NameAmountAndSpeed) {
    using namespace std::chrono_literals;
    // Times are passed in rather than read from a clock, so the speeds are exact and the test
    // never sleeps.
    const WorkProgressText::Clock::time_point t0{};
    WorkProgressText text;
    struct Step {
        const char* name;
        int64_t done, total;
        std::chrono::milliseconds at;
        const char* line;
    };
    // The rows share one WorkProgressText, so their order matters. Speed is the whole amount done
    // divided by the time since the name first appeared: 9122611 bytes over 3 s is 2,9 МБ/с, and
    // 3072 bytes over 1 s is 3,0 КБ/с, not the 1,5 that the growth since the previous row would
    // give. After only 50 ms no speed is shown. The long name keeps its last 39 characters behind
    // "…", 40 in all, counted in letters and not UTF-8 bytes.
    const Step steps[] = {
        {"kv513.zip", 0, 25165824, 0ms, "kv513.zip: 0 Б из 24,0 МБ"},
        {"kv513.zip", 9122611, 25165824, 50ms, "kv513.zip: 8,7 МБ из 24,0 МБ"},
        {"kv513.zip", 9122611, 25165824, 3000ms, "kv513.zip: 8,7 МБ из 24,0 МБ, 2,9 МБ/с"},
        // Another name starts its own clock; an unknown total shows no "из".
        {"Договор.dot", 1536, 0, 3050ms, "Договор.dot: 1,5 КБ"},
        {"Договор.dot", 3072, 0, 4050ms, "Договор.dot: 3,0 КБ, 3,0 КБ/с"},
        {"очень_длинное_имя_архива_с_шаблонами_документов_2024.zip", 812, 812, 4100ms,
         "…_архива_с_шаблонами_документов_2024.zip: 812 Б из 812 Б"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.line);
        EXPECT_EQ(text.Line(step.name, step.done, step.total, t0 + step.at), step.line);
    }
    // After a reset the same name starts again.
    text.Reset();
    EXPECT_EQ(text.Line("Договор.dot", 3072, 0, t0 + 9000ms), "Договор.dot: 3,0 КБ");
}

TEST(TerminalFrontEnd, QuestionLinesAndAnswers) {
    struct Case {
        const char* name;
        const char* input;
        int32_t result;
        int retries;  // answers that meant nothing: each gets the hint and the buttons again
    };
    // Results are the Windows message box numbers: 6 for Да, 7 for Нет. Letter shortcuts match
    // only as the whole answer, so "y" is Да but "yes" is asked again.
    const Case cases[] = {
        {"Enter presses the default", "\n", 6, 0},
        {"Esc presses the cancel button", "esc\n", 7, 0},
        {"caption without regard to case", "нЕт\n", 7, 0},
        {"caption with a Windows line end", "Да\r\n", 6, 0},
        {"y for Да", "y\n", 6, 0},
        {"Y for Да", "Y\n", 6, 0},
        {"д for Да", "д\n", 6, 0},
        {"n for Нет", "n\n", 7, 0},
        {"Н for Нет", "Н\n", 7, 0},
        {"unknown answers ask again", "maybe\nOK\nда\n", 6, 2},
        {"a word is no letter", "yes\nнет\n", 7, 1},
        {"end of input closes: the cancel button's answer", "", 7, 0},
        {"end of input after an unknown answer", "x\n", 7, 1},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Terminal terminal(row.input);
        EXPECT_EQ(Ask(terminal), row.result);
        // A retry prints the hint and the buttons but not the caption and text. For "maybe", "OK",
        // "да" the block below is therefore added twice.
        std::string expected = "=== Вопрос ===\nПерезаписать?\nФайл: a.dll\n[Да] [Нет]\n";
        for (int i = 0; i < row.retries; ++i) {
            expected += "Наберите: Да (y, д), Нет (n, н); пустая строка — Да; esc — Нет\n"
                        "[Да] [Нет]\n";
        }
        EXPECT_EQ(terminal.out.str(), expected);
    }
}

TEST(TerminalFrontEnd, ReportWithModuleAndProcedure) {
    // "esc" is refused because there is no cancel button, then the empty line presses OK.
    Terminal terminal("esc\n\n");
    // Starts from a value other than 1, so the check below proves that pressing OK stored its
    // result.
    mErr::MessageResult(7);
    int32_t result = terminal.frontEnd.ShowMessage("Нет файла\r\nдва\nтри", "", "mUpd", "Update",
                                                   false, false, true, false, false, false, false);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(mErr::MessageResult(), 1);
    // CR LF became CR LF LF: an empty line; Esc has no button and asks again.
    EXPECT_EQ(terminal.out.str(),
              "=== Сообщение ===\nНет файла\n\nдва\nтри\n\nМодуль: mUpd\n\nПроцедура: Update\n"
              "[OK]\nНаберите: OK; пустая строка — OK\n[OK]\n");
}

// With all seven flags set, the printed order differs from a plain reading of the numbers: typed
// "abort" finds [Abort] and returns 3.
TEST(TerminalFrontEnd, ButtonsInScreenOrder) {
    Terminal terminal("abort\n");
    int32_t result =
        terminal.frontEnd.ShowMessage("t", "T", "", "", true, true, true, true, true, true, true);
    EXPECT_EQ(result, 3);
    EXPECT_EQ(terminal.out.str(),
              "=== T ===\nt\n[Да] [Нет] [Игнорирование] [OK] [Повтор] [Abort] [Отмена]\n");
}

TEST(TerminalFrontEnd, ClosedWithoutACancelButton) {
    Terminal retry("");
    mErr::MessageResult(6);
    EXPECT_EQ(
        retry.frontEnd.ShowMessage("t", "", "", "", false, true, false, false, false, false, false),
        6);  // nothing to cancel with: what the last button left
    EXPECT_EQ(mErr::MessageResult(), 6);
    // With OK as the only button, end of input returns 1, although a typed "esc" would be asked
    // again. The stored 6 stays, unlike after a real press.
    Terminal ok("");
    EXPECT_EQ(
        ok.frontEnd.ShowMessage("t", "", "", "", false, false, true, false, false, false, false),
        1);
    EXPECT_EQ(mErr::MessageResult(), 6);  // a close writes no result
}

TEST(TerminalFrontEnd, ErrorBox) {
    Terminal terminal("\n");
    terminal.frontEnd.ErrorBox("Не открывается папка", "", "", 0);
    EXPECT_EQ(terminal.out.str(), "=== Квелта ===\nНе открывается папка\n\n\nКод: 0\n[OK]\n");
    // Nothing is left to read, so the box did wait for and consume its one line.
    EXPECT_EQ(terminal.in.peek(), std::char_traits<char>::eof());
}

TEST(TerminalFrontEnd, MainWindowPrompt) {
    ResetSharedValues();
    // Must be set before the form is used: it is why the database box is already ticked in the
    // first printout.
    Options().UpdDB = true;
    // ш, then Б, then a Latin c (the look-alike of с), then a letter that
    // means nothing here.
    std::istringstream in("ш\nБ\nc\nx\n");
    std::ostringstream out;
    TerminalConsole console(in, out);
    fMain form;
    fMainTerminal view(form, console);
    form.Show();
    form.lUpdCaption("Шаблоны...");
    EXPECT_EQ(view.RunUntilEnd(), 0);  // the end of input closes the window
    EXPECT_TRUE(form.Ended());
    auto boxes = [](bool templates, bool db, bool sys) {
        return std::string(templates ? "[x]" : "[ ]") + "Обновить шаблоны документов\n" +
               (db ? "[x]" : "[ ]") + "Обновить базы данных\n" + (sys ? "[x]" : "[ ]") +
               "Обновить системные файлы\n[Начать]\n";
    };
    // Boxes are printed at the start and after each typed line. ш ticks templates, Б clears the
    // database, c ticks system files, and x changes nothing but adds the hint. The title and
    // component lines appear once.
    EXPECT_EQ(out.str(), "*** Обновление системы ***\n"
                         "Обновляемый компонент: Шаблоны...\n" +
                             boxes(false, true, false) + boxes(true, true, false) +
                             boxes(true, false, false) + boxes(true, false, true) +
                             kfMainTerminalTypingHint + "\n" + boxes(true, false, true));
    ResetSharedValues();
}

// Each box toggles by its letter, its capital and its Latin look-alike.
TEST(TerminalFrontEnd, BoxLettersAndTheirLookAlikes) {
    // Cyrillic and Latin letters that look alike here are different bytes; in each row of four the
    // Cyrillic pair comes first.
    const struct {
        const char* typed;
        int box;
    } cases[] = {{"ш", cTemplates}, {"Ш", cTemplates}, {"w", cTemplates}, {"W", cTemplates},
                 {"б", cDB},        {"Б", cDB},        {"b", cDB},        {"B", cDB},
                 {"с", cSys},       {"С", cSys},       {"c", cSys},       {"C", cSys}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.typed);
        // The options decide the starting ticks, so each row begins from reset values.
        ResetSharedValues();
        std::istringstream in(std::string(row.typed) + "\n");
        std::ostringstream out;
        TerminalConsole console(in, out);
        fMain form;
        fMainTerminal view(form, console);
        form.Show();
        view.RunUntilEnd();
        // One letter must tick its own box and leave the other two clear.
        for (int box : {cTemplates, cDB, cSys}) EXPECT_EQ(form.CheckValue(box), box == row.box);
        EXPECT_EQ(out.str().find(kfMainTerminalTypingHint), std::string::npos);
    }
    ResetSharedValues();
}

}  // namespace
}  // namespace kv
