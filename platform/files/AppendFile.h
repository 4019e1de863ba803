// A file written only at its end, a whole line at a time, for the run's log.
// Never throws.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile() { Close(); }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens the file for appending, creating it when missing. The handle is
    // not inherited by programs this process starts.
    bool Open(const std::string& path) noexcept;
    bool IsOpen() const noexcept { return handle_ != -1; }

    // Appends the bytes in as few writes as the system allows, so that a line
    // is not mixed into another writer's. False when they could not all be
    // written.
    bool Write(const std::string& bytes) noexcept;

    void Close() noexcept;

private:
    std::intptr_t handle_ = -1;  // a descriptor; a handle on Windows
};

}  // namespace kv
