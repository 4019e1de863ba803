/*
 * Converts texts, paths and error codes between the Windows API's forms and those of the portable
 * code. Both text conversions call the API twice, once to measure and once to fill.
 */
#include "platform/text/WideText.h"

#include <cerrno>

#include <windows.h>

namespace kv {

std::wstring Widen(const std::string& text) {
    // The API refuses a length of zero as an invalid parameter, so an empty text must not reach
    // it.
    if (text.empty()) return {};
    // With no output buffer the call returns the number of UTF-16 units needed. The explicit input
    // length means that no terminator is counted and that embedded zeros are kept.
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                             static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          length);
    return wide;
}

std::string Narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                             nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                          length, nullptr, nullptr);
    return narrow;
}

std::string WithForwardSlashes(std::string path) {
    // Going byte by byte cannot split a character: each byte of a multi-byte UTF-8 sequence is
    // 0x80 or above, never a backslash.
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

int ErrnoOfWindowsError(unsigned long error) {
    switch (error) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    // FileLock::TryLock opens the lock file again for reading only when it sees EACCES, so moving
    // a code into or out of this group changes when that happens.
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE: return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case 1295:  // ERROR_DISK_QUOTA_EXCEEDED, not in every SDK
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW: return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_BAD_PATHNAME: return EINVAL;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION: return EOPNOTSUPP;
    case ERROR_TOO_MANY_LINKS: return EMLINK;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_INVALID_HANDLE: return EBADF;
    default: return EIO;
    }
}

// Call it directly after the failed call, since another API call in between may replace the
// thread's last error.
int LastErrorAsErrno() { return ErrnoOfWindowsError(::GetLastError()); }

}  // namespace kv
