// The binding between cUnzip and the unzip library: builds the records the
// library reads, makes each library call on behalf of one cUnzip object and
// answers the library's callbacks through that object.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/system/DateTime.h"
#include "unzip_library/UnzipLibrary.h"

namespace kv {

class cUnzip;

namespace mUnzip {

// The object of the library call in progress, null between calls.
extern cUnzip* ActiveUnzip;
// True once a password request of the current call was refused.
extern bool PasswordCancelled;

// Calls the library for `object` with its option record; the first
// `includeCount` names of `includeNames` form the include list, likewise for
// the exclude list. Gives the library's result code unchanged. A failure of a
// step (the library cannot be loaded, 1024 or more names: error 9) throws a
// RuntimeError with its number and description and the source
// ProgramBaseName() + ".VBUnzip". Loads the library at first use from
// Folders().SystemFolder + "/vbuzip10.dll".
int32_t CallUnzipLibrary(cUnzip& object, UnzipOptions& options, int32_t includeCount,
                         const std::vector<std::string>& includeNames, int32_t excludeCount,
                         const std::vector<std::string>& excludeNames);

// The 64-bit sizes of the archive's entries in archive order, folder entries
// included (path, size); empty when the library cannot give them. Failures
// to load the library as above.
std::vector<std::pair<std::string, uint64_t>> CallUnzipEntrySizes(const std::string& zipFile);

// Fills the version record through the library; failures as above.
void CallUnzipVersion(UnzipVersionInfo& version);

// Turns every "/" of the text into the platform's separator and gives 1 plus
// the (1-based) position of the last one, or 1 when there was none.
int32_t ToBackslashes(std::string& text);

// Splits an entry path at its last "/" into folder and name (see ToBackslashes);
// the path is cut before its first zero character.
void SplitEntryPath(std::string path, std::string& folder, std::string& name);

// The date of a listed entry, to the minute; a year below 100 is a two-digit
// year (0 to 29 for 2000 to 2029, 30 to 99 for 1930 to 1999).
DateTime ListingDate(int year, int month, int day, int hour, int minute);

}  // namespace mUnzip
}  // namespace kv
