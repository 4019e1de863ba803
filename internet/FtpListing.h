// Reading an FTP folder listing: the machine-readable MLSD form and the
// human-readable LIST forms that servers print (Unix "ls -l" and DOS "dir").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/DateTime.h"

namespace kv::net {

// One entry of a folder listing, as the server states it.
struct FindData {
    std::string FileName;
    bool IsFolder = false;
    // The last-write time as the server gives it (MLSD in UTC, LIST as
    // printed); no time-zone conversion. All zero when the server gave none.
    DateTime LastWriteTime;
    // The size the listing gives, -1 when it gives none.
    int64_t Size = -1;
};

// One MLSD line ("type=file;modify=20240305101400;size=600; kv.zip"), without
// its line end. The entries "." and ".." (types cdir and pdir) give nothing.
std::optional<FindData> ParseMlsdLine(const std::string& line);

// One LIST line in the Unix or the DOS form. The Unix month is read in
// English or in Russian, as `ls` prints it under a Russian locale ("мар",
// "мая", "мар.", "марта"), and the date may also be "2024-03-05 10:14"
// (`ls --time-style=long-iso`). A Unix time of day without a year belongs to
// the year of "now", or to the year before when that would put it more than a
// day after "now" (the day covers servers whose clocks run on another time
// zone). Lines of any other kind give nothing.
std::optional<FindData> ParseListLine(const std::string& line, const DateTime& now);

// Splits a listing at LF or CR LF and parses every line. Blank lines, the
// "total N" line of `ls` (in any language) and the folder entries "." and ".."
// are not entries; any other line that does not parse is passed over and, when
// unreadableLines is given, counted there. Every name is given as the server
// sent it, unsafe ones included, so that the caller can choose by date first.
std::vector<FindData> ParseListing(const std::string& listing, bool isMlsd, const DateTime& now,
                                   size_t* unreadableLines = nullptr);

// Whether a listing name can be used as a file name in a local folder: not
// empty, not made only of blanks, not "." or "..", and without "/", "\\" or a
// control character (below 0x20, and 0x7F). Other names lead outside the
// folder, or make a file that cannot be shown or typed.
bool IsSafeListingName(std::string_view name);

}  // namespace kv::net
