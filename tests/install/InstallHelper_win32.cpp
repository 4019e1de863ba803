// A run of the module installer in a process of its own, for the Windows
// tests that end it from outside:
//
//     kv_install_helper module ROOT RUN_FOLDER READY
//
// installs the module "kv" into the installation below ROOT (as
// UseSandboxFolders lays it out) with RUN_FOLDER as the run folder, making
// READY just before it starts. The exit code is 0 when the installation
// showed no message, 3 when it did, 2 when it threw.
#include <string>

#include <windows.h>

#include "archive/cUnzip.h"
#include "install/ModuleInstaller.h"
#include "platform/text/WideText.h"
#include "run/SharedValues.h"
#include "tests/common/ScriptedFrontEnd.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 5 || kv::Narrow(argv[1]) != "module") return 1;
    const std::string root = kv::Narrow(argv[2]);
    kv::FolderValues& folders = kv::Folders();
    folders.ProgramFolder = root + "/program";
    folders.SystemFolder = root + "/system";
    folders.DataFolder = root + "/data";
    folders.DownloadFolderName = "updates";
    folders.RunBackupFolder = kv::Narrow(argv[3]);
    kv::test::ScriptedFrontEnd frontEnd;
    HANDLE ready = ::CreateFileW(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready != INVALID_HANDLE_VALUE) ::CloseHandle(ready);
    try {
        kv::cUnzip zfile;
        kv::mUpd::InstallModule("kv", zfile);
    } catch (...) {
        return 2;
    }
    return frontEnd.messages.empty() ? 0 : 3;
}
