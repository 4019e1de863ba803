// Inflating a big entry whole with libdeflate in fixed memory.
//
// libdeflate inflates about three times as fast as zlib but only a whole
// stream, from one buffer into one buffer. Here both buffers are address
// space only: the system reports each first touch of a page to a thread of
// ours, which fills the compressed side from the archive as libdeflate reads
// on, and hands the inflated side to the writer as libdeflate leaves it
// behind; the pages behind are let go of. So memory stays at a few MiB
// whatever the entry's size. Where the system offers no such reports (or
// the room cannot be had), nothing is done and the entry is inflated as a
// stream through zlib instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct libdeflate_decompressor;

namespace unzip_library {

struct FaultedInflation {
    bool used = false;    // false: not possible here, nothing was read
    std::string failure;  // empty when inflated and written
    std::uint64_t produced = 0;
    std::uint32_t crc = 0;  // of the bytes produced
};

// Reads up to `length` bytes of the compressed stream, fewer only at its end;
// empty text on success, else what failed.
using CompressedReader = std::function<std::string(unsigned char*, std::size_t, std::size_t&)>;
// Writes inflated bytes in order; empty text on success, else what failed.
using InflatedWriter = std::function<std::string(const unsigned char*, std::size_t)>;

// Inflates a raw deflate stream of `compressedSize` bytes into at most
// `size` bytes. `path` names the entry in failures.
FaultedInflation InflateThroughFaults(libdeflate_decompressor* decompressor,
                                      std::uint64_t compressedSize, std::uint64_t size,
                                      const std::string& path, const CompressedReader& read,
                                      const InflatedWriter& write);

}  // namespace unzip_library
