// Calendar arithmetic on SYSTEMTIME records and the local-time offset.
#pragma once

#include <cstdint>

#include <windows.h>

// Adds (all parts >= 0 but seconds) or subtracts (parts <= 0) a span in
// place, carrying or borrowing each part at most once.
void AddSystemTime(SYSTEMTIME& st, int seconds, int minutes, int hours, int days);
// Adds minutes, at least an hour of them. Always TRUE.
BOOL AddMinutes(SYSTEMTIME& st, int minutes);
// later - earlier, component by component, into out: 1, or -1 when later
// is earlier (out untouched).
int DiffSystemTime(const SYSTEMTIME& later, const SYSTEMTIME& earlier, SYSTEMTIME& out);
// Local time minus UTC, as minutes and hours that both carry its sign.
BOOL GetLocalTimeOffset(int& minutes, int& hours);
// Stores the current offset as Bias, in the registry and the record.
BOOL SaveBias();
// Reads Bias into the record; 0 when it cannot be read.
LONG LoadBias();

// Whole minutes in a span of 100 ns units between two clock readings,
// with the sign given; the reading skew of under half a second is ignored.
int OffsetMinutesFromSpan(uint64_t span, int sign);

// Days in a month of a year, by the Gregorian leap rule; 31 for a month
// outside 1..12. Inline, so that the service, which does not link the
// program's time library, counts months by the same table.
inline int MonthLength(int month, int year) {
    constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12) return 31;
    return month == 2 && leap ? 29 : kMonthDays[month - 1];
}
