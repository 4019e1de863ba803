#include "platform/system/DateTime.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>

#include <ctime>

namespace kv {

namespace {

// The format without its time-zone fields ("t"); quoted literal text stays.
QString WithoutTimeZone(const QString& format) {
    QString result;
    bool quoted = false;
    for (QChar c : format) {
        if (c == QLatin1Char('\'')) quoted = !quoted;
        if (!quoted && c == QLatin1Char('t')) continue;
        result += c;
    }
    return result.simplified();
}

// A locale without a language (C, POSIX) would print its dates in the
// ISO form among Russian texts; those dates take the Russian form instead.
QLocale DateLocale() {
    QLocale locale;
    if (locale.language() == QLocale::C) return QLocale(QLocale::Russian, QLocale::Russia);
    return locale;
}

}  // namespace

DateTime LocalNow() {
    std::time_t now = std::time(nullptr);
    std::tm fields{};
    localtime_r(&now, &fields);
    return DateTime{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                    fields.tm_hour, fields.tm_min, fields.tm_sec};
}

std::string GeneralDateText(const DateTime& value) {
    const QLocale locale = DateLocale();
    QString text = locale.toString(QDate(value.Year, value.Month, value.Day), QLocale::ShortFormat);
    if (value.Hour != 0 || value.Minute != 0 || value.Second != 0) {
        text += ' ';
        // The long time format with seconds, as the general date shows it, but
        // without the time-zone name that Qt's long format carries.
        text += locale.toString(QTime(value.Hour, value.Minute, value.Second),
                                WithoutTimeZone(locale.timeFormat(QLocale::LongFormat)));
    }
    return text.toStdString();
}

}  // namespace kv
