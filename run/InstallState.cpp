/*
 * Converts the install state between its text form and maps keyed by item, and reads, changes and
 * stores it as a whole. StoreInstallState always starts from a fresh read, applies the caller's
 * change and writes everything back. A missing file counts as an empty state, but an unreadable
 * one blocks the write, since storing from an empty state would wipe the existing records. Lines
 * the parser does not understand travel through otherLines and are written out again.
 */
#include "run/InstallState.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include "platform/files/Files.h"
#include "run/FrontEnd.h"
#include "run/RunLog.h"
#include "run/SharedValues.h"

namespace kv {

namespace {

// Begins with '#', so the parser skips it and each write puts exactly one copy back. Other lines
// beginning with '#' are skipped too and do not survive a rewrite.
constexpr const char* kHeader = "# kvupdate: what was installed last; written by the updater";

// Gives at least one field, even for an empty line, and keeps empty ones: "a", tab, tab, "b" gives
// "a", "" and "b". The views point into the caller's text and must not outlive it.
std::vector<std::string_view> SplitAtTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return fields;
        line.remove_prefix(tab + 1);
    }
}

std::optional<int64_t> NumberField(std::string_view text) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole field must be a number: "", "12x", "+5" and values beyond int64_t are refused. -1
    // passes as "not known", -2 does not.
    if (error != std::errc() || end != text.data() + text.size() || value < -1) return std::nullopt;
    return value;
}

// A field must not hold what separates fields or records.
bool FieldIsWritable(const std::string& text) {
    // A tab would shift the later fields and a line feed would split the record; a CR at the end
    // of a line would be lost when the parser strips it.
    return text.find_first_of("\t\r\n") == std::string::npos;
}

// The result ends in a line feed, which InstallStateText relies on when it adds a seventh field.
// An item "kv" with an unknown date, size 1000 and no signature gives the fields installed, kv,
// kv512.zip, -, 1000, -1.
std::string RecordLine(const char* kind, const std::string& item, const InstalledArchive& archive) {
    return std::string(kind) + '\t' + item + '\t' + archive.archiveName + '\t' +
           (archive.serverDate.empty() ? std::string("-") : archive.serverDate) + '\t' +
           std::to_string(archive.size) + '\t' + std::to_string(archive.signatureTimestamp) + '\n';
}

}  // namespace

std::string InstallStatePath(const std::string& dataFolder) {
    return JoinPath(dataFolder, kInstallStateFileName);
}

std::string PackageItem(const std::string& packageFileName) {
    // Cuts at the last dot, whatever the extension: "a.b.zip" gives "a.b", and a name without a
    // dot stays whole.
    const std::size_t dot = packageFileName.rfind('.');
    return dot == std::string::npos ? packageFileName : packageFileName.substr(0, dot);
}

std::string InstallStateText(const InstallState& state) {
    std::string text = std::string(kHeader) + '\n';
    // An archive with an unwritable field is left out alone and the rest are still written. The
    // maps are sorted, so equal states give equal text.
    const auto append = [&](const char* kind, const std::map<std::string, InstalledArchive>& items) {
        for (const auto& [item, archive] : items) {
            if (FieldIsWritable(item) && FieldIsWritable(archive.archiveName) &&
                FieldIsWritable(archive.serverDate))
                text += RecordLine(kind, item, archive);
        }
    };
    append("installed", state.installed);
    for (const auto& [item, archive] : state.holds) {
        if (!FieldIsWritable(item) || !FieldIsWritable(archive.archiveName) ||
            !FieldIsWritable(archive.serverDate))
            continue;
        std::string line = RecordLine("hold", item, archive);
        // Run folders that are absent, empty or unwritable cost only the seventh field; the hold
        // itself is still written. The field goes in just before the closing line feed.
        const auto runs = state.holdRunFolders.find(item);
        if (runs != state.holdRunFolders.end() && !runs->second.empty() &&
            FieldIsWritable(runs->second))
            line.insert(line.size() - 1, "\t" + runs->second);
        text += line;
    }
    append("downloaded", state.downloaded);
    for (const std::string& line : state.otherLines) text += line + '\n';
    return text;
}

InstallState ParseInstallState(const std::string& text) {
    InstallState state;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // The last line may lack its line feed; the rest is then used up whole, which ends the
        // loop.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        std::vector<std::string_view> fields = SplitAtTabs(line);
        std::map<std::string, InstalledArchive>* target = nullptr;
        if (fields[0] == "installed") target = &state.installed;
        if (fields[0] == "hold") target = &state.holds;
        if (fields[0] == "downloaded") target = &state.downloaded;
        std::string runFolders;
        // The optional seventh field is set aside so that a hold passes the same six-field check
        // as the other kinds. An "installed" line with seven fields is not shortened and ends up
        // in otherLines.
        if (fields[0] == "hold" && fields.size() == 7) {
            runFolders = std::string(fields[6]);
            fields.pop_back();
        }
        std::optional<int64_t> size, timestamp;
        if (fields.size() == 6) {
            size = NumberField(fields[4]);
            timestamp = NumberField(fields[5]);
        }
        // A known kind with a damaged field is kept like an unknown one: a size of "12x" sends the
        // entire line to otherLines, and no archive is recorded from it.
        if (target == nullptr || fields.size() != 6 || fields[1].empty() || fields[2].empty() ||
            !size || !timestamp) {
            state.otherLines.emplace_back(line);
            continue;
        }
        InstalledArchive archive;
        archive.archiveName = std::string(fields[2]);
        archive.serverDate = fields[3] == "-" ? std::string() : std::string(fields[3]);
        archive.size = *size;
        archive.signatureTimestamp = *timestamp;
        (*target)[std::string(fields[1])] = archive;
        if (target == &state.holds) {
            // A later line for the same item replaces the earlier hold, so folders remembered from
            // the earlier line must go too, or they would be attached to the wrong archive.
            if (runFolders.empty())
                state.holdRunFolders.erase(std::string(fields[1]));
            else
                state.holdRunFolders[std::string(fields[1])] = runFolders;
        }
    }
    return state;
}

InstallStateRead ReadInstallState(const std::string& dataFolder) {
    InstallStateRead result;
    const std::string path = InstallStatePath(dataFolder);
    try {
        result.state = ParseInstallState(ReadWholeFile(path));
    } catch (const FileError& error) {
        // ENOENT is the first run and no problem. With any other error the state stays empty and
        // the problem text is what tells the two cases apart.
        if (error.Number != ENOENT)
            result.problem = "Файл состояния " + path + " не читается: " + error.Description +
                             " (код " + std::to_string(error.Number) + ")";
    }
    return result;
}

void WriteInstallState(const std::string& dataFolder, const InstallState& state) {
    WriteFileDurably(InstallStatePath(dataFolder), InstallStateText(state));
}

namespace {
bool gUnreadableReported = false;
}  // namespace

void ReportUnreadableInstallStateOnce(const std::string& problem) {
    if (gUnreadableReported) return;
    // Set before the message is shown, so a call that arrives while it is open does not show a
    // second one.
    gUnreadableReported = true;
    ShowReport(problem + CR + CR +
                   "Сведения об установленных архивах и задержках в этот раз не учитываются и "
                   "не записываются; подписанные архивы проверяются без сравнения с "
                   "установленными прежде.",
               "Обновление");
    MarkRunIncomplete(problem);
}

void ResetInstallStateReports() { gUnreadableReported = false; }

InstallState CurrentInstallState(const std::string& dataFolder) {
    InstallStateRead read = ReadInstallState(dataFolder);
    if (!read.problem.empty()) ReportUnreadableInstallStateOnce(read.problem);
    // After a read failure this is an empty state, which the caller cannot tell from a first run;
    // code that means to write must go through StoreInstallState.
    return read.state;
}

bool StoreInstallState(const std::string& dataFolder,
                       const std::function<void(InstallState&)>& change) {
    InstallStateRead read = ReadInstallState(dataFolder);
    if (!read.problem.empty()) {
        ReportUnreadableInstallStateOnce(read.problem);
        return false;
    }
    // Runs only on a state that was really read. An exception from it passes to the caller before
    // anything is written.
    change(read.state);
    try {
        WriteInstallState(dataFolder, read.state);
        return true;
    } catch (const FileError& error) {
        const std::string problem = "Файл состояния " + error.Path + " не записан: " +
                                    error.Description + " (код " + std::to_string(error.Number) +
                                    ")";
        ShowReport(problem + CR + CR +
                       "При следующем обновлении уже установленные архивы могут быть "
                       "загружены и установлены снова.",
                   "Обновление");
        MarkRunIncomplete(problem);
        return false;
    }
}

bool SameArchive(const InstalledArchive& held, const InstalledArchive& candidate) {
    // Name and size must match exactly, even when a size is unknown: -1 against 1000 counts as
    // different.
    if (held.archiveName != candidate.archiveName || held.size != candidate.size) return false;
    // An unknown date or timestamp matches any value, so this is looser than operator== and not
    // transitive: a record without a date can match two archives whose dates differ from each
    // other.
    if (!held.serverDate.empty() && !candidate.serverDate.empty() &&
        held.serverDate != candidate.serverDate)
        return false;
    if (held.signatureTimestamp >= 0 && candidate.signatureTimestamp >= 0 &&
        held.signatureTimestamp != candidate.signatureTimestamp)
        return false;
    return true;
}

}  // namespace kv
