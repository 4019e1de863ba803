/*
 * Drives the unzip library for one archive and keeps what it reports. Setting ZipFile empties the
 * listing, Directory fills it through AddEntry, the caller may change the selection, and Unzip
 * turns the selected entries into an include list. One option record serves listing and
 * extraction, so each sets the list mode and the texts before its call. During extraction
 * RaiseCancel also feeds the byte count that is shown as progress.
 */
#include "archive/cUnzip.h"

#include <algorithm>
#include <climits>
#include <limits>

#include "platform/errors/Errors.h"
#include "platform/files/Files.h"
#include "platform/system/System.h"
#include "run/FrontEnd.h"

namespace kv {

namespace {

int32_t Flag(bool bState) { return bState ? 1 : 0; }

// Points the record's texts at the object's own texts for one library call
// and clears them afterwards, so the record never holds a stale pointer.
class CallTexts {
public:
    // Only pointers are stored, so both strings must outlive this object and stay unchanged during
    // the library call.
    CallTexts(UnzipOptions& options, const std::string& zipFile, const std::string& folder)
        : options_(options) {
        options_.ZipFile = zipFile.c_str();
        options_.TargetFolder = folder.c_str();
    }
    // Runs as well when the library call throws.
    ~CallTexts() {
        options_.ZipFile = nullptr;
        options_.TargetFolder = nullptr;
    }
    // A copy would clear the pointers while the first object still needs them.
    CallTexts(const CallTexts&) = delete;
    CallTexts& operator=(const CallTexts&) = delete;

private:
    UnzipOptions& options_;
};

}  // namespace

bool cUnzip::ExtractOnlyNewer() const { return options_.ExtractOnlyNewer != 0; }
void cUnzip::ExtractOnlyNewer(bool bState) { options_.ExtractOnlyNewer = Flag(bState); }
bool cUnzip::SpaceToUnderScore() const { return options_.SpaceToUnderscore != 0; }
void cUnzip::SpaceToUnderScore(bool bState) { options_.SpaceToUnderscore = Flag(bState); }
bool cUnzip::PromptToOverwrite() const { return options_.PromptToOverwrite != 0; }
void cUnzip::PromptToOverwrite(bool bState) { options_.PromptToOverwrite = Flag(bState); }
int32_t cUnzip::MessageLevel() const { return options_.MessageLevel; }
void cUnzip::MessageLevel(int32_t eLevel) { options_.MessageLevel = eLevel; }
bool cUnzip::TestZip() const { return options_.TestZip != 0; }
void cUnzip::TestZip(bool bState) { options_.TestZip = Flag(bState); }
bool cUnzip::UseFolderNames() const { return options_.UseFolderNames != 0; }
void cUnzip::UseFolderNames(bool bState) { options_.UseFolderNames = Flag(bState); }
bool cUnzip::OverwriteExisting() const { return options_.OverwriteExisting != 0; }
void cUnzip::OverwriteExisting(bool bState) { options_.OverwriteExisting = Flag(bState); }
bool cUnzip::ConvertCRToCRLF() const { return options_.ConvertCRToCRLF != 0; }
void cUnzip::ConvertCRToCRLF(bool bState) { options_.ConvertCRToCRLF = Flag(bState); }
bool cUnzip::CaseSensitiveFileNames() const { return options_.CaseSensitiveNames != 0; }
void cUnzip::CaseSensitiveFileNames(bool bState) { options_.CaseSensitiveNames = Flag(bState); }

int32_t cUnzip::FileCount() const { return static_cast<int32_t>(entries_.size()); }

// Entry 1 is entries_[0]. The index is checked before the cast to unsigned, so 0 and negative
// values throw and never wrap.
const ZipEntry& cUnzip::EntryAt(int32_t lIndex) const {
    if (lIndex < 1 || lIndex > FileCount()) throw IndexOutOfRange(ProgramBaseName());
    return entries_[static_cast<std::size_t>(lIndex) - 1];
}

std::string cUnzip::Filename(int32_t lIndex) const { return EntryAt(lIndex).name; }
std::string cUnzip::FileDirectory(int32_t lIndex) const { return EntryAt(lIndex).folder; }
int32_t cUnzip::FileSize(int32_t lIndex) const { return EntryAt(lIndex).size; }

int32_t cUnzip::FilePackedSize(int32_t lIndex) const {
    const ZipEntry& entry = EntryAt(lIndex);
    // The product is formed in 64 bits and checked before the division: size 1000 with ratio 40
    // gives 40000, then 400, while 30000000 with 80 gives 2400000000 and throws, although the
    // quotient would fit.
    const int64_t product = static_cast<int64_t>(entry.size) * entry.ratio;
    if (product > INT32_MAX || product < INT32_MIN) throw Overflow(ProgramBaseName());
    return static_cast<int32_t>(product / 100);
}

int32_t cUnzip::FileCompressionRatio(int32_t lIndex) const { return EntryAt(lIndex).ratio; }
DateTime cUnzip::FileDate(int32_t lIndex) const { return EntryAt(lIndex).date; }
uint32_t cUnzip::FileCRC(int32_t lIndex) const { return EntryAt(lIndex).crc; }
std::string cUnzip::FileCompressionMethod(int32_t lIndex) const { return EntryAt(lIndex).method; }
bool cUnzip::FileEncrypted(int32_t lIndex) const { return EntryAt(lIndex).encrypted; }
bool cUnzip::FileSelected(int32_t lIndex) const { return EntryAt(lIndex).selected; }
uint64_t cUnzip::FileSize64(int32_t lIndex) const { return EntryAt(lIndex).size64; }
bool cUnzip::FileIsLink(int32_t lIndex) const { return EntryAt(lIndex).link; }

void cUnzip::FileSelected(int32_t lIndex, bool bState) {
    // Called for its range check alone; it gives a const entry, so the change goes through
    // entries_.
    EntryAt(lIndex);
    entries_[static_cast<std::size_t>(lIndex) - 1].selected = bState;
}

int32_t cUnzip::Directory() {
    // Static, because the option record points into it for the whole call.
    static const std::string kNoFolder;
    CallTexts texts(options_, ReadPath(), kNoFolder);
    options_.ListMode = 1;
    // The listing is appended to, so only the entries from this index on belong to this call.
    const std::size_t before = entries_.size();
    mUnzip::CallUnzipLibrary(*this, options_, 0, {}, 0, {});
    // The listing's records carry 32-bit sizes, capped at INT32_MAX; only an
    // archive with a capped one needs the exact sizes, which come from the
    // archive's directory, in the same order (folder entries, which the
    // listing drops, included). Reading the directory a second time would
    // double the listing of a large archive for nothing.
    const bool anyCapped =
        std::any_of(entries_.begin() + static_cast<std::ptrdiff_t>(before), entries_.end(),
                    [](const ZipEntry& entry) {
                        return entry.size < 0 || entry.size == std::numeric_limits<int32_t>::max();
                    });
    // Without a capped size, the size64 that AddEntry derived from the 32-bit size already holds.
    if (!anyCapped) return 0;
    // Walks both lists in step. For the directory "a/", "a/x", "b" and the listing "a/x", "b", the
    // first path matches nothing and is passed over, then each of the others meets its entry.
    std::size_t next = before;
    for (const auto& [path, size] : mUnzip::CallUnzipEntrySizes(zipFile_)) {
        if (next == entries_.size()) break;
        ZipEntry& entry = entries_[next];
        if (path != EntryPath(entry.folder, entry.name)) continue;
        entry.size64 = size;
        ++next;
    }
    return 0;
}

// False covers success as well as the cases with nothing to do: no archive path, or a listing with
// no entry selected.
bool cUnzip::Unzip() {
    if (zipFile_.empty()) return false;
    std::vector<std::string> includeNames;
    for (const ZipEntry& entry : entries_) {
        if (entry.selected) includeNames.push_back(EntryPath(entry.folder, entry.name));
    }
    // A listing with nothing selected extracts nothing: the library would take
    // an empty include list as every entry.
    if (!entries_.empty() && includeNames.empty()) return false;
    // With everything selected the names are not needed, as an empty list means every entry: 3 of
    // 3 selected passes none, 2 of 3 passes two names. Without a listing both counts are 0 and the
    // whole archive is extracted.
    if (includeNames.size() == entries_.size()) includeNames.clear();
    CallTexts texts(options_, ReadPath(), unzipFolder_);
    // Directory leaves the mode at 1 in the same record, so it must be set back here.
    options_.ListMode = 0;
    // Started only after the early returns, so that the started count meets a StopCounting on both
    // ways out of the library call.
    StartCounting();
    int32_t result = 0;
    try {
        result = mUnzip::CallUnzipLibrary(
            *this, options_, static_cast<int32_t>(includeNames.size()), includeNames, 0, {});
    } catch (...) {
        // Ends the progress display without showing the work as complete, then lets the exception
        // go on.
        StopCounting(false);
        throw;
    }
    StopCounting(result == 0);
    return result != 0;
}

void cUnzip::StartCounting() {
    extraction_ = ExtractionCount{};
    // Without a listing the sizes are not known: nothing to count.
    if (entries_.empty()) return;
    extraction_.active = true;
    // Takes the part after the last separator; without one, npos + 1 wraps to 0 and the whole text
    // is the name.
    extraction_.name = zipFile_.substr(zipFile_.find_last_of(kPathSeparator) + 1);
    for (const ZipEntry& entry : entries_) {
        if (!entry.selected) continue;
        const std::string path = EntryPath(entry.folder, entry.name);
        const auto size = static_cast<int64_t>(entry.size64);
        // Entries with the same path are summed: sizes 100 and 50 are stored as 150, which
        // CountEntry later takes off in one step.
        extraction_.sizes[path] += size;
        extraction_.total += size;
    }
    WorkProgress(extraction_.name, 0, extraction_.total);
}

// With a of 100 bytes and b of 300, taking up a reports 0 of 400 and b reports 100 of 400; the
// full 400 is reported by StopCounting.
void cUnzip::CountEntry(const std::string& path) {
    if (!extraction_.active) return;
    // Reported before the entry is added: the bytes of the entries already
    // taken up are done.
    WorkProgress(extraction_.name, extraction_.done, extraction_.total);
    // The library's path, in the form EntryPath gives.
    std::string key = path;
    std::replace(key.begin(), key.end(), kPathSeparator, '/');
    std::replace(key.begin(), key.end(), '\\', '/');
    auto found = extraction_.sizes.find(key);
    // A path that is not selected, not listed or already counted adds nothing.
    if (found == extraction_.sizes.end()) return;
    extraction_.done += found->second;
    extraction_.sizes.erase(found);  // a name given twice counts once
}

// Does nothing when no count was started, so WorkEnded is called only after a matching start.
// After a failure the last reported value stands.
void cUnzip::StopCounting(bool succeeded) {
    if (!extraction_.active) return;
    extraction_.active = false;
    if (succeeded) WorkProgress(extraction_.name, extraction_.total, extraction_.total);
    WorkEnded();
}

void cUnzip::UnzipFolder(const std::string& sFolder) { unzipFolder_ = sFolder; }
std::string cUnzip::UnzipFolder() const { return unzipFolder_; }
std::string cUnzip::ZipFile() const { return zipFile_; }

void cUnzip::ZipFile(const std::string& sFIle) {
    zipFile_ = sFIle;
    // Drops the path of an earlier descriptor, so that ReadPath falls back to the new name.
    readPath_.clear();
    entries_.clear();
}

void cUnzip::ZipFile(const std::string& sFIle, int descriptor) {
    // Must come first, as it clears readPath_.
    ZipFile(sFIle);
    readPath_ = DescriptorReadPath(descriptor);
}

std::string cUnzip::ShownLibraryText(std::string text) const {
    // An empty search text would match at every position and the loop below would not end.
    if (readPath_.empty()) return text;
    std::size_t at = text.find(readPath_);
    while (at != std::string::npos) {
        const std::size_t after = at + readPath_.size();
        // "/proc/self/fd/1" is also the start of "/proc/self/fd/12".
        if (after < text.size() && text[after] >= '0' && text[after] <= '9') {
            at = text.find(readPath_, after);
            continue;
        }
        text.replace(at, readPath_.size(), zipFile_);
        // Goes on behind the inserted name, so a name that itself contains the searched path is
        // not replaced again.
        at = text.find(readPath_, at + zipFile_.size());
    }
    return text;
}

void cUnzip::GetVersion(int32_t& lMajor, int32_t& lMinor, int32_t& lRevision, DateTime& dDate,
                        std::string& sExtraInfo) {
    (void)dDate;
    UnzipVersionInfo version{};
    version.Length = static_cast<int32_t>(sizeof version);
    auto fillWithSpaces = [](char* text, std::size_t size) {
        // The last byte is kept for the terminator: a field of 10 gets 9 spaces.
        for (std::size_t i = 0; i + 1 < size; ++i) text[i] = ' ';
        text[size - 1] = '\0';
    };
    fillWithSpaces(version.BetaLevel, sizeof version.BetaLevel);
    fillWithSpaces(version.Date, sizeof version.Date);
    fillWithSpaces(version.ZlibVersion, sizeof version.ZlibVersion);
    mUnzip::CallUnzipVersion(version);
    lMajor = version.Library.Major;
    lMinor = version.Library.Minor;
    lRevision = version.Library.PatchLevel;
    std::size_t length = 0;
    while (length < sizeof version.BetaLevel && version.BetaLevel[length] != '\0') ++length;
    sExtraInfo.assign(version.BetaLevel, length);
    // The text always has the field's full length: "beta" from a field of 10 is followed by 6
    // spaces.
    sExtraInfo.resize(sizeof version.BetaLevel, ' ');
}

void cUnzip::AddEntry(const std::string& name, const std::string& folder, const DateTime& date,
                      int32_t size, uint32_t crc, bool encrypted, int32_t ratio,
                      const std::string& method, bool link) {
    // Folder entries have an empty name.
    if (name.empty()) return;
    ZipEntry entry;
    entry.name = name;
    entry.folder = folder;
    entry.size = size;
    entry.ratio = ratio;
    entry.method = method;
    entry.date = date;
    entry.crc = crc;
    entry.encrypted = encrypted;
    // Selected from the start, so Unzip right after Directory takes everything.
    entry.selected = true;
    entry.link = link;
    // A negative size becomes 0; cast directly, -1 would turn into 18446744073709551615.
    entry.size64 = static_cast<uint64_t>(std::max(size, 0));
    entries_.push_back(std::move(entry));
}

// With no events object the response keeps the value the caller put in.
void cUnzip::RaiseOverWritePrompt(const std::string& sFIle, int32_t& eResponse) {
    if (events_) events_->OverWritePrompt(sFIle, eResponse);
}

void cUnzip::RaiseProgress(int32_t lCount, const std::string& sMsg) {
    if (events_) events_->Progress(lCount, sMsg);
}

void cUnzip::RaiseCancel(const std::string& sMsg, bool& bCancel) {
    // Counted before the owner is asked, and also when there is no owner.
    CountEntry(sMsg);
    if (events_) events_->Cancel(sMsg, bCancel);
}

void cUnzip::RaisePasswordRequest(std::string& sPassword, bool& bCancel) {
    if (events_) events_->PasswordRequest(sPassword, bCancel);
}

// Gives the one form used for include names, size matching and counting, so a change here affects
// all three. Folder "docs\ttk" and name "a.txt" give "docs/ttk/a.txt"; without a folder the name
// is returned unchanged.
std::string cUnzip::EntryPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    std::string path = folder + "/" + name;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

}  // namespace kv
