/*
 * Appends through a Win32 handle kept as an integer, where -1, the value of INVALID_HANDLE_VALUE,
 * stands for closed. Write repeats until the bytes are all out or a call fails.
 */
#include "platform/files/AppendFile.h"

#include <windows.h>

#include "platform/text/WideText.h"

namespace kv {

namespace {

HANDLE AsHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

// FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end.
bool AppendFile::Open(const std::string& path) noexcept {
    Close();
    // Building the wide path allocates and so may throw; out of a noexcept method that would end
    // the process, so it becomes false.
    try {
        HANDLE handle = ::CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return false;
        handle_ = reinterpret_cast<std::intptr_t>(handle);
        return true;
    } catch (...) {
        return false;
    }
}

bool AppendFile::Write(const std::string& bytes) noexcept {
    if (handle_ == -1) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        // A call may take fewer bytes than asked; one that takes none counts as failure, or the
        // loop might not end.
        if (!::WriteFile(AsHandle(handle_), bytes.data() + done,
                         static_cast<DWORD>(bytes.size() - done), &written, nullptr) ||
            written == 0)
            return false;
        done += written;
    }
    return true;
}

void AppendFile::Close() noexcept {
    if (handle_ != -1) ::CloseHandle(AsHandle(handle_));
    handle_ = -1;
}

}  // namespace kv
