// A file opened for reading only, for the signature checks: read a chunk at
// a time, or mapped whole. Never throws.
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
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool IsOpen() const noexcept { return handle_ != -1; }

    // Reads up to `size` bytes: how many came, 0 at the end, -1 on an error.
    long long Read(void* buffer, std::size_t size) noexcept;

    // The size of the file when it is a regular file; false otherwise.
    bool RegularFileSize(std::uint64_t& size) noexcept;

    // The first `size` bytes of the file mapped read-only (size > 0), valid
    // while this object lives; nullptr when they cannot be mapped.
    const unsigned char* MapWhole(std::size_t size) noexcept;

private:
    void Unmap() noexcept;

    std::intptr_t handle_ = -1;  // a descriptor; a handle on Windows
    void* mapping_ = nullptr;    // the mapping object (Windows only)
    void* view_ = nullptr;
    std::size_t viewSize_ = 0;
};

}  // namespace kv
