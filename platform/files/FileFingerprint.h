// What tells one version of a file from another without keeping the file:
// its size and the CRC-32 of its bytes (the checksum a ZIP entry carries, so
// an installed file can be compared with an archive's entry unpacked).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kv {

struct FileFingerprint {
    int64_t size = 0;
    uint32_t crc32 = 0;

    bool operator==(const FileFingerprint&) const = default;
};

// The CRC-32 (as ZIP uses it) of bytes, continuing from an earlier value.
uint32_t Crc32(const void* data, std::size_t length, uint32_t crc = 0);

// The fingerprint of a regular file; nullopt when no file "exists" there
// (FileExists). FileError when it is there but cannot be read.
std::optional<FileFingerprint> FingerprintOf(const std::string& path);

// Gives `to` the permission bits and the last-modified time of `from`, so
// that a file put back from a backup is the file it was, dates included.
// FileError on failure.
void CopyModeAndTimes(const std::string& from, const std::string& to);

}  // namespace kv
