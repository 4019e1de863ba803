#include "platform/system/DateTime.h"

#include <windows.h>

#include "platform/text/WideText.h"

namespace kv {

DateTime LocalNow() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return DateTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

// The user's short date, then the user's time format (with seconds) unless
// the time is exactly midnight: the platform's general date form.
std::string GeneralDateText(const DateTime& value) {
    SYSTEMTIME fields{};
    fields.wYear = static_cast<WORD>(value.Year);
    fields.wMonth = static_cast<WORD>(value.Month);
    fields.wDay = static_cast<WORD>(value.Day);
    fields.wHour = static_cast<WORD>(value.Hour);
    fields.wMinute = static_cast<WORD>(value.Minute);
    fields.wSecond = static_cast<WORD>(value.Second);
    wchar_t date[128];
    if (::GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &fields, nullptr, date,
                          128, nullptr) == 0)
        return ToIsoText(value);
    std::wstring text = date;
    if (value.Hour != 0 || value.Minute != 0 || value.Second != 0) {
        wchar_t time[128];
        if (::GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &fields, nullptr, time, 128) == 0)
            return ToIsoText(value);
        text += L' ';
        text += time;
    }
    return Narrow(text);
}

}  // namespace kv
