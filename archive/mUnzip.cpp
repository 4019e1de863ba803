#include "archive/mUnzip.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "archive/cUnzip.h"
#include "archive/UnzipLibraryFile.h"
#include "platform/errors/Errors.h"
#include "platform/files/Files.h"
#include "platform/system/System.h"
#include "run/SharedValues.h"

namespace kv::mUnzip {

cUnzip* ActiveUnzip = nullptr;
bool PasswordCancelled = false;

namespace {

constexpr int32_t kErrFileNotFound = 53;
constexpr int32_t kErrCannotLoadLibrary = 48;
constexpr int32_t kErrNoEntryPoint = 453;
constexpr int32_t kErrBadFileName = 52;
constexpr int32_t kErrOutOfMemory = 7;
constexpr int32_t kErrInternal = 51;
constexpr int32_t kReplaceAnswerStart = 100;
constexpr std::size_t kMostPasswordBytes = 254;
// The longest text the library can report: an entry's path holds at most
// 65535 bytes, up to three bytes each once decoded from a single-byte code
// page, and a status text adds a few words and an error text to it. Paths pass
// whole: a cut one would name no entry, and no file that an installer could
// find and back up.
constexpr std::size_t kMostLibraryTextBytes = 3 * 65535 + 4096;

using SingleEntryUnzipFunction = int32_t(UNZIP_CALL*)(int32_t, const UnzipNameList*, int32_t,
                                                      const UnzipNameList*, UnzipOptions*,
                                                      UnzipCallbacks*);
using VersionFunction = void(UNZIP_CALL*)(UnzipVersionInfo*);
using EntrySizesFunction = int32_t(UNZIP_CALL*)(const char*, UnzipEntrySizeCallback, void*);

// The loaded library; loaded again only if the system folder changed, which
// happens in tests, never in a run of the program.
struct LoadedLibrary {
    std::string path;
    void* handle = nullptr;
    SingleEntryUnzipFunction singleEntryUnzip = nullptr;
    VersionFunction version = nullptr;
    EntrySizesFunction entrySizes = nullptr;  // null in a library without it
};

LoadedLibrary& Library() {
    static LoadedLibrary library;
    return library;
}

void* EntryPoint(void* handle, const char* name) {
    void* address = FindLibraryEntryPoint(handle, name);
    if (address == nullptr)
        throw RuntimeError(kErrNoEntryPoint, std::string("Can't find DLL entry point ") + name +
                                                 " in " + kLibraryFileName);
    return address;
}

const LoadedLibrary& LoadUnzipLibrary() {
    LoadedLibrary& library = Library();
    const std::string path = UnzipLibraryPath(Folders().SystemFolder);
    if (library.handle != nullptr && library.path == path) return library;
    if (!FileExists(path))
        throw RuntimeError(kErrFileNotFound, std::string("File not found: ") + kLibraryFileName);
    std::string reason;
    void* handle = OpenUnzipLibrary(path, reason);
    if (handle == nullptr) {
        throw RuntimeError(kErrCannotLoadLibrary,
                           std::string("Error in loading DLL ") + kLibraryFileName +
                               (!reason.empty() ? ": " + reason : std::string()));
    }
    LoadedLibrary loaded;
    try {
        loaded.singleEntryUnzip = reinterpret_cast<SingleEntryUnzipFunction>(
            EntryPoint(handle, "Wiz_SingleEntryUnzip"));
        loaded.version = reinterpret_cast<VersionFunction>(EntryPoint(handle, "UzpVersion2"));
        loaded.entrySizes =
            reinterpret_cast<EntrySizesFunction>(FindLibraryEntryPoint(handle, "UzpEntrySizes"));
    } catch (...) {
        CloseUnzipLibrary(handle);
        throw;
    }
    if (library.handle != nullptr) CloseUnzipLibrary(library.handle);
    loaded.path = path;
    loaded.handle = handle;
    library = std::move(loaded);
    return library;
}

std::string BindingSource() { return ProgramBaseName() + ".VBUnzip"; }

// Runs one step of a library call; any failure comes back as a RuntimeError
// with the binding's source, and the call's object is let go.
template <typename Step>
auto RunStep(Step step) {
    try {
        return step();
    } catch (const RuntimeError& error) {
        ActiveUnzip = nullptr;
        throw RuntimeError(error.Number, error.Description, BindingSource());
    } catch (const std::bad_alloc&) {
        ActiveUnzip = nullptr;
        throw RuntimeError(kErrOutOfMemory, "Out of memory", BindingSource());
    } catch (const std::exception& error) {
        ActiveUnzip = nullptr;
        throw RuntimeError(kErrInternal, error.what(), BindingSource());
    }
}

// A text of ours in the library's form, or the binding's failure.
std::string LibraryText(const std::string& text) {
    std::string converted;
    if (!ToLibraryText(text, converted))
        throw RuntimeError(kErrBadFileName,
                           "Имя \"" + text +
                               "\" нельзя передать библиотеке распаковки: в нём есть знаки, "
                               "которых нет в кодовой странице системы");
    return converted;
}

// Fills the list from the first `count` names, which `converted` keeps in
// the library's form while the list points into it.
void FillNameList(UnzipNameList& list, int32_t count, const std::vector<std::string>& names,
                  std::vector<std::string>& converted) {
    if (count < 0 || count >= UNZIP_NAME_LIST_SIZE ||
        static_cast<std::size_t>(count) > names.size())
        throw IndexOutOfRange();
    converted.clear();
    converted.reserve(static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        converted.push_back(LibraryText(names[static_cast<std::size_t>(i)]));
    for (int32_t i = 0; i < count; ++i)
        list.Names[i] = converted[static_cast<std::size_t>(i)].c_str();
    list.Names[count] = "";
}

std::string TrimSpaces(const std::string& text) {
    auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// At most `limit` bytes of a zero-terminated text, not cutting a UTF-8
// character in two.
std::string ReadText(const char* text, std::size_t limit) {
    std::size_t length = ::strnlen(text, limit);
    if (length == limit) {
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    return std::string(text, length);
}

// The callbacks. Each one ignores every failure inside it, the handlers'
// included, and answers with the value it holds at that moment: no exception
// may reach the library.

int32_t UNZIP_CALL PrintCallback(const char* text, int32_t length) {
    try {
        if (ActiveUnzip != nullptr && text != nullptr && length >= 2 &&
            static_cast<std::size_t>(length) <= kMostLibraryTextBytes) {
            std::string message = ActiveUnzip->ShownLibraryText(
                FromLibraryText(std::string(text, static_cast<std::size_t>(length))));
            ToBackslashes(message);
            ActiveUnzip->RaiseProgress(1, message);
        }
    } catch (...) {
    }
    return 0;
}

int32_t UNZIP_CALL ReplaceCallback(char* path) {
    int32_t answer = kReplaceAnswerStart;
    try {
        if (ActiveUnzip != nullptr && path != nullptr) {
            std::string file = FromLibraryText(path);
            ToBackslashes(file);
            ActiveUnzip->RaiseOverWritePrompt(file, answer);
        }
    } catch (...) {
    }
    return answer;
}

int32_t UNZIP_CALL PasswordCallback(char* buffer, int32_t size, const char* prompt,
                                    const char* name) {
    (void)prompt;
    (void)name;
    if (PasswordCancelled) return 1;
    try {
        std::string password;
        bool cancel = false;
        try {
            if (ActiveUnzip != nullptr) ActiveUnzip->RaisePasswordRequest(password, cancel);
        } catch (...) {
        }
        password = TrimSpaces(password);
        // A password the library's code page cannot hold would be given as
        // other bytes, which never open the entry.
        std::string converted;
        if (password.empty() || cancel || !ToLibraryText(password, converted)) {
            PasswordCancelled = true;
            return 1;
        }
        password = std::move(converted);
        if (buffer == nullptr || size < 2) return 1;
        const std::size_t room = static_cast<std::size_t>(size) - 1;  // and the zero
        const std::size_t length = std::min({password.size(), kMostPasswordBytes, room});
        std::memcpy(buffer, password.data(), length);
        buffer[length] = '\0';
        return 0;
    } catch (...) {
        PasswordCancelled = true;
        return 1;
    }
}

void UNZIP_CALL ListingCallback(int32_t compressedSize, int32_t size, int16_t ratio, int16_t month,
                     int16_t day, int16_t year, int16_t hour, int16_t minute, uint8_t flags,
                     const char* path, const char* method, uint32_t crc, uint8_t encryption) {
    (void)compressedSize;
    try {
        if (ActiveUnzip == nullptr || path == nullptr) return;
        std::string folder, name;
        SplitEntryPath(FromLibraryText(ReadText(path, kMostLibraryTextBytes)), folder, name);
        ActiveUnzip->AddEntry(name, folder, ListingDate(year, month, day, hour, minute), size, crc,
                              (encryption & 64) != 0, ratio,
                              method ? FromLibraryText(method) : std::string(),
                              (flags & UNZIP_ENTRY_LINK) != 0);
    } catch (...) {
    }
}

int32_t UNZIP_CALL ServiceCallback(const char* text, int32_t value) {
    bool cancel = false;
    try {
        if (ActiveUnzip != nullptr && text != nullptr && value >= 2 &&
            static_cast<std::size_t>(value) <= kMostLibraryTextBytes) {
            std::string path =
                FromLibraryText(std::string(text, ::strnlen(text, static_cast<std::size_t>(value))));
            ToBackslashes(path);
            ActiveUnzip->RaiseCancel(path, cancel);
        }
    } catch (...) {
    }
    return cancel ? 1 : 0;
}

void UNZIP_CALL EntrySizeCallback(void* user, const char* path, uint64_t size, uint64_t) {
    try {
        static_cast<std::vector<std::pair<std::string, uint64_t>>*>(user)->emplace_back(
            FromLibraryText(path ? path : ""), size);
    } catch (...) {
    }
}

}  // namespace

int32_t CallUnzipLibrary(cUnzip& object, UnzipOptions& options, int32_t includeCount,
                         const std::vector<std::string>& includeNames, int32_t excludeCount,
                         const std::vector<std::string>& excludeNames) {
    return RunStep([&] {
        ActiveUnzip = &object;
        UnzipCallbacks callbacks{};
        callbacks.Print = PrintCallback;
        callbacks.Sound = nullptr;
        callbacks.Replace = ReplaceCallback;
        callbacks.Password = PasswordCallback;
        callbacks.Listing = ListingCallback;
        callbacks.Service = ServiceCallback;
        UnzipNameList include{};
        UnzipNameList exclude{};
        std::vector<std::string> includeTexts, excludeTexts;
        FillNameList(include, includeCount, includeNames, includeTexts);
        FillNameList(exclude, excludeCount, excludeNames, excludeTexts);
        PasswordCancelled = false;
        // The option record as the library reads it, its two texts in the
        // library's form; the numbers come back into the caller's record.
        const std::string zipFile = LibraryText(options.ZipFile ? options.ZipFile : "");
        const std::string targetFolder =
            LibraryText(options.TargetFolder ? options.TargetFolder : "");
        UnzipOptions libraryOptions = options;
        libraryOptions.ZipFile = options.ZipFile ? zipFile.c_str() : nullptr;
        libraryOptions.TargetFolder = options.TargetFolder ? targetFolder.c_str() : nullptr;
        const LoadedLibrary& library = LoadUnzipLibrary();
        int32_t result = library.singleEntryUnzip(includeCount, &include, excludeCount, &exclude,
                                                  &libraryOptions, &callbacks);
        libraryOptions.ZipFile = options.ZipFile;
        libraryOptions.TargetFolder = options.TargetFolder;
        options = libraryOptions;
        ActiveUnzip = nullptr;
        return result;
    });
}

std::vector<std::pair<std::string, uint64_t>> CallUnzipEntrySizes(const std::string& zipFile) {
    return RunStep([&] {
        std::vector<std::pair<std::string, uint64_t>> sizes;
        const LoadedLibrary& library = LoadUnzipLibrary();
        if (library.entrySizes == nullptr) return sizes;
        const std::string libraryZipFile = LibraryText(zipFile);
        if (library.entrySizes(libraryZipFile.c_str(), EntrySizeCallback, &sizes) != UNZIP_OK)
            sizes.clear();
        return sizes;
    });
}

void CallUnzipVersion(UnzipVersionInfo& version) {
    RunStep([&] { LoadUnzipLibrary().version(&version); });
}

int32_t ToBackslashes(std::string& text) {
    int32_t position = 1;
    // Called for every listed entry several times: memchr skips to each "/".
    char* const start = text.data();
    char* const end = start + text.size();
    for (char* at = start; (at = static_cast<char*>(std::memchr(at, '/', end - at))) != nullptr;
         ++at) {
        *at = kPathSeparator;
        position = static_cast<int32_t>(at - start) + 2;
    }
    return position;
}

void SplitEntryPath(std::string path, std::string& folder, std::string& name) {
    auto zero = path.find('\0');
    if (zero != std::string::npos) path.resize(zero);
    int32_t position = ToBackslashes(path);
    if (position > 1) {
        folder = path.substr(0, static_cast<std::size_t>(position) - 2);
        name = path.substr(static_cast<std::size_t>(position) - 1);
    } else {
        folder.clear();
        name = path;
    }
}

DateTime ListingDate(int year, int month, int day, int hour, int minute) {
    if (year >= 0 && year < 30)
        year += 2000;
    else if (year >= 30 && year < 100)
        year += 1900;
    return DateTime{year, month, day, hour, minute, 0};
}

}  // namespace kv::mUnzip
