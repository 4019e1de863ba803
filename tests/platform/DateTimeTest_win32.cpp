#include <gtest/gtest.h>

#include <regex>

#include <windows.h>

#include "platform/system/DateTime.h"

namespace kv {
namespace {

// The user's own formats; under Wine LC_ALL=ru_RU.UTF-8 makes the user's
// locale ru-RU. Whether its hours have a leading zero differs between
// versions of the locale data, so either is taken.
TEST(GeneralDateText, ShortDateThenTimeUnlessMidnightInTheUsersLocale) {
    wchar_t locale[LOCALE_NAME_MAX_LENGTH] = {};
    ::GetUserDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH);
    if (std::wstring(locale) != L"ru-RU") GTEST_SKIP() << "the user's locale is not ru-RU";
    struct Case {
        DateTime value;
        const char* expected;
    } const cases[] = {
        {{2007, 3, 5, 14, 7, 0}, "05\\.03\\.2007 14:07:00"},
        {{2024, 1, 10, 0, 0, 0}, "10\\.01\\.2024"},
        {{2024, 1, 10, 0, 0, 1}, "10\\.01\\.2024 0?0:00:01"},
        {{2024, 12, 31, 9, 5, 59}, "31\\.12\\.2024 0?9:05:59"},
    };
    for (const Case& row : cases) {
        const std::string text = GeneralDateText(row.value);
        EXPECT_TRUE(std::regex_match(text, std::regex(row.expected))) << text;
    }
}

}  // namespace
}  // namespace kv
