/*
 * Turns the text of an FTP folder listing into FindData entries. ParseListing cuts it into lines,
 * passes over blank, total and folder-reference lines, and hands the rest to the MLSD reader or to
 * ParseListLine, which picks the DOS or the Unix reader. The readers report a line they cannot
 * read by an empty result, so one odd line costs only itself. No state is kept between calls; the
 * current time is a parameter and matters only for Unix dates without a year. The parsers do not
 * call IsSafeListingName, so testing names is left to the caller.
 */
#include "internet/FtpListing.h"

#include <array>
#include <cctype>
#include <charconv>

#include "platform/text/AsciiText.h"

namespace kv::net {

namespace {

bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The digit test comes first because from_chars would accept a leading minus for a signed type.
// Empty text and a number too large for the type give false.
template <typename Number>
bool ReadNumber(std::string_view text, Number& value) {
    if (!AllDigits(text)) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Tests each field's range by itself; second 60 passes, as a leap second is written that way.
bool IsValidDateTime(const DateTime& t) {
    return t.Month >= 1 && t.Month <= 12 && t.Day >= 1 && t.Day <= 31 && t.Hour >= 0 &&
           t.Hour <= 23 && t.Minute >= 0 && t.Minute <= 59 && t.Second >= 0 && t.Second <= 60;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t year, int month, int day) {
    // Years are counted from March here, so that a leap day falls at the end of its year; January
    // and February therefore belong to the year before.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 146097 is the days in 400 years, and 719468 the days from 0000-03-01 to 1970-01-01. For
    // 2024-03-05: era 5, year of era 24, day of year 4, day of era 8770, so 730485 + 8770 - 719468
    // = 19787.
    return era * 146097 + dayOfEra - 719468;
}

int64_t SecondsOf(const DateTime& t) {
    return DaysFromCivil(t.Year, t.Month, t.Day) * 86400 + t.Hour * 3600 + t.Minute * 60 +
           t.Second;
}

// ASCII and Cyrillic capitals to small letters, in UTF-8; other bytes as they are.
std::string ToSmallLetters(std::string_view text) {
    std::string small(text);
    for (size_t i = 0; i < small.size(); ++i) {
        unsigned char& c = reinterpret_cast<unsigned char&>(small[i]);
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<unsigned char>(c - 'A' + 'a');
        } else if (c == 0xD0 && i + 1 < small.size()) {
            unsigned char& next = reinterpret_cast<unsigned char&>(small[i + 1]);
            if (next >= 0x90 && next <= 0x9F) {  // А to П
                next = static_cast<unsigned char>(next + 0x20);
            } else if (next >= 0xA0 && next <= 0xAF) {  // Р to Я
                c = 0xD1;
                next = static_cast<unsigned char>(next - 0x20);
            }
            ++i;
        }
    }
    return small;
}

// Counts the bytes that do not continue a UTF-8 character, so "мая" is three letters although it
// is six bytes.
size_t LetterCount(std::string_view utf8) {
    size_t count = 0;
    for (char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// The month of a listing's month field. `ls` prints %b of its locale: "Mar" in
// English; under Russian locales "мар" and "мая" (glibc's genitive forms),
// "май", or "мар." and "февр." elsewhere, and some print the whole name. So
// any prefix of at least three letters of a month's whole name counts, in
// either case and with or without a final dot; no two months share one.
int MonthNumber(std::string_view text) {
    // Russian needs both case forms, since "мая" is no prefix of "май" nor the other way round.
    // The position in a row gives the month, so the rows must keep calendar order.
    static constexpr std::array<std::array<const char*, 12>, 3> kMonthNames = {{
        {"january", "february", "march", "april", "may", "june", "july", "august", "september",
         "october", "november", "december"},
        {"января", "февраля", "марта", "апреля", "мая", "июня", "июля", "августа", "сентября",
         "октября", "ноября", "декабря"},
        {"январь", "февраль", "март", "апрель", "май", "июнь", "июль", "август", "сентябрь",
         "октябрь", "ноябрь", "декабрь"},
    }};
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);
    // Two letters would be ambiguous: "ma" begins both "march" and "may".
    if (LetterCount(text) < 3) return 0;
    const std::string small = ToSmallLetters(text);
    for (const auto& names : kMonthNames) {
        for (size_t i = 0; i < names.size(); ++i) {
            if (std::string_view(names[i]).substr(0, small.size()) == small)
                return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

// Byte offsets into the line, not copies of the text, so that ParseUnixLine and ParseDosLine can
// find where the file name starts and take it with its inner blanks. A token is never empty.
struct Token {
    size_t begin;
    size_t end;
};

std::vector<Token> Tokenize(const std::string& line) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        size_t begin = i;
        while (i < line.size() && line[i] != ' ') ++i;
        tokens.push_back({begin, i});
    }
    return tokens;
}

std::string_view TextOf(const std::string& line, const Token& token) {
    return std::string_view(line).substr(token.begin, token.end - token.begin);
}

// "HH:MM" into hour and minute.
bool ReadTimeOfDay(std::string_view text, int& hour, int& minute) {
    size_t colon = text.find(':');
    // One or two characters before the colon and exactly two after it: "9:05" and "10:14" pass,
    // "10:5" and "10:14:30" do not. The range of the values is left to IsValidDateTime.
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() - colon != 3)
        return false;
    return ReadNumber(text.substr(0, colon), hour) && ReadNumber(text.substr(colon + 1), minute);
}

// "Mar 05  2024" or "Dec 20 10:14" from the month's token on; a time of day
// stands for the last twelve months. Gives the number of tokens read, 0 for
// none.
size_t ReadMonthDate(const std::string& line, const std::vector<Token>& tokens, size_t month,
                     const DateTime& now, DateTime& time) {
    if (month + 2 >= tokens.size()) return 0;
    time = DateTime{0, MonthNumber(TextOf(line, tokens[month])), 0, 0, 0, 0};
    if (time.Month == 0 || !ReadNumber(TextOf(line, tokens[month + 1]), time.Day)) return 0;
    const std::string_view yearOrTime = TextOf(line, tokens[month + 2]);
    // "9:05" has four characters too, but its colon makes ReadNumber fail, so it goes on to be
    // read as a time of day.
    if (yearOrTime.size() == 4 && ReadNumber(yearOrTime, time.Year)) return 3;
    if (!ReadTimeOfDay(yearOrTime, time.Hour, time.Minute)) return 0;
    time.Year = now.Year;
    // With "now" at 2025-01-10, "Dec 20 10:14" is first taken as 2025-12-20, which lies more than
    // a day ahead, and so becomes 2024-12-20.
    if (SecondsOf(time) > SecondsOf(now) + 86400) time.Year -= 1;
    return 3;
}

// "2024-03-05 10:14", as `ls --time-style=long-iso` prints it.
size_t ReadIsoDate(const std::string& line, const std::vector<Token>& tokens, size_t first,
                   DateTime& time) {
    if (first + 1 >= tokens.size()) return 0;
    const std::string_view date = TextOf(line, tokens[first]);
    // A failed ReadMonthDate may have left some fields filled in, so the reading starts from a
    // clean value.
    time = DateTime{};
    if (date.size() != 10 || date[4] != '-' || date[7] != '-' ||
        !ReadNumber(date.substr(0, 4), time.Year) || !ReadNumber(date.substr(5, 2), time.Month) ||
        !ReadNumber(date.substr(8, 2), time.Day) ||
        !ReadTimeOfDay(TextOf(line, tokens[first + 1]), time.Hour, time.Minute))
        return 0;
    return 2;
}

// "-rw-r--r--    1 0        0             600 Mar 05  2024 kv.zip"
// "drwxr-xr-x   2 owner    group        4096 Dec 20 10:14 kv"
// "-rw-r--r-- 1 ftp 300460 мар  5  2024 kv512.zip" (no group; Russian locale)
std::optional<FindData> ParseUnixLine(const std::string& line, const DateTime& now) {
    const std::vector<Token> tokens = Tokenize(line);
    // Six is the shortest readable line: mode, link count, size, ISO date, time and name, with
    // owner and group missing.
    if (tokens.size() < 6) return std::nullopt;
    const std::string_view mode = TextOf(line, tokens[0]);
    if (mode.size() < 10 || std::string_view("-dlbcpsD").find(mode[0]) == std::string_view::npos)
        return std::nullopt;
    // The date follows the size; owner and group may be missing or numeric,
    // so look for the first number followed by a date.
    for (size_t i = 2; i < tokens.size(); ++i) {
        int64_t size = -1;
        if (!ReadNumber(TextOf(line, tokens[i - 1]), size)) continue;
        DateTime time;
        size_t dateTokens = ReadMonthDate(line, tokens, i, now, time);
        if (dateTokens == 0) dateTokens = ReadIsoDate(line, tokens, i, time);
        if (dateTokens == 0) continue;
        // A date of the right shape with impossible values ends the line, rather than letting the
        // search go on into the file name.
        if (!IsValidDateTime(time)) return std::nullopt;
        // The name is what follows the one blank after the date, blanks in it kept.
        const size_t nameBegin = tokens[i + dateTokens - 1].end + 1;
        if (nameBegin >= line.size()) return std::nullopt;
        FindData entry;
        entry.FileName = line.substr(nameBegin);
        // `ls` prints a symbolic link as "name -> target"; only the name can be asked for, so the
        // rest is cut off. The link is given as a file, whatever it points to.
        if (mode[0] == 'l') {
            size_t arrow = entry.FileName.find(" -> ");
            if (arrow != std::string::npos) entry.FileName.resize(arrow);
        }
        entry.IsFolder = mode[0] == 'd';
        entry.LastWriteTime = time;
        // The number printed for a folder (4096 in the sample) is not the size of what is in it,
        // so it is not passed on.
        entry.Size = entry.IsFolder ? -1 : size;
        return entry;
    }
    return std::nullopt;
}

// "03-05-24  10:14AM                  600 kv.zip"
// "12-20-2024  01:05PM       <DIR>          kv"
std::optional<FindData> ParseDosLine(const std::string& line) {
    const std::vector<Token> tokens = Tokenize(line);
    if (tokens.size() < 4) return std::nullopt;
    const std::string_view date = TextOf(line, tokens[0]);
    // The length is tested first, so that positions 2 and 5 exist and at least two characters
    // remain for the year. The order is month, day, year.
    if (date.size() < 8 || date[2] != '-' || date[5] != '-') return std::nullopt;
    DateTime time;
    const std::string_view yearText = date.substr(6);
    if (!ReadNumber(date.substr(0, 2), time.Month) || !ReadNumber(date.substr(3, 2), time.Day) ||
        (yearText.size() != 2 && yearText.size() != 4) || !ReadNumber(yearText, time.Year))
        return std::nullopt;
    // Two-digit years run from 1970 to 2069: "24" gives 2024, "70" gives 1970.
    if (yearText.size() == 2) time.Year += time.Year < 70 ? 2000 : 1900;

    std::string_view clock = TextOf(line, tokens[1]);
    int halfDay = -1;  // -1 a 24-hour clock, 0 AM, 1 PM
    if (clock.size() > 2) {
        std::string_view suffix = clock.substr(clock.size() - 2);
        if (EqualIgnoringAsciiCase(suffix, "AM")) halfDay = 0;
        if (EqualIgnoringAsciiCase(suffix, "PM")) halfDay = 1;
        if (halfDay >= 0) clock.remove_suffix(2);
    }
    if (!ReadTimeOfDay(clock, time.Hour, time.Minute)) return std::nullopt;
    if (halfDay >= 0) {
        if (time.Hour < 1 || time.Hour > 12) return std::nullopt;
        // The remainder turns hour 12 into 0 before the half day is added: 12:05AM is 00:05,
        // 12:05PM is 12:05, and 01:05PM is 13:05. Hours outside 1 to 12 were refused above.
        time.Hour = time.Hour % 12 + (halfDay == 1 ? 12 : 0);
    }
    if (!IsValidDateTime(time)) return std::nullopt;

    FindData entry;
    const std::string_view sizeOrDir = TextOf(line, tokens[2]);
    // A folder keeps the default Size of -1. Anything else here must be a plain number, or the
    // line counts as unreadable.
    if (sizeOrDir == "<DIR>") {
        entry.IsFolder = true;
    } else if (!ReadNumber(sizeOrDir, entry.Size)) {
        return std::nullopt;
    }
    size_t nameBegin = tokens[2].end;
    while (nameBegin < line.size() && line[nameBegin] == ' ') ++nameBegin;
    entry.FileName = line.substr(nameBegin);
    entry.LastWriteTime = time;
    return entry;
}

// Reads the 14 digits YYYYMMDDHHMMSS and ignores what follows, such as a fraction of a second. On
// failure it gives an all-zero time, never a half-filled one, and the entry itself is kept.
DateTime ReadMlsdTime(std::string_view text) {
    DateTime time;
    if (text.size() < 14 || !ReadNumber(text.substr(0, 4), time.Year) ||
        !ReadNumber(text.substr(4, 2), time.Month) || !ReadNumber(text.substr(6, 2), time.Day) ||
        !ReadNumber(text.substr(8, 2), time.Hour) || !ReadNumber(text.substr(10, 2), time.Minute) ||
        !ReadNumber(text.substr(12, 2), time.Second) || !IsValidDateTime(time))
        return DateTime{};
    return time;
}

// An MLSD line; folderReference tells the entries "." and ".." (types cdir
// and pdir) from lines that cannot be read.
std::optional<FindData> ReadMlsdLine(const std::string& line, bool& folderReference) {
    folderReference = false;
    // The first blank ends the facts; everything after it is the name, further blanks included.
    const size_t blank = line.find(' ');
    if (blank == std::string::npos || blank + 1 >= line.size()) return std::nullopt;
    FindData entry;
    entry.FileName = line.substr(blank + 1);
    std::string_view facts = std::string_view(line).substr(0, blank);
    while (!facts.empty()) {
        const size_t end = std::min(facts.find(';'), facts.size());
        const std::string_view fact = facts.substr(0, end);
        // The last fact may lack its semicolon; end is then the whole length, and the bound keeps
        // end + 1 from running past the text.
        facts.remove_prefix(std::min(end + 1, facts.size()));
        const size_t equals = fact.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = fact.substr(0, equals);
        const std::string_view value = fact.substr(equals + 1);
        auto is = [&](const char* name, std::string_view text) {
            return EqualIgnoringAsciiCase(text, name);
        };
        if (is("type", key)) {
            if (is("cdir", value) || is("pdir", value)) {
                folderReference = true;
                return std::nullopt;
            }
            // Every type other than "dir" is taken as a file, as is an entry without a type fact.
            entry.IsFolder = is("dir", value);
        } else if (is("modify", key)) {
            entry.LastWriteTime = ReadMlsdTime(value);
        } else if (is("size", key)) {
            if (!ReadNumber(value, entry.Size)) entry.Size = -1;
        }
    }
    return entry;
}

// "total 8" of `ls`, "итого 8" under a Russian locale, "total 8.0K" with -h:
// a word, then a number.
bool IsTotalLine(const std::string& line) {
    // A file line cannot be mistaken for this one: the DOS form needs at least four tokens and the
    // Unix form six.
    const std::vector<Token> tokens = Tokenize(line);
    if (tokens.size() != 2) return false;
    const std::string_view word = TextOf(line, tokens[0]);
    return word.find_first_of("0123456789") == std::string_view::npos &&
           std::isdigit(static_cast<unsigned char>(TextOf(line, tokens[1])[0]));
}

bool IsBlankLine(const std::string& line) {
    return line.find_first_not_of(" \t") == std::string::npos;
}

}  // namespace

// The flag is dropped here, so a caller cannot tell "." and ".." from an unreadable line;
// ParseListing calls ReadMlsdLine itself to keep that difference.
std::optional<FindData> ParseMlsdLine(const std::string& line) {
    bool folderReference = false;
    return ReadMlsdLine(line, folderReference);
}

std::optional<FindData> ParseListLine(const std::string& line, const DateTime& now) {
    if (line.empty()) return std::nullopt;
    // A DOS line starts with the digits of its date, a Unix line with the letter or dash of its
    // mode. The DOS form always states a year and so does not need "now".
    if (std::isdigit(static_cast<unsigned char>(line[0]))) return ParseDosLine(line);
    return ParseUnixLine(line, now);
}

std::vector<FindData> ParseListing(const std::string& listing, bool isMlsd, const DateTime& now,
                                   size_t* unreadableLines) {
    std::vector<FindData> entries;
    size_t unreadable = 0;
    size_t begin = 0;
    while (begin < listing.size()) {
        size_t end = listing.find('\n', begin);
        if (end == std::string::npos) end = listing.size();
        std::string line = listing.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        begin = end + 1;
        // The total test is for LIST only: the MLSD line "type=file; 8.zip" also has two tokens,
        // the first without digits and the second starting with one, and would be lost as a total.
        if (IsBlankLine(line) || (!isMlsd && IsTotalLine(line))) continue;
        bool folderReference = false;
        std::optional<FindData> entry =
            isMlsd ? ReadMlsdLine(line, folderReference) : ParseListLine(line, now);
        if (!entry) {
            if (!folderReference) ++unreadable;
            continue;
        }
        // A file that calls itself "." or ".." is not the folder: its name
        // goes on to the caller, who refuses it.
        if (entry->IsFolder && (entry->FileName == "." || entry->FileName == "..")) continue;
        entries.push_back(std::move(*entry));
    }
    // Set once at the end, replacing whatever the caller had there, and set to 0 when every line
    // was read.
    if (unreadableLines != nullptr) *unreadableLines = unreadable;
    return entries;
}

bool IsSafeListingName(std::string_view name) {
    // The blank test also refuses an empty name, as the search finds nothing in it.
    if (name == "." || name == ".." || name.find_first_not_of(' ') == std::string_view::npos)
        return false;
    for (char c : name) {
        // Where char is signed, the bytes of Cyrillic letters are negative and would count as
        // below 0x20 without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\') return false;
    }
    return true;
}

}  // namespace kv::net
