#include "platform/files/InputFile.h"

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
        if (handle != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(handle);
    } catch (...) {
    }
}

InputFile::~InputFile() {
    Unmap();
    if (handle_ != -1) ::CloseHandle(AsHandle(handle_));
}

long long InputFile::Read(void* buffer, std::size_t size) noexcept {
    if (handle_ == -1) return -1;
    DWORD got = 0;
    const DWORD wanted = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    if (!::ReadFile(AsHandle(handle_), buffer, wanted, &got, nullptr)) return -1;
    return got;
}

bool InputFile::RegularFileSize(std::uint64_t& size) noexcept {
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle_ == -1 || ::GetFileType(AsHandle(handle_)) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(AsHandle(handle_), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

const unsigned char* InputFile::MapWhole(std::size_t size) noexcept {
    Unmap();
    if (handle_ == -1 || size == 0) return nullptr;
    HANDLE mapping = ::CreateFileMappingW(AsHandle(handle_), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) return nullptr;
    void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
    if (view == nullptr) {
        ::CloseHandle(mapping);
        return nullptr;
    }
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
