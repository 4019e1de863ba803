#include <gtest/gtest.h>

#include "tests/common/HelperProcess.h"
#include "tests/common/TempFolder.h"
#include "tests/run/RunLogLines.h"

namespace kv {
namespace {

// A process that ends at once right after logging (TerminateProcess) leaves
// every line it logged: nothing waits in a buffer of the process.
TEST(RunLogOfAProcess, AKilledProcessLeavesItsLines) {
    test::TempFolder folder;
    test::HelperProcess helper;
    ASSERT_TRUE(helper.Start({"log", folder.Path(), folder / "ready"}, folder / "ready"));
    EXPECT_EQ(helper.WaitForExit(), 9);
    EXPECT_EQ(test::LoggedTexts(folder.Path()),
              (std::vector<std::string>{"start", "Этап: Мирва...",
                                        "Не выполнено: mirv: не загружен mirv/mirv204.zip"}));
}

}  // namespace
}  // namespace kv
