// The library's two entry points. No exception leaves them.
#include "unzip_library/UnzipLibrary.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zip.h>
#include <zlib.h>

#include "unzip_library/LibzipDates.h"
#include "unzip_library/UnzipRun.h"

namespace {

// Reads a name list of `count` names; false when it does not hold them.
bool ReadNameList(int32_t count, const UnzipNameList* list, std::vector<std::string>& names) {
    if (count == 0) return true;
    // The largest count is 1023, because slot Names[count] has to hold the closing empty text. A
    // negative count must be refused here, before the cast below would turn it into a huge
    // reserve.
    if (count < 0 || count >= UNZIP_NAME_LIST_SIZE || list == nullptr) return false;
    names.reserve(static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        if (list->Names[i] == nullptr) return false;
        // Copies the text, so the names no longer depend on the caller's memory.
        names.emplace_back(list->Names[i]);
    }
    return true;
}

void CopyText(char* field, std::size_t size, const char* text) {
    // strncpy fills the rest of the field with zeros but adds no terminator when the text is too
    // long, hence the line after it: a 10-byte field keeps at most 9 characters.
    std::strncpy(field, text, size - 1);
    field[size - 1] = '\0';
}

UnzipVersionGroup ParseVersion(const char* text) {
    UnzipVersionGroup group{};
    unsigned major = 0, minor = 0, patch = 0;
    // One number is enough, and missing parts stay 0: "1.10" gives 1, 10, 0. Text that starts with
    // no number leaves the whole group zero.
    if (std::sscanf(text, "%u.%u.%u", &major, &minor, &patch) >= 1) {
        group.Major = static_cast<uint8_t>(major);
        group.Minor = static_cast<uint8_t>(minor);
        group.PatchLevel = static_cast<uint8_t>(patch);
    }
    return group;
}

}  // namespace

extern "C" int32_t UNZIP_CALL Wiz_SingleEntryUnzip(int32_t includeCount, const UnzipNameList* include,
                                        int32_t excludeCount, const UnzipNameList* exclude,
                                        UnzipOptions* options, UnzipCallbacks* callbacks) {
    // Checked outside the try, since the handler below reads callbacks itself.
    if (options == nullptr || callbacks == nullptr) return UNZIP_BAD_ARGUMENTS;
    try {
        std::vector<std::string> includeNames, excludeNames;
        if (!ReadNameList(includeCount, include, includeNames) ||
            !ReadNameList(excludeCount, exclude, excludeNames))
            return UNZIP_BAD_ARGUMENTS;
        // Has to come before the run opens the archive, as libzip converts the dates inside
        // zip_open.
        unzip_library::ConvertLibzipDatesWithTheZoneReadOnce();
        return unzip_library::RunUnzipForCaller(includeNames, excludeNames, *options, *callbacks);
    } catch (...) {
        // Out of memory or no thread to be had: report it as a failed run.
        if (callbacks->Print) {
            // A static array needs no allocation, which could fail again here. The length passed
            // leaves out the terminating zero.
            static const char text[] = "The archive could not be processed: out of resources";
            callbacks->Print(text, static_cast<int32_t>(sizeof text - 1));
        }
        return UNZIP_ENTRY_FAILED;
    }
}

extern "C" void UNZIP_CALL UzpVersion2(UnzipVersionInfo* version) {
    // The cast keeps the comparison signed, so a negative Length is refused too; a record that is
    // too short is left untouched.
    if (version == nullptr || version->Length < static_cast<int32_t>(sizeof(UnzipVersionInfo)))
        return;
    version->Flags = 0;
    CopyText(version->BetaLevel, sizeof version->BetaLevel, "");
    CopyText(version->Date, sizeof version->Date, KV_UNZIP_LIBRARY_DATE);
    CopyText(version->ZlibVersion, sizeof version->ZlibVersion, zlibVersion());
    version->Unzip = ParseVersion(zip_libzip_version());
    version->ZipInfo = version->Unzip;
    version->Os2Dll = UnzipVersionGroup{};
    version->Library = ParseVersion(KV_UNZIP_LIBRARY_VERSION);
}

extern "C" int32_t UNZIP_CALL UzpEntrySizes(const char* zipFile, UnzipEntrySizeCallback each, void* user) {
    if (zipFile == nullptr || each == nullptr) return UNZIP_BAD_ARGUMENTS;
    try {
        return unzip_library::ReportEntrySizesForCaller(zipFile, each, user);
    } catch (...) {
        // An exception must not cross into a C caller, so it becomes a result code.
        return UNZIP_NO_ARCHIVE;
    }
}
