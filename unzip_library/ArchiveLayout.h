// Whether an archive's entries lie where its central directory says: every
// entry's local header agrees with its directory record, and no two entries
// share bytes. libzip reads each entry from the offset its record gives and
// checks none of this, so a small archive could list one large entry a
// hundred times, or hide entries inside another's data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <zip.h>

namespace unzip_library {

// Reads the fixed fields of the end record, the directory records and the
// local headers of the archive at `zipPath`, which `archive` is open on, and
// gives an empty text when the layout is sound, else what is wrong with it.
std::string ArchiveLayoutFault(const std::string& zipPath, zip_t* archive);

// Where the archive begins in the file: past data in front of it (a
// self-extracting stub, a script) whose length its offsets do not count; 0
// when no end record says so.
uint64_t ArchiveStart(const std::string& zipPath);

// For each entry in directory order, whether it is encrypted with WinZip's
// AE-2, which leaves the CRC out (libzip does not give its extra field).
// Empty when the directory cannot be read.
std::vector<bool> Ae2Entries(const std::string& zipPath, zip_t* archive);

// Opens the archive as OpenArchive does, but with the CRC of one entry's
// directory record read as `crc`; null when it cannot. A stored AE-2 entry
// read through it fails only on its authentication code, where libzip 1.7.3
// would fail its CRC of 0 too.
zip_t* OpenArchiveWithCrc(const std::string& zipPath, zip_t* archive, zip_uint64_t index,
                          uint32_t crc);

// Opens the archive read-only; one that libzip refuses whole is opened again
// from ArchiveStart, as Go's, Python's and Rust's readers open it. Null with
// libzip's error code in `code` when it cannot be opened.
zip_t* OpenArchive(const std::string& zipPath, int& code);

}  // namespace unzip_library
