/*
 * Lists, tests or extracts the entries of one archive through libzip. Run opens the archive and
 * then either List walks it, or Extract selects entries and gives them one by one to HandleEntry,
 * which settles the target and any file already there before Dispatch. Encrypted entries are
 * extracted on the calling thread; the others go to the worker pool when there is one. Results
 * come back through Finish on the calling thread, which prints them and records failures, so one
 * bad entry does not end the run. The count of targets in flight keeps entries for the same place
 * in archive order.
 */
#include "unzip_library/UnzipRun.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <zip.h>

#include "unzip_library/ArchiveLayout.h"
#include "unzip_library/EntryNames.h"
#include "unzip_library/EntryOutput.h"
#include "unzip_library/WorkerPool.h"

namespace unzip_library {

namespace {

// Below this many files the threads cost more than they bring.
constexpr std::size_t kFilesForThreads = 32;
// Counts prompts for one entry; the try with the remembered password comes on top.
constexpr int kPasswordTries = 3;

// The caller's fields are 32-bit: a size of 3221225472 bytes is told as 2147483647 instead of
// turning negative.
int32_t Clamp32(zip_uint64_t value) {
    return value > static_cast<zip_uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(value);
}

// Returns string literals, so the pointer handed to the Listing callback needs no owner.
const char* MethodName(zip_int32_t method) {
    switch (method) {
        case ZIP_CM_STORE: return "Stored";
        case ZIP_CM_DEFLATE: return "Deflated";
        case ZIP_CM_DEFLATE64: return "Deflate64";
        case ZIP_CM_BZIP2: return "BZip2";
        case ZIP_CM_LZMA: return "LZMA";
        case ZIP_CM_XZ: return "XZ";
        case ZIP_CM_PPMD: return "PPMd";
        case 93: return "Zstd";
        default: return "Unknown";
    }
}

// The compressed size as a percentage of the uncompressed size.
int32_t Ratio(zip_uint64_t compressed, zip_uint64_t size) {
    // An empty entry, or an archive of empty entries, would divide by zero.
    if (size == 0) return 0;
    // Worked out in long double because size times 100 could overflow 64 bits. 50 of 200 bytes
    // gives 25; the cap of 32767 lets List narrow the result to int16_t.
    return static_cast<int32_t>(std::min<long double>(compressed * 100.0L / size, SHRT_MAX));
}

// The method field has a meaning only when libzip has set its bit in `valid`, so that is tested
// first.
bool IsAesEncrypted(const zip_stat_t& stat) {
    return (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
           (stat.encryption_method == ZIP_EM_AES_128 ||
            stat.encryption_method == ZIP_EM_AES_192 || stat.encryption_method == ZIP_EM_AES_256);
}

// Lets a listing flag the links that HandleEntry refuses to extract.
bool IsLinkEntry(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0)
        return false;
    // For entries made on Unix the upper 16 bits hold the file mode: 0xA1FF0000 gives 0xA1FF,
    // which is octal 0120777, a link. Other systems put other things there, hence the test of
    // opsys.
    return opsys == ZIP_OPSYS_UNIX && UnixModeIsLink(attributes >> 16);
}

// The path decides first, so a folder is never flagged as a link and its attributes are not read.
uint8_t EntryFlags(zip_t* archive, zip_uint64_t index, const std::string& path) {
    if (IsFolderEntry(path)) return UNZIP_ENTRY_FOLDER;
    return IsLinkEntry(archive, index) ? UNZIP_ENTRY_LINK : 0;
}

// The index identifies the entry, since several entries may have the same path; the decoded path
// is kept so that it is not decoded again.
struct SelectedEntry {
    zip_uint64_t index;
    std::string path;
};

// Serves a single Run: the flags, the remembered password and the standing replace answers are not
// reset. It keeps references to the options and callbacks, which must outlive it.
class UnzipRun {
public:
    UnzipRun(const UnzipOptions& options, UnzipCallbacks& callbacks)
        : options_(options), callbacks_(callbacks) {}
    // The pool ends before the archive handle goes. zip_discard closes without writing anything to
    // the archive.
    ~UnzipRun() {
        pool_.reset();
        if (archive_) zip_discard(archive_);
    }
    // The archive handle is owned: a copy would discard it a second time.
    UnzipRun(const UnzipRun&) = delete;
    UnzipRun& operator=(const UnzipRun&) = delete;

    int32_t Run(const std::vector<std::string>& includeNames,
                const std::vector<std::string>& excludeNames);

private:
    bool OpenArchive();
    int32_t List();
    int32_t Extract(const std::vector<std::string>& includeNames,
                    const std::vector<std::string>& excludeNames);
    std::vector<SelectedEntry> Select(const std::vector<std::string>& includeNames,
                                      const std::vector<std::string>& excludeNames);
    void HandleEntry(const SelectedEntry& entry);
    bool PrepareFolderEntry(const SelectedEntry& entry);
    bool KeepExisting(const std::string& target);
    bool NameFits(const std::string& relative);
    void Dispatch(EntryTask task, bool encrypted);
    // Returns null with `failure` set, or an open file with `failure` untouched.
    zip_file_t* OpenEncrypted(const EntryTask& task, std::string& failure);
    std::string CheckStoredAe2(zip_uint64_t index, const std::string& path, uint32_t crc);
    void Finish(const EntryResult& result, bool fromPool);
    void WaitForTarget(const std::string& target);
    void WaitForFoldersOf(const std::string& relative);
    bool TargetTaken(const std::string& target);
    void CollectReady();
    void CollectAll();

    void Print(const std::string& text);
    bool ServiceStops(const std::string& path);
    void Fail(const std::string& text) {
        failed_ = true;
        Print(text);
    }

    const UnzipOptions& options_;
    UnzipCallbacks& callbacks_;
    zip_t* archive_ = nullptr;
    // Kept beyond the opening because the workers, the AE-2 lookup and the second reading of a
    // stored entry go back to the file by its path.
    std::string zipPath_;
    // Set by Extract when files are written; a listing or a test leaves it empty.
    std::string root_;
    long longestName_ = 0;  // of the target's file system, read at first use
    bool testOnly_ = false;
    bool failed_ = false;
    // An include name found no entry. It changes the result only when nothing failed.
    bool unmatched_ = false;
    // The standing answers "all" and "none" of the Replace callback, kept for the rest of the run.
    bool replaceAll_ = false;
    bool replaceNone_ = false;
    // The last password that opened an entry, tried first on the next encrypted one.
    std::string password_;
    std::vector<bool> ae2_;  // read at the first AES entry
    bool ae2Known_ = false;
    // Used for the entries extracted on the calling thread.
    std::unique_ptr<EntryBuffers> buffers_;
    // Null when there are too few files or no thread could be had; the calling thread then does
    // all the work.
    std::unique_ptr<WorkerPool> pool_;
    // Tasks given to the pool and not yet finished, counted by target. Dispatch adds and Finish
    // takes away, both on the calling thread, so no lock is needed.
    std::unordered_map<std::string, int> targetsInFlight_;
    // Flat into a folder that was empty: nothing is at a target but what this
    // run put there, so only those are looked up.
    bool flatIntoEmptyFolder_ = false;
    std::unordered_set<std::string> targetsHandedOut_;
};

void UnzipRun::Print(const std::string& text) {
    if (callbacks_.Print) callbacks_.Print(text.c_str(), static_cast<int32_t>(text.size()));
}

// Only the answer 1 stops the run. The length counts the terminating null, unlike the one given to
// Print: "a.txt" is told as 6.
bool UnzipRun::ServiceStops(const std::string& path) {
    if (!callbacks_.Service) return false;
    return callbacks_.Service(path.c_str(), static_cast<int32_t>(path.size() + 1)) == 1;
}

// Prints its own reason on failure, so Run only has to return the code.
bool UnzipRun::OpenArchive() {
    zipPath_ = options_.ZipFile ? options_.ZipFile : "";
    int code = 0;
    // Qualified because the member of the same name hides the free function.
    archive_ = unzip_library::OpenArchive(zipPath_, code);
    if (archive_ == nullptr) {
        Print("Cannot open the archive " + zipPath_ + ": " + ZipErrorText(code));
        return false;
    }
    // Refused before anything is listed or written.
    std::string fault = ArchiveLayoutFault(zipPath_, archive_);
    if (!fault.empty()) {
        Print("Cannot open the archive " + zipPath_ + ": " + fault);
        // The handle stays in archive_, and the destructor drops it.
        return false;
    }
    return true;
}

// A listing ignores both name lists and covers the whole archive.
int32_t UnzipRun::Run(const std::vector<std::string>& includeNames,
                      const std::vector<std::string>& excludeNames) {
    if (!OpenArchive()) return UNZIP_NO_ARCHIVE;
    return options_.ListMode ? List() : Extract(includeNames, excludeNames);
}

// An entry that cannot be read is reported and left out of the totals, though EntryCount still
// includes it. A stop returns before the totals are set, so the caller's fields keep what they
// held.
int32_t UnzipRun::List() {
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    zip_uint64_t totalSize = 0, totalCompressed = 0;
    std::tm fields{};
    std::optional<std::time_t> fieldsOf;  // the date `fields` shows
    std::string listed;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        if (zip_stat_index(archive_, index, 0, &stat) != 0) {
            Fail("Cannot read the entry " + std::to_string(i + 1) + " of " + zipPath_);
            continue;
        }
        std::string path = DecodeEntryPath(archive_, index);
        if (ServiceStops(path)) {
            Print("Stopped before " + path);
            return UNZIP_CANCELLED;
        }
        // The entries of an archive often share their date.
        if (fieldsOf != stat.mtime) {
            // Cleared first so that nothing of the previous entry's date can carry over.
            fields = std::tm{};
            LocalDateFields(stat.mtime, fields);
            fieldsOf = stat.mtime;
        }
        const zip_uint64_t size = stat.size;
        const zip_uint64_t compressed = stat.comp_size;
        const bool encrypted = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
                               stat.encryption_method != ZIP_EM_NONE;
        if (callbacks_.Listing) {
            // std::tm counts months from 0 and years from 1900: tm_mon 4 and tm_year 124 are told
            // as 5 and 2024.
            callbacks_.Listing(Clamp32(compressed), Clamp32(size),
                               static_cast<int16_t>(Ratio(compressed, size)),
                               static_cast<int16_t>(fields.tm_mon + 1),
                               static_cast<int16_t>(fields.tm_mday),
                               static_cast<int16_t>(fields.tm_year + 1900),
                               static_cast<int16_t>(fields.tm_hour),
                               static_cast<int16_t>(fields.tm_min),
                               EntryFlags(archive_, index, path), path.c_str(),
                               MethodName(stat.comp_method), stat.crc,
                               static_cast<uint8_t>(encrypted ? 64 : 0));
        }
        // Made in one piece: a listing of many entries makes one per entry.
        listed.assign("Listed ").append(path).append(" (").append(std::to_string(size)).append(
            " bytes)");
        Print(listed);
        totalSize += size;
        totalCompressed += compressed;
    }
    // Only the told totals are clamped; the ratio below is taken from the full 64-bit sums, so it
    // stays right for large archives.
    callbacks_.TotalSizeCompressed = Clamp32(totalCompressed);
    callbacks_.TotalSize = Clamp32(totalSize);
    callbacks_.CompressionRatio = Ratio(totalCompressed, totalSize);
    callbacks_.EntryCount = Clamp32(static_cast<zip_uint64_t>(count));
    return failed_ ? UNZIP_ENTRY_FAILED : UNZIP_OK;
}

// Keeps the archive's order, on which "the later entry wins" rests. An empty include list selects
// everything, and an exclude name beats an include name.
std::vector<SelectedEntry> UnzipRun::Select(const std::vector<std::string>& includeNames,
                                            const std::vector<std::string>& excludeNames) {
    std::unordered_map<std::string, bool> included;  // key -> matched
    // Names with the same key share one record, so a repeated name is matched and reported once.
    for (const auto& name : includeNames) included.emplace(MatchKey(name), false);
    std::unordered_set<std::string> excluded;
    for (const auto& name : excludeNames) excluded.insert(MatchKey(name));

    std::vector<SelectedEntry> selected;
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        std::string path = DecodeEntryPath(archive_, index);
        // Without name lists there is nothing to compare, and no keys are made.
        if (!included.empty() || !excluded.empty()) {
            std::string key = MatchKey(CallerForm(path));
            if (!included.empty()) {
                auto found = included.find(key);
                if (found == included.end()) continue;
                // Marked before the exclusion is looked at: a name that is both included and
                // excluded has matched and is not reported as missing.
                found->second = true;
            }
            if (excluded.count(key)) continue;
        }
        selected.push_back({index, std::move(path)});
    }
    // Report the names that matched nothing, in the caller's order.
    for (const auto& name : includeNames) {
        auto found = included.find(MatchKey(name));
        if (found != included.end() && !found->second) {
            unmatched_ = true;
            Print("No entry named " + name + " in " + zipPath_);
            found->second = true;  // report a repeated name once
        }
    }
    return selected;
}

// Opens no pool and touches no entry until the target root stands. The result names the gravest
// outcome: a stop hides failures, and a failure hides unmatched names.
int32_t UnzipRun::Extract(const std::vector<std::string>& includeNames,
                          const std::vector<std::string>& excludeNames) {
    testOnly_ = options_.TestZip != 0;
    std::vector<SelectedEntry> selected = Select(includeNames, excludeNames);
    if (!testOnly_) {
        root_ = TargetRoot(options_.TargetFolder);
        std::string failure = CreateTargetRoot(root_);
        if (!failure.empty()) {
            Fail(failure);
            return UNZIP_ENTRY_FAILED;
        }
        // Asked after the root is made and before the first file is written; later this run's own
        // files would be in it.
        flatIntoEmptyFolder_ = !options_.UseFolderNames && FolderIsEmpty(root_);
    }
    buffers_ = std::make_unique<EntryBuffers>();
    // Folder entries are made on the calling thread and give the workers nothing to do.
    const auto files = static_cast<std::size_t>(
        std::count_if(selected.begin(), selected.end(),
                      [](const SelectedEntry& e) { return !IsFolderEntry(e.path); }));
    // 31 files stay on the calling thread; from 32 on WritersFor decides.
    const unsigned writers = files >= kFilesForThreads ? WorkerPool::WritersFor(files) : 0;
    if (writers > 0) {
        pool_ = std::make_unique<WorkerPool>(zipPath_, writers);
        // A pool without threads would never finish a task, so the run goes on without one.
        if (pool_->ThreadCount() == 0) pool_.reset();
    }
    bool cancelled = false;
    for (const auto& entry : selected) {
        if (ServiceStops(entry.path)) {
            Print("Stopped before " + entry.path);
            cancelled = true;
            break;
        }
        // Results that are ready are taken after each entry, so messages and failures appear while
        // later entries are still being handed out.
        HandleEntry(entry);
        CollectReady();
    }
    // Done after a stop as well: files already given to the pool are still finished and reported.
    CollectAll();
    if (cancelled) return UNZIP_CANCELLED;
    if (failed_) return UNZIP_ENTRY_FAILED;
    if (unmatched_) return UNZIP_NOT_MATCHED;
    return UNZIP_OK;
}

// Each early return leaves the entry unwritten. The path is checked first, before anything is
// built from it; the steps that touch the disk come last.
void UnzipRun::HandleEntry(const SelectedEntry& entry) {
    std::string reason = UnsafePathReason(entry.path);
    if (!reason.empty()) {
        Fail("Skipped " + entry.path + ": " + reason);
        return;
    }
    if (IsFolderEntry(entry.path)) {
        PrepareFolderEntry(entry);
        return;
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive_, entry.index, 0, &opsys, &attributes);
    const uint32_t unixMode = opsys == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
    if (UnixModeIsLink(unixMode)) {
        Fail("Skipped " + entry.path + ": symbolic links are not created");
        return;
    }
    zip_stat_t stat;
    if (zip_stat_index(archive_, entry.index, 0, &stat) != 0) {
        Fail("Cannot read the entry " + entry.path);
        return;
    }
    EntryTask task;
    task.index = entry.index;
    task.path = entry.path;
    task.mtime = stat.mtime;
    // Any of the three execute bits will do: 0100755 & 0111 is 0111, while 0100644 & 0111 is 0.
    task.executable = (unixMode & 0111) != 0;
    const bool encrypted =
        (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE;
    // WinZip's AE-2 leaves the CRC 0 and relies on the authentication code,
    // but libzip 1.7.3 checks the CRC of every such entry of 20 bytes or
    // more. A deflated one is read as its decrypted compressed stream (libzip
    // still checks the code) and inflated here without the CRC check.
    if (IsAesEncrypted(stat) && (stat.valid & ZIP_STAT_COMP_METHOD) &&
        stat.comp_method == ZIP_CM_DEFLATE) {
        // Looked up at most once for the whole archive, and only if an AES entry asks for it.
        if (!ae2Known_) {
            ae2_ = Ae2Entries(zipPath_, archive_);
            ae2Known_ = true;
        }
        // An index beyond the end of the list counts as not AE-2.
        task.authenticatedRaw = entry.index < ae2_.size() && ae2_[entry.index];
    }
    // A stored AE-2 entry has no compressed stream to inflate here, so it gets a callback instead.
    // The CRC is an argument because it is known only once the data has been read. The callback
    // holds `this` and must not outlive the run.
    if (IsAesEncrypted(stat) && (stat.valid & ZIP_STAT_COMP_METHOD) &&
        stat.comp_method == ZIP_CM_STORE && (stat.valid & ZIP_STAT_CRC)) {
        if (!ae2Known_) {
            ae2_ = Ae2Entries(zipPath_, archive_);
            ae2Known_ = true;
        }
        if (entry.index < ae2_.size() && ae2_[entry.index])
            task.checkAuthentication = [this, index = entry.index,
                                        path = entry.path](uint32_t crc) {
                return CheckStoredAe2(index, path, crc);
            };
    }
    // libzip cannot read such an entry, and leaks memory on every try.
    if (encrypted && !zip_encryption_method_supported(stat.encryption_method, 0)) {
        Fail("cannot extract " + entry.path + ": its encryption method is not supported");
        return;
    }
    // A test needs no target: name length, folders and existing files play no part in it.
    if (!testOnly_) {
        const std::string relative = options_.UseFolderNames ? entry.path : BareName(entry.path);
        if (!NameFits(relative)) {
            Fail("Skipped " + entry.path + ": the name is too long for the file system");
            return;
        }
        auto slash = relative.rfind('/');
        if (slash != std::string::npos) {
            // Must come before the folders are made, since a file still on its way may take the
            // place of one of them.
            WaitForFoldersOf(relative.substr(0, slash));
            std::string failure = CreateFoldersBelow(root_, relative.substr(0, slash), false);
            if (!failure.empty()) {
                Fail(failure);
                return;
            }
        }
        // Only a root such as "/" already ends in a separator: "out" and "a/b.txt" give
        // "out/a/b.txt", "/" gives "/a/b.txt".
        task.target = (root_.back() == '/' ? root_ : root_ + "/") + relative;
        // Must precede the lookup: an earlier entry's file has to be in place to count as existing
        // and raise the replace question.
        WaitForTarget(task.target);
        if (TargetTaken(task.target)) {
            if (KeepExisting(task.target)) {
                Print("Kept the existing file " + task.target);
                return;
            }
            task.replacing = true;
            // Read while the old file is still there, so that the new one can keep its
            // permissions.
            task.replacedMode = PermissionsOfFile(task.target);
        }
    }
    Dispatch(std::move(task), encrypted);
}

// When testing or extracting flat, a folder entry is passed over without a message and counts as
// success.
bool UnzipRun::PrepareFolderEntry(const SelectedEntry& entry) {
    if (testOnly_ || !options_.UseFolderNames) return true;
    WaitForFoldersOf(entry.path);
    std::string failure = CreateFoldersBelow(root_, entry.path, false);
    if (!failure.empty()) {
        Fail(failure);
        return false;
    }
    Print("Created the folder " + entry.path);
    return true;
}

// Checked first, so that such an entry fails as itself and not as a write
// or rename.
bool UnzipRun::NameFits(const std::string& relative) {
    return PathFitsFileSystem(root_, relative, longestName_);
}

// Returns true to leave the file alone. The overwrite option and the standing answers spare the
// caller the question; without a Replace callback the file is kept.
bool UnzipRun::KeepExisting(const std::string& target) {
    if (options_.OverwriteExisting || replaceAll_) return false;
    if (replaceNone_) return true;
    int32_t answer = UNZIP_REPLACE_NO;
    if (callbacks_.Replace) {
        // The callback takes a writable char*, so it gets a copy; what it writes there does not
        // change the target.
        std::vector<char> path(target.begin(), target.end());
        path.push_back('\0');
        answer = callbacks_.Replace(path.data());
    }
    switch (answer) {
        case UNZIP_REPLACE_YES: return false;
        case UNZIP_REPLACE_ALL: replaceAll_ = true; return false;
        case UNZIP_REPLACE_NONE: replaceNone_ = true; return true;
        // An answer outside the known values keeps the file, the choice that loses nothing.
        default: return true;
    }
}

void UnzipRun::Dispatch(EntryTask task, bool encrypted) {
    if (encrypted) {
        // The password callback has to run on this thread: encrypted entries
        // are read here.
        EntryResult result;
        // On null the failure is already set, and Finish reports it like any other.
        zip_file_t* file = OpenEncrypted(task, result.failure);
        if (file) result.failure = ExtractEntry(archive_, task, file, *buffers_);
        // Moved only now, because ExtractEntry still reads the task.
        result.task = std::move(task);
        Finish(result, false);
        return;
    }
    if (pool_) {
        // Makes room before handing over another task, and uses the wait to report finished ones.
        while (pool_->Busy()) {
            EntryResult result;
            pool_->NextResult(result);
            Finish(result, true);
        }
        // Counted before the move below empties the task, and before a worker can finish it.
        ++targetsInFlight_[task.target];
        // Read on this thread because a libzip handle must not be used by several threads at once.
        LoadCompressedData(archive_, task);
        pool_->Submit(std::move(task));
        return;
    }
    EntryResult result;
    result.failure = ExtractEntry(archive_, task, nullptr, *buffers_);
    result.task = std::move(task);
    Finish(result, false);
}

// Tries the remembered password, then asks up to three times. Only a wrong password leads to
// another try; any other error would come back whatever is typed.
zip_file_t* UnzipRun::OpenEncrypted(const EntryTask& task, std::string& failure) {
    const zip_flags_t flags = task.authenticatedRaw ? ZIP_FL_COMPRESSED : 0;
    // One prompt is thus enough for an archive whose entries share a password.
    if (!password_.empty()) {
        zip_file_t* file =
            zip_fopen_index_encrypted(archive_, task.index, flags, password_.c_str());
        if (file) return file;
        if (zip_error_code_zip(zip_get_error(archive_)) != ZIP_ER_WRONGPASSWD) {
            failure = "cannot extract " + task.path + ": " + zip_strerror(archive_);
            return nullptr;
        }
    }
    for (int attempt = 0; attempt < kPasswordTries; ++attempt) {
        char buffer[256] = {};
        // Stays 1 when there is no Password callback, which then counts as no password given.
        int32_t answer = 1;
        if (callbacks_.Password)
            answer = callbacks_.Password(buffer, sizeof buffer, "Password:", task.path.c_str());
        // Ends the text even if the callback filled the whole buffer; at most 255 bytes count as
        // the password.
        buffer[sizeof buffer - 1] = '\0';
        if (answer != 0 || buffer[0] == '\0') {
            failure = "no password given for " + task.path;
            return nullptr;
        }
        zip_file_t* file = zip_fopen_index_encrypted(archive_, task.index, flags, buffer);
        if (file) {
            // Kept only after it has opened an entry. CheckStoredAe2 also relies on it when it
            // opens the same entry again.
            password_ = buffer;
            return file;
        }
        if (zip_error_code_zip(zip_get_error(archive_)) != ZIP_ER_WRONGPASSWD) {
            failure = "cannot extract " + task.path + ": " + zip_strerror(archive_);
            return nullptr;
        }
        Print("Wrong password for " + task.path);
    }
    failure = "wrong password for " + task.path;
    return nullptr;
}

// Reads the entry again from a view of the archive whose directory gives the
// CRC its data had: libzip's CRC check then passes, and only the
// authentication code decides.
std::string UnzipRun::CheckStoredAe2(zip_uint64_t index, const std::string& path, uint32_t crc) {
    zip_t* patched = OpenArchiveWithCrc(zipPath_, archive_, index, crc);
    if (patched == nullptr) return "cannot extract " + path + ": the archive cannot be read again";
    std::string failure;
    // password_ is the one that opened this entry just before, so the caller is not asked again.
    zip_file_t* file = zip_fopen_index_encrypted(patched, index, 0, password_.c_str());
    if (file == nullptr) {
        failure = "cannot extract " + path + ": " + zip_strerror(patched);
    } else {
        std::vector<unsigned char> buffer(64 << 10);
        zip_int64_t got = 0;
        // The data is thrown away; reading to the end is what makes libzip reach its checks.
        while ((got = zip_fread(file, buffer.data(), buffer.size())) > 0) {
        }
        if (got < 0) failure = "damaged entry " + path + ": " + zip_file_strerror(file);
        // Closing can report an error too, but the first failure found is the one kept.
        int closed = zip_fclose(file);
        if (failure.empty() && closed != 0)
            failure = "damaged entry " + path + ": " + ZipErrorText(closed);
    }
    zip_discard(patched);
    return failure;
}

void UnzipRun::Finish(const EntryResult& result, bool fromPool) {
    if (fromPool) {
        auto found = targetsInFlight_.find(result.task.target);
        // During extraction WaitForTarget keeps a count at 1. In a test the tasks have no target
        // and share one count, which is why a number is kept and not just a name.
        if (found != targetsInFlight_.end() && --found->second == 0) targetsInFlight_.erase(found);
    }
    if (result.failure.empty())
        Print((testOnly_ ? "OK " : "Extracted ") + result.task.path);
    else
        Fail(result.failure);
}

// Two entries may land on the same file (flat extraction): the later one
// must win, so it waits until the earlier one is in place.
void UnzipRun::WaitForTarget(const std::string& target) {
    // The next result may belong to another target; each is finished in turn until this one's
    // count is gone.
    while (pool_ && targetsInFlight_.count(target)) {
        EntryResult result;
        // Nothing is left to wait for, and going on would loop forever.
        if (!pool_->NextResult(result)) break;
        Finish(result, true);
    }
}

// A lookup of a name that is not there waits for the folder's lock, which
// the writers take for every file they name; into an empty folder the
// lookups of new names are left out.
bool UnzipRun::TargetTaken(const std::string& target) {
    // With a/x.txt and b/x.txt extracted flat, the first x.txt is new to the set and skips the
    // lookup. The second is not, and the disk is asked, since the first may have failed.
    if (flatIntoEmptyFolder_ && targetsHandedOut_.insert(target).second) return false;
    return PathTaken(target);
}

// A folder is made where an earlier entry's file may still be on its way:
// that file must land first and the folder then fail, as when every entry is
// extracted in turn.
void UnzipRun::WaitForFoldersOf(const std::string& relative) {
    if (!pool_ || targetsInFlight_.empty()) return;
    // A root of "/" is passed as "", so that the paths are spelled like the targets in flight:
    // "/a" and not "//a".
    EachFolderBelow(root_.back() == '/' ? root_.substr(0, root_.size() - 1) : root_, relative,
                    [this](const std::string& path) {
                        // The empty text means no failure, so the walk goes on to the next folder.
                        WaitForTarget(path);
                        return std::string();
                    });
}

void UnzipRun::CollectReady() {
    EntryResult result;
    while (pool_ && pool_->ReadyResult(result)) Finish(result, true);
}

void UnzipRun::CollectAll() {
    EntryResult result;
    while (pool_ && pool_->NextResult(result)) Finish(result, true);
}

}  // namespace

// Entries that cannot be read are skipped without a word, and the result is still UNZIP_OK. The
// sizes are passed unclamped, and the path is valid only during the callback.
int32_t ReportEntrySizes(const std::string& zipPath, UnzipEntrySizeCallback each, void* user) {
    int code = 0;
    zip_t* archive = OpenArchive(zipPath, code);
    if (archive == nullptr) return UNZIP_NO_ARCHIVE;
    // Sizes are only told, nothing is read or written by them: the layout
    // check of a listing or an extraction is not needed here.
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        if (zip_stat_index(archive, index, 0, &stat) != 0) continue;
        const std::string path = DecodeEntryPath(archive, index);
        each(user, path.c_str(), stat.size, stat.comp_size);
    }
    zip_discard(archive);
    return UNZIP_OK;
}

// A new object for each call, so no password or replace answer carries over; its destructor ends
// the pool and closes the archive before this returns.
int32_t RunUnzip(const std::vector<std::string>& includeNames,
                 const std::vector<std::string>& excludeNames, const UnzipOptions& options,
                 UnzipCallbacks& callbacks) {
    UnzipRun run(options, callbacks);
    return run.Run(includeNames, excludeNames);
}

}  // namespace unzip_library
