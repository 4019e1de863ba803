#include "platform/files/CheckedFile.h"

#include <cerrno>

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

}  // namespace kv
