// The file operations over the wide Win32 calls: paths are UTF-8 here and
// UTF-16 there.
#include <windows.h>
// Their ANSI/wide macros would rename our own functions of these names.
#undef CopyFile
#undef DeleteFile
#undef MoveFile
#undef ReplaceFile

#include "platform/files/Files.h"

#include <cerrno>
#include <cstdint>
#include <vector>

#include <io.h>

#include "platform/files/FilesDetail.h"
#include "platform/files/TemporaryFile.h"
#include "platform/text/WideText.h"

namespace kv {

using detail::CopyIntoPlace;
using detail::MatchesPattern;
using detail::ThrowErrno;

namespace {

[[noreturn]] void ThrowLastError(const std::string& path) { ThrowErrno(LastErrorAsErrno(), path); }

// Closes a handle however the caller ends.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (Valid()) ::CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

HANDLE OpenForReading(const std::string& path) {
    return ::CreateFileW(Widen(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

DWORD AttributesOf(const std::string& path) { return ::GetFileAttributesW(Widen(path).c_str()); }

// Errors of CreateHardLinkW that mean "not here", where a copy does the same:
// another volume, a file system without hard links (FAT), too many links.
bool LinkingRefused(DWORD error) {
    return error == ERROR_NOT_SAME_DEVICE || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_NOT_SUPPORTED || error == ERROR_TOO_MANY_LINKS;
}

// MoveFileExW fails over a target that another handle holds open; ReplaceFileW
// replaces it all the same where that handle shares delete access.
bool WorthReplaceFileW(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

}  // namespace

void detail::WriteCopy(const std::string& from, TemporaryFile& file, const std::string& to) {
    Handle in(OpenForReading(from));
    if (!in.Valid()) ThrowLastError(from);
    FILETIME written{};
    ::GetFileTime(in.get(), nullptr, nullptr, &written);
    if (int error = file.Open(0644); error != 0) ThrowErrno(error, to);
    std::vector<char> buffer(1 << 16);
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
            ThrowLastError(from);
        if (got == 0) break;
        if (int error = file.Write(buffer.data(), got); error != 0) ThrowErrno(error, to);
    }
    HANDLE out = reinterpret_cast<HANDLE>(::_get_osfhandle(file.Descriptor()));
    ::SetFileTime(out, nullptr, nullptr, &written);  // a file without its date is still good
    if (int error = file.Close(true); error != 0) ThrowErrno(error, to);
}

bool IsAbsolutePath(const std::string& path) {
    const auto separator = [](char c) { return c == '/' || c == '\\'; };
    if (path.size() >= 3 && path[1] == ':' && separator(path[2])) return true;
    return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

// Hidden and system files count as absent, as a directory search for
// ordinary files does not find them.
bool FileExists(const std::string& path) {
    const DWORD attributes = AttributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
                          FILE_ATTRIBUTE_SYSTEM)) == 0;
}

bool FolderExists(const std::string& path) {
    const DWORD attributes = AttributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void CreateFolder(const std::string& path) {
    if (::CreateDirectoryW(Widen(path).c_str(), nullptr)) return;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS && FolderExists(path)) return;
    ThrowErrno(ErrnoOfWindowsError(error), path);
}

void MoveFile(const std::string& from, const std::string& to) {
    if (!FileExists(from)) ThrowErrno(ENOENT, from);
    // Without MOVEFILE_REPLACE_EXISTING an existing target fails the move;
    // across volumes it is copied and the source deleted.
    if (!::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(),
                       MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
        ThrowLastError(::GetLastError() == ERROR_FILE_NOT_FOUND ? from : to);
}

void ReplaceFile(const std::string& from, const std::string& to) {
    const std::wstring source = Widen(from);
    const std::wstring target = Widen(to);
    if (::MoveFileExW(source.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return;
    const DWORD error = ::GetLastError();
    if (WorthReplaceFileW(error) &&
        ::ReplaceFileW(target.c_str(), source.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                       nullptr, nullptr))
        return;
    ThrowErrno(ErrnoOfWindowsError(error), to);
}

namespace {

// The file's identity and link count without following a reparse point;
// false when the name cannot be opened.
bool IdentityOf(const std::string& path, bool follow, BY_HANDLE_FILE_INFORMATION& info) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    Handle file(::CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, flags, nullptr));
    return file.Valid() && ::GetFileInformationByHandle(file.get(), &info);
}

bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& one, const BY_HANDLE_FILE_INFORMATION& other) {
    return one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
           one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

}  // namespace

bool SameFolder(const std::string& one, const std::string& other) {
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return IdentityOf(one, true, first) && IdentityOf(other, true, second) &&
           (first.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && SameIdentity(first, second);
}

bool IsSoleNameOfFile(const std::string& path) {
    BY_HANDLE_FILE_INFORMATION info{};
    return IdentityOf(path, false, info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
           info.nNumberOfLinks == 1;
}

bool LinkOrCopyFile(const std::string& from, const std::string& to) {
    if (!FileExists(from)) ThrowErrno(ENOENT, from);
    if (IsSoleNameOfFile(from)) {
        if (::CreateHardLinkW(Widen(to).c_str(), Widen(from).c_str(), nullptr)) {
            // Another name made in the meantime would share the backup's data.
            BY_HANDLE_FILE_INFORMATION source{};
            BY_HANDLE_FILE_INFORMATION linked{};
            if (IdentityOf(from, false, source) && IdentityOf(to, false, linked) &&
                SameIdentity(source, linked) && linked.nNumberOfLinks == 2)
                return true;
            if (!::DeleteFileW(Widen(to).c_str())) ThrowLastError(to);
        } else if (const DWORD error = ::GetLastError(); !LinkingRefused(error)) {
            ThrowErrno(ErrnoOfWindowsError(error), to);
        }
    }
    CopyIntoPlace(from, to, false);
    return false;
}

// DeleteFileW removes a symbolic link itself, not its target.
void RemoveName(const std::string& path) {
    if (!::DeleteFileW(Widen(path).c_str())) ThrowLastError(path);
}

std::string ReadWholeFile(const std::string& path) {
    Handle file(OpenForReading(path));
    if (!file.Valid()) ThrowLastError(path);
    std::string content;
    char buffer[1 << 14];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) ThrowLastError(path);
        if (got == 0) break;
        content.append(buffer, got);
    }
    return content;
}

void FlushFile(const std::string& path) {
    // FlushFileBuffers needs a handle with write access.
    Handle file(::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) ThrowLastError(path);
    if (!::FlushFileBuffers(file.get())) ThrowLastError(path);
}

// A folder's entries are the file system's own: renames made with
// MOVEFILE_WRITE_THROUGH, or through a handle that is flushed after, are on
// the disk when they return, and Windows has no call that flushes a folder.
void FlushFolder(const std::string& path) {
    if (!FolderExists(path)) ThrowErrno(ENOENT, path);
}

// Flushing a whole volume needs administrator rights; where they are missing
// the files written were flushed one by one as they were closed.
void FlushFileSystemOf(const std::string& folder) {
    wchar_t root[MAX_PATH + 1];
    if (!::GetVolumePathNameW(Widen(folder).c_str(), root, MAX_PATH + 1)) ThrowLastError(folder);
    std::wstring volume = root;
    if (!volume.empty() && volume.back() == L'\\') volume.pop_back();
    if (volume.size() != 2 || volume[1] != L':') return;  // not a drive letter
    Handle device(::CreateFileW((L"\\\\.\\" + volume).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr));
    if (!device.Valid()) return;
    ::FlushFileBuffers(device.get());
}

void DeleteFile(const std::string& path) {
    const DWORD attributes = AttributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) ThrowLastError(path);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) ThrowErrno(EISDIR, path);
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) ThrowErrno(EACCES, path);
    if (!::DeleteFileW(Widen(path).c_str())) ThrowLastError(path);
}

void DiscardFile(const std::string& path) noexcept {
    if (path.empty()) return;
    try {
        ::DeleteFileW(Widen(path).c_str());
    } catch (...) {
    }
}

DateTime LastModified(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data))
        ThrowLastError(path);
    FILETIME local{};
    SYSTEMTIME fields{};
    if (!::FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) ||
        !::FileTimeToSystemTime(&local, &fields))
        ThrowLastError(path);
    return DateTime{fields.wYear, fields.wMonth, fields.wDay,
                    fields.wHour, fields.wMinute, fields.wSecond};
}

std::vector<std::string> ListFiles(const std::string& folder, const std::string& pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW((Widen(folder) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        if ((found.dwFileAttributes &
             (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0)
            continue;
        std::string name = Narrow(found.cFileName);
        if (MatchesPattern(name, pattern)) names.push_back(std::move(name));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

}  // namespace kv
