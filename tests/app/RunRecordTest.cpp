// The end of the run's record: its last line, and which run folders go.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/RunRecord.h"
#include "run/RunLog.h"
#include "run/SharedValues.h"
#include "tests/common/TempFolder.h"

namespace kv {
namespace {

using test::TempFolder;

std::string LastLineText(const std::string& path) {
    std::string content = test::ReadFile(path);
    EXPECT_FALSE(content.empty());
    content.pop_back();  // its line end
    const std::string line = content.substr(content.rfind('\n') + 1);
    return line.substr(20);  // after "YYYY-MM-DD HH:MM:SS "
}

TEST(RunRecord, EndLineAndWhichRunFoldersStay) {
    struct Case {
        const char* name;
        bool runStarted;
        const char* backedUp;  // a file the run put aside, or nullptr
        const char* notDone;   // the reason of an incomplete run, or nullptr
        int status;
        const char* lastLine;  // nullptr: the folder is removed
    };
    const Case cases[] = {
        {"closed before the run", false, nullptr, nullptr, 0, nullptr},
        {"closed before the run, something backed up", false, "kv.exe", nullptr, 0,
         "Конец: код завершения 0"},
        {"a run that changed nothing", true, nullptr, nullptr, 0, "Конец: код завершения 0"},
        {"stopped", true, nullptr, nullptr, 1, "Конец: код завершения 1 (работа остановлена)"},
        {"incomplete", true, nullptr, "пакет main/base_db.zip не загружен", 2,
         "Конец: код завершения 2 (не всё выполнено: пакет main/base_db.zip не загружен)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        test::UseSandboxFolders(root, "2024_01_01_1");
        ResetRunLog();
        const std::string run = Folders().RunBackupFolder;
        RunRecord::Start("/No_Inet");
        ASSERT_EQ(RunLogPath(), run + "/kvupdate.log");
        if (c.backedUp != nullptr) test::WriteFile(run + "/" + c.backedUp, "old\n");
        if (c.notDone != nullptr) MarkRunIncomplete(c.notDone);

        RunRecord::End(c.status, c.runStarted);

        EXPECT_EQ(RunLogPath(), "");
        if (c.lastLine == nullptr) {
            EXPECT_FALSE(std::filesystem::exists(run));
            EXPECT_TRUE(std::filesystem::is_directory(root / "data/backup"));
        } else {
            EXPECT_EQ(LastLineText(run + "/kvupdate.log"), c.lastLine);
        }
    }
    ResetRunLog();
    ResetSharedValues();
}

}  // namespace
}  // namespace kv
