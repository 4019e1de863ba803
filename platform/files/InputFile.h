// A file for the signature checks: read a chunk at a time (in order or by
// offset), or mapped whole. A borrowed descriptor, open for writing too, may
// also be written by offset. Never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

class InputFile {
public:
    // Opens the file; IsOpen() says whether that worked. The handle is not
    // inherited by programs this process starts.
    explicit InputFile(const std::string& path) noexcept;
    // Borrows a descriptor that the caller keeps open and closes (one of the
    // C library's on Windows).
    explicit InputFile(int descriptor) noexcept;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool IsOpen() const noexcept { return handle_ != -1; }
    // errno of a failed open (on Windows the one that stands for the
    // system's error code).
    int OpenError() const noexcept { return openError_; }

    // Reads up to `size` bytes: how many came, 0 at the end, -1 on an error.
    long long Read(void* buffer, std::size_t size) noexcept;

    // Reads up to `size` bytes from `offset`: how many came, 0 at the end, -1
    // on an error. The position Read goes on from is left as it was.
    long long ReadAt(void* buffer, std::size_t size, std::uint64_t offset) noexcept;

    // Writes all the bytes at `offset`: 0, or the errno of the failure.
    int WriteAllAt(const void* data, std::size_t size, std::uint64_t offset) noexcept;

    // The size of the file when it is a regular file; false otherwise.
    bool RegularFileSize(std::uint64_t& size) noexcept;

    // The first `size` bytes of the file mapped read-only (size > 0), valid
    // while this object lives; nullptr when they cannot be mapped.
    const unsigned char* MapWhole(std::size_t size) noexcept;

private:
    void Unmap() noexcept;

    std::intptr_t handle_ = -1;  // a descriptor; a handle on Windows
    bool owned_ = true;
    int openError_ = 0;
    void* mapping_ = nullptr;    // the mapping object (Windows only)
    void* view_ = nullptr;
    std::size_t viewSize_ = 0;
};

}  // namespace kv
