// The second process of the Windows build's tests: it does one thing, makes
// the file `ready` once that is under way, and goes on until it is killed.
//
//     kv_test_helper write TARGET READY   a temporary file for TARGET, open and locked
//     kv_test_helper swap TARGET READY    TARGET replaced over and over, 256 KiB of
//                                         "a" and of "b" in turn
//     kv_test_helper lock PATH READY      the lock on PATH held
//     kv_test_helper log FOLDER READY     a run's log opened and written, then
//                                         the process ends itself at once
#include <string>

#include <windows.h>

#include "platform/files/TemporaryFile.h"
#include "platform/system/FileLock.h"
#include "platform/text/WideText.h"
#include "run/RunLog.h"
#include "run/SharedValues.h"

namespace {

void MakeReady(const std::string& path) {
    HANDLE file = ::CreateFileW(kv::Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
}

[[noreturn]] void WaitToBeKilled() {
    for (;;) ::Sleep(INFINITE);
}

int Write(const std::string& target, const std::string& ready) {
    kv::TemporaryFile file(target);
    if (file.Open(0644) != 0 || file.Write("partial", 7) != 0) return 2;
    MakeReady(ready);
    WaitToBeKilled();
}

int Swap(const std::string& target, const std::string& ready) {
    for (unsigned round = 0;; ++round) {
        const std::string content(256 * 1024, round % 2 == 0 ? 'a' : 'b');
        kv::TemporaryFile file(target);
        if (file.Open(0644) != 0 || file.Write(content.data(), content.size()) != 0 ||
            file.Close(true) != 0 || file.Place(true) != 0)
            return 2;
        if (round == 0) MakeReady(ready);
    }
}

int Lock(const std::string& path, const std::string& ready) {
    kv::FileLock lock = kv::FileLock::TryLock(path);
    if (!lock.Held()) return 2;
    MakeReady(ready);
    WaitToBeKilled();
}

int Log(const std::string& folder, const std::string& ready) {
    if (!kv::OpenRunLog(folder, {"start"})) return 2;
    kv::LogLine("Этап: Мирва...");
    kv::MarkRunIncomplete("mirv: не загружен mirv/mirv204.zip");
    MakeReady(ready);
    ::TerminateProcess(::GetCurrentProcess(), 9);
    return 3;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 1;
    const std::string mode = kv::Narrow(argv[1]);
    const std::string path = kv::Narrow(argv[2]);
    const std::string ready = kv::Narrow(argv[3]);
    if (mode == "write") return Write(path, ready);
    if (mode == "swap") return Swap(path, ready);
    if (mode == "lock") return Lock(path, ready);
    if (mode == "log") return Log(path, ready);
    return 1;
}
