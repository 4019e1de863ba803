#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run/RunLog.h"
#include "run/SharedValues.h"
#include "tests/common/TempFolder.h"
#include "tests/run/RunLogLines.h"

namespace kv {
namespace {

using test::LoggedTexts;

class RunLogOfAProcess : public ::testing::Test {
protected:
    void SetUp() override { ResetRunLog(); }
    void TearDown() override { ResetRunLog(); }
    test::TempFolder folder;
};

// A process killed right after logging leaves every line it logged: nothing
// waits in a buffer of the process.
TEST_F(RunLogOfAProcess, AKilledProcessLeavesItsLines) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!OpenRunLog(folder.Path(), {"start"})) ::_exit(3);
        LogLine("Этап: Мирва...");
        MarkRunIncomplete("mirv: не загружен mirv/mirv204.zip");
        ::kill(::getpid(), SIGKILL);
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(LoggedTexts(folder.Path()),
              (std::vector<std::string>{"start", "Этап: Мирва...",
                                        "Не выполнено: mirv: не загружен mirv/mirv204.zip"}));
}

}  // namespace
}  // namespace kv
