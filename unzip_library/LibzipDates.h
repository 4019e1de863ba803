// The local dates of entries, without looking the zone up for each one.
//
// libzip turns the DOS date of every entry into a time with mktime while it
// reads the directory, inside zip_open. When TZ is unset, glibc's mktime
// looks at /etc/localtime again on every call (a stat, under a lock that every
// thread shares): opening 101,000 entries took 0.27 s instead of 0.09 s.
// localtime_r reads the zone once. So libzip's calls of mktime are pointed at
// LocalTimeOf, built on localtime_r, and the environment of the program that
// loaded the library is left as it is.
#pragma once

#include <ctime>

namespace unzip_library {

// Reads the zone as it is now, and points libzip's calls of mktime at
// LocalTimeOf, once per process; undone when the library is unloaded. Where libzip cannot be found or changed, it
// keeps calling mktime, which gives the same results, only slower.
void ConvertLibzipDatesWithTheZoneReadOnce();

// What mktime gives for the fields and the local zone, and the fields
// normalised as mktime leaves them. Times near a change of the zone's offset,
// fields outside their ranges and a given tm_isdst go to mktime itself.
std::time_t LocalTimeOf(std::tm* fields);

}  // namespace unzip_library
