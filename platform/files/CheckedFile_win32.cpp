#include "platform/files/CheckedFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/files/Files.h"
#include "platform/files/TemporaryFile.h"
#include "platform/text/WideText.h"

// Windows keeps a file as it was checked by the share mode of the handle that
// reads it: a handle that shares reading only refuses every writer, rename and
// removal while it is open. A file open for writing elsewhere already cannot
// be opened so, and counts as unreadable.

namespace kv {

namespace {

int DescriptorOf(HANDLE handle, int flags, int& error) {
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        error = EMFILE;
        ::CloseHandle(handle);
    }
    return fd;
}

}  // namespace

int OpenCheckedFile(const std::string& path, int& error) {
    HANDLE handle = ::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = LastErrorAsErrno();
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION facts{};
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &facts) ||
        (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = EINVAL;
        ::CloseHandle(handle);
        return -1;
    }
    return DescriptorOf(handle, _O_RDONLY, error);
}

// Shared with nobody and deleted when its last handle closes, which Windows
// does also for a process that is killed.
int OpenPrivateCopy(const std::string& folder, int& error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = JoinPath(folder, NewTemporaryName());
        HANDLE handle = ::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                      nullptr);
        if (handle != INVALID_HANDLE_VALUE) return DescriptorOf(handle, _O_RDWR, error);
        if (::GetLastError() != ERROR_FILE_EXISTS) {
            error = LastErrorAsErrno();
            return -1;
        }
    }
    error = EEXIST;
    return -1;
}

// The handle of OpenCheckedFile keeps writers out on a local volume; a file
// on a network share may be written by another machine whose server does not
// honour that.
bool OthersMayChangeFile(int fd, const std::string&) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) return true;
    FILE_REMOTE_PROTOCOL_INFO remote{};
    return ::GetFileInformationByHandleEx(handle, FileRemoteProtocolInfo, &remote,
                                          sizeof remote) != 0;
}

void CloseDescriptor(int fd) noexcept { ::_close(fd); }

// The checked handle shares reading only, so it can neither delete the file
// itself (it lacks delete access, which the unzip library's own read handle
// does not share) nor let anyone delete it. It is closed, and the name is
// opened again for deletion only when it still holds the same file; that
// handle shares nothing but reading, so nothing can take the name between the
// comparison and the deletion, which happens as the handle closes.
bool DeleteCheckedFile(int fd, const std::string& path) {
    BY_HANDLE_FILE_INFORMATION held{};
    const auto heldHandle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    const bool known = heldHandle != INVALID_HANDLE_VALUE &&
                       ::GetFileInformationByHandle(heldHandle, &held) != 0;
    ::_close(fd);
    if (!known) return false;
    HANDLE named = ::CreateFileW(Widen(path).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
        throw FileError(ErrnoOfWindowsError(error), std::strerror(ErrnoOfWindowsError(error)),
                        path);
    }
    BY_HANDLE_FILE_INFORMATION now{};
    int error = 0;
    bool same = false;
    if (!::GetFileInformationByHandle(named, &now)) {
        error = LastErrorAsErrno();
    } else {
        same = now.dwVolumeSerialNumber == held.dwVolumeSerialNumber &&
               now.nFileIndexHigh == held.nFileIndexHigh &&
               now.nFileIndexLow == held.nFileIndexLow;
        FILE_DISPOSITION_INFO disposition{TRUE};
        if (same && (now.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
            error = EACCES;
        else if (same && !::SetFileInformationByHandle(named, FileDispositionInfo, &disposition,
                                                       sizeof disposition))
            error = LastErrorAsErrno();
    }
    ::CloseHandle(named);
    if (error != 0) throw FileError(error, std::strerror(error), path);
    return same;
}

}  // namespace kv
