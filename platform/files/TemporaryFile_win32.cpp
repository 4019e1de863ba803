#include "platform/files/TemporaryFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <bcrypt.h>

#include "platform/text/WideText.h"

// Windows has no unnamed files: every temporary file is named from the start.
// Its lock is its own handle, opened with delete access and sharing none, so
// that nobody else can remove, rename or write it; the handle also renames it
// over the target and, when it is not wanted, deletes it, so that at no
// moment is the file there without its lock.

namespace kv {

namespace {

HANDLE AsHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
std::intptr_t FromHandle(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }
constexpr std::intptr_t kNoHandle = -1;  // INVALID_HANDLE_VALUE

std::string FolderOf(const std::string& path) {
    auto slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    if (slash == 0) return path.substr(0, 1);
    if (slash == 2 && path[1] == ':') return path.substr(0, 3);
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The longest name one path component may have on the folder's volume, in
// UTF-16 units; 255 when the volume does not say.
std::size_t LongestNameOn(const std::wstring& folder) {
    wchar_t root[MAX_PATH + 1];
    DWORD longest = 0;
    if (::GetVolumePathNameW(folder.c_str(), root, MAX_PATH + 1) &&
        ::GetVolumeInformationW(root, nullptr, 0, nullptr, &longest, nullptr, nullptr, 0) &&
        longest > 0)
        return longest;
    return 255;
}

// Renames the file of the handle; the handle keeps it open and locked.
int RenameByHandle(HANDLE handle, const std::wstring& target, bool replace) {
    const std::size_t bytes = sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(bytes, 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    target.copy(info->FileName, target.size());
    if (::SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(bytes)))
        return 0;
    const DWORD error = ::GetLastError();
    return ErrnoOfWindowsError(error);
}

// Marks the file of the handle for deletion: it goes when the handle closes.
void DeleteByHandle(HANDLE handle) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = TRUE;
    ::SetFileInformationByHandle(handle, FileDispositionInfo, &info, sizeof info);
}

int FlushHandle(HANDLE handle) { return ::FlushFileBuffers(handle) ? 0 : LastErrorAsErrno(); }

}  // namespace

uint64_t detail::RandomNumber() {
    uint64_t value = 0;
    if (BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                                         BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return value;
    // Without the system's random numbers a clash is still unlikely, and every
    // caller retries on one.
    static LONG counter = 0;
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    return (static_cast<uint64_t>(now.QuadPart) * 0x9e3779b97f4a7c15ULL) ^
           (static_cast<uint64_t>(::GetCurrentProcessId()) << 40) ^
           static_cast<uint64_t>(::InterlockedIncrement(&counter));
}

int SweepTemporaryFiles(const std::string& folder) noexcept {
    int removed = 0;
    try {
        WIN32_FIND_DATAW found{};
        const std::wstring wideFolder = Widen(folder);
        HANDLE search = ::FindFirstFileW((wideFolder + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return 0;
        std::vector<std::wstring> candidates;
        do {
            if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
                continue;
            if (IsTemporaryName(Narrow(found.cFileName))) candidates.push_back(found.cFileName);
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
        // A writer's handle shares no delete access, so its file cannot be
        // deleted while it is being written; what a killed run left can.
        for (const std::wstring& name : candidates) {
            if (::DeleteFileW((wideFolder + L"\\" + name).c_str())) ++removed;
        }
    } catch (...) {
        // Out of memory: what is left is removed by a later run.
    }
    return removed;
}

int TemporaryFile::Open(std::uint32_t mode) noexcept {
    try {
        Discard();
        const std::string folder = FolderOf(target_);
        if (Widen(NameOf(target_)).size() > LongestNameOn(Widen(folder))) return ENAMETOOLONG;
        return OpenNamed(folder, mode);
    } catch (...) {
        Discard();
        return ENOMEM;
    }
}

int TemporaryFile::OpenUnnamed(const std::string&, std::uint32_t) noexcept { return EOPNOTSUPP; }

int TemporaryFile::OpenNamed(const std::string& folder, std::uint32_t) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = folder + "/" + NewTemporaryName();
        HANDLE handle = ::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                      FILE_SHARE_READ, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            return ErrnoOfWindowsError(error);
        }
        HANDLE writer = nullptr;
        if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &writer, 0,
                               FALSE, DUPLICATE_SAME_ACCESS)) {
            const int error = LastErrorAsErrno();
            DeleteByHandle(handle);
            ::CloseHandle(handle);
            return error;
        }
        fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(writer), _O_WRONLY | _O_BINARY);
        if (fd_ < 0) {
            ::CloseHandle(writer);
            DeleteByHandle(handle);
            ::CloseHandle(handle);
            return EMFILE;
        }
        holder_ = FromHandle(handle);
        named_ = std::move(path);
        unnamed_ = false;
        return 0;
    }
    return EEXIST;
}

int TemporaryFile::Write(const void* data, std::size_t length) noexcept {
    if (fd_ < 0) return EBADF;
    HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
    const char* bytes = static_cast<const char*>(data);
    for (std::size_t done = 0; done < length;) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length - done, 1u << 30));
        DWORD put = 0;
        if (!::WriteFile(handle, bytes + done, chunk, &put, nullptr)) return LastErrorAsErrno();
        done += put;
    }
    return 0;
}

int TemporaryFile::Close(bool flush) noexcept {
    if (fd_ < 0) return EBADF;
    int error = 0;
    if (flush) error = FlushHandle(reinterpret_cast<HANDLE>(::_get_osfhandle(fd_)));
    if (::_close(fd_) != 0 && error == 0) error = EIO;
    fd_ = -1;
    if (error != 0) Discard();
    return error;
}

int TemporaryFile::Flush() noexcept {
    if (holder_ == kNoHandle) return EBADF;
    return FlushHandle(AsHandle(holder_));
}

// Flushing a whole volume needs administrator rights on Windows; the file
// itself is what a caller of this needs flushed.
int TemporaryFile::FlushFileSystem() noexcept { return Flush(); }

int TemporaryFile::WriteError() noexcept { return Flush(); }

std::uint64_t TemporaryFile::Device() const noexcept {
    BY_HANDLE_FILE_INFORMATION info{};
    if (holder_ == kNoHandle || !::GetFileInformationByHandle(AsHandle(holder_), &info)) return 0;
    return info.dwVolumeSerialNumber;
}

int TemporaryFile::LinkUnderTemporaryName(std::string&) noexcept { return EOPNOTSUPP; }

ReplacedFile::ReplacedFile(ReplacedFile&& other) noexcept : handle_(other.handle_) {
    other.handle_ = -1;
}

ReplacedFile& ReplacedFile::operator=(ReplacedFile&& other) noexcept {
    if (this != &other) {
        Release();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

// A file held open could not be replaced on Windows, and freeing its blocks
// does not hold up the folder there: nothing is held.
void ReplacedFile::Release() noexcept { handle_ = -1; }

void ReplacedFile::Hold(const std::string&) noexcept { Release(); }

int TemporaryFile::RenameOverTarget(ReplacedFile* replaced) noexcept {
    try {
        if (int error = RenameByHandle(AsHandle(holder_), Widen(target_), true); error != 0)
            return error;
    } catch (...) {
        return ENOMEM;
    }
    // The rename is on the disk once the file's entry is flushed with it.
    (void)Flush();
    named_.clear();
    if (replaced) replaced->Release();
    return 0;
}

int TemporaryFile::Place(bool replace) noexcept {
    if (holder_ == kNoHandle || fd_ >= 0) return EBADF;
    int error = 0;
    if (replace) {
        error = RenameOverTarget(nullptr);
    } else {
        try {
            error = RenameByHandle(AsHandle(holder_), Widen(target_), false);
        } catch (...) {
            error = ENOMEM;
        }
        if (error == 0) {
            (void)Flush();
            named_.clear();
        }
    }
    Discard();
    return error;
}

int TemporaryFile::PlaceOverExisting(ReplacedFile* replaced) noexcept {
    if (holder_ == kNoHandle || fd_ >= 0) return EBADF;
    const int error = RenameOverTarget(replaced);
    Discard();
    return error;
}

void TemporaryFile::Discard() noexcept {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = -1;
    if (holder_ != kNoHandle) {
        // Deleted through the handle that locks it, so that no sweep sees it
        // unlocked first.
        if (!named_.empty()) DeleteByHandle(AsHandle(holder_));
        ::CloseHandle(AsHandle(holder_));
    }
    named_.clear();
    holder_ = kNoHandle;
    unnamed_ = false;
}

}  // namespace kv
