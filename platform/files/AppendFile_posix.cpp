/*
 * Writes through one descriptor opened with O_APPEND, so the kernel puts each write at the file's
 * current end; -1 stands for closed.
 */
#include "platform/files/AppendFile.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace kv {

bool AppendFile::Open(const std::string& path) noexcept {
    Close();
    handle_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return handle_ >= 0 || (handle_ = -1, false);
}

bool AppendFile::Write(const std::string& bytes) noexcept {
    if (handle_ < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            ::write(static_cast<int>(handle_), bytes.data() + done, bytes.size() - done);
        // A signal that comes before any byte is written gives EINTR and is retried; after a short
        // write the loop goes on from `done`.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

void AppendFile::Close() noexcept {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

}  // namespace kv
