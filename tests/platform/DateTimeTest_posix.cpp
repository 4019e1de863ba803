/*
 * Checks that GeneralDateText writes the short date and adds the time only when it is not
 * midnight, under a Russian default locale and under the C and POSIX ones, which have no language.
 * The default QLocale belongs to the whole process, so each test saves it first and puts it back
 * at the end.
 */
#include <gtest/gtest.h>

#include <QLocale>

#include "platform/system/DateTime.h"

namespace kv {
namespace {

TEST(GeneralDateText, ShortDateThenTimeUnlessMidnight) {
    // A QLocale built without arguments copies the current default, so it has to be taken before
    // the first setDefault.
    const QLocale saved;
    struct Case {
        QLocale::Language language;
        QLocale::Territory territory;
        DateTime value;
        const char* expected;
    };
    const Case cases[] = {
        {QLocale::Russian, QLocale::Russia, {2007, 3, 5, 14, 7, 0}, "05.03.2007 14:07:00"},
        {QLocale::Russian, QLocale::Russia, {2024, 1, 10, 0, 0, 0}, "10.01.2024"},
        {QLocale::Russian, QLocale::Russia, {2024, 1, 10, 0, 0, 1}, "10.01.2024 00:00:01"},
        // No language at all: the texts around the date are Russian.
        {QLocale::C, QLocale::AnyTerritory, {2024, 3, 5, 12, 0, 0}, "05.03.2024 12:00:00"},
        {QLocale::C, QLocale::AnyTerritory, {2024, 3, 5, 0, 0, 0}, "05.03.2024"},
    };
    for (const Case& row : cases) {
        QLocale::setDefault(QLocale(row.language, row.territory));
        EXPECT_EQ(GeneralDateText(row.value), row.expected) << ToIsoText(row.value);
    }
    QLocale::setDefault(saved);
}

TEST(GeneralDateText, PosixLocaleNameGivesTheRussianForm) {
    const QLocale saved;
    QLocale::setDefault(QLocale(QStringLiteral("POSIX")));
    EXPECT_EQ(GeneralDateText({2024, 3, 5, 12, 0, 0}), "05.03.2024 12:00:00");
    QLocale::setDefault(saved);
}

}  // namespace
}  // namespace kv
