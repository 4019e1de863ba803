// The caller's texts are in the ANSI code page: they are turned into UTF-8
// going in, and the library's texts back into the code page on their way to
// the caller's callbacks. Names a caller's code page cannot hold reach it
// with "?" for what is missing, and such an entry is refused by
// SystemPathReason rather than written under a name the caller never saw.
#include "unzip_library/UnzipRun.h"

#include <vector>

#include "unzip_library/AnsiText.h"

namespace unzip_library {

namespace {

// The caller's record of the call in progress on this thread; the library
// calls the callbacks on the calling thread only.
thread_local UnzipCallbacks* callerCallbacks = nullptr;

std::string Ansi(const char* text) {
    std::string ansi;
    AnsiOfUtf8(text ? text : "", ansi);
    return ansi;
}

int32_t UNZIP_CALL PrintInAnsi(const char* text, int32_t length) {
    std::string ansi;
    AnsiOfUtf8(std::string(text, static_cast<std::size_t>(length)), ansi);
    return callerCallbacks->Print(ansi.c_str(), static_cast<int32_t>(ansi.size()));
}

int32_t UNZIP_CALL ReplaceInAnsi(char* path) {
    std::string ansi = Ansi(path);
    return callerCallbacks->Replace(ansi.data());
}

// The password the caller writes is taken as its bytes, as archivers on
// Windows wrote them.
int32_t UNZIP_CALL PasswordInAnsi(char* buffer, int32_t size, const char* prompt,
                                  const char* entryName) {
    const std::string name = Ansi(entryName);
    return callerCallbacks->Password(buffer, size, prompt, name.c_str());
}

void UNZIP_CALL ListingInAnsi(int32_t compressedSize, int32_t size, int16_t ratio, int16_t month,
                              int16_t day, int16_t year, int16_t hour, int16_t minute,
                              uint8_t flags, const char* path, const char* method, uint32_t crc,
                              uint8_t encryption) {
    const std::string ansi = Ansi(path);
    callerCallbacks->Listing(compressedSize, size, ratio, month, day, year, hour, minute, flags,
                             ansi.c_str(), method, crc, encryption);
}

int32_t UNZIP_CALL ServiceInAnsi(const char* path, int32_t) {
    const std::string ansi = Ansi(path);
    return callerCallbacks->Service(ansi.c_str(), static_cast<int32_t>(ansi.size() + 1));
}

struct SizesCaller {
    UnzipEntrySizeCallback each;
    void* user;
};

void UNZIP_CALL EntrySizeInAnsi(void* user, const char* path, uint64_t size,
                                uint64_t compressedSize) {
    const auto* caller = static_cast<const SizesCaller*>(user);
    const std::string ansi = Ansi(path);
    caller->each(caller->user, ansi.c_str(), size, compressedSize);
}

// Puts the caller's record back however the run ends.
class CallerCallbacksSet {
public:
    explicit CallerCallbacksSet(UnzipCallbacks& callbacks) : previous_(callerCallbacks) {
        callerCallbacks = &callbacks;
    }
    ~CallerCallbacksSet() { callerCallbacks = previous_; }
    CallerCallbacksSet(const CallerCallbacksSet&) = delete;
    CallerCallbacksSet& operator=(const CallerCallbacksSet&) = delete;

private:
    UnzipCallbacks* previous_;
};

std::vector<std::string> Utf8Names(const std::vector<std::string>& names) {
    std::vector<std::string> converted;
    converted.reserve(names.size());
    for (const auto& name : names) converted.push_back(Utf8OfAnsi(name));
    return converted;
}

}  // namespace

int32_t RunUnzipForCaller(const std::vector<std::string>& includeNames,
                          const std::vector<std::string>& excludeNames,
                          const UnzipOptions& options, UnzipCallbacks& callbacks) {
    const std::string zipFile = Utf8OfAnsi(options.ZipFile ? options.ZipFile : "");
    const std::string targetFolder = Utf8OfAnsi(options.TargetFolder ? options.TargetFolder : "");
    UnzipOptions utf8Options = options;
    utf8Options.ZipFile = options.ZipFile ? zipFile.c_str() : nullptr;
    utf8Options.TargetFolder = options.TargetFolder ? targetFolder.c_str() : nullptr;

    UnzipCallbacks wrapped{};
    wrapped.Print = callbacks.Print ? PrintInAnsi : nullptr;
    wrapped.Sound = nullptr;
    wrapped.Replace = callbacks.Replace ? ReplaceInAnsi : nullptr;
    wrapped.Password = callbacks.Password ? PasswordInAnsi : nullptr;
    wrapped.Listing = callbacks.Listing ? ListingInAnsi : nullptr;
    wrapped.Service = callbacks.Service ? ServiceInAnsi : nullptr;

    CallerCallbacksSet set(callbacks);
    const int32_t result =
        RunUnzip(Utf8Names(includeNames), Utf8Names(excludeNames), utf8Options, wrapped);
    callbacks.TotalSizeCompressed = wrapped.TotalSizeCompressed;
    callbacks.TotalSize = wrapped.TotalSize;
    callbacks.CompressionRatio = wrapped.CompressionRatio;
    callbacks.EntryCount = wrapped.EntryCount;
    callbacks.ArchiveCommentLength = wrapped.ArchiveCommentLength;
    return result;
}

int32_t ReportEntrySizesForCaller(const char* zipFile, UnzipEntrySizeCallback each, void* user) {
    SizesCaller caller{each, user};
    return ReportEntrySizes(Utf8OfAnsi(zipFile), EntrySizeInAnsi, &caller);
}

}  // namespace unzip_library
