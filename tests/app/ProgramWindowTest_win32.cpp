// The real kvupdate.exe in a temporary installation, with its windows, driven
// from outside as a user would: its main window found by its caption, "Начать"
// and the dialogs' buttons pressed by posted messages, and the run's work
// seen in the installation's files once the program has ended.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/Twips.h"
#include "app/fErr_win32.h"
#include "app/fMain.h"
#include "app/fMainWindow_win32.h"
#include "app/mErr.h"
#include "platform/text/WideText.h"
#include "tests/common/TempFolder.h"

namespace kv {
namespace {

using test::FsPath;
using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

// GetWindowText gives another process's controls' texts only by asking.
std::string Text(HWND window) {
    std::wstring text(1024, L'\0');
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                               SMTO_ABORTIFHUNG, 5000, &length))
        return {};
    text.resize(static_cast<size_t>(length));
    return Narrow(text);
}

std::string ClassOf(HWND window) {
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return Narrow(name);
}

struct Search {
    DWORD process;
    bool dialogs;
    std::vector<HWND> found;
};

BOOL CALLBACK Collect(HWND window, LPARAM data) {
    auto& search = *reinterpret_cast<Search*>(data);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == search.process && ::IsWindowVisible(window) &&
        (ClassOf(window) == "#32770") == search.dialogs)
        search.found.push_back(window);
    return TRUE;
}

// The process's visible top-level windows: its dialogs or its other windows.
std::vector<HWND> WindowsOf(DWORD process, bool dialogs) {
    Search search{process, dialogs, {}};
    ::EnumWindows(Collect, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The program started with its windows in the installation, ended (killed)
// with the object unless it has ended by itself.
class Program {
public:
    Program(const std::string& exe, const std::string& arguments, const std::string& systemFolder) {
        // The environment of the child is this process's, changed for it.
        ::SetEnvironmentVariableW(L"KV_UI", L"window");
        ::SetEnvironmentVariableW(L"KV_SYSTEM_FOLDER", Widen(systemFolder).c_str());
        std::wstring commandLine = L"\"" + Widen(exe) + L"\" " + Widen(arguments);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        started_ = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0,
                                    nullptr, nullptr, &startup, &info);
        ::SetEnvironmentVariableW(L"KV_UI", nullptr);
        ::SetEnvironmentVariableW(L"KV_SYSTEM_FOLDER", nullptr);
        if (!started_) return;
        ::CloseHandle(info.hThread);
        process_ = info.hProcess;
        id_ = info.dwProcessId;
    }
    ~Program() {
        if (process_ == nullptr) return;
        if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
            ::TerminateProcess(process_, 99);
            ::WaitForSingleObject(process_, 10000);
        }
        ::CloseHandle(process_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Started() const { return started_; }
    DWORD Id() const { return id_; }
    bool Running() const { return ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
    // The exit code, or -1 while it still runs after `milliseconds`.
    long WaitForExit(DWORD milliseconds) {
        if (::WaitForSingleObject(process_, milliseconds) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        ::GetExitCodeProcess(process_, &code);
        return static_cast<long>(code);
    }

private:
    bool started_ = false;
    HANDLE process_ = nullptr;
    DWORD id_ = 0;
};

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

    // The main window of the program once it is shown (at most 60 s).
    HWND WaitForMainWindow(Program& running) {
        for (int i = 0; i < 1200 && running.Running(); ++i) {
            for (HWND window : WindowsOf(running.Id(), false)) {
                if (Text(window) == kfMainCaption) return window;
            }
            ::Sleep(50);
        }
        return nullptr;
    }

    TempFolder root;
    std::string program, system, data;
};

TEST_F(ProgramWindow, StartIsPressedTheQuestionAnsweredAndTheRunEnds) {
    Program running(program + "/kvupdate.exe", "/UpdDB", system);
    ASSERT_TRUE(running.Started());
    HWND main = WaitForMainWindow(running);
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
            HWND text = ::GetDlgItem(dialog, fErr::ktErrId);
            // A dialog counts once its text and buttons are set.
            if (text == nullptr || Text(text).empty()) continue;
            bool anyButton = false;
            for (int b = 0; b < mErr::kButtonCount; ++b)
                anyButton = anyButton || ::IsWindowVisible(::GetDlgItem(dialog, fErr::ButtonId(b)));
            if (!anyButton) continue;
            const std::string caption = Text(dialog);
            dialogs.push_back(caption + "|" + Text(text));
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
    HWND main = WaitForMainWindow(running);
    ASSERT_NE(main, nullptr) << "no main window; exit code " << running.WaitForExit(0);
    ::PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(running.WaitForExit(60000), 0);
    EXPECT_EQ(ReadFile(program + "/kv.exe"), "kv 512\n");
    EXPECT_TRUE(std::filesystem::exists(FsPath(data + "/updates/kv513.zip")));
}

}  // namespace
}  // namespace kv
