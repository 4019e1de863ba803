/*
 * Creates, fills, dates and closes an entry's output file on Windows, and makes and examines
 * folders. Open, Write and Close work in that order on the one temporary file in `file_`, and turn
 * its error codes into texts that name the target. Paths come in as UTF-8 and are widened for each
 * system call made here.
 */
#include "unzip_library/EntryOutput.h"

#include <cerrno>

#include <io.h>
#include <windows.h>

#include "unzip_library/AnsiText.h"
#include "unzip_library/OutputFile.h"

namespace unzip_library {

namespace {

// 100-nanosecond steps from 1601 to the Unix epoch.
constexpr long long kUnixEpochInFileTime = 116444736000000000LL;

FILETIME FileTimeOf(std::time_t when) {
    // One second after the epoch gives 116444736010000000; a time before 1970 is negative and
    // lowers the sum.
    const long long ticks = static_cast<long long>(when) * 10000000LL + kUnixEpochInFileTime;
    FILETIME time{};
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(ticks) >> 32);
    return time;
}

}  // namespace

// Windows has no permission bits: the mode is the temporary-file code's to
// ignore.
std::string OutputFile::Open() {
    if (int error = file_.Open(executable_ ? 0777 : 0666); error != 0)
        return SystemErrorText("cannot create " + target_, error);
    return {};
}

std::string OutputFile::Write(const unsigned char* data, std::size_t length) {
    if (int error = file_.Write(data, length); error != 0)
        return SystemErrorText("cannot write " + target_, error);
    return {};
}

std::string OutputFile::Close(bool flushLater) {
    // The handle is borrowed from the descriptor, which stays with `file_`: it is not closed here,
    // and the date must be set before `file_.Close` ends it.
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file_.Descriptor()));
    const FILETIME modified = FileTimeOf(mtime_);
    // A file without its date is still a good file.
    if (handle != INVALID_HANDLE_VALUE) ::SetFileTime(handle, nullptr, &modified, &modified);
    if (int error = file_.Close(replacing_ && !flushLater); error != 0)
        return SystemErrorText("cannot write " + target_, error);
    return {};
}

int PlacingError(const std::string& target, int error) {
    // EACCES can also mean that a folder has the target's name; the attributes tell the two apart,
    // and other errors pass unchanged.
    if (error != EACCES) return error;
    const DWORD attributes = ::GetFileAttributesW(WideOfUtf8(target).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
               ? EISDIR
               : error;
}

// A junction or a symbolic link to a folder is a reparse point; unless
// `throughLinks`, none is followed.
std::string CreateFolder(const std::string& path, bool throughLinks) {
    const std::wstring wide = WideOfUtf8(path);
    if (::CreateDirectoryW(wide.c_str(), nullptr)) return {};
    // Taken before the attributes are asked for, since that call can overwrite the thread's last
    // error.
    const int error = LastSystemErrorAsErrno();
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (error == EEXIST && !throughLinks && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return "cannot use the folder " + path + ": it is a symbolic link";
    // A folder already there counts as success, a plain file of that name does not.
    if (error != EEXIST || attributes == INVALID_FILE_ATTRIBUTES ||
        !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return SystemErrorText("cannot create the folder " + path, error);
    return {};
}

bool PathTaken(const std::string& path) {
    // The attributes are a link's own, so a link whose target is gone still counts.
    return ::GetFileAttributesW(WideOfUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool FolderIsEmpty(const std::string& folder) {
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(WideOfUtf8(folder + "/*").c_str(), &found);
    // A folder that cannot be listed counts as not empty.
    if (search == INVALID_HANDLE_VALUE) return false;
    bool empty = true;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            empty = false;
            break;
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return empty;
}

}  // namespace unzip_library
