/*
 * Builds the progress line from a shortened name, the amounts and an average speed. The speed is
 * taken from the start of the current name's work, not from the last report, so it changes
 * smoothly.
 */
#include "app/WorkProgressText.h"

#include "app/Utf8Text.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace kv {

std::string ByteCountText(int64_t bytes) {
    static const char* const kUnits[] = {"КБ", "МБ", "ГБ", "ТБ"};
    if (bytes < 1024) return std::to_string(bytes) + " Б";
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    // Stops at the last unit however large the value: 1536 bytes give "1,5 КБ", and thousands of
    // ТБ stay ТБ.
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string number = text;
    std::replace(number.begin(), number.end(), '.', ',');
    return number + " " + kUnits[unit];
}

namespace {

// At most this many characters of a name, so the line fits a narrow terminal
// and the window's label.
std::string ShortName(const std::string& name) {
    constexpr size_t kMostCharacters = 40;
    const std::u32string text = DecodeUtf8(name);
    if (text.size() <= kMostCharacters) return name;
    // Cut by characters, since cutting bytes could split a Cyrillic letter. The last 39 and the
    // ellipsis make 40.
    return "…" + EncodeUtf8(text.substr(text.size() - (kMostCharacters - 1)));
}

}  // namespace

std::string WorkProgressText::Line(const std::string& name, int64_t done, int64_t total,
                                   Clock::time_point now) {
    if (!started_ || name != name_) {
        name_ = name;
        start_ = now;
        started_ = true;
    }
    std::string line = ShortName(name) + ": " + ByteCountText(done);
    if (total > 0) line += " из " + ByteCountText(total);
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // Also keeps the division away from zero on a name's first report.
    if (seconds >= 0.1) {
        line += ", " + ByteCountText(static_cast<int64_t>(static_cast<double>(done) / seconds)) +
                "/с";
    }
    return line;
}

}  // namespace kv
