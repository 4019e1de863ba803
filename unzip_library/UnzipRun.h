// One call of the library: list, extract or test one archive, reporting
// through the caller's callbacks.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "unzip_library/UnzipLibrary.h"

namespace unzip_library {

int32_t RunUnzip(const std::vector<std::string>& includeNames,
                 const std::vector<std::string>& excludeNames, const UnzipOptions& options,
                 UnzipCallbacks& callbacks);

// Opens the archive as a listing does and reports each entry's sizes.
int32_t ReportEntrySizes(const std::string& zipPath, UnzipEntrySizeCallback each, void* user);

// RunUnzip and ReportEntrySizes for a caller whose texts are in its own
// form: UTF-8 here, as the library's; on Windows the ANSI code page, turned
// into UTF-8 going in and back coming out (UnzipLibrary_win32.cpp).
int32_t RunUnzipForCaller(const std::vector<std::string>& includeNames,
                          const std::vector<std::string>& excludeNames,
                          const UnzipOptions& options, UnzipCallbacks& callbacks);
int32_t ReportEntrySizesForCaller(const char* zipFile, UnzipEntrySizeCallback each, void* user);

// The system's part of a run, in UnzipRun_posix.cpp and UnzipRun_win32.cpp.

// The target folder as the run names files below it: "." when none is
// given, "/" separating its folders, without a separator at its end but
// where it is a root ("/", "C:/").
std::string TargetRoot(const char* targetFolder);

// Creates the target folder and the ones above it, through links.
std::string CreateTargetRoot(const std::string& root);

// Whether the file system can hold the target path of a "/"-separated path
// below the root: no component longer than its name limit, and the whole path
// within the system's limit. `longestName` is the name limit, read at the
// first call (0 before it).
bool PathFitsFileSystem(const std::string& root, const std::string& relative,
                        long& longestName);

// The permission bits of the regular file at the path, which a file that
// replaces it keeps; -1 when there is none or the system has no such bits.
int PermissionsOfFile(const std::string& path);

// The local calendar fields of a moment.
void LocalDateFields(std::time_t when, std::tm& fields);

}  // namespace unzip_library
