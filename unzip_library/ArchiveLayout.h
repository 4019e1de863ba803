// Whether an archive's entries lie where its central directory says: every
// entry's local header agrees with its directory record, and no two entries
// share bytes. libzip reads each entry from the offset its record gives and
// checks none of this, so a small archive could list one large entry a
// hundred times, or hide entries inside another's data.
#pragma once

#include <string>

#include <zip.h>

namespace unzip_library {

// Reads the fixed fields of the end record, the directory records and the
// local headers of the archive at `zipPath`, which `archive` is open on, and
// gives an empty text when the layout is sound, else what is wrong with it.
std::string ArchiveLayoutFault(const std::string& zipPath, zip_t* archive);

}  // namespace unzip_library
