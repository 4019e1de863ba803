// The run's record: what reaches the file, in which order, and that a line
// is in the file as soon as it is logged.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run/FrontEnd.h"
#include "run/RunLog.h"
#include "run/SharedValues.h"
#include "tests/common/ScriptedFrontEnd.h"
#include "tests/common/TempFolder.h"
#include "tests/run/RunLogLines.h"

namespace kv {
namespace {

using test::ReadFile;
using test::LoggedTexts;
using test::TempFolder;

class RunLog : public ::testing::Test {
protected:
    void SetUp() override {
        ResetRunLog();
        ResetSharedValues();
    }
    void TearDown() override {
        ResetRunLog();
        ResetSharedValues();
    }
    TempFolder folder;
};

TEST_F(RunLog, LinesBeforeTheOpeningFollowTheFirstLinesAndNothingAfterTheClose) {
    LogLine("held 1");
    LogLine("held\r\n2\rthree\nfour");
    ASSERT_TRUE(OpenRunLog(folder.Path(), {"start", "options"}));
    EXPECT_EQ(RunLogPath(), folder / "kvupdate.log");
    LogLine("while open");
    CloseRunLog();
    LogLine("after the close");
    EXPECT_EQ(RunLogPath(), "");
    EXPECT_EQ(LoggedTexts(folder.Path()),
              (std::vector<std::string>{"start", "options", "held 1",
                                        "held | 2 | three | four", "while open"}));
}

// Names from servers and archives: whatever they hold, the log keeps one line
// per event and no byte that a terminal or a viewer would act on.
TEST_F(RunLog, ControlCharactersAreEscaped) {
    struct Case {
        const char* name;
        std::string text;
        std::string logged;
    };
    const Case cases[] = {
        {"terminal escape", "kv\x1b[2J\x1b]0;title\x07.zip", "kv\\x1b[2J\\x1b]0;title\\x07.zip"},
        {"every C0 but the line breaks and the tab", std::string("a\0b\x01\t\x1f", 6) + "\x7f",
         "a\\x00b\\x01\t\\x1f\\x7f"},
        {"C1 controls", "csi\xc2\x9b" "2J nel\xc2\x85 pad\xc2\x80", "csi\\u009b2J nel\\u0085 pad\\u0080"},
        {"line separators and right-to-left marks", "a\xe2\x80\xa8" "b\xe2\x80\xae" "exe.zip",
         "a\\u2028b\\u202eexe.zip"},
        {"bytes that are no UTF-8", "\x9b" "2J \xff \xc0\xaf \xe2\x80", "\\x9b2J \\xff \\xc0\\xaf \\xe2\\x80"},
        {"text that stays as it is", "Договор №1 «€» — 😀 a\\x1b", "Договор №1 «€» — 😀 a\\x1b"},
    };
    ASSERT_TRUE(OpenRunLog(folder.Path()));
    for (const Case& c : cases) LogLine(c.text);
    CloseRunLog();
    const std::vector<std::string> texts = LoggedTexts(folder.Path());
    ASSERT_EQ(texts.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(texts[i], cases[i].logged);
    }
}

TEST_F(RunLog, AnUnwritableFolderLeavesTheRunWithoutRecord) {
    EXPECT_FALSE(OpenRunLog(folder / "missing"));
    LogLine("goes nowhere");  // and does not throw
    EXPECT_EQ(RunLogPath(), "");
}

// Every message, through whichever front end is installed, is logged with
// the button that answered it.
TEST_F(RunLog, MessagesAndTheirAnswers) {
    test::ScriptedFrontEnd answers;
    answers.QueueAnswer(kResultNo);
    ASSERT_TRUE(OpenRunLog(folder.Path()));
    EXPECT_EQ(AskYesNo(std::string("Перезаписать?") + CR + "kvgrid.ocx", "Обновления"),
              kResultNo);
    ShowMessage("Не найден модуль", "", "mUpd", "Update", false, false, true, false, false, false,
                false);
    ErrorBox("Не открывается папка", "", "", 0);
    answers.QueueAnswer(kResultNone);  // closed without a button
    AskYesNo("Продолжить?", "Обновление");
    EXPECT_EQ(LoggedMessageCount(), 4);
    EXPECT_EQ(LoggedTexts(folder.Path()),
              (std::vector<std::string>{
                  "Сообщение «Обновления»: Перезаписать? | kvgrid.ocx",
                  "Ответ: [Нет]",
                  "Сообщение «Сообщение»: Не найден модуль | Модуль: mUpd | Процедура: Update",
                  "Ответ: [OK]",
                  "Сообщение «Квелта»: Не открывается папка |  |  | Код: 0",
                  "Ответ: [OK]",
                  "Сообщение «Обновление»: Продолжить?",
                  "Ответ: окно закрыто без выбора кнопки (0)",
              }));
}

TEST_F(RunLog, AnIncompleteRunKeepsItsFirstReasonUntilReset) {
    EXPECT_FALSE(RunIncomplete());
    MarkRunIncomplete("первая");
    MarkRunIncomplete("вторая");
    EXPECT_TRUE(RunIncomplete());
    EXPECT_EQ(RunIncompleteReason(), "первая");
    ResetSharedValues();
    EXPECT_FALSE(RunIncomplete());
    EXPECT_EQ(RunIncompleteReason(), "");
}

}  // namespace
}  // namespace kv
