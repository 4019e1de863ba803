// The ZIP extractor: lists the entries of one archive, keeps a selection flag
// per entry and extracts the selected ones, reporting through its events.
// The archive work is done by the unzip library through mUnzip.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/mUnzip.h"
#include "platform/system/DateTime.h"

namespace kv {

// The events of cUnzip. The owner overrides what it handles; the defaults
// leave the by-reference values as they came.
class cUnzipEvents {
public:
    virtual ~cUnzipEvents() = default;
    virtual void Cancel(const std::string& sMsg, bool& bCancel) { (void)sMsg; (void)bCancel; }
    virtual void OverWritePrompt(const std::string& sFIle, int32_t& eResponse) {
        (void)sFIle;
        (void)eResponse;
    }
    virtual void PasswordRequest(std::string& sPassword, bool& bCancel) {
        (void)sPassword;
        (void)bCancel;
    }
    virtual void Progress(int32_t lCount, const std::string& sMsg) { (void)lCount; (void)sMsg; }
};

struct ZipEntry {
    std::string name;
    std::string folder;
    int32_t size = 0;
    int32_t ratio = 0;
    std::string method;
    DateTime date;
    uint32_t crc = 0;
    bool encrypted = false;
    bool selected = true;
    bool link = false;     // a symbolic link, which is never created
    uint64_t size64 = 0;   // the archive's own size, not capped at 32 bits
};

class cUnzip {
public:
    cUnzip() = default;
    explicit cUnzip(cUnzipEvents* events) : events_(events) {}

    void SetEvents(cUnzipEvents* events) { events_ = events; }

    // Option properties; Booleans are stored in the option record as 1 or 0.
    bool ExtractOnlyNewer() const;
    void ExtractOnlyNewer(bool bState);
    bool SpaceToUnderScore() const;
    void SpaceToUnderScore(bool bState);
    bool PromptToOverwrite() const;
    void PromptToOverwrite(bool bState);
    int32_t MessageLevel() const;
    void MessageLevel(int32_t eLevel);
    bool TestZip() const;
    void TestZip(bool bState);
    bool UseFolderNames() const;
    void UseFolderNames(bool bState);
    bool OverwriteExisting() const;
    void OverwriteExisting(bool bState);
    bool ConvertCRToCRLF() const;
    void ConvertCRToCRLF(bool bState);
    bool CaseSensitiveFileNames() const;
    void CaseSensitiveFileNames(bool bState);

    int32_t FileCount() const;
    // Entries count from 1; an index outside 1 to FileCount throws error 9.
    std::string Filename(int32_t lIndex) const;
    std::string FileDirectory(int32_t lIndex) const;
    int32_t FileSize(int32_t lIndex) const;
    int32_t FilePackedSize(int32_t lIndex) const;  // error 6 on 32-bit overflow
    int32_t FileCompressionRatio(int32_t lIndex) const;
    DateTime FileDate(int32_t lIndex) const;
    uint32_t FileCRC(int32_t lIndex) const;
    std::string FileCompressionMethod(int32_t lIndex) const;
    bool FileEncrypted(int32_t lIndex) const;
    // The entry's size from the archive's directory, ZIP64 included, where
    // FileSize is capped at 32 bits.
    uint64_t FileSize64(int32_t lIndex) const;
    // A symbolic-link entry: the library never creates it.
    bool FileIsLink(int32_t lIndex) const;
    bool FileSelected(int32_t lIndex) const;
    void FileSelected(int32_t lIndex, bool bState);

    // Lists the archive, appending to the listing; always 0.
    int32_t Directory();
    // Extracts the selected entries; true when the library reported a failure
    // (nonzero result), false on success, false with an empty ZipFile.
    bool Unzip();

    void UnzipFolder(const std::string& sFolder);
    std::string UnzipFolder() const;
    std::string ZipFile() const;
    // Sets the archive path and discards the listing, even for the same text.
    void ZipFile(const std::string& sFIle);
    // The same for an archive the caller holds open: the library reads it
    // through a path that reaches exactly the file of the descriptor, while
    // ZipFile and the library's texts still show sFIle: on Linux the
    // descriptor's own path (every open of it reaches the same file, whatever
    // happens to the name meanwhile); on Windows the file's full path, which
    // nobody can change while the descriptor's handle, sharing reading only
    // (OpenCheckedFile), is held. The descriptor must stay open while this
    // object uses it.
    void ZipFile(const std::string& sFIle, int descriptor);
    // The path the library is given: ZipFile, or the descriptor's path.
    const std::string& ReadPath() const { return readPath_.empty() ? zipFile_ : readPath_; }

    void GetVersion(int32_t& lMajor, int32_t& lMinor, int32_t& lRevision, DateTime& dDate,
                    std::string& sExtraInfo);

    // Used by the binding only.
    void AddEntry(const std::string& name, const std::string& folder, const DateTime& date,
                  int32_t size, uint32_t crc, bool encrypted, int32_t ratio,
                  const std::string& method, bool link = false);
    void RaiseOverWritePrompt(const std::string& sFIle, int32_t& eResponse);
    void RaiseProgress(int32_t lCount, const std::string& sMsg);
    void RaiseCancel(const std::string& sMsg, bool& bCancel);
    void RaisePasswordRequest(std::string& sPassword, bool& bCancel);
    static std::string EntryPath(const std::string& folder, const std::string& name);
    // A library text with the descriptor's path shown as ZipFile.
    std::string ShownLibraryText(std::string text) const;

private:
    const ZipEntry& EntryAt(int32_t lIndex) const;

    // The bytes of an extraction, counted entry by entry as the library
    // takes them up, and reported as the run's progress within its step.
    struct ExtractionCount {
        bool active = false;
        std::string name;
        std::unordered_map<std::string, int64_t> sizes;
        int64_t done = 0;
        int64_t total = 0;
    };
    void StartCounting();
    void CountEntry(const std::string& path);
    void StopCounting(bool succeeded);

    cUnzipEvents* events_ = nullptr;
    UnzipOptions options_{};
    std::string zipFile_;
    std::string readPath_;  // empty: the library reads zipFile_
    // The path the library reads a held descriptor through (cUnzip_posix.cpp,
    // cUnzip_win32.cpp); empty when there is none.
    static std::string DescriptorReadPath(int descriptor);
    std::string unzipFolder_;
    std::deque<ZipEntry> entries_;  // grows without moving what it holds
    ExtractionCount extraction_;
};

}  // namespace kv
