/*
 * Reads a file in 64 KiB pieces, carrying size and CRC-32 from piece to piece, so that memory use
 * does not grow with the file.
 */
#include "platform/files/FileFingerprint.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/files/Files.h"
#include "platform/files/InputFile.h"

namespace kv {

namespace {

// Entry n is n put through eight single-bit steps: 128 shifts down to 1 in seven, and the eighth
// makes it 0xEDB88320.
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
    // Undoes the inversion made on return, so a checksum continues across calls; zero length gives
    // `crc` back unchanged.
    crc = ~crc;
    for (std::size_t i = 0; i < length; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::optional<FileFingerprint> FingerprintOf(const std::string& path) {
    if (!FileExists(path)) return std::nullopt;
    InputFile file(path);
    if (!file.IsOpen()) Throw(file.OpenError(), path);
    FileFingerprint print;
    std::array<char, 1 << 16> buffer;
    for (;;) {
        // Cleared so that a failed read that sets no errno is reported as EIO, not with a stale
        // number.
        errno = 0;
        const long long got = file.Read(buffer.data(), buffer.size());
        if (got < 0) Throw(errno != 0 ? errno : EIO, path);
        if (got == 0) break;
        print.crc32 = Crc32(buffer.data(), static_cast<std::size_t>(got), print.crc32);
        print.size += got;
    }
    return print;
}

}  // namespace kv
