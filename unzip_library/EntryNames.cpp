#include "unzip_library/EntryNames.h"

#include <cstdint>
#include <cstring>

namespace unzip_library {

namespace {

// Unicode code points of the CP866 bytes 0x80 to 0xFF.
constexpr char16_t kCp866High[128] = {
    // 0x80: А to Я
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A,
    0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425,
    0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    // 0xA0: а to п
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A,
    0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    // 0xB0: shades and box drawing
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551,
    0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568,
    0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588,
    0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0: р to я
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A,
    0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    // 0xF0
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E, 0x00B0, 0x2219, 0x00B7,
    0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0};

void AppendUtf8(std::string& out, char16_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

constexpr zip_uint32_t kDosFolderAttribute = 0x10;

// Archivers of every system keep the MS-DOS attributes in the low byte of the
// external attributes; Unix ones also give the file's mode in the high half.
bool AttributesMarkFolder(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0)
        return false;
    if (attributes & kDosFolderAttribute) return true;
    return opsys == ZIP_OPSYS_UNIX && UnixModeIsFolder(attributes >> 16);
}

// Whether a character is one that the names of this system's files hold:
// ASCII, Latin letters with their combining marks (macOS stores names
// decomposed), Cyrillic, and the common punctuation of document titles. The
// CP866 bytes of ordinary Russian words that happen to form UTF-8 decode to
// none of them (CJK, Indic scripts, braille, mathematical symbols).
bool IsPlausibleNameCharacter(uint32_t code) {
    if (code < 0x80) return true;
    if (code >= 0xA0 && code <= 0x24F) return true;    // Latin-1, Latin Extended-A and -B
    if (code >= 0x300 && code <= 0x36F) return true;   // combining marks
    if (code >= 0x400 && code <= 0x52F) return true;   // Cyrillic and its supplement
    if (code >= 0x1E00 && code <= 0x1EFF) return true; // Latin Extended Additional
    if (code >= 0x2010 && code <= 0x2026) return true; // dashes, quotes, bullet, ellipsis
    switch (code) {
        case 0x2030: case 0x2039: case 0x203A:  // per mille, single guillemets
        case 0x20AC: case 0x20BD:               // euro, rouble
        case 0x2116: case 0x2122:               // numero, trade mark
            return true;
        default:
            return false;
    }
}

std::string DecodeName(zip_t* archive, zip_uint64_t index) {
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (raw == nullptr) return {};
    // The strict reading gives the stored bytes unchanged exactly when the
    // archive flags the name as UTF-8, when a Unicode Path field whose CRC
    // matches the stored name gives it (libzip takes that name then), or the
    // name is plain ASCII; otherwise it would read them as CP437, which is
    // wrong for our archives.
    const char* strict = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    if (strict != nullptr && std::strcmp(raw, strict) == 0) return raw;
    std::string bytes(raw);
    if (IsPlausibleUtf8Name(bytes)) return bytes;
    return Cp866ToUtf8(bytes);
}

}  // namespace

std::string Cp866ToUtf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        AppendUtf8(out, c < 0x80 ? static_cast<char16_t>(c) : kCp866High[c - 0x80]);
    }
    return out;
}

std::string DecodeEntryPath(zip_t* archive, zip_uint64_t index) {
    std::string path = DecodeName(archive, index);
    // Windows tools (PowerShell's Compress-Archive among them) store
    // subfolders with "\": it separates folders here as everywhere else.
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    if (!path.empty() && !IsFolderEntry(path) && AttributesMarkFolder(archive, index))
        path += '/';
    return path;
}

namespace {

// Walks well-formed UTF-8 (no overlong forms, surrogates or code points above
// U+10FFFF), giving each code point to `accept`; false at the first byte
// that is not well-formed or the first code point it refuses.
template <typename Accept>
bool EachUtf8Character(const std::string& bytes, Accept accept) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        uint32_t code = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > bytes.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        if (!accept(code)) return false;
        i += length;
    }
    return true;
}

}  // namespace

bool IsValidUtf8(const std::string& bytes) {
    return EachUtf8Character(bytes, [](uint32_t) { return true; });
}

bool IsPlausibleUtf8Name(const std::string& bytes) {
    return EachUtf8Character(bytes, IsPlausibleNameCharacter);
}

std::string MatchKey(std::string path) {
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

// The file-type bits of a Unix mode as archivers store it, the same on every
// system.
constexpr uint32_t kUnixTypeBits = 0170000;
constexpr uint32_t kUnixFolder = 0040000;
constexpr uint32_t kUnixLink = 0120000;

bool UnixModeIsFolder(uint32_t mode) { return (mode & kUnixTypeBits) == kUnixFolder; }
bool UnixModeIsLink(uint32_t mode) { return (mode & kUnixTypeBits) == kUnixLink; }

bool IsFolderEntry(const std::string& path) { return !path.empty() && path.back() == '/'; }

std::string BareName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string UnsafePathReason(const std::string& path) {
    if (path.empty()) return "the name is empty";
    if (path.find('\0') != std::string::npos) return "the name holds a NUL character";
    if (IsSeparator(path[0])) return "the path is absolute";
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        return "the path begins with a drive";
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        if (path.compare(start, end - start, "..") == 0 && end - start == 2)
            return "the path leads out of the target folder";
        start = end + 1;
    }
    if (std::string reason = SystemPathReason(path); !reason.empty()) return reason;
    if (IsFolderEntry(path)) return {};
    std::string bare = BareName(path);
    if (bare.empty() || bare == "." || bare == "..") return "the file name is not a valid name";
    return {};
}

}  // namespace unzip_library
