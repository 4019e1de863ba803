#include "platform/files/FileFingerprint.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/Files.h"

namespace kv {

namespace {

std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

[[noreturn]] void Throw(int error, const std::string& path) {
    throw FileError(error, std::strerror(error), path);
}

}  // namespace

uint32_t Crc32(const void* data, std::size_t length, uint32_t crc) {
    static const std::array<uint32_t, 256> table = MakeCrcTable();
    const auto* bytes = static_cast<const unsigned char*>(data);
    crc = ~crc;
    for (std::size_t i = 0; i < length; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::optional<FileFingerprint> FingerprintOf(const std::string& path) {
    if (!FileExists(path)) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Throw(errno, path);
    FileFingerprint print;
    std::array<char, 1 << 16> buffer;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            Throw(error, path);
        }
        if (got == 0) break;
        print.crc32 = Crc32(buffer.data(), static_cast<std::size_t>(got), print.crc32);
        print.size += got;
    }
    ::close(fd);
    return print;
}

void CopyModeAndTimes(const std::string& from, const std::string& to) {
    struct stat info {};
    if (::stat(from.c_str(), &info) != 0) Throw(errno, from);
    if (::chmod(to.c_str(), info.st_mode & 07777) != 0) Throw(errno, to);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) Throw(errno, to);
}

}  // namespace kv
