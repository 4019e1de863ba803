// Windows: libzip's mktime is the C runtime's, which reads the zone once per
// process rather than at every call as glibc's does without TZ. Measured
// under Wine 8 (msvcrt), 101,000 calls took 0.01 to 0.02 s with TZ set or
// not, against glibc's 0.25 s: nothing here is worth redirecting.
#include "unzip_library/LibzipDates.h"

namespace unzip_library {

void ConvertLibzipDatesWithTheZoneReadOnce() {}

std::time_t LocalTimeOf(std::tm* fields) { return std::mktime(fields); }

}  // namespace unzip_library
