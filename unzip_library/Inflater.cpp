#include "unzip_library/Inflater.h"

#include <algorithm>
#include <cstring>

namespace unzip_library {

namespace {

// A table entry: the value (a literal byte, a length or distance base, or
// where a sub-table starts) in the high half; below it what it is, its extra
// bits (or a sub-table's index bits) and how many bits its code takes.
enum Kind : std::uint32_t { kLiteral = 0, kLength = 1, kEndOfBlock = 2, kSubTable = 3, kBad = 4 };

constexpr std::uint32_t MakeEntry(std::uint32_t value, Kind kind, unsigned extra,
                                  unsigned codeLength) {
    return value << 16 | static_cast<std::uint32_t>(kind) << 10 | extra << 5 | codeLength;
}
constexpr std::uint32_t EntryValue(std::uint32_t entry) { return entry >> 16; }
constexpr Kind EntryKind(std::uint32_t entry) { return static_cast<Kind>(entry >> 10 & 7); }
constexpr unsigned EntryExtra(std::uint32_t entry) { return entry >> 5 & 31; }
constexpr unsigned EntryCodeLength(std::uint32_t entry) { return entry & 31; }
// What no code reaches. Only two incomplete sets are taken (one code of one
// bit, or none), so one bit always tells such a code from a real one.
constexpr std::uint32_t kBadEntry = MakeEntry(0, kBad, 0, 1);

constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kLitlenSymbols = 288;
constexpr unsigned kDistanceSymbols = 32;
constexpr unsigned kCodeLengthSymbols = 19;
constexpr unsigned kMaxMatch = 258;
// Room the fast loop leaves at the end of the output: matches are copied a
// word at a time and may write up to a word past their end.
constexpr std::size_t kFastOutputRoom = kMaxMatch + 32;
// Input the fast loop wants ahead: one word read per code and a symbol
// takes at most 48 bits.
constexpr std::size_t kFastInputAhead = 16;
// A block header takes at most 17 + 19 * 3 + 316 * 14 bits (563 bytes).
constexpr std::size_t kHeaderInputAhead = 600;

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                           15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistanceBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t kCodeLengthOrder[kCodeLengthSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

std::uint32_t LitlenEntry(unsigned symbol, unsigned codeLength) {
    if (symbol < 256) return MakeEntry(symbol, kLiteral, 0, codeLength);
    if (symbol == 256) return MakeEntry(0, kEndOfBlock, 0, codeLength);
    if (symbol < 286)
        return MakeEntry(kLengthBase[symbol - 257], kLength, kLengthExtra[symbol - 257],
                         codeLength);
    return MakeEntry(0, kBad, 0, codeLength);  // 286 and 287 have codes but mean nothing
}

std::uint32_t DistanceEntry(unsigned symbol, unsigned codeLength) {
    if (symbol < 30)
        return MakeEntry(kDistanceBase[symbol], kLength, kDistanceExtra[symbol], codeLength);
    return MakeEntry(0, kBad, 0, codeLength);
}

std::uint32_t CodeLengthEntry(unsigned symbol, unsigned codeLength) {
    return MakeEntry(symbol, kLiteral, 0, codeLength);
}

unsigned ReverseBits(unsigned code, unsigned length) {
    unsigned reversed = 0;
    for (unsigned i = 0; i < length; ++i) {
        reversed = reversed << 1 | (code & 1);
        code >>= 1;
    }
    return reversed;
}

enum class CodeSet { kCodeLengths, kSymbols };

// Builds the decoding table of a canonical Huffman code from its code
// lengths: `rootBits` looked up at once, longer codes through sub-tables of
// as many more bits as the longest code sharing their first `rootBits`.
// Refuses an over-subscribed set, and an incomplete one except a single code
// of one bit (and no code at all) for literals and distances, as zlib does;
// what no code reaches decodes as kBad.
template <class EntryOf>
bool BuildTable(const std::uint8_t* lengths, unsigned symbols, unsigned rootBits, CodeSet set,
                std::uint32_t* table, std::size_t capacity, EntryOf entryOf) {
    unsigned count[kMaxCodeLength + 1] = {};
    for (unsigned s = 0; s < symbols; ++s) ++count[lengths[s]];
    count[0] = 0;
    int left = 1;
    unsigned longest = 0;
    for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
        left = left * 2 - static_cast<int>(count[length]);
        if (left < 0) return false;
        if (count[length]) longest = length;
    }
    if (left > 0 && longest != 0 && (set == CodeSet::kCodeLengths || longest != 1)) return false;

    unsigned nextCode[kMaxCodeLength + 2] = {};
    for (unsigned length = 1; length <= kMaxCodeLength; ++length)
        nextCode[length + 1] = (nextCode[length] + count[length]) << 1;

    const std::size_t rootSize = std::size_t{1} << rootBits;
    std::fill(table, table + rootSize, kBadEntry);
    unsigned reversed[kLitlenSymbols];
    unsigned subBits[1u << 11] = {};  // per root index, for codes longer than rootBits
    for (unsigned s = 0; s < symbols; ++s) {
        const unsigned length = lengths[s];
        if (length == 0) continue;
        reversed[s] = ReverseBits(nextCode[length]++, length);
        if (length > rootBits) {
            unsigned& bits = subBits[reversed[s] & (rootSize - 1)];
            bits = std::max(bits, length - rootBits);
        }
    }
    std::size_t used = rootSize;
    for (std::size_t root = 0; root < rootSize; ++root) {
        if (subBits[root] == 0) continue;
        const std::size_t size = std::size_t{1} << subBits[root];
        if (used + size > capacity) return false;
        table[root] = MakeEntry(static_cast<std::uint32_t>(used), kSubTable, subBits[root], 0);
        std::fill(table + used, table + used + size, kBadEntry);
        used += size;
    }
    for (unsigned s = 0; s < symbols; ++s) {
        const unsigned length = lengths[s];
        if (length == 0) continue;
        const std::uint32_t entry = entryOf(s, length);
        if (length <= rootBits) {
            for (std::size_t i = reversed[s]; i < rootSize; i += std::size_t{1} << length)
                table[i] = entry;
        } else {
            const std::uint32_t pointer = table[reversed[s] & (rootSize - 1)];
            std::uint32_t* sub = table + EntryValue(pointer);
            const std::size_t size = std::size_t{1} << EntryExtra(pointer);
            for (std::size_t i = reversed[s] >> rootBits; i < size;
                 i += std::size_t{1} << (length - rootBits))
                sub[i] = entry;
        }
    }
    return true;
}

// Eight bytes as a little-endian word.
inline std::uint64_t LoadWord(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

}  // namespace

// The bit reader over one call's input. Past the input's end it reads zero
// bytes and counts them, so that a code cut short is decoded harmlessly and
// then found out (Overrun) instead of read beyond the buffer.
struct Inflater::Bits {
    const unsigned char* next;
    const unsigned char* end;
    std::uint64_t buffer;
    unsigned count;
    unsigned padded = 0;  // zero bytes added past the end

    void Need(unsigned bits) {
        while (count < bits) {
            std::uint64_t byte = 0;
            if (next < end) {
                byte = *next++;
            } else {
                ++padded;
            }
            buffer |= byte << count;
            count += 8;
        }
    }
    std::uint32_t Peek(unsigned bits) const {
        return static_cast<std::uint32_t>(buffer & ((std::uint64_t{1} << bits) - 1));
    }
    void Drop(unsigned bits) {
        buffer >>= bits;
        count -= bits;
    }
    std::uint32_t Take(unsigned bits) {
        Need(bits);
        const std::uint32_t value = Peek(bits);
        Drop(bits);
        return value;
    }
    // Whether bits past the input's end were used.
    bool Overrun() const { return padded * 8 > count; }
    // Whether fewer than `wanted` real bits are ahead: an invalid code of that
    // length may then be a valid one cut short.
    bool RealBitsBelow(unsigned wanted) const { return count < padded * 8 + wanted; }
    // Real input bytes left, counting the whole ones in the buffer.
    std::size_t BytesAhead() const {
        return static_cast<std::size_t>(end - next) + (count - padded * 8) / 8;
    }
    // The fast refill: at least 56 bits in the buffer; needs 8 bytes ahead.
    void Refill() {
        buffer |= LoadWord(next) << count;
        next += (63 - count) >> 3;
        count |= 56;
    }
    // Leaves only real bits in the buffer, the ones above `count` cleared.
    void Trim() {
        count -= padded * 8;
        padded = 0;
        buffer &= count == 0 ? 0 : ~std::uint64_t{0} >> (64 - count);
    }
};

Inflater::Inflater() { Reset(); }

void Inflater::Reset() {
    stage_ = Stage::kBlockHeader;
    finalBlock_ = false;
    storedLeft_ = 0;
    heldBits_ = 0;
    heldCount_ = 0;
    historyLength_ = 0;
}

Inflater::Result Inflater::Inflate(const unsigned char* in, std::size_t inLength, bool lastInput,
                                   std::size_t& consumed, unsigned char* out,
                                   std::size_t outCapacity, std::size_t& produced) {
    consumed = 0;
    produced = 0;
    if (stage_ == Stage::kFailed) return Result::kInvalid;
    if (stage_ == Stage::kEnd) return Result::kEnd;

    std::memcpy(out - historyLength_, history_, historyLength_);
    Bits bits{in, in + inLength, heldBits_, heldCount_};
    unsigned char* next = out;
    unsigned char* const end = out + outCapacity;
    Result result = Result::kNeedInput;
    for (;;) {
        if (stage_ == Stage::kBlockHeader) {
            result = ReadBlockHeader(bits, lastInput);
            if (result != Result::kEnd) break;  // kEnd here: a header was read
            continue;
        }
        if (stage_ == Stage::kStored) {
            result = CopyStored(bits, lastInput, next, end);
        } else {
            result = InflateCompressed(bits, lastInput, out, next, end);
        }
        if (result != Result::kEnd) break;  // kEnd here: the block ended
        if (finalBlock_) {
            stage_ = Stage::kEnd;
            break;
        }
        stage_ = Stage::kBlockHeader;
    }
    if (result == Result::kInvalid) stage_ = Stage::kFailed;

    // Whole bytes still in the buffer go back to the caller's input.
    bits.Trim();
    const unsigned wholeBytes = bits.count / 8;
    bits.next -= wholeBytes;
    bits.count -= wholeBytes * 8;
    heldCount_ = bits.count;
    heldBits_ = bits.buffer & ((std::uint64_t{1} << heldCount_) - 1);
    consumed = static_cast<std::size_t>(bits.next - in);
    produced = static_cast<std::size_t>(next - out);

    const std::size_t kept = std::min(historyLength_ + produced, kHistory);
    std::memmove(history_, next - kept, kept);
    historyLength_ = kept;
    return result;
}

// Reads the next block's header and gets its tables ready; kEnd when it did.
Inflater::Result Inflater::ReadBlockHeader(Bits& bits, bool lastInput) {
    if (!lastInput && bits.BytesAhead() < kHeaderInputAhead) return Result::kNeedInput;
    const Bits before = bits;
    finalBlock_ = bits.Take(1) != 0;
    const unsigned type = bits.Take(2);
    bool valid = true;
    if (type == 0) {
        bits.Drop(bits.count % 8);  // to the byte's end
        const std::uint32_t length = bits.Take(16);
        const std::uint32_t complement = bits.Take(16);
        valid = (length ^ complement) == 0xffff;
        storedLeft_ = length;
        stage_ = Stage::kStored;
    } else if (type == 1) {
        valid = UseFixedTables();
        stage_ = Stage::kCompressed;
    } else if (type == 2) {
        valid = ReadDynamicTables(bits);
        stage_ = Stage::kCompressed;
    } else {
        valid = false;
    }
    if (bits.Overrun()) {
        bits = before;
        stage_ = Stage::kBlockHeader;
        return lastInput ? Result::kCutShort : Result::kNeedInput;
    }
    if (!valid) return Result::kInvalid;
    return Result::kEnd;
}

bool Inflater::UseFixedTables() {
    std::uint8_t lengths[kLitlenSymbols + kDistanceSymbols];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    std::fill(lengths + 288, lengths + 320, 5);
    return BuildTable(lengths, kLitlenSymbols, kLitlenTableBits, CodeSet::kSymbols, litlen_,
                      kLitlenEntries, LitlenEntry) &&
           BuildTable(lengths + kLitlenSymbols, kDistanceSymbols, kDistanceTableBits,
                      CodeSet::kSymbols, distance_, kDistanceEntries, DistanceEntry);
}

bool Inflater::ReadDynamicTables(Bits& bits) {
    const unsigned litlenCount = bits.Take(5) + 257;
    const unsigned distanceCount = bits.Take(5) + 1;
    const unsigned codeLengthCount = bits.Take(4) + 4;
    if (litlenCount > 286 || distanceCount > 30) return false;

    std::uint8_t codeLengthLengths[kCodeLengthSymbols] = {};
    for (unsigned i = 0; i < codeLengthCount; ++i)
        codeLengthLengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(bits.Take(3));
    std::uint32_t codeLengthTable[1u << 7];
    if (!BuildTable(codeLengthLengths, kCodeLengthSymbols, 7, CodeSet::kCodeLengths,
                    codeLengthTable, 1u << 7, CodeLengthEntry))
        return false;

    std::uint8_t lengths[kLitlenSymbols + kDistanceSymbols] = {};
    const unsigned total = litlenCount + distanceCount;
    for (unsigned i = 0; i < total;) {
        bits.Need(7);
        const std::uint32_t entry = codeLengthTable[bits.Peek(7)];
        if (EntryKind(entry) == kBad) return false;
        bits.Drop(EntryCodeLength(entry));
        const unsigned symbol = EntryValue(entry);
        if (symbol < 16) {
            lengths[i++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        std::uint8_t repeated = 0;
        unsigned times = 0;
        if (symbol == 16) {
            if (i == 0) return false;
            repeated = lengths[i - 1];
            times = 3 + bits.Take(2);
        } else if (symbol == 17) {
            times = 3 + bits.Take(3);
        } else {
            times = 11 + bits.Take(7);
        }
        if (times > total - i) return false;
        std::fill(lengths + i, lengths + i + times, repeated);
        i += times;
    }
    if (lengths[256] == 0) return false;  // no end-of-block code
    return BuildTable(lengths, litlenCount, kLitlenTableBits, CodeSet::kSymbols, litlen_,
                      kLitlenEntries, LitlenEntry) &&
           BuildTable(lengths + litlenCount, distanceCount, kDistanceTableBits, CodeSet::kSymbols,
                      distance_, kDistanceEntries, DistanceEntry);
}

Inflater::Result Inflater::CopyStored(Bits& bits, bool lastInput, unsigned char*& next,
                                      unsigned char* end) {
    // The header left the buffer at a byte's end: its whole bytes go back to
    // the input and are copied from there.
    bits.Trim();
    bits.next -= bits.count / 8;
    bits.buffer = 0;
    bits.count = 0;
    while (storedLeft_ > 0) {
        const std::size_t room = static_cast<std::size_t>(end - next);
        const std::size_t ahead = static_cast<std::size_t>(bits.end - bits.next);
        if (room == 0) return Result::kOutputFull;
        if (ahead == 0) return lastInput ? Result::kCutShort : Result::kNeedInput;
        const std::size_t length = std::min<std::size_t>({storedLeft_, room, ahead});
        std::memcpy(next, bits.next, length);
        next += length;
        bits.next += length;
        storedLeft_ -= static_cast<std::uint32_t>(length);
    }
    return Result::kEnd;
}

namespace {

// Copies a match of `length` bytes from `distance` back; may write up to a
// word past its end when `room` allows.
inline void CopyMatch(unsigned char* to, std::size_t distance, std::size_t length,
                      std::size_t room) {
    const unsigned char* from = to - distance;
    unsigned char* const matchEnd = to + length;
    if (distance >= 8 && length + 8 <= room) {
        do {
            std::memcpy(to, from, 8);
            to += 8;
            from += 8;
        } while (to < matchEnd);
    } else if (distance == 1) {
        std::memset(to, *from, length);
    } else {
        while (to < matchEnd) *to++ = *from++;
    }
}

}  // namespace

// The codes of a Huffman-coded block, up to its end, the end of the input or
// the end of the room; kEnd when the block ended.
Inflater::Result Inflater::InflateCompressed(Bits& bits, bool lastInput,
                                             const unsigned char* begin, unsigned char*& next,
                                             unsigned char* end) {
    const std::uint32_t* const litlen = litlen_;
    const std::uint32_t* const distances = distance_;
    const std::size_t historyLength = historyLength_;
    constexpr std::uint32_t litlenMask = (1u << kLitlenTableBits) - 1;
    constexpr std::uint32_t distanceMask = (1u << kDistanceTableBits) - 1;

    // The fast loop: enough input and room for any code and match.
    if (bits.padded == 0) {
        std::uint64_t buffer = bits.buffer;
        unsigned count = bits.count;
        const unsigned char* in = bits.next;
        unsigned char* to = next;
        const unsigned char* const inLimit =
            bits.end - std::min<std::size_t>(bits.end - bits.next, kFastInputAhead);
        unsigned char* const outLimit = end - std::min<std::size_t>(end - next, kFastOutputRoom);
        Result result = Result::kNeedInput;
        while (in < inLimit && to < outLimit) {
            buffer |= LoadWord(in) << count;
            in += (63 - count) >> 3;
            count |= 56;
            std::uint32_t entry = litlen[buffer & litlenMask];
            if (EntryKind(entry) == kSubTable)
                entry = litlen[EntryValue(entry) +
                               ((buffer >> kLitlenTableBits) & ((1u << EntryExtra(entry)) - 1))];
            unsigned codeLength = EntryCodeLength(entry);
            buffer >>= codeLength;
            count -= codeLength;
            Kind kind = EntryKind(entry);
            if (kind == kLiteral) {
                *to++ = static_cast<unsigned char>(EntryValue(entry));
                // A second literal without a refill while the bits last.
                if (count < kMaxCodeLength) continue;
                entry = litlen[buffer & litlenMask];
                if (EntryKind(entry) != kLiteral) continue;
                codeLength = EntryCodeLength(entry);
                buffer >>= codeLength;
                count -= codeLength;
                *to++ = static_cast<unsigned char>(EntryValue(entry));
                continue;
            }
            if (kind != kLength) {
                result = kind == kEndOfBlock ? Result::kEnd : Result::kInvalid;
                break;
            }
            unsigned extra = EntryExtra(entry);
            const std::size_t length =
                EntryValue(entry) + static_cast<std::size_t>(buffer & ((1u << extra) - 1));
            buffer >>= extra;
            count -= extra;
            entry = distances[buffer & distanceMask];
            if (EntryKind(entry) == kSubTable)
                entry = distances[EntryValue(entry) + ((buffer >> kDistanceTableBits) &
                                                       ((1u << EntryExtra(entry)) - 1))];
            if (EntryKind(entry) != kLength) {
                result = Result::kInvalid;
                break;
            }
            codeLength = EntryCodeLength(entry);
            buffer >>= codeLength;
            count -= codeLength;
            extra = EntryExtra(entry);
            const std::size_t distance =
                EntryValue(entry) + static_cast<std::size_t>(buffer & ((1u << extra) - 1));
            buffer >>= extra;
            count -= extra;
            if (distance > static_cast<std::size_t>(to - begin) + historyLength) {
                result = Result::kInvalid;
                break;
            }
            CopyMatch(to, distance, length, static_cast<std::size_t>(end - to));
            to += length;
        }
        bits.buffer = buffer;
        bits.count = count;
        bits.next = in;
        next = to;
        if (result != Result::kNeedInput) return result;
        bits.Trim();
    }

    // One code at a time near the end of the input or of the room: each
    // code is decoded in full before anything is written, and taken back
    // when the input ended inside it.
    for (;;) {
        if (static_cast<std::size_t>(end - next) < kMaxMatch) return Result::kOutputFull;
        const Bits before = bits;
        bits.Need(kMaxCodeLength);
        std::uint32_t entry = litlen[bits.Peek(kLitlenTableBits)];
        if (EntryKind(entry) == kSubTable)
            entry = litlen[EntryValue(entry) +
                           ((bits.buffer >> kLitlenTableBits) & ((1u << EntryExtra(entry)) - 1))];
        const auto cutShort = [&] {
            bits = before;
            return lastInput ? Result::kCutShort : Result::kNeedInput;
        };
        Kind kind = EntryKind(entry);
        if (kind == kBad)
            return bits.RealBitsBelow(EntryCodeLength(entry)) ? cutShort() : Result::kInvalid;
        bits.Drop(EntryCodeLength(entry));
        std::size_t length = 0;
        std::size_t distance = 0;
        if (kind == kLength) {
            length = EntryValue(entry) + bits.Take(EntryExtra(entry));
            bits.Need(kMaxCodeLength);
            entry = distances[bits.Peek(kDistanceTableBits)];
            if (EntryKind(entry) == kSubTable)
                entry = distances[EntryValue(entry) + ((bits.buffer >> kDistanceTableBits) &
                                                       ((1u << EntryExtra(entry)) - 1))];
            if (EntryKind(entry) != kLength)
                return bits.RealBitsBelow(EntryCodeLength(entry)) ? cutShort() : Result::kInvalid;
            bits.Drop(EntryCodeLength(entry));
            distance = EntryValue(entry) + bits.Take(EntryExtra(entry));
        }
        if (bits.Overrun()) return cutShort();
        if (kind == kEndOfBlock) return Result::kEnd;
        if (kind == kLiteral) {
            *next++ = static_cast<unsigned char>(EntryValue(entry));
            continue;
        }
        if (distance > static_cast<std::size_t>(next - begin) + historyLength)
            return Result::kInvalid;
        CopyMatch(next, distance, length, static_cast<std::size_t>(end - next));
        next += length;
    }
}

}  // namespace unzip_library
