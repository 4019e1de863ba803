#include "platform/files/FileFingerprint.h"

#include <cstring>

#include <windows.h>

#include "platform/files/Files.h"
#include "platform/text/WideText.h"

namespace kv {

namespace {

[[noreturn]] void ThrowLastError(const std::string& path) {
    const int error = LastErrorAsErrno();
    throw FileError(error, std::strerror(error), path);
}

}  // namespace

// Windows' counterpart of the permission bits is the read-only attribute; the
// times are the last access and last write, as on POSIX. The attribute is
// set last, since a read-only file's times cannot be changed.
void CopyModeAndTimes(const std::string& from, const std::string& to) {
    const std::wstring source = Widen(from);
    const std::wstring target = Widen(to);
    WIN32_FILE_ATTRIBUTE_DATA facts{};
    if (!::GetFileAttributesExW(source.c_str(), GetFileExInfoStandard, &facts))
        ThrowLastError(from);
    const DWORD present = ::GetFileAttributesW(target.c_str());
    if (present == INVALID_FILE_ATTRIBUTES) ThrowLastError(to);
    if ((present & FILE_ATTRIBUTE_READONLY) != 0 &&
        !::SetFileAttributesW(target.c_str(), present & ~FILE_ATTRIBUTE_READONLY))
        ThrowLastError(to);
    HANDLE file = ::CreateFileW(target.c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) ThrowLastError(to);
    const bool timed =
        ::SetFileTime(file, nullptr, &facts.ftLastAccessTime, &facts.ftLastWriteTime) != 0;
    const int error = timed ? 0 : LastErrorAsErrno();
    ::CloseHandle(file);
    if (!timed) throw FileError(error, std::strerror(error), to);
    const DWORD wanted = (present & ~FILE_ATTRIBUTE_READONLY) |
                         (facts.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
    if (wanted != (present & ~FILE_ATTRIBUTE_READONLY) &&
        !::SetFileAttributesW(target.c_str(), wanted))
        ThrowLastError(to);
}

}  // namespace kv
