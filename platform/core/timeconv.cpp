// SYSTEMTIME and FILETIME conversions, exact for 1601 to 30827.
#include "timecore.h"
#include "winbase.h"

namespace {

// 1601-01-01 in days since 1970-01-01.
const int64_t kDays1601 = core::DaysFromCivil(1601, 1, 1);
// 86400 * 10,000,000 = 864,000,000,000 ticks, too large for 32 bits, hence the LL.
constexpr int64_t kTicksPerDay = 86400LL * core::kTicksPerSecond;

}  // namespace

/***********************************************************************
 *           SystemTimeToFileTime
 * Fails with ERROR_INVALID_PARAMETER for a field out of range (month 13,
 * 30 February, hour 24, ...); wDayOfWeek is not looked at.
 */
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME lpFileTime) {
    // The null tests must come first and the month range before DaysInMonth. The year limit keeps
    // the result below 2^63 ticks, which is reached during 30828.
    if (st == nullptr || lpFileTime == nullptr || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 ||
        st->wMonth > 12 || st->wDay < 1 || st->wDay > core::DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 ||
        st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // kDays1601 is negative (-134774), so subtracting it moves day 0 to 1601. 1970-01-01 gives
    // 134774 days, and times kTicksPerDay that is kUnixEpochTicks.
    int64_t days = core::DaysFromCivil(st->wYear, st->wMonth, st->wDay) - kDays1601;
    int64_t ticks = days * kTicksPerDay +
                    ((st->wHour * 60 + st->wMinute) * 60LL + st->wSecond) * core::kTicksPerSecond +
                    st->wMilliseconds * 10000LL;
    *lpFileTime = core::FileTimeOf(ticks);
    return TRUE;
}

/***********************************************************************
 *           FileTimeToSystemTime
 * Fails for times of 0x8000000000000000 and beyond; computes wDayOfWeek.
 */
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME st) {
    // With the top bit clear the tick count is never negative, so the division and remainder below
    // give a whole day and a time within it.
    if (lpFileTime == nullptr || st == nullptr || (lpFileTime->dwHighDateTime & 0x80000000u) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t ticks = core::TicksOf(*lpFileTime);
    int64_t days = ticks / kTicksPerDay;
    int64_t rest = ticks % kTicksPerDay;
    int64_t y;
    unsigned m, d;
    core::CivilFromDays(days + kDays1601, &y, &m, &d);
    st->wYear = static_cast<WORD>(y);
    st->wMonth = static_cast<WORD>(m);
    st->wDay = static_cast<WORD>(d);
    st->wDayOfWeek = static_cast<WORD>(core::WeekdayFromDays(days + kDays1601));
    // A rest of 471,092,500,000 ticks gives hour 13, minute 785 % 60 = 5, second 47109 % 60 = 9
    // and 250 ms. Ticks below a millisecond are dropped, so converting back can give a slightly
    // earlier time.
    st->wHour = static_cast<WORD>(rest / (3600 * core::kTicksPerSecond));
    st->wMinute = static_cast<WORD>(rest / (60 * core::kTicksPerSecond) % 60);
    st->wSecond = static_cast<WORD>(rest / core::kTicksPerSecond % 60);
    st->wMilliseconds = static_cast<WORD>(rest / 10000 % 1000);
    return TRUE;
}

/***********************************************************************
 *           CompareFileTime
 * -1, 0 or 1 as the first time is earlier, equal or later.
 */
LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
    // A null argument gives 0, which the caller cannot tell from equal times.
    if (a == nullptr || b == nullptr) return 0;
    // Joined as unsigned, so a time with the top bit set compares as later, not as negative.
    uint64_t x = (static_cast<uint64_t>(a->dwHighDateTime) << 32) | a->dwLowDateTime;
    uint64_t y = (static_cast<uint64_t>(b->dwHighDateTime) << 32) | b->dwLowDateTime;
    return x < y ? -1 : (x > y ? 1 : 0);
}
