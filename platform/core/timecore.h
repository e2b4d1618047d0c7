// Calendar arithmetic and the device clock, shared by the core's time,
// file and wait code. Internal to platform_core.
#pragma once

#include <cstdint>
#include <string>

#include "wintypes.h"

namespace core {

// 100 ns ticks between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochTicks = 116444736000000000LL;
constexpr int64_t kTicksPerSecond = 10000000LL;

inline int64_t TicksOf(const FILETIME& ft) {
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}
inline FILETIME FileTimeOf(int64_t ticks) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    return ft;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
void CivilFromDays(int64_t days, int64_t* y, unsigned* m, unsigned* d);
bool IsLeapYear(int64_t y);
unsigned DaysInMonth(int64_t y, unsigned m);
// 0 = Sunday.
unsigned WeekdayFromDays(int64_t days);

// The device's UTC now in FILETIME ticks: host clock + offset, or the time
// a test fixed.
int64_t DeviceUtcTicks();
// Seconds east of UTC of the device's zone at a UTC instant (Unix seconds).
int32_t DeviceZoneOffset(int64_t unixSeconds);
// The offset the device's zone has right now.
int32_t CurrentZoneOffset();

// Whether a file's times must be set to the device clock when it is written
// (the device clock runs apart from the host's).
bool DeviceClockDiffers();

}  // namespace core
