// Entry names as the library reports and matches them, and the rules that
// keep an entry inside the target folder.
#pragma once

#include <cstdint>
#include <string>

#include <zip.h>

namespace unzip_library {

// The entry's path as UTF-8, with "/" for every "\" it holds: as
// stored when the archive flags it as UTF-8, the name of a Unicode Path field
// (0x7075) whose CRC matches the stored name, or an unflagged name that
// IsPlausibleUtf8Name accepts (macOS and Linux tools write UTF-8 without the
// flag); otherwise decoded from CP866, the code page of archives made on
// Russian systems. A folder entry's path ends with "/", also when only its
// attributes mark it as a folder.
std::string DecodeEntryPath(zip_t* archive, zip_uint64_t index);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool IsValidUtf8(const std::string& bytes);

// True when the bytes are well-formed UTF-8 and every character is one a file
// name of this system plausibly holds (ASCII, Latin, Cyrillic, common
// punctuation). Ordinary CP866 words can be well-formed UTF-8 ("сон" reads
// as U+1BAD), never of these characters.
bool IsPlausibleUtf8Name(const std::string& bytes);

// CP866 bytes to UTF-8.
std::string Cp866ToUtf8(const std::string& bytes);

// The form in which include and exclude names are compared with entry paths:
// "\" and "/" count as the same separator.
std::string MatchKey(std::string path);

// The file type of the Unix mode an archiver stored for an entry.
bool UnixModeIsFolder(uint32_t mode);
bool UnixModeIsLink(uint32_t mode);

// A folder entry's path ends with a separator.
bool IsFolderEntry(const std::string& path);

// The last component of the path (after its last "/").
std::string BareName(const std::string& path);

// Why the path may not be written below the target folder, or an empty text
// when it may: an absolute path, a ".." component, a bare name that is empty,
// "." or "..", or a NUL, and what SystemPathReason refuses. Folder entries
// are checked without the bare-name rule.
std::string UnsafePathReason(const std::string& path);

// The system's part, in EntryNames_posix.cpp and EntryNames_win32.cpp.

// Why this system would not write the "/"-separated path as it stands below
// the target folder, or an empty text: Linux takes every name that the
// rules above let through; Windows reads some names as other files or
// devices, and the library's caller names files in its code page.
std::string SystemPathReason(const std::string& path);

// The path as the library's caller is told it and names it back: the same on
// Linux; on Windows its reading in the caller's code page, back in UTF-8.
std::string CallerForm(const std::string& path);

}  // namespace unzip_library
