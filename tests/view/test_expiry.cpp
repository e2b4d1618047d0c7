// The expiry arithmetic, the reminder's packing and the schedule's plan,
// as tables.
#include <gtest/gtest.h>

#include <string>

#include "device.h"
#include "temp_device.h"
#include "time/clockmath.h"
#include "update/expiry.h"

namespace {

// Builds the table times. The day of the week and the milliseconds stay zero from the initialiser.
SYSTEMTIME At(int year, int month, int day, int hour, int minute = 0, int second = 0) {
    SYSTEMTIME st{};
    st.wYear = WORD(year);
    st.wMonth = WORD(month);
    st.wDay = WORD(day);
    st.wHour = WORD(hour);
    st.wMinute = WORD(minute);
    st.wSecond = WORD(second);
    return st;
}

TEST(Expiry, TimeLeftTextAndExpiredState) {
    // Lifetimes are in minutes, so 4320 is three days and a file of 10 March 10:00 lasts until 13
    // March 10:00. Read at 09:15:30 that day it has 44 minutes 30 seconds left. The exact end
    // still counts as valid, one second later does not, and a file dated after now counts as
    // expired.
    struct Case {
        const char* name;
        SYSTEMTIME file;
        // A lifetime of 30 minutes still yields one hour left, as a row below pins down.
        DWORD expiredTime;
        SYSTEMTIME now;
        BOOL expired;
        UINT text;
        // The numbers put into the text: days, then hours, or minutes in the rows with text 163.
        // Smaller parts are dropped: 1 day, 0 hours and 30 minutes gives {1, 0}.
        int args[2];
        // Days, hours, minutes and seconds, in that order.
        WORD left[4];
    } cases[] = {
        {"two days after 10:00: one day left",
         At(2026, 3, 10, 10),
         4320,
         At(2026, 3, 12, 10),
         FALSE,
         157,
         {1, 0},
         {1, 0, 0, 0}},
        {"under an hour: minutes",
         At(2026, 3, 10, 10),
         4320,
         At(2026, 3, 13, 9, 15, 30),
         FALSE,
         163,
         {0, 44},
         {0, 0, 44, 30}},
        {"a second past expiry", At(2026, 3, 10, 10), 4320, At(2026, 3, 13, 10, 0, 1), TRUE, 0, {0, 0}, {0, 0, 0, 0}},
        {"exactly at expiry: none left",
         At(2026, 3, 10, 10),
         4320,
         At(2026, 3, 13, 10),
         FALSE,
         163,
         {0, 0},
         {0, 0, 0, 0}},
        {"two hours in the future", At(2026, 3, 10, 12), 4320, At(2026, 3, 10, 10), TRUE, 0, {0, 0}, {0, 0, 0, 0}},
        {"just written: the whole lifetime",
         At(2026, 3, 10, 10),
         4320,
         At(2026, 3, 10, 10),
         FALSE,
         158,
         {3, 0},
         {3, 0, 0, 0}},
        {"lifetime 30 still allows an hour",
         At(2026, 3, 10, 10),
         30,
         At(2026, 3, 10, 10),
         FALSE,
         157,
         {0, 1},
         {0, 1, 0, 0}},
        {"lifetime 30, a minute ahead: future",
         At(2026, 3, 10, 10, 1, 30),
         30,
         At(2026, 3, 10, 10),
         TRUE,
         0,
         {0, 0},
         {0, 0, 0, 0}},
        {"days and hours", At(2026, 3, 10, 10), 4320, At(2026, 3, 10, 19), FALSE, 161, {2, 15}, {2, 15, 0, 0}},
        {"one day, hours", At(2026, 3, 10, 10), 4320, At(2026, 3, 11, 19), FALSE, 159, {1, 15}, {1, 15, 0, 0}},
        {"across a month end", At(2026, 2, 27, 22), 4320, At(2026, 3, 1, 22), FALSE, 157, {1, 0}, {1, 0, 0, 0}},
        {"across a year end", At(2026, 12, 30, 23, 30), 4320, At(2027, 1, 1, 23), FALSE, 157, {1, 0}, {1, 0, 30, 0}},
        {"dated months ahead", At(2026, 6, 10, 10), 4320, At(2026, 3, 10, 10), TRUE, 0, {0, 0}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpiryResult r;
        EvaluateExpiry(c.file, c.expiredTime, c.now, &r);
        EXPECT_EQ(r.bExpired, c.expired);
        EXPECT_EQ(r.nLeftTextId, c.text);
        // For expired rows the arguments are left unchecked, while the text id and all four parts
        // must still be zero.
        if (!c.expired) {
            EXPECT_EQ(r.nLeftArgs[0], c.args[0]);
            EXPECT_EQ(r.nLeftArgs[1], c.args[1]);
        }
        for (int i = 0; i < 4; ++i) EXPECT_EQ(r.timeLeft[i], c.left[i]) << "part " << i;
    }
}

// The file's date is its UTC write time as the device's zone showed it on
// that date: a zone change since installation moves it once, by the zone
// alone, and a summer-time change not at all.
TEST(Expiry, FileDateIsTheWriteTimeInTheZoneOfNow) {
    // One device serves every row, so each row has to save its own zone before it converts.
    TempDevice dev;
    struct Case {
        const char* zone;
        SYSTEMTIME written;  // UTC
        // The expected local time. New York in December is five hours behind UTC, so 03:00 on the
        // 21st becomes 22:00 on the 20th.
        int day, hour, minute;
    } cases[] = {
        {"UTC", At(2026, 12, 21, 10), 21, 10, 0},
        {"Asia/Kolkata", At(2026, 12, 21, 10), 21, 15, 30},
        {"America/New_York", At(2026, 12, 21, 3), 20, 22, 0},
        {"America/New_York", At(2026, 7, 1, 10), 1, 6, 0},  // written in summer time
    };
    // The two New York rows lie in opposite seasons. Whatever the season the test runs in, a
    // conversion with today's offset instead of that of the written date would get one of them
    // wrong by an hour.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        device::ClockSettings clock;
        clock.timeZone = c.zone;
        std::string error;
        ASSERT_TRUE(device::SaveClockSettings(clock, &error)) << error;
        FILETIME ft{};
        // This call applies no zone, so the file time stays UTC and any shift comes from
        // FileDateFromWriteTime alone.
        ASSERT_TRUE(SystemTimeToFileTime(&c.written, &ft));
        SYSTEMTIME date = FileDateFromWriteTime(ft);
        EXPECT_EQ(date.wDay, c.day);
        EXPECT_EQ(date.wHour, c.hour);
        EXPECT_EQ(date.wMinute, c.minute);
    }
}

TEST(Expiry, ReminderPackingTakesEachFieldModulo256) {
    struct Case {
        SYSTEMTIME st;
        // Year, month, day and hour, one byte each from the top. Only the year exceeds a byte:
        // 2007 - 7 * 256 = 215. The rows widen it to WPARAM before shifting, as 215 << 24 does not
        // fit a signed int.
        WPARAM w;
        // Minute in the second byte, second in the lowest.
        LPARAM l;
    } cases[] = {
        {At(2007, 3, 4, 5, 6, 7), (WPARAM(215) << 24) | (3 << 16) | (4 << 8) | 5, (6 << 8) | 7},
        {At(2026, 12, 31, 23, 59, 58), (WPARAM(234) << 24) | (12 << 16) | (31 << 8) | 23, (59 << 8) | 58},
        {SYSTEMTIME{}, 0, 0},
    };
    for (const auto& c : cases) {
        // Both start at a value no row expects, so that the all-zero row fails if the function
        // leaves either one unwritten.
        WPARAM w = 1;
        LPARAM l = 1;
        PackRemindTime(c.st, &w, &l);
        EXPECT_EQ(w, c.w) << c.st.wYear;
        EXPECT_EQ(l, c.l) << c.st.wYear;
    }
}

TEST(Expiry, SchedulePlanFollowsTheFlagsAndOptions) {
    using R = RemindAction;
    using U = RunAction;
    using C = CradleAction;
    // The run changes only if the automatic option did: off removes it, on arms it at the expiry,
    // or starts an update at once when the file is missing or expired. The cradle follows actSync,
    // and only when its own flag is set.
    struct Case {
        const char* name;
        BOOL autoChanged, remindChanged, cradleChanged;
        DWORD autoOpt, remindOpt, actSync;
        // Rows without a file have valid 0 and expired 0, so expired alone does not tell that the
        // data is usable.
        BOOL valid, expired;
        // With automatic updates on, the reminder time can be kept even though reminders are off.
        // Missing data clears it once the reminder flag is set.
        R remind;
        U run;
        C cradle;
        // Expected exactly when the reminder flag is set and the reminder option is now off.
        BOOL removeRaised;
    } cases[] = {
        {"start-up, all off", 1, 0, 1, 0, 0, 0, 1, 0, R::None, U::Remove, C::Off, 0},
        {"start-up, remind on", 1, 0, 1, 0, 1, 1, 1, 0, R::AtExpiry, U::Remove, C::On, 0},
        {"start-up, remind on, expired", 1, 0, 1, 0, 1, 0, 1, 1, R::Now, U::Remove, C::Off, 0},
        {"start-up, auto on", 1, 0, 1, 1, 0, 0, 1, 0, R::None, U::ArmAtExpiry, C::Off, 0},
        {"after an update, all off: none pending", 1, 1, 0, 0, 0, 0, 1, 0, R::Clear, U::Remove, C::None, 1},
        {"after an update, auto on, remind off", 1, 1, 0, 1, 0, 0, 1, 0, R::AtExpiry, U::ArmAtExpiry, C::None, 1},
        {"auto on, expired: update now", 1, 1, 0, 1, 0, 0, 1, 1, R::None, U::StartAndArm, C::None, 1},
        {"auto on, no file", 1, 1, 0, 1, 1, 0, 0, 0, R::Clear, U::StartAndArm, C::None, 0},
        {"remind switched on, no file", 0, 1, 0, 0, 1, 0, 0, 0, R::Clear, U::None, C::None, 0},
        {"remind switched off: dropped", 0, 1, 0, 0, 0, 0, 1, 0, R::Clear, U::None, C::None, 1},
        {"remind switched off, auto on: the time stays for it", 0, 1, 0, 1, 0, 0, 1, 0, R::AtExpiry, U::None, C::None,
         1},
        {"both switched off: dropped", 1, 1, 0, 0, 0, 0, 1, 1, R::Clear, U::Remove, C::None, 1},
        {"auto switched off, remind on", 1, 0, 0, 0, 1, 0, 1, 0, R::AtExpiry, U::Remove, C::None, 0},
        {"auto switched off, remind off", 1, 0, 0, 0, 0, 0, 1, 0, R::None, U::Remove, C::None, 0},
        {"auto switched on, remind on", 1, 0, 0, 1, 1, 0, 1, 0, R::None, U::ArmAtExpiry, C::None, 0},
        {"cradle only", 0, 0, 1, 1, 1, 1, 1, 0, R::None, U::None, C::On, 0},
        {"nothing changed", 0, 0, 0, 1, 1, 1, 0, 0, R::None, U::None, C::None, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The arguments go in the order of the table's columns. Neighbours share a type, so a
        // swapped pair would still compile.
        SchedulePlan p = PlanSchedule(c.autoChanged, c.remindChanged, c.cradleChanged, c.autoOpt, c.remindOpt,
                                      c.actSync, c.valid, c.expired);
        EXPECT_EQ(p.remind, c.remind);
        EXPECT_EQ(p.run, c.run);
        EXPECT_EQ(p.cradle, c.cradle);
        EXPECT_EQ(p.removeRaised, c.removeRaised);
    }
}

}  // namespace
