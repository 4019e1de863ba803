// The one part of an archive read by hand rather than through libzip. It is
// earned: libzip's own consistency check (ZIP_CHECKCONS) lets an entry hidden
// inside another's data through, and refuses repeated names, which real
// packages have; so libzip opens the archive without it and this check reads
// only the fixed fields it needs to tell where each entry's bytes lie.
#include "unzip_library/ArchiveLayout.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "unzip_library/ArchiveFile.h"
#include "unzip_library/EntryNames.h"

namespace unzip_library {

namespace {

// Only the fixed fields this check needs; libzip reads everything else.
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kDirectorySignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kDirectoryRecordSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kLongestComment = 65535;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kDataDescriptorFlag = 0x0008;
constexpr uint32_t kZip64Marker32 = 0xFFFFFFFF;
constexpr uint16_t kZip64Marker16 = 0xFFFF;

using Bytes = std::vector<unsigned char>;

uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Get64(const unsigned char* p) {
    return static_cast<uint64_t>(Get32(p)) | static_cast<uint64_t>(Get32(p + 4)) << 32;
}

struct DirectoryEnd {
    uint64_t entries = 0;
    uint64_t size = 0;
    uint64_t offset = 0;  // as the end record gives it
    // Where the archive's offset 0 lies in the file: past the data in front
    // of a self-extracting archive or a zip appended to a script, unless the
    // offsets were written counting that data.
    uint64_t base = 0;
};

struct EntryRecord {
    std::size_t nameAt = 0;  // in the directory's bytes
    std::size_t nameLength = 0;
    std::size_t extraLength = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
    uint64_t dataEnd = 0;  // filled from the local header
};

// The ZIP64 extra field gives the 64-bit value of each field that holds the
// 32-bit marker, in the order size, compressed size, offset. False when the
// field is there but a value that is needed is not.
bool ReadZip64Values(const unsigned char* extra, std::size_t length, uint64_t* size,
                     uint64_t* compressedSize, uint64_t* offset) {
    std::size_t position = 0;
    while (position + 4 <= length) {
        const uint16_t id = Get16(extra + position);
        const std::size_t fieldLength = Get16(extra + position + 2);
        position += 4;
        if (fieldLength > length - position) return false;
        if (id == kZip64ExtraId) {
            std::size_t at = 0;
            for (uint64_t* value : {size, compressedSize, offset}) {
                if (value == nullptr) continue;
                if (at + 8 > fieldLength) return false;
                *value = Get64(extra + position + at);
                at += 8;
            }
            return true;
        }
        position += fieldLength;
    }
    // Without a ZIP64 field a field that holds the marker holds its value, as
    // Go's reader takes it: an entry of 4 GiB - 1 bytes needs none.
    return true;
}

// The end records found from the end of the file backwards: a comment may
// itself hold the signature, so each candidate is tried in turn.
std::vector<DirectoryEnd> DirectoryEndCandidates(const ArchiveFile& file) {
    std::vector<DirectoryEnd> candidates;
    const uint64_t tailLength = std::min<uint64_t>(file.Size(), kEndSize + kLongestComment);
    const uint64_t tailStart = file.Size() - tailLength;
    Bytes tail;
    if (tailLength < kEndSize || !file.Read(tailStart, tailLength, tail)) return candidates;
    for (std::size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
        const unsigned char* end = tail.data() + at;
        if (Get32(end) != kEndSignature) continue;
        DirectoryEnd found;
        found.entries = Get16(end + 10);
        found.size = Get32(end + 12);
        found.offset = Get32(end + 16);
        uint64_t endOffset = tailStart + at;
        Bytes locator, zip64End;
        if (endOffset >= kZip64LocatorSize &&
            file.Read(endOffset - kZip64LocatorSize, kZip64LocatorSize, locator) &&
            Get32(locator.data()) == kZip64LocatorSignature) {
            // The locator's offset does not count data in front; the record
            // then lies right before the locator.
            uint64_t zip64At = Get64(locator.data() + 8);
            if (!file.Read(zip64At, kZip64EndSize, zip64End) ||
                Get32(zip64End.data()) != kZip64EndSignature) {
                zip64At = endOffset - kZip64LocatorSize - std::min<uint64_t>(
                                                             endOffset - kZip64LocatorSize,
                                                             kZip64EndSize);
                if (!file.Read(zip64At, kZip64EndSize, zip64End) ||
                    Get32(zip64End.data()) != kZip64EndSignature)
                    continue;
            }
            found.entries = Get64(zip64End.data() + 32);
            found.size = Get64(zip64End.data() + 40);
            found.offset = Get64(zip64End.data() + 48);
            endOffset = zip64At;
        } else if (found.entries == kZip64Marker16 || found.size == kZip64Marker32 ||
                   found.offset == kZip64Marker32) {
            continue;
        }
        // The directory lies before its end record, and holds a fixed part
        // of a record for each entry.
        if (found.offset > endOffset || found.size > endOffset - found.offset ||
            found.entries > found.size / kDirectoryRecordSize)
            continue;
        // A gap before the end record is data in front, as Go's, Python's
        // and Rust's readers take it, unless a directory record is where the
        // offset points already.
        found.base = endOffset - found.offset - found.size;
        Bytes signature;
        if (found.base > 0 && found.entries > 0 && file.Read(found.offset, 4, signature) &&
            Get32(signature.data()) == kDirectorySignature)
            found.base = 0;
        candidates.push_back(found);
    }
    return candidates;
}

// The record at `record`, `available` bytes of the directory from it on;
// false when it is not a sound record. `length` is the record's whole length.
bool ParseRecord(const unsigned char* record, std::size_t available, std::size_t position,
                 const DirectoryEnd& end, EntryRecord& entry, std::size_t& length) {
    if (available < kDirectoryRecordSize) return false;
    if (Get32(record) != kDirectorySignature) return false;
    const std::size_t nameLength = Get16(record + 28);
    const std::size_t extraLength = Get16(record + 30);
    const std::size_t commentLength = Get16(record + 32);
    if (available - kDirectoryRecordSize < nameLength + extraLength + commentLength) return false;
    entry = EntryRecord{};
    entry.method = Get16(record + 10);
    entry.crc = Get32(record + 16);
    entry.compressedSize = Get32(record + 20);
    entry.size = Get32(record + 24);
    entry.offset = Get32(record + 42);
    const unsigned char* name = record + kDirectoryRecordSize;
    entry.nameAt = position + kDirectoryRecordSize;
    entry.nameLength = nameLength;
    entry.extraLength = extraLength;
    if (!ReadZip64Values(name + nameLength, extraLength,
                         entry.size == kZip64Marker32 ? &entry.size : nullptr,
                         entry.compressedSize == kZip64Marker32 ? &entry.compressedSize : nullptr,
                         entry.offset == kZip64Marker32 ? &entry.offset : nullptr))
        return false;
    if (entry.offset > UINT64_MAX - end.base) return false;
    entry.offset += end.base;
    length = kDirectoryRecordSize + nameLength + extraLength + commentLength;
    return true;
}

bool ReadDirectory(const ArchiveFile& file, const DirectoryEnd& end, Bytes& directory,
                   std::vector<EntryRecord>& records) {
    records.clear();
    if (end.size > file.Size() || !file.Read(end.base + end.offset, end.size, directory))
        return false;
    records.reserve(static_cast<std::size_t>(end.entries));  // within size / record size
    std::size_t position = 0;
    for (uint64_t i = 0; i < end.entries; ++i) {
        EntryRecord entry;
        std::size_t length = 0;
        if (!ParseRecord(directory.data() + position, directory.size() - position, position, end,
                         entry, length))
            return false;
        records.push_back(entry);
        position += length;
    }
    return true;
}

// The records are the ones libzip reads when they are as many and have the
// same compressed sizes.
bool SameEntriesAsLibzip(zip_t* archive, const std::vector<EntryRecord>& records) {
    if (zip_get_num_entries(archive, 0) != static_cast<zip_int64_t>(records.size())) return false;
    for (std::size_t i = 0; i < records.size(); ++i) {
        zip_stat_t stat;
        if (zip_stat_index(archive, i, 0, &stat) != 0) return false;
        if ((stat.valid & ZIP_STAT_COMP_SIZE) && stat.comp_size != records[i].compressedSize)
            return false;
    }
    return true;
}

// The directory that libzip reads for `archive`: the first end record from
// the end whose directory gives the same entries.
bool FindDirectory(const ArchiveFile& file, zip_t* archive, DirectoryEnd& end, Bytes& directory,
                   std::vector<EntryRecord>& records) {
    for (const DirectoryEnd& candidate : DirectoryEndCandidates(file)) {
        if (ReadDirectory(file, candidate, directory, records) &&
            SameEntriesAsLibzip(archive, records)) {
            end = candidate;
            return true;
        }
    }
    return false;
}

// Compares the local header of the entry with its record and notes where its
// data ends; an empty text when they agree.
std::string CheckLocalHeader(ArchiveFile& file, const unsigned char* recordName,
                             EntryRecord& entry, uint64_t dataLimit) {
    const unsigned char* header = file.ReadAhead(entry.offset, kLocalHeaderSize);
    if (header == nullptr || Get32(header) != kLocalSignature) return "its local header is missing";
    const uint16_t flags = Get16(header + 6);
    const uint16_t method = Get16(header + 8);
    const uint32_t crc = Get32(header + 14);
    uint64_t compressedSize = Get32(header + 18);
    uint64_t size = Get32(header + 22);
    const std::size_t nameLength = Get16(header + 26);
    const std::size_t extraLength = Get16(header + 28);
    const unsigned char* name =
        file.ReadAhead(entry.offset + kLocalHeaderSize, nameLength + extraLength);
    if (name == nullptr) return "its local header is cut short";
    if (nameLength != entry.nameLength ||
        !std::equal(name, name + nameLength, recordName))
        return "its local header gives another name";
    if (method != entry.method) return "its local header gives another compression method";
    // With a data descriptor the local header holds no CRC and no sizes.
    if (!(flags & kDataDescriptorFlag)) {
        if (crc != entry.crc) return "its local header gives another CRC";
        if (!ReadZip64Values(name + nameLength, extraLength,
                             size == kZip64Marker32 ? &size : nullptr,
                             compressedSize == kZip64Marker32 ? &compressedSize : nullptr,
                             nullptr) ||
            compressedSize != entry.compressedSize || size != entry.size)
            return "its local header gives other sizes";
    }
    const uint64_t dataStart = entry.offset + kLocalHeaderSize + nameLength + extraLength;
    if (entry.compressedSize > dataLimit || dataStart > dataLimit - entry.compressedSize)
        return "its data runs into the central directory";
    entry.dataEnd = dataStart + entry.compressedSize;
    return {};
}

std::string EntryText(zip_t* archive, std::size_t index) {
    return "the entry " + DecodeEntryPath(archive, index);
}

enum class InOrderCheck { kChecked, kNotLibzipsDirectory, kOutOfOrder };

// The check of a directory whose records are in the order of their data, as
// most archivers write them: each record is checked as it is read, and
// neither the directory nor its records are held. It gives the same answer
// as the check over the whole directory sorted (ArchiveLayoutFault), and
// tells when the records turn out not to be in order, or not to be the
// directory libzip reads.
InOrderCheck CheckInDirectoryOrder(ArchiveFile& file, zip_t* archive, const DirectoryEnd& end,
                                   std::string& fault) {
    fault.clear();
    const uint64_t directoryAt = end.base + end.offset;
    if (end.size > file.Size() || directoryAt > file.Size() - end.size)
        return InOrderCheck::kNotLibzipsDirectory;
    const zip_int64_t libzipEntries = zip_get_num_entries(archive, 0);
    if (libzipEntries < 0 || static_cast<uint64_t>(libzipEntries) != end.entries)
        return InOrderCheck::kNotLibzipsDirectory;
    ArchiveFile::Window window;
    std::string headerFault, overlapFault;
    uint64_t position = 0;
    uint64_t lastOffset = 0, lastDataEnd = 0;
    for (uint64_t i = 0; i < end.entries; ++i) {
        const std::size_t available =
            static_cast<std::size_t>(std::min<uint64_t>(end.size - position, kDirectoryRecordSize));
        const unsigned char* record = file.ReadAhead(directoryAt + position, available, window);
        if (record == nullptr || available < kDirectoryRecordSize)
            return InOrderCheck::kNotLibzipsDirectory;
        const std::size_t whole = static_cast<std::size_t>(std::min<uint64_t>(
            end.size - position,
            kDirectoryRecordSize + Get16(record + 28) + Get16(record + 30) + Get16(record + 32)));
        record = file.ReadAhead(directoryAt + position, whole, window);
        EntryRecord entry;
        std::size_t length = 0;
        if (record == nullptr ||
            !ParseRecord(record, whole, static_cast<std::size_t>(position), end, entry, length))
            return InOrderCheck::kNotLibzipsDirectory;
        zip_stat_t stat;
        if (zip_stat_index(archive, i, 0, &stat) != 0) return InOrderCheck::kNotLibzipsDirectory;
        if ((stat.valid & ZIP_STAT_COMP_SIZE) && stat.comp_size != entry.compressedSize)
            return InOrderCheck::kNotLibzipsDirectory;
        if (i > 0 && entry.offset < lastOffset) return InOrderCheck::kOutOfOrder;
        // As over the sorted directory: the first local header that
        // disagrees, else the first entry inside another's data.
        if (headerFault.empty()) {
            std::string found = CheckLocalHeader(file, record + kDirectoryRecordSize, entry,
                                                 end.base + end.offset);
            if (!found.empty()) {
                headerFault = EntryText(archive, i) + ": " + found;
            } else {
                if (i > 0 && overlapFault.empty() && entry.offset < lastDataEnd)
                    overlapFault = EntryText(archive, i) + " lies inside the data of " +
                                   EntryText(archive, i - 1);
                lastDataEnd = entry.dataEnd;
            }
        }
        lastOffset = entry.offset;
        position += length;
    }
    fault = !headerFault.empty() ? headerFault : overlapFault;
    return InOrderCheck::kChecked;
}

}  // namespace

uint64_t ArchiveStart(const std::string& zipPath) {
    ArchiveFile file(zipPath);
    if (!file.IsOpen()) return 0;
    Bytes directory;
    std::vector<EntryRecord> records;
    for (const DirectoryEnd& candidate : DirectoryEndCandidates(file)) {
        if (candidate.base > 0 && candidate.entries > 0 &&
            ReadDirectory(file, candidate, directory, records))
            return candidate.base;
    }
    return 0;
}

std::vector<bool> Ae2Entries(const std::string& zipPath, zip_t* archive) {
    constexpr uint16_t kWinZipAesField = 0x9901;
    ArchiveFile file(zipPath);
    if (!file.IsOpen()) return {};
    Bytes directory;
    std::vector<EntryRecord> records;
    DirectoryEnd end;
    if (FindDirectory(file, archive, end, directory, records)) {
        std::vector<bool> ae2(records.size(), false);
        for (std::size_t i = 0; i < records.size(); ++i) {
            const unsigned char* extra =
                directory.data() + records[i].nameAt + records[i].nameLength;
            std::size_t position = 0;
            while (position + 4 <= records[i].extraLength) {
                const uint16_t id = Get16(extra + position);
                const std::size_t length = Get16(extra + position + 2);
                position += 4;
                if (length > records[i].extraLength - position) break;
                if (id == kWinZipAesField && length >= 2 && Get16(extra + position) == 2)
                    ae2[i] = true;
                position += length;
            }
        }
        return ae2;
    }
    return {};
}

namespace {

// The archive's bytes from its start as libzip should read them: four bytes
// at one offset replaced (an entry's CRC in its directory record), or the
// file up to its directory followed by a directory written anew.
class PatchedArchive {
public:
    PatchedArchive(const std::string& path, uint64_t start, uint64_t patchAt, uint32_t value)
        : file_(path), start_(start), patchAt_(patchAt) {
        for (int i = 0; i < 4; ++i) patch_[i] = static_cast<unsigned char>(value >> (8 * i));
        kept_ = file_.Size() >= start_ ? file_.Size() - start_ : 0;
        zip_error_init(&error_);
    }
    PatchedArchive(const std::string& path, uint64_t start, uint64_t kept, Bytes tail)
        : file_(path),
          start_(start),
          patchAt_(UINT64_MAX - 8),  // no patch
          kept_(kept),
          tail_(std::move(tail)) {
        zip_error_init(&error_);
    }
    ~PatchedArchive() { zip_error_fini(&error_); }
    PatchedArchive(const PatchedArchive&) = delete;
    PatchedArchive& operator=(const PatchedArchive&) = delete;

    bool IsOpen() const {
        return file_.IsOpen() && file_.Size() >= start_ && kept_ <= file_.Size() - start_;
    }

    static zip_int64_t Callback(void* user, void* data, zip_uint64_t length,
                                zip_source_cmd_t command) {
        auto* self = static_cast<PatchedArchive*>(user);
        return self->Answer(data, length, command);
    }

private:
    zip_int64_t Answer(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        const uint64_t size = kept_ + tail_.size();
        switch (command) {
            case ZIP_SOURCE_OPEN: position_ = 0; return 0;
            case ZIP_SOURCE_CLOSE: return 0;
            case ZIP_SOURCE_FREE: delete this; return 0;
            case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(position_);
            case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, length);
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                      ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                      ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                      ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                                      ZIP_SOURCE_SUPPORTS, -1);
            case ZIP_SOURCE_STAT: {
                auto* stat = static_cast<zip_stat_t*>(data);
                if (length < sizeof *stat) return -1;
                zip_stat_init(stat);
                stat->size = size;
                stat->valid |= ZIP_STAT_SIZE;
                return sizeof *stat;
            }
            case ZIP_SOURCE_SEEK: {
                const zip_int64_t to = zip_source_seek_compute_offset(
                    position_, size, data, length, &error_);
                if (to < 0) return -1;
                position_ = static_cast<uint64_t>(to);
                return 0;
            }
            case ZIP_SOURCE_READ: {
                const uint64_t count = std::min<uint64_t>(length, size - std::min(position_, size));
                if (count == 0) return 0;
                auto* into = static_cast<unsigned char*>(data);
                const uint64_t fromFile =
                    position_ < kept_ ? std::min<uint64_t>(count, kept_ - position_) : 0;
                Bytes bytes;
                if (fromFile > 0 &&
                    !file_.Read(start_ + position_, static_cast<std::size_t>(fromFile), bytes)) {
                    zip_error_set(&error_, ZIP_ER_READ, EIO);
                    return -1;
                }
                for (uint64_t k = 0; k < 4; ++k) {
                    if (patchAt_ + k >= position_ && patchAt_ + k < position_ + fromFile)
                        bytes[static_cast<std::size_t>(patchAt_ + k - position_)] = patch_[k];
                }
                std::copy(bytes.begin(), bytes.end(), into);
                if (count > fromFile) {
                    const uint64_t tailAt = position_ + fromFile - kept_;
                    std::copy(tail_.begin() + static_cast<std::ptrdiff_t>(tailAt),
                              tail_.begin() + static_cast<std::ptrdiff_t>(tailAt + count - fromFile),
                              into + fromFile);
                }
                position_ += count;
                return static_cast<zip_int64_t>(count);
            }
            default:
                zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }

    ArchiveFile file_;
    const uint64_t start_;
    const uint64_t patchAt_;
    unsigned char patch_[4] = {};
    uint64_t kept_ = 0;
    Bytes tail_;
    uint64_t position_ = 0;
    zip_error_t error_;
};

}  // namespace

// Hands the view to libzip, which frees it with the archive.
zip_t* OpenView(PatchedArchive* view) {
    if (!view->IsOpen()) {
        delete view;
        return nullptr;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(PatchedArchive::Callback, view, &error);
    if (source == nullptr) {
        delete view;
        zip_error_fini(&error);
        return nullptr;
    }
    zip_t* opened = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (opened == nullptr) zip_source_free(source);  // frees the view too
    zip_error_fini(&error);
    return opened;
}

void Put16(Bytes& out, uint64_t value) {
    out.push_back(static_cast<unsigned char>(value));
    out.push_back(static_cast<unsigned char>(value >> 8));
}
void Put32(Bytes& out, uint64_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}
void Put64(Bytes& out, uint64_t value) {
    Put32(out, value & 0xFFFFFFFF);
    Put32(out, value >> 32);
}

// libzip 1.7.3 refuses a directory record that holds the 32-bit marker
// without a ZIP64 field (an entry of exactly 4 GiB - 1 bytes, as Go writes
// it). The directory is written anew with the field that gives the marker's
// own value; the local headers, which libzip reads only for their length,
// stay as they are.
zip_t* OpenWithLiteralSizes(const std::string& zipPath, uint64_t start) {
    ArchiveFile file(zipPath);
    if (!file.IsOpen()) return nullptr;
    Bytes directory;
    std::vector<EntryRecord> records;
    for (const DirectoryEnd& end : DirectoryEndCandidates(file)) {
        if (end.base != start || !ReadDirectory(file, end, directory, records)) continue;
        Bytes rewritten;
        bool changed = false;
        for (const EntryRecord& entry : records) {
            const unsigned char* record = directory.data() + entry.nameAt - kDirectoryRecordSize;
            const std::size_t commentLength = Get16(record + 32);
            const unsigned char* extra = record + kDirectoryRecordSize + entry.nameLength;
            bool hasZip64 = false;
            for (std::size_t at = 0; at + 4 <= entry.extraLength;
                 at += 4 + Get16(extra + at + 2)) {
                if (Get16(extra + at) == kZip64ExtraId) hasZip64 = true;
            }
            Bytes field;
            for (std::size_t at : {24u, 20u, 42u}) {  // size, compressed size, offset
                if (!hasZip64 && Get32(record + at) == kZip64Marker32) Put64(field, kZip64Marker32);
            }
            const std::size_t recordStart = rewritten.size();
            rewritten.insert(rewritten.end(), record,
                             record + kDirectoryRecordSize + entry.nameLength + entry.extraLength);
            if (!field.empty() && entry.extraLength + 4 + field.size() <= 0xFFFF) {
                Put16(rewritten, kZip64ExtraId);
                Put16(rewritten, field.size());
                rewritten.insert(rewritten.end(), field.begin(), field.end());
                const std::size_t extraLength = entry.extraLength + 4 + field.size();
                rewritten[recordStart + 30] = static_cast<unsigned char>(extraLength);
                rewritten[recordStart + 31] = static_cast<unsigned char>(extraLength >> 8);
                changed = true;
            }
            rewritten.insert(rewritten.end(), extra + entry.extraLength,
                             extra + entry.extraLength + commentLength);
        }
        if (!changed) return nullptr;
        const uint64_t directorySize = rewritten.size();
        const bool zip64 = end.entries >= kZip64Marker16 || end.offset >= kZip64Marker32 ||
                           directorySize >= kZip64Marker32;
        if (zip64) {
            const uint64_t zip64EndAt = end.offset + directorySize;
            Put32(rewritten, kZip64EndSignature);
            Put64(rewritten, kZip64EndSize - 12);
            Put16(rewritten, 45);
            Put16(rewritten, 45);
            Put32(rewritten, 0);
            Put32(rewritten, 0);
            Put64(rewritten, end.entries);
            Put64(rewritten, end.entries);
            Put64(rewritten, directorySize);
            Put64(rewritten, end.offset);
            Put32(rewritten, kZip64LocatorSignature);
            Put32(rewritten, 0);
            Put64(rewritten, zip64EndAt);
            Put32(rewritten, 1);
        }
        Put32(rewritten, kEndSignature);
        Put32(rewritten, 0);
        Put16(rewritten, zip64 ? kZip64Marker16 : end.entries);
        Put16(rewritten, zip64 ? kZip64Marker16 : end.entries);
        Put32(rewritten, zip64 ? kZip64Marker32 : directorySize);
        Put32(rewritten, zip64 ? kZip64Marker32 : end.offset);
        Put16(rewritten, 0);
        return OpenView(new PatchedArchive(zipPath, start, end.offset, std::move(rewritten)));
    }
    return nullptr;
}

zip_t* OpenArchiveWithCrc(const std::string& zipPath, zip_t* archive, zip_uint64_t index,
                          uint32_t crc) {
    uint64_t start = 0, crcAt = 0;
    {
        ArchiveFile file(zipPath);
        Bytes directory;
        std::vector<EntryRecord> records;
        DirectoryEnd end;
        if (!file.IsOpen() || !FindDirectory(file, archive, end, directory, records) ||
            index >= records.size())
            return nullptr;
        constexpr std::size_t kCrcInRecord = 16;
        start = end.base;
        crcAt = end.offset + records[index].nameAt - kDirectoryRecordSize + kCrcInRecord;
    }
    return OpenView(new PatchedArchive(zipPath, start, crcAt, crc));
}

zip_t* OpenArchive(const std::string& zipPath, int& code) {
    code = 0;
    zip_t* archive = zip_open(zipPath.c_str(), ZIP_RDONLY, &code);
    if (archive != nullptr) return archive;
    const uint64_t start = ArchiveStart(zipPath);
    if (start > 0 && (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS)) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_file_create(zipPath.c_str(), start, -1, &error);
        archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
        if (archive == nullptr && source) zip_source_free(source);
        if (archive == nullptr) code = zip_error_code_zip(&error);
        zip_error_fini(&error);
        if (archive != nullptr) return archive;
    }
    // libzip's "no such file" for a ZIP64 field it looked for and did not find.
    if (code == ZIP_ER_NOENT) archive = OpenWithLiteralSizes(zipPath, start);
    return archive;  // on failure `code` is libzip's reading of the file
}

std::string ArchiveLayoutFault(const std::string& zipPath, zip_t* archive) {
    ArchiveFile file(zipPath);
    if (!file.IsOpen()) return "the archive cannot be read again";
    // The directory libzip reads is the first from the end that gives its
    // entries, as FindDirectory takes it.
    const std::vector<DirectoryEnd> candidates = DirectoryEndCandidates(file);
    std::size_t tried = 0;
    for (; tried < candidates.size(); ++tried) {
        std::string fault;
        const InOrderCheck checked = CheckInDirectoryOrder(file, archive, candidates[tried], fault);
        if (checked == InOrderCheck::kChecked) return fault;
        if (checked == InOrderCheck::kOutOfOrder) break;
    }
    if (tried == candidates.size()) return "its central directory cannot be checked";
    Bytes directory;
    std::vector<EntryRecord> records;
    DirectoryEnd end;
    if (!FindDirectory(file, archive, end, directory, records))
        return "its central directory cannot be checked";
    std::vector<std::size_t> order(records.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto byOffset = [&](std::size_t a, std::size_t b) {
        return records[a].offset < records[b].offset;
    };
    // Most archivers write the directory in the order of the data.
    if (!std::is_sorted(order.begin(), order.end(), byOffset))
        std::sort(order.begin(), order.end(), byOffset);
    for (std::size_t i : order) {
        std::string fault = CheckLocalHeader(file, directory.data() + records[i].nameAt, records[i],
                                             end.base + end.offset);
        if (!fault.empty()) return EntryText(archive, i) + ": " + fault;
    }
    for (std::size_t k = 1; k < order.size(); ++k) {
        const EntryRecord& before = records[order[k - 1]];
        if (records[order[k]].offset < before.dataEnd)
            return EntryText(archive, order[k]) + " lies inside the data of " +
                   EntryText(archive, order[k - 1]);
    }
    return {};
}

}  // namespace unzip_library
