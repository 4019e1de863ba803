/*
 * Formats a date as zero-padded text, such as 2024-03-05 07:08:09, independently of the user's
 * locale.
 */
#include "platform/system/DateTime.h"

#include <cstdio>

namespace kv {

std::string ToIsoText(const DateTime& value) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", value.Year, value.Month,
                  value.Day, value.Hour, value.Minute, value.Second);
    return text;
}

}  // namespace kv
