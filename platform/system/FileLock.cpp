#include "platform/system/FileLock.h"

#include <utility>

// What both platforms share; taking and giving up the lock are in
// FileLock_posix.cpp and FileLock_win32.cpp.

namespace kv {

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      state_(std::exchange(other.state_, State::None)),
      error_(std::exchange(other.error_, 0)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        Release();
        handle_ = std::exchange(other.handle_, -1);
        state_ = std::exchange(other.state_, State::None);
        error_ = std::exchange(other.error_, 0);
    }
    return *this;
}

FileLock::~FileLock() { Release(); }

}  // namespace kv
