// What the two platforms' file operations share (Files.cpp) and what each
// provides for the shared code (Files_posix.cpp, Files_win32.cpp).
#pragma once

#include <string>

namespace kv {

class TemporaryFile;

namespace detail {

// Throws FileError for the errno value and the path.
[[noreturn]] void ThrowErrno(int number, const std::string& path);

// The name matches "*", "*.*", "*.ext" (the extension without regard to
// case) or, for any other pattern, is the pattern itself.
bool MatchesPattern(const std::string& name, const std::string& pattern);

// The folder part of a path ("." when there is none).
std::string ParentOf(const std::string& path);

// Writes the bytes of `from` into the temporary file (opened here) and closes
// it, flushed to the disk, with the source's permission bits and modification
// time (as a copy of the platform keeps them).
void WriteCopy(const std::string& from, TemporaryFile& file, const std::string& to);

// A copy of `from` under the name `to`, written completely before it takes
// that name. Without `replace` an existing `to` fails it with EEXIST.
void CopyIntoPlace(const std::string& from, const std::string& to, bool replace);

}  // namespace detail

}  // namespace kv
