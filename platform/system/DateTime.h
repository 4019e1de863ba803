// A calendar date and time of day, as the system's dates are: no time zone,
// compared field by field.
#pragma once

#include <compare>
#include <string>

namespace kv {

struct DateTime {
    int Year = 0;
    int Month = 0;  // 1 to 12
    int Day = 0;    // 1 to 31
    int Hour = 0;
    int Minute = 0;
    int Second = 0;

    auto operator<=>(const DateTime&) const = default;

    // The same day at 00:00:00.
    DateTime DateOnly() const { return DateTime{Year, Month, Day, 0, 0, 0}; }
};

// The current local date and time.
DateTime LocalNow();

// "YYYY-MM-DD HH:MM:SS", for tests and diagnostics.
std::string ToIsoText(const DateTime& value);

// The platform's general date-and-time text of the user's locale: the short
// date, then the time unless it is exactly midnight. A locale without a
// language (C, POSIX) gives the Russian form.
std::string GeneralDateText(const DateTime& value);

}  // namespace kv
