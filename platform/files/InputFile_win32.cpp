/*
 * Does the same work over Win32 handles, with -1 standing for no open file, as
 * INVALID_HANDLE_VALUE does. Windows moves a synchronous handle's position even when an offset is
 * given, so ReadAt and WriteAllAt hold a KeptPosition that restores it for the next Read. System
 * error codes are turned into errno values where a caller can ask for them.
 */
#include "platform/files/InputFile.h"

#include <cerrno>

#include <io.h>
#include <windows.h>

#include "platform/text/WideText.h"

namespace kv {

namespace {

HANDLE AsHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

InputFile::InputFile(const std::string& path) noexcept {
    try {
        HANDLE handle = ::CreateFileW(Widen(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (handle != INVALID_HANDLE_VALUE)
            handle_ = reinterpret_cast<std::intptr_t>(handle);
        else
            openError_ = LastErrorAsErrno();
    } catch (...) {
        // An exception, such as a failed allocation while widening the path, must stop here:
        // leaving a noexcept constructor would end the program.
        openError_ = ENOMEM;
    }
}

InputFile::InputFile(int descriptor) noexcept : owned_(false) {
    // The handle still belongs to the C library's descriptor, so it is only used here and never
    // closed.
    const intptr_t handle = descriptor < 0 ? -1 : ::_get_osfhandle(descriptor);
    if (handle == -1)
        openError_ = EBADF;
    else
        handle_ = handle;
}

InputFile::~InputFile() {
    Unmap();
    if (handle_ != -1 && owned_) ::CloseHandle(AsHandle(handle_));
}

long long InputFile::Read(void* buffer, std::size_t size) noexcept {
    if (handle_ == -1) return -1;
    DWORD got = 0;
    // ReadFile takes a 32-bit count. A plain cast of 4 GiB would give 0 and look like the end of
    // the file, so one call asks for at most 1 GiB and the caller reads on.
    const DWORD wanted = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    if (!::ReadFile(AsHandle(handle_), buffer, wanted, &got, nullptr)) return -1;
    return got;
}

namespace {

// ReadFile and WriteFile at an offset move a synchronous handle's position;
// it is put back after them.
class KeptPosition {
public:
    explicit KeptPosition(HANDLE handle) : handle_(handle) {
        // Moving by 0 from the current position only reports it. Where that fails, nothing is put
        // back later.
        kept_ = ::SetFilePointerEx(handle, LARGE_INTEGER{}, &position_, FILE_CURRENT) != 0;
    }
    ~KeptPosition() {
        if (kept_) ::SetFilePointerEx(handle_, position_, nullptr, FILE_BEGIN);
    }
    KeptPosition(const KeptPosition&) = delete;
    KeptPosition& operator=(const KeptPosition&) = delete;

private:
    HANDLE handle_;
    LARGE_INTEGER position_{};
    bool kept_ = false;
};

// Splits the offset into two 32-bit halves: 0x100000005 gives OffsetHigh 1 and Offset 5.
OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset & 0xffffffffu);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

}  // namespace

long long InputFile::ReadAt(void* buffer, std::size_t size, std::uint64_t offset) noexcept {
    if (handle_ == -1) return -1;
    KeptPosition kept(AsHandle(handle_));
    OVERLAPPED where = At(offset);
    DWORD got = 0;
    const DWORD wanted = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    // With an explicit offset, reading at or past the end fails with ERROR_HANDLE_EOF instead of
    // succeeding with 0 bytes. The error is read before `kept` is destroyed, whose own call could
    // change it.
    if (!::ReadFile(AsHandle(handle_), buffer, wanted, &got, &where))
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}

int InputFile::WriteAllAt(const void* data, std::size_t size, std::uint64_t offset) noexcept {
    if (handle_ == -1) return EBADF;
    KeptPosition kept(AsHandle(handle_));
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // Built anew each round, because the offset advances by what was written.
        OVERLAPPED where = At(offset);
        DWORD put = 0;
        const DWORD wanted = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        if (!::WriteFile(AsHandle(handle_), bytes, wanted, &put, &where)) return LastErrorAsErrno();
        if (put == 0) return EIO;
        bytes += put;
        size -= put;
        offset += put;
    }
    return 0;
}

bool InputFile::RegularFileSize(std::uint64_t& size) noexcept {
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle_ == -1 || ::GetFileType(AsHandle(handle_)) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(AsHandle(handle_), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    // The size comes in two halves: high 1 and low 5 make 4294967301.
    size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

const unsigned char* InputFile::MapWhole(std::size_t size) noexcept {
    Unmap();
    if (handle_ == -1 || size == 0) return nullptr;
    // Zero for both size halves means the file's current size. A larger `size` then fails in
    // MapViewOfFile and gives nullptr.
    HANDLE mapping = ::CreateFileMappingW(AsHandle(handle_), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) return nullptr;
    void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
    if (view == nullptr) {
        ::CloseHandle(mapping);
        return nullptr;
    }
    // The mapping object is kept beside the view so that Unmap can release both.
    mapping_ = mapping;
    view_ = view;
    viewSize_ = size;
    return static_cast<const unsigned char*>(view);
}

void InputFile::Unmap() noexcept {
    if (view_ != nullptr) ::UnmapViewOfFile(view_);
    if (mapping_ != nullptr) ::CloseHandle(static_cast<HANDLE>(mapping_));
    view_ = nullptr;
    mapping_ = nullptr;
    viewSize_ = 0;
}

}  // namespace kv
