// Windows: libzip's mktime is the C runtime's, which reads the zone once per
// process (its tzset runs at the first call only) rather than at every call
// as glibc's does without TZ, so there is nothing to redirect.
#include "unzip_library/LibzipDates.h"

namespace unzip_library {

void ConvertLibzipDatesWithTheZoneReadOnce() {}

std::time_t LocalTimeOf(std::tm* fields) { return std::mktime(fields); }

}  // namespace unzip_library
