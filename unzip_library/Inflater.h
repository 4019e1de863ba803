// Inflating a raw deflate stream piece by piece, in fixed memory.
//
// zlib inflates a big entry at about a third of the speed libdeflate reaches,
// and libdeflate inflates only a whole stream into one buffer, which for a
// big entry would hold the whole entry in memory. This inflater decodes in
// the manner of libdeflate (a 64-bit bit buffer filled a word at a time,
// one table look-up per code, matches copied a word at a time) but stops
// wherever its input or its output buffer ends and goes on from there, so
// that a big entry is inflated through buffers of a fixed size.
//
// Its input is outside data: every code, length and distance is checked, a
// distance reaches back only into what this stream produced, and no read or
// write leaves the buffers given. What it inflates is not otherwise checked:
// the caller checks the size and CRC of the result.
#pragma once

#include <cstddef>
#include <cstdint>

namespace unzip_library {

class Inflater {
public:
    // The output buffer given to Inflate must have this many writable bytes
    // before it: the inflater puts the last bytes it produced there, so that
    // a match reaching back into the previous buffer reads one span.
    static constexpr std::size_t kHistory = 32768;
    // The least room an output buffer may have after `out`.
    static constexpr std::size_t kLeastOutput = 4096;

    enum class Result {
        // All input given was used that can be: give the bytes not consumed
        // again, followed by more. Up to a few hundred bytes may be left
        // unconsumed (a block's header is read only once it is all there),
        // so the next call's input must be longer than what was left.
        kNeedInput,
        // The output buffer is full (less room is left than one match can
        // need): hand its bytes on and call again with an empty one.
        kOutputFull,
        // The stream's last block has ended; `consumed` ends with its last
        // byte, and what follows is not the stream's.
        kEnd,
        // The data is not a valid deflate stream.
        kInvalid,
        // The input was given as the last and ended before the stream did.
        kCutShort,
    };

    Inflater();

    // Inflates from `in` (`inLength` bytes; `lastInput` when nothing follows
    // them) into `out` (`outCapacity` bytes of room, at least kLeastOutput,
    // and kHistory writable bytes before it). Sets how many input bytes it
    // consumed and how many bytes it wrote at `out`. Bytes not consumed must
    // be given again at the start of the next call's input.
    Result Inflate(const unsigned char* in, std::size_t inLength, bool lastInput,
                   std::size_t& consumed, unsigned char* out, std::size_t outCapacity,
                   std::size_t& produced);

    // Makes it ready for a new stream.
    void Reset();

private:
    enum class Stage { kBlockHeader, kStored, kCompressed, kEnd, kFailed };

    // The decoding tables of the current block: 11 bits looked up at once for
    // literals and lengths, 8 for distances, with sub-tables for longer codes.
    static constexpr unsigned kLitlenTableBits = 11;
    static constexpr unsigned kDistanceTableBits = 8;
    static constexpr std::size_t kLitlenEntries = (1u << kLitlenTableBits) + 288 * 16;
    static constexpr std::size_t kDistanceEntries = (1u << kDistanceTableBits) + 32 * 128;

    struct Bits;
    Result ReadBlockHeader(Bits& bits, bool lastInput);
    bool ReadDynamicTables(Bits& bits);
    bool UseFixedTables();
    Result InflateCompressed(Bits& bits, bool lastInput, const unsigned char* begin,
                             unsigned char*& next, unsigned char* end);
    Result CopyStored(Bits& bits, bool lastInput, unsigned char*& next, unsigned char* end);

    Stage stage_ = Stage::kBlockHeader;
    bool finalBlock_ = false;
    std::uint32_t storedLeft_ = 0;
    // Bits of the last input byte consumed that were not used yet.
    std::uint64_t heldBits_ = 0;
    unsigned heldCount_ = 0;
    // How many of the stream's last bytes history_ holds (all of them, up to
    // kHistory): a distance may reach back that far and no farther.
    std::size_t historyLength_ = 0;
    unsigned char history_[kHistory];
    std::uint32_t litlen_[kLitlenEntries];
    std::uint32_t distance_[kDistanceEntries];
};

}  // namespace unzip_library
