// Clock arithmetic. The carry rules are the program's own: each part is
// carried or borrowed at most once, and the callers keep within the ranges.
#include "clockmath.h"

#include <cstdint>
#include <cstring>

#include "common/regread.h"
#include "common/trace.h"
#include "config/appsettings.h"

namespace {

// Copying the bytes yields the exact bit pattern as a float without breaking the aliasing rules,
// as a pointer cast would.
float FloatFromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

}  // namespace

// The signs of minutes, hours and days choose the branch: if none is negative the span is carried
// upward, otherwise it goes to the borrowing branch below. That branch has no upward carry, so a
// span must not mix signs.
void AddSystemTime(SYSTEMTIME& st, int seconds, int minutes, int hours, int days) {
    const int year = st.wYear;
    if (minutes >= 0 && hours >= 0 && days >= 0) {
        // Days passed, for the weekday: those asked for plus one if the hours run over midnight.
        int daysAdded = days;
        st.wSecond = static_cast<WORD>(st.wSecond + seconds);
        if (st.wSecond >= 60) {
            st.wSecond = static_cast<WORD>(st.wSecond - 60);
            st.wMinute = static_cast<WORD>(st.wMinute + 1);
        }
        st.wMinute = static_cast<WORD>(st.wMinute + minutes);
        if (st.wMinute >= 60) {
            st.wMinute = static_cast<WORD>(st.wMinute - 60);
            st.wHour = static_cast<WORD>(st.wHour + 1);
        }
        st.wHour = static_cast<WORD>(st.wHour + hours);
        if (st.wHour >= 24) {
            st.wHour = static_cast<WORD>(st.wHour - 24);
            st.wDay = static_cast<WORD>(st.wDay + 1);
            ++daysAdded;
        }
        st.wDay = static_cast<WORD>(st.wDay + days);
        // Only one month is carried, so the days must end no later than the next month. From 31
        // January 23:58, adding 5 minutes gives minute 63, then 3, hour 24, then 0, and day 32,
        // which becomes 1 February.
        int length = MonthLength(st.wMonth, year);
        if (st.wDay >= 28 && st.wDay > length) {
            st.wDay = static_cast<WORD>(st.wDay - length);
            st.wMonth = static_cast<WORD>(st.wMonth + 1);
            if (st.wMonth > 12) {
                st.wMonth = 1;
                st.wYear = static_cast<WORD>(st.wYear + 1);
            }
        }
        st.wDayOfWeek = static_cast<WORD>((st.wDayOfWeek + daysAdded) % 7);
        return;
    }

    // Signed ints hold the differences, since a WORD could not go below zero for the borrow tests.
    // 1 March 2024 00:10 less 20 minutes gives minute -10, then 50, hour -1, then 23, and day 0.
    int borrow = 0;
    int second = st.wSecond + seconds;
    if (second < 0) {
        second += 60;
        borrow = 1;
    }
    st.wSecond = static_cast<WORD>(second);
    int minute = st.wMinute + minutes - borrow;
    borrow = 0;
    if (minute < 0) {
        minute += 60;
        borrow = 1;
    }
    st.wMinute = static_cast<WORD>(minute);
    int hour = st.wHour + hours - borrow;
    borrow = 0;
    if (hour < 0) {
        hour += 24;
        borrow = 1;
    }
    st.wHour = static_cast<WORD>(hour);
    const int daysBack = -days + borrow;
    int day = st.wDay + days - borrow;
    if (day < 1) {
        if (st.wMonth <= 1) {
            st.wMonth = 12;
            st.wYear = static_cast<WORD>(st.wYear - 1);
        } else {
            st.wMonth = static_cast<WORD>(st.wMonth - 1);
        }
        // The month has already been stepped back, so its own length is added: day 0 of March 2024
        // becomes 29 February. The year read at the start serves even after a step into the year
        // before, as December has 31 days in any year.
        day += MonthLength(st.wMonth, year);
    }
    st.wDay = static_cast<WORD>(day);
    // A negative number has a negative remainder in C++, so 7 is added before the second one:
    // Sunday, 0, less one day gives -1 and then 6, Saturday.
    st.wDayOfWeek = static_cast<WORD>(((st.wDayOfWeek - daysBack) % 7 + 7) % 7);
}

// Anything under 60, negatives included, counts as 60, so AddSystemTime takes its adding branch.
// 1530 minutes become 30 minutes, 1 hour and 1 day.
BOOL AddMinutes(SYSTEMTIME& st, int minutes) {
    if (minutes < 60) minutes = 60;
    int h = minutes / 60;
    AddSystemTime(st, 0, minutes - 60 * h, h % 24, h / 24);
    return TRUE;
}

// Borrows run from the seconds up to the years, so a wrong order of the two times shows as a
// negative year count. The wDayOfWeek and wMilliseconds of out are not set.
int DiffSystemTime(const SYSTEMTIME& later, const SYSTEMTIME& earlier, SYSTEMTIME& out) {
    int borrow = 0;
    int seconds = later.wSecond - earlier.wSecond;
    if (seconds < 0) {
        seconds += 60;
        borrow = 1;
    }
    int minutes = later.wMinute - earlier.wMinute - borrow;
    borrow = 0;
    if (minutes < 0) {
        minutes += 60;
        borrow = 1;
    }
    int hours = later.wHour - earlier.wHour - borrow;
    borrow = 0;
    if (hours < 0) {
        hours += 24;
        borrow = 1;
    }
    int days = later.wDay - earlier.wDay - borrow;
    borrow = 0;
    if (days < 0) {
        // The borrowed month is the one before that of later: 10 March 2024 less 20 February gives
        // -10 + 29 = 19 days and 0 months.
        int previousMonth = later.wMonth <= 1 ? 12 : later.wMonth - 1;
        days += MonthLength(previousMonth, later.wYear);
        borrow = 1;
    }
    int months = later.wMonth - earlier.wMonth - borrow;
    borrow = 0;
    if (months < 0) {
        months += 12;
        borrow = 1;
    }
    int years = later.wYear - earlier.wYear - borrow;
    if (years < 0) return -1;
    out.wYear = static_cast<WORD>(years);
    out.wMonth = static_cast<WORD>(months);
    out.wDay = static_cast<WORD>(days);
    out.wHour = static_cast<WORD>(hours);
    out.wMinute = static_cast<WORD>(minutes);
    out.wSecond = static_cast<WORD>(seconds);
    return 1;
}

BOOL GetLocalTimeOffset(int& minutes, int& hours) {
    SYSTEMTIME local;
    SYSTEMTIME utc;
    GetLocalTime(&local);
    GetSystemTime(&utc);
    FILETIME localFt;
    FILETIME utcFt;
    SystemTimeToFileTime(&local, &localFt);
    SystemTimeToFileTime(&utc, &utcFt);
    minutes = 0;
    hours = 0;
    if (CompareFileTime(&localFt, &utcFt) == 0) return TRUE;

    ULARGE_INTEGER l;
    ULARGE_INTEGER u;
    l.LowPart = localFt.dwLowDateTime;
    l.HighPart = localFt.dwHighDateTime;
    u.LowPart = utcFt.dwLowDateTime;
    u.HighPart = utcFt.dwHighDateTime;
    // The values are unsigned, so the smaller is taken from the larger and the direction is kept
    // apart.
    int sign = l.QuadPart > u.QuadPart ? 1 : -1;
    uint64_t d = sign > 0 ? l.QuadPart - u.QuadPart : u.QuadPart - l.QuadPart;
    int t = OffsetMinutesFromSpan(d, sign);
    // Division truncates toward zero, so both parts keep the sign: -210 gives -30 minutes and -3
    // hours.
    minutes = t % 60;
    hours = t / 60;
    return TRUE;
}

int OffsetMinutesFromSpan(uint64_t span, int sign) {
    // The two clocks are read one after the other; a tick between the reads
    // would make a whole-minute offset come out one minute short. Offsets
    // are whole seconds, so the skew is rounded away first.
    constexpr uint64_t kSecond = 10000000;
    span = (span + kSecond / 2) / kSecond * kSecond;
    float total = static_cast<float>(static_cast<uint32_t>(span)) * FloatFromBits(0x30E5109F) +
                  static_cast<float>(static_cast<uint32_t>(span >> 32)) * FloatFromBits(0x40E5109F);
    return static_cast<int>(static_cast<float>(sign) * total);
}

BOOL SaveBias() {
    int minutes = 0;
    int hours = 0;
    GetLocalTimeOffset(minutes, hours);
    // Both parts share a sign, so they simply add up: -30 minutes and -3 hours give -210. The cast
    // to DWORD keeps the bits, and LoadBias casts them back to the same negative number.
    LONG total = minutes + 60 * hours;
    HKEY key = nullptr;
    bool ok = RegOpenKeyExW(HKEY_LOCAL_MACHINE, FIXORA_SETTINGS_KEY, 0, 0, &key) == ERROR_SUCCESS;
    if (ok) {
        DWORD value = static_cast<DWORD>(total);
        ok = RegSetValueExW(key, L"Bias", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) ==
             ERROR_SUCCESS;
        if (ok) RegFlushKey(key);
        RegCloseKey(key);
    }
    if (!ok) {
        FixoraTrace("reg:Bias Fail in writting!");
        return FALSE;
    }
    // Set only after the registry took the value; a failed write leaves the record as it was.
    g_appSettings.Bias = total;
    return TRUE;
}

LONG LoadBias() {
    HKEY key = nullptr;
    bool ok = RegOpenKeyExW(HKEY_LOCAL_MACHINE, FIXORA_SETTINGS_KEY, 0, 0, &key) == ERROR_SUCCESS;
    DWORD value = 0;
    if (ok) {
        ok = ReadRegDword(key, L"Bias", &value);
        RegCloseKey(key);
    }
    if (!ok) {
        FixoraTrace("reg:Bias Fail in reading!");
        return 0;
    }
    // No zone lies further than 14 hours from UTC: such a value would
    // shift every date out of the calendar.
    if (static_cast<LONG>(value) < -14 * 60 || static_cast<LONG>(value) > 14 * 60) {
        FixoraTrace("reg:Bias out of range, not applied");
        return 0;
    }
    g_appSettings.Bias = static_cast<LONG>(value);
    return g_appSettings.Bias;
}
