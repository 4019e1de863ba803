/*
 * Turns what a run did into log lines and reads them back. The line builders put a kind and its
 * escaped fields, joined by tabs, on one line; the parser cuts the log into lines, drops the time
 * prefix, splits at tabs and only then decodes. Writer and reader share the kind constants and the
 * field order, so a change to one side must be matched on the other. Readable lines of the older
 * form are parsed by their wording, with the item worked out from folder and archive name.
 */
#include "install/InstallRecord.h"

#include <charconv>
#include <cstdio>
#include <string_view>

#include "platform/files/Files.h"
#include "platform/text/AsciiText.h"
#include "run/ModuleTable.h"
#include "run/SharedValues.h"

namespace kv::mUpd {

namespace {

// These texts are matched byte for byte against existing logs, and each must begin with the
// "Запись " that ParseRunRecord tests first.
constexpr std::string_view kFileKind = "Запись файла";
constexpr std::string_view kArchiveKind = "Запись архива";
constexpr std::string_view kHoldKind = "Запись задержки";
// The pieces of the sentence LogInstalled writes, spaces included; rewording either side stops the
// older form from being recognised.
constexpr std::string_view kOlderInstalled = "Установлен ";
constexpr std::string_view kOlderFrom = " из архива ";
constexpr std::string_view kOlderOld = "; прежний файл: ";
constexpr std::string_view kOlderNone = "не было";
// "YYYY-MM-DD HH:MM:SS " before every text of the log.
constexpr std::size_t kTimePrefix = 20;

// "%" is escaped too, so a name that really contains "%09" is written as "%2509" and does not come
// back as a tab. Bytes from 0x80 up pass unchanged, which keeps Cyrillic names readable.
std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Every control character, so that the record's own escaping of
        // them leaves the fields as they are.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '%' || byte < 0x20 || byte == 0x7F) {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", byte);
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

std::string Unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text. A "%" without two hex digits after it is kept
        // literally instead of failing the field.
        if (text[i] == '%' && i + 2 < text.size()) {
            unsigned value = 0;
            const auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3,
                                                      value, 16);
            if (error == std::errc() && end == text.data() + i + 3) {
                out += static_cast<char>(value);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Splitting comes before decoding, so an escaped tab stays inside its field. The result has at
// least one element even for empty text, which lets callers read fields[0] unchecked.
std::vector<std::string> Fields(std::string_view text) {
    std::vector<std::string> fields;
    for (;;) {
        const std::size_t tab = text.find('\t');
        fields.push_back(Unescaped(text.substr(0, tab)));
        if (tab == std::string_view::npos) return fields;
        text.remove_prefix(tab + 1);
    }
}

std::string Joined(std::string_view kind, const std::vector<std::string>& fields) {
    std::string line(kind);
    for (const std::string& field : fields) line += '\t' + Escaped(field);
    return line;
}

// Size 1234 with CRC 0xAB gives "1234:000000ab"; the zero padding matters, as ParseFingerprint
// insists on eight digits. "-" stands for a removed file.
std::string FingerprintText(const std::optional<FileFingerprint>& print) {
    if (!print) return "-";
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", print->crc32);
    return std::to_string(print->size) + ":" + crc;
}

// The whole text must be a number: "", "12x" and an overflowing value give nullopt. A minus sign
// is accepted, since an archive of unknown size is recorded as -1.
std::optional<int64_t> Number(const std::string& text) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// False when the text is no fingerprint.
bool ParseFingerprint(const std::string& text, std::optional<FileFingerprint>& print) {
    if (text == "-") {
        print.reset();
        return true;
    }
    const std::size_t colon = text.find(':');
    // For "5:0000000a" the length is 10 and the colon is at 1, so 10 - 1 - 1 = 8 digits follow.
    if (colon == std::string::npos || text.size() - colon - 1 != 8) return false;
    const std::optional<int64_t> size = Number(text.substr(0, colon));
    uint32_t crc = 0;
    const char* first = text.data() + colon + 1;
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), crc, 16);
    if (!size || *size < 0 || error != std::errc() || end != text.data() + text.size())
        return false;
    print = FileFingerprint{*size, crc};
    return true;
}

// Archive and hold lines share this order. ParseArchive reads the same fields one index higher,
// because the kind takes index 0.
std::vector<std::string> ArchiveFields(const ArchiveRecord& record) {
    const InstalledArchive& a = record.archive;
    return {record.item, a.archiveName, a.serverDate.empty() ? "-" : a.serverDate,
            std::to_string(a.size), std::to_string(a.signatureTimestamp)};
}

std::optional<ArchiveRecord> ParseArchive(const std::vector<std::string>& fields) {
    if (fields.size() != 6 || fields[1].empty() || fields[2].empty()) return std::nullopt;
    const std::optional<int64_t> size = Number(fields[4]);
    const std::optional<int64_t> timestamp = Number(fields[5]);
    if (!size || !timestamp) return std::nullopt;
    ArchiveRecord record;
    record.item = fields[1];
    record.archive.archiveName = fields[2];
    record.archive.serverDate = fields[3] == "-" ? std::string() : fields[3];
    record.archive.size = *size;
    record.archive.signatureTimestamp = *timestamp;
    return record;
}

std::optional<FileRecord> ParseOlder(std::string_view text) {
    if (!text.starts_with(kOlderInstalled)) return std::nullopt;
    text.remove_prefix(kOlderInstalled.size());
    // Searching from the end leaves the same words inside the target path untouched. The second
    // search sees only the part before this separator, so the old copy's path cannot match there.
    const std::size_t old = text.rfind(kOlderOld);
    if (old == std::string_view::npos) return std::nullopt;
    const std::string_view head = text.substr(0, old);
    const std::size_t from = head.rfind(kOlderFrom);
    if (from == std::string_view::npos) return std::nullopt;
    FileRecord record;
    record.target = std::string(head.substr(0, from));
    const std::string archive(head.substr(from + kOlderFrom.size()));
    const std::string_view oldCopy = text.substr(old + kOlderOld.size());
    if (oldCopy != kOlderNone) record.oldCopy = std::string(oldCopy);
    record.item = ItemOfOlderRecord(record.target, archive);
    // Without this, the empty fingerprint would mean that the run removed the file.
    record.leftKnown = false;
    return record;
}

}  // namespace

std::string FileRecordLine(const FileRecord& record) {
    // "?" (could not be read) and "-" (removed) must stay distinct, so the fingerprint is looked
    // at only when it is known.
    return Joined(kFileKind,
                  {record.item, record.target, record.oldCopy.empty() ? "-" : record.oldCopy,
                   record.leftKnown ? FingerprintText(record.left) : "?"});
}

std::string ArchiveRecordLine(const ArchiveRecord& record) {
    return Joined(kArchiveKind, ArchiveFields(record));
}

std::string HoldRecordLine(const ArchiveRecord& record) {
    return Joined(kHoldKind, ArchiveFields(record));
}

std::string ItemOfOlderRecord(const std::string& target, const std::string& archivePath) {
    // The trailing separator is kept to match WithSeparator below. Without any separator, npos + 1
    // wraps to 0 and the folder is empty.
    const std::string folder = target.substr(0, target.find_last_of(kPathSeparators) + 1);
    const FolderValues& folders = Folders();
    if (folder == WithSeparator(folders.ProgramFolder)) {
        const std::string archive = BaseName(archivePath);
        // The first key in table order that begins the archive's name wins: with key "kv",
        // "KV12.zip" gives "kv".
        for (const ModuleEntry& module : ModuleTable()) {
            if (archive.size() >= module.key.size() &&
                EqualIgnoringAsciiCase(std::string_view(archive).substr(0, module.key.size()),
                                       module.key))
                return module.key;
        }
        return {};
    }
    if (folder == WithSeparator(JoinPath(folders.DataFolder, "Шаблоны"))) return "templates";
    if (folder == WithSeparator(JoinPath(folders.DataFolder, "DB"))) return "base_db";
    if (folder == WithSeparator(folders.SystemFolder)) return "system";
    return {};
}

RunRecordContents ParseRunRecord(const std::string& logText) {
    RunRecordContents contents;
    std::vector<FileRecord> older;
    std::string_view rest = logText;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a line break consumes the rest; npos + 1 would remove nothing and
        // the loop would not end.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.size() <= kTimePrefix) continue;
        const std::string_view text = line.substr(kTimePrefix);
        if (!text.starts_with("Запись ")) {
            if (std::optional<FileRecord> record = ParseOlder(text)) older.push_back(*record);
            continue;
        }
        const std::vector<std::string> fields = Fields(text);
        // Five is the kind plus four fields. A line with another count or an unreadable
        // fingerprint is skipped, and the rest of the log is still read.
        if (fields[0] == kFileKind && fields.size() == 5 && !fields[1].empty() &&
            !fields[2].empty()) {
            FileRecord record;
            record.item = fields[1];
            record.target = fields[2];
            record.oldCopy = fields[3] == "-" ? std::string() : fields[3];
            // "?": what was left could not be read when the line was written.
            if (fields[4] == "?")
                record.leftKnown = false;
            else if (!ParseFingerprint(fields[4], record.left))
                continue;
            contents.files.push_back(record);
        } else if (fields[0] == kArchiveKind) {
            if (std::optional<ArchiveRecord> record = ParseArchive(fields))
                contents.archives.push_back(*record);
        } else if (fields[0] == kHoldKind) {
            if (std::optional<ArchiveRecord> record = ParseArchive(fields))
                contents.holds.push_back(*record);
        }
    }
    // LogInstalled writes both forms for one file, so merging the lists would give each such file
    // twice.
    if (contents.files.empty()) contents.files = std::move(older);
    return contents;
}

}  // namespace kv::mUpd
