// The schedule check, its calendar arithmetic and the stored reminder time.
#include <cstring>

#include "schedulerstore.h"
#include "service_fixture.h"

using namespace svctest;

namespace {

// Puts every field but the milliseconds into one string, so a single comparison covers the weekday
// too and a failure prints both times in readable form.
std::string Text(const SYSTEMTIME& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d dow %d", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wDayOfWeek);
    return buf;
}

// The ephemeris file under \Windows\, written now and dated as given.
void PutEphemeris(const SYSTEMTIME& lastWrite) {
    // CREATE_ALWAYS lets a later call replace the file an earlier one left. A failed ASSERT
    // returns from this helper only, and the calling test goes on.
    HANDLE f = CreateFileW(L"\\Windows\\packedEphemeris.ee", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&lastWrite, &ft));
    // Only the last-write time is given; the two null pointers leave the creation and access times
    // alone.
    ASSERT_TRUE(SetFileTime(f, nullptr, nullptr, &ft));
    CloseHandle(f);
}

// A snapshot of the runs armed at this moment, so callers take a new one after each tick. Entry 0
// may be read only once the list is known not to be empty.
std::vector<device::ArmedRun> Armed() {
    std::vector<device::ArmedRun> runs;
    device::ListArmedRuns(&runs);
    return runs;
}

}  // namespace

TEST(AddToSystemTime, CarriesEachFieldOnce) {
    struct Case {
        SYSTEMTIME from;
        int s, m, h, d;
        SYSTEMTIME to;
    };
    // The numbers are seconds, minutes, hours and days, in that order. In the first row 45 + 30 =
    // 75 s leaves 15 and carries a minute, 59 + 1 leaves 0 and carries an hour, 23 + 1 leaves 0
    // and carries a day, and 2008 has a 29 February to receive it.
    const Case cases[] = {
        // Into a leap day, and past February in a common year.
        {Utc(2008, 2, 28, 23, 59, 45), 30, 0, 0, 0, Utc(2008, 2, 29, 0, 0, 15)},
        {Utc(2007, 2, 28, 23, 59, 45), 30, 0, 0, 0, Utc(2007, 3, 1, 0, 0, 15)},
        // Into the next year; Saturday becomes Sunday.
        {Utc(2011, 12, 31, 10, 0, 0), 0, 0, 0, 1, Utc(2012, 1, 1, 10, 0, 0)},
        {Utc(2007, 1, 31, 23, 50, 0), 0, 15, 0, 0, Utc(2007, 2, 1, 0, 5, 0)},
        {Utc(2007, 4, 30, 23, 30, 0), 0, 0, 1, 0, Utc(2007, 5, 1, 0, 30, 0)},
        {Utc(2100, 2, 28, 12, 0, 0), 0, 0, 0, 1, Utc(2100, 3, 1, 12, 0, 0)},   // not a leap year
        {Utc(2000, 2, 28, 12, 0, 0), 0, 0, 0, 1, Utc(2000, 2, 29, 12, 0, 0)},  // a leap year
        {Utc(2007, 6, 12, 8, 30, 5), 30, 0, 0, 0, Utc(2007, 6, 12, 8, 30, 35)},
        {Utc(2007, 6, 27, 8, 30, 5), 0, 0, 0, 1, Utc(2007, 6, 28, 8, 30, 5)},  // 28 is no carry
    };
    // addToSystemTime changes its argument in place, so it works on a copy and the failure message
    // can still show the start.
    for (const auto& c : cases) {
        SYSTEMTIME t = c.from;
        addToSystemTime(t, c.s, c.m, c.h, c.d);
        EXPECT_EQ(Text(t), Text(c.to)) << "from " << Text(c.from);
    }
    SYSTEMTIME sat = Utc(2011, 12, 31, 10, 0, 0);
    // Checks that Utc fills in the weekday, Saturday being 6. Without that the step from 6 back to
    // 0 below would prove nothing.
    ASSERT_EQ(sat.wDayOfWeek, 6);
    addToSystemTime(sat, 0, 0, 0, 1);
    EXPECT_EQ(sat.wDayOfWeek, 0);
}

TEST_F(ServiceTest, RemindTimeIsStoredAsFourteenDigitsAndReadBack) {
    struct Case {
        SYSTEMTIME time;
        const wchar_t* stored;
        const char* expireLine;
    };
    // The year as its low byte alone: 2007 is 7 * 256 + 215. The fields are set by hand, and the
    // weekday stays 0.
    SYSTEMTIME yearByte = {};
    yearByte.wYear = 215;
    yearByte.wMonth = 6;
    yearByte.wDay = 12;
    yearByte.wHour = 8;
    yearByte.wMinute = 30;
    yearByte.wSecond = 5;
    // The stored form pads with zeros, the trace line with blanks: four places for the year and
    // two for each other field. So 8:30:05 ends the line as " 830 5", and a zero year appears as
    // three blanks and a 0.
    const Case cases[] = {
        {Utc(2007, 6, 12, 8, 30, 5), L"20070612083005", "get expire=2007 612 830 5"},
        {yearByte, L"02150612083005", "get expire= 215 612 830 5"},
        {SYSTEMTIME{}, L"00000000000000", "get expire=   0 0 0 0 0 0"},
    };
    for (const auto& c : cases) {
        writeRemindTime(c.time);
        EXPECT_EQ(StoredRemindTime(), c.stored);
        SYSTEMTIME back;
        // Filled with a pattern first, so a field that readRemindTime fails to set shows up as
        // 0x5555 instead of passing as zero.
        std::memset(&back, 0x55, sizeof back);
        readRemindTime(back);
        EXPECT_EQ(back.wYear, c.time.wYear) << c.expireLine;
        EXPECT_EQ(back.wMonth, c.time.wMonth);
        EXPECT_EQ(back.wDay, c.time.wDay);
        EXPECT_EQ(back.wHour, c.time.wHour);
        EXPECT_EQ(back.wMinute, c.time.wMinute);
        EXPECT_EQ(back.wSecond, c.time.wSecond);
        // The fourteen digits hold neither weekday nor milliseconds, so both must come back as 0,
        // even for 12 June 2007, which was a Tuesday.
        EXPECT_EQ(back.wDayOfWeek, 0);
        EXPECT_EQ(back.wMilliseconds, 0);
        // Written without the trace's time and tag.
        bool found = false;
        // The whole line must be equal, so a time or tag in front of it would count as not found.
        // Other lines in the log do no harm.
        for (const auto& line : hosttest::Lines(DebugLog())) found |= line == c.expireLine;
        EXPECT_TRUE(found) << c.expireLine << "\n" << DebugLog();
    }
    // Missing, or of the wrong type: no reminder.
    ASSERT_TRUE(testreg::DeleteValue(HKEY_LOCAL_MACHINE, kKey, L"RemindTime"));
    SYSTEMTIME back;
    std::memset(&back, 0x55, sizeof back);
    readRemindTime(back);
    EXPECT_EQ(back.wYear, 0);
    EXPECT_EQ(back.wSecond, 0);
    // The number looks like a date, but a DWORD must not be taken for one.
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"RemindTime", 20070612));
    readRemindTime(back);
    EXPECT_EQ(back.wYear, 0);
}

TEST_F(ServiceTest, TheServiceReadsItsStoredTimeWhenItStarts) {
    // Has to be stored before StartService, because the service picks the time up while starting.
    // The year stays 215 in memory at this point; nothing is raised, so the notification ID is
    // still the first one.
    ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, kKey, L"RemindTime", L"02150612083005"));
    StartService();
    EXPECT_EQ(g_remindTime.wYear, 215);
    EXPECT_EQ(g_remindTime.wSecond, 5);
    EXPECT_EQ(g_nNotifyId, FIRST_NOTIFY_ID);
}

// Due or not, decided around the second and across the year byte, and what
// a due time leads to with automatic updates on or off.
TEST_F(ServiceTest, ScheduleCheckDecidesDueTimes) {
    struct Case {
        const char* name;
        SYSTEMTIME clock;
        WORD remindYear;  // as received: the low 8 bits
        bool autoOn;
        bool due;
        WORD yearAfter;  // in memory after the check, when not due
    };
    // Worked on the low byte of the year: 2008 gives 216, which is past 215, while 2006 gives 214,
    // which is before it. A time that is not yet due comes out of the check with its full year,
    // 1792 + 215 = 2007.
    const Case cases[] = {
        {"a second early", Utc(2007, 6, 12, 8, 30, 4), 215, false, false, 2007},
        {"on the second", Utc(2007, 6, 12, 8, 30, 5), 215, false, true, 0},
        {"a day later", Utc(2007, 6, 13, 0, 0, 0), 215, false, true, 0},
        {"the next year wraps the byte", Utc(2008, 1, 1, 0, 0, 0), 215, false, true, 0},
        {"a month early", Utc(2007, 5, 12, 8, 30, 5), 215, false, false, 2007},
        {"a year early", Utc(2006, 6, 12, 8, 30, 5), 215, false, false, 2007},  // 214 < 215: the high byte of 2006
        {"due, automatic", Utc(2007, 6, 12, 10, 0, 0), 215, true, true, 215},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"auto", c.autoOn));
        device::FixClock(&c.clock);
        DllMain(module_, DLL_PROCESS_ATTACH, nullptr);  // fresh values
        // A null time cancels the run armed for this program, so one left by an earlier case
        // cannot be mistaken for this case's.
        ASSERT_TRUE(CeRunAppAtTime(FIXORA_EXE_PATH, nullptr));
        g_remindTime = {};
        g_remindTime.wYear = c.remindYear;
        g_remindTime.wMonth = 6;
        g_remindTime.wDay = 12;
        g_remindTime.wHour = 8;
        g_remindTime.wMinute = 30;
        g_remindTime.wSecond = 5;
        // Memory and registry start out equal, so the reminder branch below can show that only the
        // copy in memory is cleared.
        writeRemindTime(g_remindTime);
        checkScheduleTask(nullptr);
        // Each raised reminder moves the next ID on by one, which makes the ID a counter of
        // reminders since DllMain reset it.
        const bool raised = g_nNotifyId == FIRST_NOTIFY_ID + 1;
        const bool armed = !Armed().empty();
        if (!c.due) {
            EXPECT_FALSE(raised);
            EXPECT_FALSE(armed);
            EXPECT_EQ(g_remindTime.wYear, c.yearAfter);
        } else if (c.autoOn) {
            EXPECT_FALSE(raised) << "automatic updates show no reminder";
            ASSERT_TRUE(armed);
            // The tick's local time plus 30 s (the zone is UTC).
            SYSTEMTIME at = c.clock;
            // A tick at 10:00:00 must arm the run for 10:00:30.
            addToSystemTime(at, 30, 0, 0, 0);
            EXPECT_EQ(Text(Armed()[0].localTime), Text(at));
            EXPECT_EQ(Armed()[0].program, FIXORA_EXE_PATH);
            EXPECT_EQ(g_remindTime.wSecond, 5) << "the time stays due";
        } else {
            EXPECT_TRUE(raised);
            EXPECT_FALSE(armed);
            EXPECT_EQ(g_remindTime.wYear, 0) << "a raised reminder clears the time in memory";
            EXPECT_EQ(StoredRemindTime(), L"02150612083005") << "and keeps it stored until it is answered";
        }
    }
}

TEST_F(ServiceTest, DueTimeWithAutomaticUpdatesArmsTheRunOnEveryTick) {
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"auto", 1));
    // Set once, before the loop. The automatic path leaves the time due, so each later tick finds
    // it due again.
    g_remindTime = Utc(2007, 6, 12, 10, 0, 0);
    for (int minute = 0; minute < 3; ++minute) {
        SYSTEMTIME clock = Utc(2007, 6, 12, 10, minute, 0);
        device::FixClock(&clock);
        checkScheduleTask(nullptr);
        auto runs = Armed();
        // Still one run after each tick: the new one replaces the last, moving from 10:00:30 to
        // 10:01:30 and 10:02:30.
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].localTime.wMinute, minute);
        EXPECT_EQ(runs[0].localTime.wSecond, 30);
    }
    EXPECT_EQ(g_nNotifyId, FIRST_NOTIFY_ID);
}

// A file dated at or after the clock: with reminders on the first tick
// makes the time due, the second raises it, and later ticks raise nothing
// while the file stays ahead; with reminders off nothing happens; with
// automatic updates on every tick arms the run.
TEST_F(ServiceTest, FutureDatedFileArmsOneReminder) {
    const SYSTEMTIME clock = Utc(2007, 6, 12, 8, 0, 0);
    device::FixClock(&clock);
    // One day ahead of the fixed clock, and it stays so through all the cases below.
    PutEphemeris(Utc(2007, 6, 13, 8, 0, 0));
    EXPECT_TRUE(isFutureFile());

    struct Case {
        const char* name;
        DWORD remind, autoOn;
        int raised;  // reminders after four ticks
        bool armed;
    };
    for (const auto& c :
         {Case{"remind on", 1, 0, 1, false}, Case{"remind off", 0, 0, 0, false}, Case{"automatic", 1, 1, 0, true}}) {
        SCOPED_TRACE(c.name);
        // Resets the reminder flag and the notification ID, so no case starts with what the one
        // before it left behind.
        DllMain(module_, DLL_PROCESS_ATTACH, nullptr);
        ASSERT_TRUE(CeRunAppAtTime(FIXORA_EXE_PATH, nullptr));
        ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"remind", c.remind));
        ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"auto", c.autoOn));
        // The first tick runs alone, because the state it leaves, a time made due but not yet
        // raised, is gone after the second.
        checkScheduleTask(nullptr);
        if (c.remind && !c.autoOn) {
            EXPECT_TRUE(g_bReminderRaised);
            EXPECT_EQ(Text(g_remindTime), Text(clock)) << "the time becomes due at once";
            EXPECT_EQ(StoredRemindTime(), L"20070612080000");
        }
        // Three more ticks make four. With reminders on, the second raises the ID by one and the
        // third and fourth must leave it there.
        for (int tick = 0; tick < 3; ++tick) checkScheduleTask(nullptr);
        EXPECT_EQ(static_cast<int>(g_nNotifyId - FIRST_NOTIFY_ID), c.raised);
        EXPECT_EQ(!Armed().empty(), c.armed);
        if (c.autoOn) {
            EXPECT_FALSE(g_bReminderRaised);
        }
    }
    // The file no longer ahead of the clock ends the condition.
    g_bReminderRaised = TRUE;
    // The flag is set by hand because the automatic case left it FALSE, and the check would have
    // had nothing to clear.
    PutEphemeris(Utc(2007, 6, 11, 8, 0, 0));
    EXPECT_FALSE(isFutureFile());
    checkScheduleTask(nullptr);
    EXPECT_FALSE(g_bReminderRaised);
}

TEST_F(ServiceTest, FutureFileNeedsTheFileAndItsName) {
    const SYSTEMTIME clock = Utc(2007, 6, 12, 8, 0, 0);
    device::FixClock(&clock);
    EXPECT_FALSE(isFutureFile()) << "no file";
    PutEphemeris(clock);
    EXPECT_TRUE(isFutureFile()) << "dated exactly now counts";
    // Exactly one trace so far, from the call just made; the call without a file must not have
    // written any.
    EXPECT_EQ(CountTrace("isFutureFile(): is future"), 1u);
    // The file dated now is still there, so a false result shows that the name comes from the
    // registry value.
    ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, kKey, L"EEFile", L"other.ee"));
    EXPECT_FALSE(isFutureFile()) << "another name";
    ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, kKey, L"EEFile", std::wstring(24, L'x')));
    EXPECT_FALSE(isFutureFile()) << "a name too long for the buffer";
    // With no name stored there is no falling back on the existing file.
    ASSERT_TRUE(testreg::DeleteValue(HKEY_LOCAL_MACHINE, kKey, L"EEFile"));
    EXPECT_FALSE(isFutureFile());
}

TEST_F(ServiceTest, OptionsReadAsOffWhenMissing) {
    // Any value but 0 is meant to read as on, hence 7 rather than 1.
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"auto", 7));
    EXPECT_TRUE(isAutoDownload());
    ASSERT_TRUE(testreg::DeleteValue(HKEY_LOCAL_MACHINE, kKey, L"auto"));
    ASSERT_TRUE(testreg::DeleteValue(HKEY_LOCAL_MACHINE, kKey, L"remind"));
    EXPECT_FALSE(isAutoDownload());
    EXPECT_FALSE(isRemind());
    EXPECT_EQ(CountTrace("isAutoDownload() error : REG_EE_FILE"), 1u);
    EXPECT_EQ(CountTrace("isRemind() error : REG_EE_FILE"), 1u);
    HKEY vessik = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"\\Software\\Vessik", 0, 0, &vessik), ERROR_SUCCESS);
    // Takes away the whole key, where the step before removed only values. The failure now comes
    // earlier, at opening the key, and is traced with the other text, once for each function.
    ASSERT_EQ(RegDeleteKeyW(vessik, L"Fixora"), ERROR_SUCCESS);
    RegCloseKey(vessik);
    EXPECT_FALSE(isAutoDownload());
    EXPECT_FALSE(isRemind());
    EXPECT_EQ(CountTrace("isAutoDownload() error : REG_PROGRAM_PATH"), 1u);
    EXPECT_EQ(CountTrace("isRemind() error : REG_PROGRAM_PATH"), 1u);
    EXPECT_FALSE(isFutureFile());
}
