// Calendar arithmetic and the local-time offset.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "config/appsettings.h"
#include "config/settingsstore.h"
#include "registry_helpers.h"
#include "temp_device.h"
#include "time/clockmath.h"

namespace {

// Checks sums and differences of SYSTEMTIME values, the minutes derived from a span of clock
// ticks, and the bias kept in the registry. The calendar tests are mostly tables: Make builds the
// start and the expected value, and both are compared as text through Show, so a mismatch prints
// two readable dates. The offset tests need a device, so their fixture owns a temporary one, saves
// a zone on it and works against a fixed clock.
SYSTEMTIME Make(int y, int mo, int d, int h, int mi, int s, int dow) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(mo);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h);
    st.wMinute = static_cast<WORD>(mi);
    st.wSecond = static_cast<WORD>(s);
    st.wDayOfWeek = static_cast<WORD>(dow);
    // Not zero, so that arithmetic which cleared or carried into the milliseconds would show.
    st.wMilliseconds = 123;
    return st;
}

// Leaves the milliseconds out, so a test that cares about them has to compare them separately. The
// weekday is included, with 0 for Sunday.
std::string Show(const SYSTEMTIME& st) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%04u-%02u-%02u %02u:%02u:%02u dow %u", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond, st.wDayOfWeek);
    return buf;
}

// The four amounts are applied in one call and may be negative. In "seconds borrow", 10:00:05 less
// 10 seconds is 09:59:55, and less one minute is 09:58:55.
struct AddCase {
    const char* name;
    SYSTEMTIME start;
    int seconds, minutes, hours, days;
    SYSTEMTIME expected;
};

// Each row crosses at least one boundary, and the weekday has to move with the date: 23:30 on
// Thursday 28 February 2008 plus 45 minutes is 00:15 on Friday the 29th, so dow goes from 4 to 5.
TEST(AddSystemTime, CarriesAndBorrows) {
    const AddCase cases[] = {
        {"leap February", Make(2008, 2, 28, 23, 30, 0, 4), 0, 45, 0, 0, Make(2008, 2, 29, 0, 15, 0, 5)},
        {"common February", Make(2007, 2, 28, 23, 30, 0, 3), 0, 45, 0, 0, Make(2007, 3, 1, 0, 15, 0, 4)},
        {"year end", Make(2006, 12, 31, 10, 0, 0, 0), 0, 0, 0, 1, Make(2007, 1, 1, 10, 0, 0, 1)},
        {"seconds carry", Make(2007, 5, 10, 10, 59, 50, 4), 30, 0, 0, 0, Make(2007, 5, 10, 11, 0, 20, 4)},
        {"three days", Make(2007, 4, 29, 12, 0, 0, 0), 0, 0, 0, 3, Make(2007, 5, 2, 12, 0, 0, 3)},
        {"1900 is not leap", Make(1900, 2, 28, 23, 0, 0, 3), 0, 0, 1, 0, Make(1900, 3, 1, 0, 0, 0, 4)},
        {"2000 is leap", Make(2000, 2, 28, 23, 0, 0, 1), 0, 0, 1, 0, Make(2000, 2, 29, 0, 0, 0, 2)},
        {"back over new year", Make(2007, 1, 1, 0, 10, 0, 1), 0, -30, 0, 0, Make(2006, 12, 31, 23, 40, 0, 0)},
        {"Sunday back a day", Make(2007, 1, 7, 8, 0, 0, 0), 0, 0, 0, -1, Make(2007, 1, 6, 8, 0, 0, 6)},
        {"back into leap February", Make(2008, 3, 1, 0, 0, 0, 6), 0, 0, -1, 0, Make(2008, 2, 29, 23, 0, 0, 5)},
        {"seconds borrow", Make(2007, 5, 10, 10, 0, 5, 4), -10, -1, 0, 0, Make(2007, 5, 10, 9, 58, 55, 4)},
    };
    for (const auto& c : cases) {
        SYSTEMTIME st = c.start;
        AddSystemTime(st, c.seconds, c.minutes, c.hours, c.days);
        EXPECT_EQ(Show(st), Show(c.expected)) << c.name;
        EXPECT_EQ(st.wMilliseconds, 123) << c.name << ": milliseconds are never touched";
    }
}

TEST(AddMinutes, HasAFloorOfOneHour) {
    struct Case {
        int minutes;
        SYSTEMTIME expected;
    };
    const SYSTEMTIME start = Make(2007, 6, 1, 12, 0, 0, 5);
    const Case cases[] = {
        {0, Make(2007, 6, 1, 13, 0, 0, 5)},   {59, Make(2007, 6, 1, 13, 0, 0, 5)},
        {90, Make(2007, 6, 1, 13, 30, 0, 5)}, {4320, Make(2007, 6, 4, 12, 0, 0, 1)},
        {-5, Make(2007, 6, 1, 13, 0, 0, 5)},
    };
    for (const auto& c : cases) {
        SYSTEMTIME st = start;
        EXPECT_TRUE(AddMinutes(st, c.minutes));
        EXPECT_EQ(Show(st), Show(c.expected)) << c.minutes << " minutes";
    }
}

TEST(DiffSystemTime, ComponentsWithBorrows) {
    // The weekday 4 is a marker: it must still be there after the calls below, while the other
    // fields are overwritten.
    SYSTEMTIME out = Make(1, 1, 1, 1, 1, 1, 4);
    ASSERT_EQ(DiffSystemTime(Make(2007, 3, 1, 0, 0, 0, 4), Make(2007, 2, 28, 23, 0, 0, 3), out), 1);
    EXPECT_EQ(Show(out), Show(Make(0, 0, 0, 1, 0, 0, 4))) << "weekday is not written";

    ASSERT_EQ(DiffSystemTime(Make(2008, 3, 1, 0, 0, 0, 6), Make(2008, 2, 28, 0, 0, 0, 4), out), 1);
    EXPECT_EQ(out.wDay, 2) << "leap February";

    // Borrows run through every field: 30 - 45 seconds gives 45, minutes 0 - 0 - 1 give 59, hours
    // 0 - 12 - 1 give 11, days 2 - 30 - 1 plus December's 31 give 2, and the month and year come
    // out as 0.
    ASSERT_EQ(DiffSystemTime(Make(2008, 1, 2, 0, 0, 30, 3), Make(2007, 12, 30, 12, 0, 45, 0), out), 1);
    EXPECT_EQ(Show(out), Show(Make(0, 0, 2, 11, 59, 45, 4)));

    // When the first time is the earlier one the result is -1 and the output must keep what it
    // held.
    SYSTEMTIME untouched = Make(9, 9, 9, 9, 9, 9, 1);
    EXPECT_EQ(DiffSystemTime(Make(2007, 2, 28, 23, 0, 0, 3), Make(2007, 3, 1, 0, 0, 0, 4), untouched), -1);
    EXPECT_EQ(Show(untouched), Show(Make(9, 9, 9, 9, 9, 9, 1)));
}

// The single-precision formula must agree with integer division for every
// whole-minute offset, also when the two clock readings straddle a tick.
TEST(LocalTimeOffset, FloatFormulaIsExactAcrossReadingSkew) {
    // One minute in units of 100 ns. The largest skew below, 4000000, is 0.4 seconds, far less
    // than the half minute at which rounding would reach the neighbouring minute.
    constexpr int64_t kMinute = 600000000;
    const int64_t skews[] = {0, -1, -10000, -4000000, 10000, 4000000};
    for (int minutes = -14 * 60; minutes <= 14 * 60; ++minutes) {
        for (int64_t skew : skews) {
            int64_t span = static_cast<int64_t>(minutes) * kMinute + skew;
            // The function takes size and sign apart. For 0 minutes with skew -1 the span is -1,
            // so it gets magnitude 1 and sign -1 and must still answer 0.
            int sign = span >= 0 ? 1 : -1;
            uint64_t magnitude = static_cast<uint64_t>(span >= 0 ? span : -span);
            ASSERT_EQ(OffsetMinutesFromSpan(magnitude, sign), minutes) << "skew " << skew;
        }
    }
}

class OffsetTest : public ::testing::Test {
protected:
    // A failed assertion here ends only this helper; the calling test is marked as failed but runs
    // on.
    void UseZone(const char* zone) {
        device::ClockSettings clock;
        clock.timeZone = zone;
        std::string error;
        ASSERT_TRUE(device::SaveClockSettings(clock, &error)) << error;
    }
    // The fixed clock does not belong to device_, so it is not undone by removing the folder and
    // would carry over into later tests.
    void TearDown() override { device::FixClock(nullptr); }
    TempDevice device_;
};

// Hours and minutes carry the same sign: three and a half hours west is -3 and -30, not -4 and 30.
TEST_F(OffsetTest, ZonesEastAndWest) {
    struct Case {
        const char* zone;
        int minutes, hours;
    };
    // Mid-winter, so no zone here is on daylight time.
    SYSTEMTIME utc = Make(2026, 1, 15, 12, 0, 0, 4);
    utc.wMilliseconds = 0;
    device::FixClock(&utc);
    const Case cases[] = {{"UTC", 0, 0},
                          {"Asia/Kolkata", 30, 5},
                          {"America/St_Johns", -30, -3},
                          {"America/New_York", 0, -5},
                          {"Asia/Shanghai", 0, 8}};
    for (const auto& c : cases) {
        UseZone(c.zone);
        // No zone gives 99, so an output that was never written is noticed.
        int minutes = 99;
        int hours = 99;
        EXPECT_TRUE(GetLocalTimeOffset(minutes, hours));
        EXPECT_EQ(minutes, c.minutes) << c.zone;
        EXPECT_EQ(hours, c.hours) << c.zone;
    }
}

TEST_F(OffsetTest, SaveAndLoadBias) {
    SYSTEMTIME utc = Make(2026, 1, 15, 12, 0, 0, 4);
    device::FixClock(&utc);
    UseZone("America/St_Johns");
    std::memset(&g_appSettings, 0, sizeof(g_appSettings));

    EXPECT_FALSE(SaveBias()) << "the settings key must exist";
    EXPECT_NE(device_.DebugLog().find("reg:Bias Fail in writting!"), std::string::npos);
    EXPECT_EQ(LoadBias(), 0);
    EXPECT_NE(device_.DebugLog().find("reg:Bias Fail in reading!"), std::string::npos);

    SettingsStore store;
    store.WriteDefaults();
    ASSERT_TRUE(SaveBias());
    EXPECT_EQ(g_appSettings.Bias, -210);
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, L"\\Software\\Vessik\\Fixora", L"Bias"), static_cast<DWORD>(-210));
    g_appSettings.Bias = 0;
    EXPECT_EQ(LoadBias(), -210);
    EXPECT_EQ(g_appSettings.Bias, -210);
}

}  // namespace
