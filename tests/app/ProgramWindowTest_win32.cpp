// The real kvupdate.exe in a temporary installation, with its windows, driven
// from outside as a user would: its main window found by its caption, "Начать"
// and the dialogs' buttons pressed by posted messages, and the run's work
// seen in the installation's files once the program has ended.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/Twips.h"
#include "app/fErr_win32.h"
#include "app/fMain.h"
#include "app/fMainWindow_win32.h"
#include "app/mErr.h"
#include "tests/app/ProgramWindows_win32.h"
#include "tests/common/TempFolder.h"

namespace kv {
namespace {

using test::FsPath;
using test::MessageDialogReady;
using test::Program;
using test::ReadFile;
using test::TempFolder;
using test::WindowsOf;
using test::WriteFile;

std::string Text(HWND window) { return test::WindowText(window); }

// An installation with the program, a newer "kv" module waiting in the
// download folder, and no "mirv" executable, so that the run both installs
// and reports.
class ProgramWindow : public ::testing::Test {
protected:
    void SetUp() override {
        program = root / "program";
        system = root / "system";
        data = program + "/KV_Bases";
        std::filesystem::create_directories(FsPath(system));
        std::filesystem::create_directories(FsPath(data + "/updates"));
        for (const char* file : {"kvupdate.exe", "vbuzip10.dll"}) {
            std::filesystem::copy_file(FsPath(std::string(KV_BIN_DIR) + "/" + file),
                                       FsPath(program + "/" + file));
        }
        // A server that is never reached: the question is answered Нет.
        WriteFile(program + "/kvupdate.ini",
                  "[Update]\nUpdateServer=127.0.0.1:1\nUpdatePassword=windows\n");
        WriteFile(program + "/kv.exe", "kv 512\n");
        WriteFile(program + "/tolk.exe", "tolk 40\n");
        ASSERT_EQ(test::RunCommand(test::SystemPython() +
                                   " -c \"import zipfile; z = zipfile.ZipFile('" + data +
                                   "/updates/kv513.zip', 'w', zipfile.ZIP_DEFLATED); "
                                   "z.writestr('kv.exe', 'kv 513\\n'); z.close()\""),
                  0);
    }

    TempFolder root;
    std::string program, system, data;
};

TEST_F(ProgramWindow, StartIsPressedTheQuestionAnsweredAndTheRunEnds) {
    Program running(program + "/kvupdate.exe", "/UpdDB", system);
    ASSERT_TRUE(running.Started());
    HWND main = running.WaitForWindow(kfMainCaption);
    ASSERT_NE(main, nullptr) << "no main window; exit code " << running.WaitForExit(0);

    RECT client{};
    ::GetClientRect(main, &client);
    EXPECT_EQ(client.right, TwipsToPixels(kfMainInnerWidth));
    EXPECT_EQ(client.bottom, TwipsToPixels(kfMainInnerHeight));
    HWND start = ::GetDlgItem(main, fMainWindow::ControlId(cStart));
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(Text(start), "Начать");
    EXPECT_TRUE(::IsWindowVisible(start));
    // /UpdDB ticks its box only.
    auto ticked = [&](int box) {
        return ::SendMessageW(::GetDlgItem(main, fMainWindow::ControlId(box)), BM_GETCHECK, 0,
                              0) == BST_CHECKED;
    };
    EXPECT_FALSE(ticked(cTemplates));
    EXPECT_TRUE(ticked(cDB));
    EXPECT_FALSE(ticked(cSys));

    ::PostMessageW(start, BM_CLICK, 0, 0);

    // Each dialog as it comes: the question is answered Нет, every report OK.
    std::vector<std::string> dialogs;
    std::set<HWND> answered;
    int mainHeightAtQuestion = 0;
    long status = -1;
    for (int i = 0; i < 1200 && status == -1; ++i) {
        for (HWND dialog : WindowsOf(running.Id(), true)) {
            if (answered.count(dialog) != 0) continue;
            if (!MessageDialogReady(dialog)) continue;
            dialogs.push_back(Text(dialog) + "|" + Text(::GetDlgItem(dialog, fErr::ktErrId)));
            const bool question = ::IsWindowVisible(::GetDlgItem(dialog, fErr::ButtonId(mErr::cNo)));
            if (question) {
                RECT outer{};
                ::GetWindowRect(main, &outer);
                mainHeightAtQuestion = outer.bottom - outer.top;
            }
            ::PostMessageW(::GetDlgItem(dialog, fErr::ButtonId(question ? mErr::cNo : mErr::cOk)),
                           BM_CLICK, 0, 0);
            answered.insert(dialog);
        }
        status = running.WaitForExit(50);
    }
    ASSERT_NE(status, -1) << "the program did not end";
    // Something was not done (mirv has no executable): status 2.
    EXPECT_EQ(status, 2);

    ASSERT_GE(dialogs.size(), 3u);
    EXPECT_EQ(dialogs[0],
              "Обновления программы|Подключиться к Интернет и списать доступные обновления?");
    EXPECT_EQ(dialogs[1].rfind("Обновление|Не найден исполняющий модуль для обновлений ", 0), 0u)
        << dialogs[1];
    EXPECT_NE(dialogs[1].find("Мирва.exe\r\n\r\nМодуль: mUpd\r\n\r\nПроцедура: Update"),
              std::string::npos)
        << dialogs[1];
    // The end of a run with something not done is told before the window goes.
    EXPECT_EQ(dialogs.back().rfind(std::string(kfMainCaption) + "|", 0), 0u) << dialogs.back();
    EXPECT_EQ(dialogs.size(), 3u);
    // The run shrank the window to its run height before it asked.
    EXPECT_EQ(mainHeightAtQuestion, TwipsToPixels(kfMainRunHeight));

    // The install pass did its work: the new kv.exe in place, the old one in
    // the run's backup folder, the archive gone, the library in the system
    // folder.
    EXPECT_EQ(ReadFile(program + "/kv.exe"), "kv 513\n");
    EXPECT_FALSE(std::filesystem::exists(FsPath(data + "/updates/kv513.zip")));
    EXPECT_TRUE(std::filesystem::exists(FsPath(system + "/vbuzip10.dll")));
    const std::vector<std::string> runs = test::FolderContents(data + "/backup");
    ASSERT_EQ(runs.size(), 1u);
    const std::string run = data + "/backup/" + runs[0];
    EXPECT_EQ(ReadFile(run + "/kv.exe"), "kv 512\n");
    EXPECT_EQ(ReadFile(program + "/tolk.exe"), "tolk 40\n");
    const std::string log = ReadFile(run + "/kvupdate.log");
    EXPECT_NE(log.find("kv513.zip"), std::string::npos) << log;
}

// A window closed through its frame before the run: nothing is done, and the
// program ends with 0.
TEST_F(ProgramWindow, ClosedBeforeTheRunTheProgramEndsWithNothingDone) {
    Program running(program + "/kvupdate.exe", "", system);
    ASSERT_TRUE(running.Started());
    HWND main = running.WaitForWindow(kfMainCaption);
    ASSERT_NE(main, nullptr) << "no main window; exit code " << running.WaitForExit(0);
    ::PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(running.WaitForExit(60000), 0);
    EXPECT_EQ(ReadFile(program + "/kv.exe"), "kv 512\n");
    EXPECT_TRUE(std::filesystem::exists(FsPath(data + "/updates/kv513.zip")));
}

}  // namespace
}  // namespace kv
