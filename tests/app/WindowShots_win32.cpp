// Drives the real kvupdate.exe through the windows of docs/ for
// tools/screenshots.sh, which grabs them from the X display:
//
//     kv_window_shots INSTALLATION HANDSHAKE_FOLDER
//
// INSTALLATION holds program\ (kvupdate.exe with its kvupdate.ini, kv.exe,
// tolk.exe; no mirv, so its stage reports) and system\ (a library that the
// waiting system.zip replaces, so its stage asks). For each picture it writes
// HANDSHAKE_FOLDER\shot.txt, "name left top right bottom" in screen
// coordinates, and goes on once the script has removed the file.
#include <windows.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "app/fErr_win32.h"
#include "app/fMain.h"
#include "app/fMainWindow_win32.h"
#include "app/mErr.h"
#include "platform/text/WideText.h"
#include "tests/app/ProgramWindows_win32.h"

namespace {

using kv::test::MessageDialogReady;
using kv::test::Program;
using kv::test::WindowsOf;

std::wstring gHandshake;

bool Shot(const char* name, const std::vector<HWND>& windows) {
    // Painted before it is grabbed.
    ::Sleep(800);
    RECT all{};
    for (HWND window : windows) {
        RECT r{};
        ::GetWindowRect(window, &r);
        ::UnionRect(&all, &all, &r);
    }
    const std::wstring file = gHandshake + L"\\shot.txt";
    const std::wstring partial = file + L".partial";
    FILE* out = ::_wfopen(partial.c_str(), L"wb");
    if (out == nullptr) return false;
    std::fprintf(out, "%s %ld %ld %ld %ld\n", name, all.left, all.top, all.right, all.bottom);
    std::fclose(out);
    ::MoveFileExW(partial.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
    for (int i = 0; i < 1200; ++i) {
        if (::GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
        ::Sleep(50);
    }
    std::fprintf(stderr, "kv_window_shots: %s was not grabbed\n", name);
    return false;
}

// The next message dialog of the program that was not seen before, once it
// shows its text (at most 60 s).
HWND NextDialog(Program& program, std::set<HWND>& seen) {
    for (int i = 0; i < 1200 && program.Running(); ++i) {
        for (HWND dialog : WindowsOf(program.Id(), true)) {
            if (seen.count(dialog) == 0 && MessageDialogReady(dialog)) {
                seen.insert(dialog);
                return dialog;
            }
        }
        ::Sleep(50);
    }
    return nullptr;
}

void Press(HWND dialog, int button) {
    ::PostMessageW(::GetDlgItem(dialog, kv::fErr::ButtonId(button)), BM_CLICK, 0, 0);
}

int Fail(const char* what) {
    std::fprintf(stderr, "kv_window_shots: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return Fail("usage: kv_window_shots INSTALLATION HANDSHAKE_FOLDER");
    const std::string root = argv[1];
    gHandshake = kv::Widen(argv[2]);
    Program program(root + "\\program\\kvupdate.exe", "/UpdDB", root + "\\system");
    if (!program.Started()) return Fail("kvupdate.exe did not start");
    HWND main = program.WaitForWindow(kv::kfMainCaption);
    if (main == nullptr) return Fail("no main window");
    if (!Shot("windows-main-window", {main})) return 1;

    ::PostMessageW(::GetDlgItem(main, kv::fMainWindow::ControlId(kv::cStart)), BM_CLICK, 0, 0);
    std::set<HWND> seen;
    HWND question = NextDialog(program, seen);
    if (question == nullptr) return Fail("no question whether to connect");
    Press(question, kv::mErr::cNo);

    HWND missing = NextDialog(program, seen);
    if (missing == nullptr) return Fail("no message about the missing module");
    if (!Shot("windows-message-missing-module", {missing})) return 1;
    Press(missing, kv::mErr::cOk);

    HWND library = NextDialog(program, seen);
    if (library == nullptr) return Fail("no question about the library");
    if (!Shot("windows-main-window-during-run", {main, library})) return 1;
    Press(library, kv::mErr::cYes);

    // The end's report, and whatever else comes, is answered as it stands.
    while (HWND dialog = NextDialog(program, seen)) {
        Press(dialog, ::IsWindowVisible(::GetDlgItem(dialog, kv::fErr::ButtonId(kv::mErr::cOk)))
                          ? kv::mErr::cOk
                          : kv::mErr::cNo);
    }
    const long status = program.WaitForExit(60000);
    std::printf("kvupdate.exe ended with %ld\n", status);
    return status == -1 ? 1 : 0;
}
