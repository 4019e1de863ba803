// The unzip library's entry-name rules on any raw name an archive may hold.
// The input's first byte holds the name's UTF-8 flag (bit 0) and the MS-DOS
// folder attribute (bit 1); the rest is the name as stored. It is written into a one-entry archive of fixed fields, so
// that the name is read back through libzip as the library reads it.
//
// Property: a name the library accepts makes a relative path below the target
// (with and without the entries' folders) that is not absolute, names a file
// (a last component that is not empty, unless it is a folder entry), and has
// no ".." component and no NUL. Doubled separators ("a//b") are let through:
// they resolve to the same file as a single one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <zip.h>

#include "fuzz/FuzzSupport.h"
#include "unzip_library/EntryNames.h"

namespace {

void Put16(std::string& out, uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// A stored empty entry of the given raw name: local header, central directory
// header and end record.
std::string OneEntryArchive(const std::string& name, bool utf8Flag, bool dosFolder) {
    const uint32_t flags = utf8Flag ? 0x0800 : 0;
    const auto nameLength = static_cast<uint32_t>(name.size());
    std::string zip;
    Put32(zip, 0x04034B50);
    Put16(zip, 20);
    Put16(zip, flags);
    Put16(zip, 0);  // stored
    Put16(zip, 0);
    Put16(zip, 0x21);  // 1980-01-01
    Put32(zip, 0);     // CRC of nothing
    Put32(zip, 0);
    Put32(zip, 0);
    Put16(zip, nameLength);
    Put16(zip, 0);
    zip += name;
    const auto directoryOffset = static_cast<uint32_t>(zip.size());
    Put32(zip, 0x02014B50);
    Put16(zip, 20);
    Put16(zip, 20);
    Put16(zip, flags);
    Put16(zip, 0);
    Put16(zip, 0);
    Put16(zip, 0x21);
    Put32(zip, 0);
    Put32(zip, 0);
    Put32(zip, 0);
    Put16(zip, nameLength);
    Put16(zip, 0);
    Put16(zip, 0);
    Put16(zip, 0);
    Put16(zip, 0);
    Put32(zip, dosFolder ? 0x10 : 0);  // external attributes
    Put32(zip, 0);                     // local header at 0
    zip += name;
    const auto directorySize = static_cast<uint32_t>(zip.size()) - directoryOffset;
    Put32(zip, 0x06054B50);
    Put16(zip, 0);
    Put16(zip, 0);
    Put16(zip, 1);
    Put16(zip, 1);
    Put32(zip, directorySize);
    Put32(zip, directoryOffset);
    Put16(zip, 0);
    return zip;
}

std::vector<std::string> Components(const std::string& relative) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = relative.find('/', start);
        parts.push_back(relative.substr(start, slash - start));
        if (slash == std::string::npos) return parts;
        start = slash + 1;
    }
}

void CheckRelativePath(const std::string& relative, bool isFolder, const std::string& raw) {
    const std::string shown = kv::fuzz::Escaped(relative) + " from " + kv::fuzz::Escaped(raw);
    KV_FUZZ_CHECK(!relative.empty(), shown);
    KV_FUZZ_CHECK(relative.find('\0') == std::string::npos, shown);
    KV_FUZZ_CHECK(relative.front() != '/', shown);
    std::vector<std::string> parts = Components(relative);
    // A folder entry's path ends with its separator (or several).
    if (isFolder) {
        while (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    }
    KV_FUZZ_CHECK(!parts.back().empty(), "no file name in " + shown);
    for (const std::string& part : parts) KV_FUZZ_CHECK(part != "..", "\"..\" in " + shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 0x10000) return 0;
    const std::string raw(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string bytes = OneEntryArchive(raw, (data[0] & 1) != 0, (data[0] & 2) != 0);

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (archive == nullptr) {
        if (source) zip_source_free(source);
        zip_error_fini(&error);
        return 0;
    }
    const std::string path = unzip_library::DecodeEntryPath(archive, 0);
    zip_close(archive);
    zip_error_fini(&error);

    if (!unzip_library::UnsafePathReason(path).empty()) return 0;
    const bool isFolder = unzip_library::IsFolderEntry(path);
    CheckRelativePath(path, isFolder, raw);  // with the entries' folders
    if (!isFolder) CheckRelativePath(unzip_library::BareName(path), false, raw);  // flat
    return 0;
}
