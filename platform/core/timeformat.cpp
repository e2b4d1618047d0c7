// Date and time formats. Every locale formats as en-US: the device has no
// other language.
#include <string>

#include "timecore.h"
#include "winbase.h"
#include "winnls.h"

namespace {

const wchar_t* const kDayNames[7] = {L"Sunday",   L"Monday", L"Tuesday", L"Wednesday",
                                     L"Thursday", L"Friday", L"Saturday"};
const wchar_t* const kMonthNames[12] = {L"January", L"February", L"March",     L"April",   L"May",      L"June",
                                        L"July",    L"August",   L"September", L"October", L"November", L"December"};

std::wstring Number(unsigned v, int width) {
    std::wstring s = std::to_wstring(v);
    while (static_cast<int>(s.size()) < width) s.insert(s.begin(), L'0');
    return s;
}

// Expands a format picture. Letters of `pictures` repeat to form a field;
// text in single quotes is literal ('' is a quote); anything else is
// copied.
template <typename Field>
std::wstring Expand(const std::wstring& format, const wchar_t* pictures, Field field) {
    std::wstring out;
    for (size_t i = 0; i < format.size();) {
        wchar_t c = format[i];
        if (c == L'\'') {
            ++i;
            while (i < format.size()) {
                if (format[i] == L'\'') {
                    if (i + 1 < format.size() && format[i + 1] == L'\'') {
                        out += L'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out += format[i++];
            }
            continue;
        }
        if (std::wstring(pictures).find(c) != std::wstring::npos) {
            size_t n = 1;
            while (i + n < format.size() && format[i + n] == c) ++n;
            out += field(c, n);
            i += n;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// Removes a field and the separators in front of it, as TIME_NOSECONDS and
// TIME_NOTIMEMARKER do to a picture.
std::wstring Drop(const std::wstring& format, wchar_t letter) {
    std::wstring out;
    bool quoted = false;
    for (size_t i = 0; i < format.size(); ++i) {
        wchar_t c = format[i];
        if (c == L'\'') quoted = !quoted;
        if (!quoted && c == letter) {
            while (!out.empty() && (out.back() == L':' || out.back() == L' ' || out.back() == L'.')) out.pop_back();
            while (i + 1 < format.size() && format[i + 1] == letter) ++i;
            continue;
        }
        out += c;
    }
    return out;
}

int Deliver(const std::wstring& text, LPWSTR buffer, int cch) {
    int need = static_cast<int>(text.size()) + 1;
    if (cch == 0) return need;
    if (need > cch) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = L'\0';
    return need;
}

}  // namespace

/***********************************************************************
 *           GetDateFormatW
 * Short date "M/d/yyyy", long date "dddd, MMMM d, yyyy", or a picture of
 * d, M, y and g fields. A null date is today's local date. Returns the
 * characters written with the NUL, or the size needed when cchDate is 0.
 */
int GetDateFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCWSTR lpFormat, LPWSTR lpDateStr,
                   int cchDate) {
    if (cchDate < 0 || (cchDate > 0 && lpDateStr == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((dwFlags & ~static_cast<DWORD>(DATE_SHORTDATE | DATE_LONGDATE)) != 0 ||
        (dwFlags & DATE_SHORTDATE && dwFlags & DATE_LONGDATE) || (lpFormat != nullptr && dwFlags != 0)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    SYSTEMTIME st;
    if (lpDate == nullptr) {
        GetLocalTime(&st);
    } else {
        FILETIME ft;
        if (!SystemTimeToFileTime(lpDate, &ft)) return 0;
        // The weekday comes from the date, not from the caller's field.
        FileTimeToSystemTime(&ft, &st);
    }
    std::wstring format = lpFormat != nullptr         ? lpFormat
                          : (dwFlags & DATE_LONGDATE) ? L"dddd, MMMM d, yyyy"
                                                      : L"M/d/yyyy";
    std::wstring text = Expand(format, L"dMyg", [&](wchar_t c, size_t n) -> std::wstring {
        switch (c) {
            case L'd':
                if (n == 1) return Number(st.wDay, 1);
                if (n == 2) return Number(st.wDay, 2);
                if (n == 3) return std::wstring(kDayNames[st.wDayOfWeek]).substr(0, 3);
                return kDayNames[st.wDayOfWeek];
            case L'M':
                if (n == 1) return Number(st.wMonth, 1);
                if (n == 2) return Number(st.wMonth, 2);
                if (n == 3) return std::wstring(kMonthNames[st.wMonth - 1]).substr(0, 3);
                return kMonthNames[st.wMonth - 1];
            case L'y':
                if (n == 1) return Number(st.wYear % 100, 1);
                if (n == 2) return Number(st.wYear % 100, 2);
                return Number(st.wYear, 4);
            default: return L"A.D.";
        }
    });
    return Deliver(text, lpDateStr, cchDate);
}

/***********************************************************************
 *           GetTimeFormatW
 * "h:mm:ss tt"; TIME_NOSECONDS drops the seconds, TIME_NOMINUTESORSECONDS
 * the minutes too, TIME_NOTIMEMARKER the AM/PM marker, and
 * TIME_FORCE24HOURFORMAT gives "HH:mm:ss". A picture of h, H, m, s and t
 * fields may be given instead. A null time is the local time now.
 */
int GetTimeFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCWSTR lpFormat, LPWSTR lpTimeStr,
                   int cchTime) {
    if (cchTime < 0 || (cchTime > 0 && lpTimeStr == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const DWORD known = TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT;
    if ((dwFlags & ~known) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    SYSTEMTIME st;
    if (lpTime == nullptr) {
        GetLocalTime(&st);
    } else {
        st = *lpTime;
        if (st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 || st.wMilliseconds > 999) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    bool force24 = dwFlags & TIME_FORCE24HOURFORMAT;
    std::wstring format = lpFormat != nullptr ? lpFormat : force24 ? L"HH:mm:ss" : L"h:mm:ss tt";
    if (dwFlags & TIME_NOMINUTESORSECONDS) format = Drop(Drop(format, L's'), L'm');
    if (dwFlags & TIME_NOSECONDS) format = Drop(format, L's');
    if (dwFlags & TIME_NOTIMEMARKER) format = Drop(format, L't');
    std::wstring text = Expand(format, L"hHmst", [&](wchar_t c, size_t n) -> std::wstring {
        unsigned hour12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
        switch (c) {
            case L'h': return Number(force24 ? st.wHour : hour12, n >= 2 ? 2 : 1);
            case L'H': return Number(st.wHour, n >= 2 ? 2 : 1);
            case L'm': return Number(st.wMinute, n >= 2 ? 2 : 1);
            case L's': return Number(st.wSecond, n >= 2 ? 2 : 1);
            default:
                if (n == 1) return st.wHour < 12 ? L"A" : L"P";
                return st.wHour < 12 ? L"AM" : L"PM";
        }
    });
    return Deliver(text, lpTimeStr, cchTime);
}
