/*
 * Converts text between the ANSI code page, UTF-8 and UTF-16, and turns Windows error codes into
 * errno values. UTF-16 is the middle step: ANSI and UTF-8 are never converted directly into each
 * other. Both helpers ask the system for the length first and then fill a string of that size;
 * empty input and a failed conversion both give an empty string.
 */
#include "unzip_library/AnsiText.h"

#include <cerrno>

#include <windows.h>

namespace unzip_library {

namespace {

std::wstring WideOf(UINT codePage, const std::string& text) {
    // The system call treats a length of 0 as an error.
    if (text.empty()) return {};
    const int length = ::MultiByteToWideChar(codePage, 0, text.data(),
                                             static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          length);
    return wide;
}

// `lossy` must be null for CP_UTF8, where the system call refuses it.
std::string NarrowOf(UINT codePage, const std::wstring& text, DWORD flags, BOOL* lossy) {
    if (text.empty()) return {};
    const int length = ::WideCharToMultiByte(codePage, flags, text.data(),
                                             static_cast<int>(text.size()), nullptr, 0, nullptr,
                                             nullptr);
    if (length <= 0) {
        if (lossy) *lossy = TRUE;
        return {};
    }
    std::string narrow(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()),
                          narrow.data(), length, nullptr, lossy);
    return narrow;
}

}  // namespace

std::wstring WideOfUtf8(const std::string& text) { return WideOf(CP_UTF8, text); }

std::string Utf8OfWide(const std::wstring& text) { return NarrowOf(CP_UTF8, text, 0, nullptr); }

std::string Utf8OfAnsi(const std::string& text) { return Utf8OfWide(WideOf(CP_ACP, text)); }

// `ansi` is filled in either case. Under code page 1252 "ё" becomes "?", which reads back as
// another text, so the result is false.
bool AnsiOfUtf8(const std::string& text, std::string& ansi) {
    const std::wstring wide = WideOfUtf8(text);
    BOOL lossy = FALSE;
    // Without best fit: "ё" must not quietly become "е" in a file name.
    ansi = NarrowOf(CP_ACP, wide, WC_NO_BEST_FIT_CHARS, &lossy);
    // Read back as well: not every system reports each character it lacks.
    return !lossy && WideOf(CP_ACP, ansi) == wide;
}

int LastSystemErrorAsErrno() {
    // Call this right after the failure, since later system calls may overwrite the code.
    switch (::GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
        case ERROR_DIRECTORY: return EINVAL;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        default: return EIO;
    }
}

}  // namespace unzip_library
