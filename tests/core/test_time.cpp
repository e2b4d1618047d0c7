// The device clock, time zones, SYSTEMTIME/FILETIME conversions and the
// en-US date and time formats.
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "device.h"
#include "temp_device.h"
#include "windows.h"

namespace {

// The distance from 1601-01-01, where FILETIME starts, to 1970-01-01 in units of 100 ns:
// 11644473600 seconds times 10000000.
constexpr int64_t kUnixEpoch = 116444736000000000LL;

// Leaves wDayOfWeek at 0 whatever the date, so tests that compare the weekday have to fill it in
// first.
SYSTEMTIME St(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(mo);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h);
    st.wMinute = static_cast<WORD>(mi);
    st.wSecond = static_cast<WORD>(s);
    st.wMilliseconds = static_cast<WORD>(ms);
    return st;
}

int64_t Ticks(const FILETIME& ft) {
    // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
    // A low half of 5 and a high half of 1 give 4294967301.
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// Puts all eight fields into one string, so a single comparison covers them and a failure prints
// both times readably.
std::string Show(const SYSTEMTIME& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u dow%u", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek);
    return buf;
}

// The C library's own reading of a zone, for comparison.
int64_t HostTimegm(int y, int mo, int d, int h, int mi, int s) {
    struct tm tm {};
    // struct tm counts years from 1900 and months from 0, so July 2026 becomes 126 and 6.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm reads the fields as UTC whatever TZ says, so the result holds even while the zone
    // test is changing TZ.
    return timegm(&tm);
}

// The table runs from the first year accepted, 1601, to the last, 30827, with leap days and ends
// of years between.
TEST(TimeConversion, ExactBothWays) {
    struct Case {
        SYSTEMTIME st;
        WORD dayOfWeek;
    } cases[] = {
        {St(1601, 1, 1), 1},
        {St(1970, 1, 1), 4},
        {St(2000, 2, 29, 12, 34, 56, 789), 2},
        {St(2024, 1, 1, 23, 59, 59, 999), 1},
        {St(2100, 2, 28, 1, 2, 3), 0},
        {St(2026, 12, 20, 14, 0, 0), 0},
        {St(9999, 12, 31, 23, 59, 59, 999), 5},
        {St(30827, 12, 31, 23, 59, 59, 999), 5},
    };
    for (const auto& c : cases) {
        FILETIME ft;
        ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft)) << Show(c.st);
        // Years from 9000 on are checked by the round trip alone. For the others the C library
        // gives the expected value: 1970-01-01 has 0 Unix seconds, so its ticks equal kUnixEpoch.
        if (c.st.wYear < 9000) {
            int64_t unix = HostTimegm(c.st.wYear, c.st.wMonth, c.st.wDay, c.st.wHour, c.st.wMinute, c.st.wSecond);
            EXPECT_EQ(Ticks(ft), kUnixEpoch + unix * 10000000LL + c.st.wMilliseconds * 10000LL) << Show(c.st);
        }
        SYSTEMTIME back;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        SYSTEMTIME want = c.st;
        // The inputs all carry weekday 0, so the way out has to ignore that field and the way back
        // has to work it out: 2000-02-29 returns 2, a Tuesday.
        want.wDayOfWeek = c.dayOfWeek;
        EXPECT_EQ(Show(back), Show(want));
    }
    // Zero ticks is a valid time, the very start of 1601, which was a Monday.
    FILETIME zero{0, 0};
    SYSTEMTIME st;
    ASSERT_TRUE(FileTimeToSystemTime(&zero, &st));
    EXPECT_EQ(Show(st), Show([] {
                  auto s = St(1601, 1, 1);
                  s.wDayOfWeek = 1;
                  return s;
              }()));
}

// Each entry has one thing wrong. 2100 is no leap year, being divisible by 100 but not by 400, and
// the last two lie just outside the accepted years.
TEST(TimeConversion, RefusesFieldsOutOfRange) {
    const SYSTEMTIME bad[] = {
        St(2026, 13, 1),          St(2026, 0, 1),
        St(2026, 1, 0),           St(2026, 2, 29),
        St(2100, 2, 29),          St(2026, 4, 31),
        St(2026, 1, 1, 24),       St(2026, 1, 1, 0, 60),
        St(2026, 1, 1, 0, 0, 60), St(2026, 1, 1, 0, 0, 0, 1000),
        St(1600, 12, 31),         St(30828, 1, 1),
    };
    for (const auto& st : bad) {
        // Preset to a known value, so the check below can show that a refused conversion leaves
        // the output alone.
        FILETIME ft{1, 1};
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << Show(st);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(ft.dwLowDateTime, 1u);
    }
    // With the top bit set the value is negative as a signed 64-bit number, and the conversion
    // refuses it.
    FILETIME huge{0, 0x80000000u};
    SYSTEMTIME st;
    EXPECT_FALSE(FileTimeToSystemTime(&huge, &st));
}

TEST(TimeConversion, CompareFileTime) {
    // The low half comes first in FILETIME, so b is later than a although its low half is smaller,
    // and d is the earliest although its low half is the largest possible.
    const FILETIME a{5, 1}, b{4, 2}, c{5, 1}, d{0xFFFFFFFF, 0};
    EXPECT_EQ(CompareFileTime(&a, &b), -1);
    EXPECT_EQ(CompareFileTime(&b, &a), 1);
    EXPECT_EQ(CompareFileTime(&a, &c), 0);
    EXPECT_EQ(CompareFileTime(&d, &a), -1) << "the high part decides";
}

// --- Zones ---

// Our reading of the zone files against the C library's, at instants
// spread over decades (the far ones come from the files' rule strings)
// and just around each change of offset.
TEST(TimeZones, AgreeWithTheCLibrary) {
    const char* zones[] = {"America/New_York",
                           "Asia/Kolkata",
                           "America/St_Johns",
                           "Australia/Sydney",
                           "Europe/London",
                           "Europe/Dublin",
                           "Pacific/Chatham",
                           "America/Sao_Paulo",
                           "Africa/Casablanca",
                           "Australia/Lord_Howe",
                           "UTC"};
    const char* savedTz = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv. After this savedTz only tells
    // whether TZ was set at all.
    std::string saved = savedTz ? savedTz : "";
    for (const char* zone : zones) {
        ASSERT_TRUE(device::ValidTimeZone(zone)) << zone;
        setenv("TZ", zone, 1);
        // localtime_r isn't required to look at TZ again by itself, so the new zone is loaded
        // explicitly.
        tzset();
        int64_t prev = 0;
        int checked = 0;
        // The step is three days plus 3671 seconds, so the time of day shifts by a little over an
        // hour from one sample to the next instead of staying the same.
        for (int64_t t = HostTimegm(1975, 1, 1, 0, 0, 0); t < HostTimegm(2060, 1, 1, 0, 0, 0); t += 3 * 86400 + 3671) {
            time_t tt = static_cast<time_t>(t);
            struct tm tm;
            localtime_r(&tt, &tm);
            int32_t ours = device::ZoneOffset(zone, t);
            ASSERT_EQ(ours, tm.tm_gmtoff) << zone << " at " << t;
            // The first sample has no predecessor to compare with, hence the test of the count.
            if (checked > 0 && tm.tm_gmtoff != prev) {
                // Find the change to the second and compare both sides.
                int64_t lo = t - 3 * 86400 - 3671, hi = t;
                // Bisection: lo keeps the old offset and hi a different one. The gap of 262871
                // seconds shrinks to 1 in fewer than twenty steps, and hi is then the first second
                // after the change.
                while (hi - lo > 1) {
                    int64_t mid = (lo + hi) / 2;
                    time_t m = static_cast<time_t>(mid);
                    struct tm mt;
                    localtime_r(&m, &mt);
                    (mt.tm_gmtoff == prev ? lo : hi) = mid;
                }
                EXPECT_EQ(device::ZoneOffset(zone, lo), prev) << zone << " before " << hi;
                EXPECT_EQ(device::ZoneOffset(zone, hi), tm.tm_gmtoff) << zone << " at " << hi;
            }
            prev = tm.tm_gmtoff;
            ++checked;
        }
    }
    // An unset TZ and an empty one mean different things, so the variable is removed if it wasn't
    // there before.
    if (savedTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // Without this the C library could keep the last zone tested for the tests that follow.
    tzset();
}

TEST(TimeZones, ValidNames) {
    EXPECT_TRUE(device::ValidTimeZone("America/New_York"));
    // Covers an empty name, a missing zone, paths that climb out or start at the root, a
    // directory, and a file that is a table rather than a zone.
    for (const char* bad : {"", "Nowhere/City", "../../etc/passwd", "/usr/share/zoneinfo/UTC", "America", "right/UTC",
                            "zone.tab", "America/New York"})
        EXPECT_FALSE(device::ValidTimeZone(bad)) << bad;
}

// --- The device clock ---

class ClockTest : public ::testing::Test {
protected:
    // Runs before the device member is destroyed, and also after a failed assertion, so a fixed
    // time can't leak into the next test.
    ~ClockTest() override { device::FixClock(nullptr); }
    // Saves a complete set of settings, so an offset or scale left out goes back to 0 or 1. A
    // failed assertion here returns from this helper only, not from the test that called it.
    void Zone(const std::string& tz, int64_t offset = 0, double scale = 1.0) {
        device::ClockSettings s;
        s.timeZone = tz;
        s.offsetSeconds = offset;
        s.scale = scale;
        std::string error;
        ASSERT_TRUE(device::SaveClockSettings(s, &error)) << error;
    }
    TempDevice dev;
};

TEST_F(ClockTest, LocalTimeFollowsTheZoneWithDaylightSaving) {
    // The two March rows are one second apart: New York goes from UTC-5 to UTC-4, so 01:59:59 is
    // followed by 03:00:00. Other rows cover half-hour offsets and a change of day or year:
    // Kolkata's 20:00 plus 5:30 is 01:30 the next day.
    struct Case {
        const char* zone;
        SYSTEMTIME utc;
        SYSTEMTIME local;
    } cases[] = {
        {"America/New_York", St(2026, 7, 4, 16, 0, 0), St(2026, 7, 4, 12, 0, 0)},
        {"America/New_York", St(2026, 12, 20, 19, 0, 0), St(2026, 12, 20, 14, 0, 0)},
        {"America/New_York", St(2026, 3, 8, 6, 59, 59), St(2026, 3, 8, 1, 59, 59)},
        {"America/New_York", St(2026, 3, 8, 7, 0, 0), St(2026, 3, 8, 3, 0, 0)},
        {"Asia/Kolkata", St(2026, 1, 1, 20, 0, 0), St(2026, 1, 2, 1, 30, 0)},
        {"America/St_Johns", St(2026, 1, 15, 12, 0, 0), St(2026, 1, 15, 8, 30, 0)},
        {"America/St_Johns", St(2026, 7, 15, 12, 0, 0), St(2026, 7, 15, 9, 30, 0)},
        {"Australia/Sydney", St(2026, 12, 31, 13, 0, 0), St(2027, 1, 1, 0, 0, 0)},
        {"UTC", St(2026, 2, 28, 23, 59, 59, 500), St(2026, 2, 28, 23, 59, 59, 500)},
    };
    for (const auto& c : cases) {
        Zone(c.zone);
        device::FixClock(&c.utc);
        SYSTEMTIME utc, local;
        GetSystemTime(&utc);
        GetLocalTime(&local);
        // The expected times go through FILETIME and back to get their weekday, which St leaves at
        // 0 and Show prints.
        SYSTEMTIME wantUtc = c.utc, wantLocal = c.local;
        FILETIME ft;
        SystemTimeToFileTime(&wantUtc, &ft);
        FileTimeToSystemTime(&ft, &wantUtc);
        SystemTimeToFileTime(&wantLocal, &ft);
        FileTimeToSystemTime(&ft, &wantLocal);
        EXPECT_EQ(Show(utc), Show(wantUtc)) << c.zone;
        EXPECT_EQ(Show(local), Show(wantLocal)) << c.zone;
        FILETIME asFt;
        GetSystemTimeAsFileTime(&asFt);
        SystemTimeToFileTime(&c.utc, &ft);
        // The file time has to match the UTC reading, not the local one.
        EXPECT_EQ(CompareFileTime(&asFt, &ft), 0);
    }
}

TEST_F(ClockTest, OffsetMovesTheDeviceClock) {
    // Three days and 30 seconds, 259230 seconds in all. The clock isn't fixed here, since the
    // device has to be compared with the running host clock.
    Zone("UTC", 86400 * 3 + 30);
    FILETIME device;
    GetSystemTimeAsFileTime(&device);
    int64_t host = static_cast<int64_t>(time(nullptr));
    // Brings the device reading to whole Unix seconds. The tolerance of 3 covers this rounding and
    // the time between the two readings.
    int64_t seen = (Ticks(device) - kUnixEpoch) / 10000000LL;
    EXPECT_NEAR(static_cast<double>(seen - host), 86400.0 * 3 + 30, 3.0);
}

int64_t DeviceMsNow() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    // A tick is 100 ns, so 10000 of them make a millisecond.
    return (Ticks(ft) - kUnixEpoch) / 10000;
}

// Under a scale the device clock runs as fast as the waits: a Sleep of a
// device second lasts a twentieth of a real one and moves the clock a
// second. A new scale takes over from the clock's reading, without a jump.
TEST_F(ClockTest, ScaleRunsTheDeviceClockWithTheWaits) {
    using std::chrono::steady_clock;
    auto realMs = [](steady_clock::time_point a, steady_clock::time_point b) {
        return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(b - a).count()) / 1000.0;
    };
    Zone("UTC", 0, 20);
    EXPECT_EQ(device::ScaleWait(1000), 50u);
    // One millisecond at scale 20 would be 0.05, and it comes out as 1 rather than 0, which would
    // turn a short wait into a mere poll. 1000 gives 50, while INFINITE and 0 pass through
    // unchanged.
    EXPECT_EQ(device::ScaleWait(1), 1u);
    EXPECT_EQ(device::ScaleWait(INFINITE), INFINITE);
    EXPECT_EQ(device::ScaleWait(0), 0u);
    // The real readings enclose the device readings, so the real span can't be shorter than the
    // one the device clock covers.
    auto r0 = steady_clock::now();
    int64_t d0 = DeviceMsNow();
    Sleep(1000);
    int64_t d1 = DeviceMsNow();
    auto r1 = steady_clock::now();
    double real = realMs(r0, r1);
    EXPECT_LT(real, 700.0) << "Sleep did not follow the scale";
    EXPECT_GE(d1 - d0, 1000) << "the device clock lagged behind a Sleep of a device second";
    // The tolerance is 5 percent plus 20 device ms. For 51 real ms the clock should move 1020,
    // give or take 71.
    EXPECT_NEAR(static_cast<double>(d1 - d0), 20.0 * real, 0.05 * 20.0 * real + 20.0);

    // Back to real time: the clock keeps what it gained and goes on at 1x.
    device::ClockSettings s = device::LoadClockSettings();
    // Changes only the scale of the loaded settings; a fresh set would also reset the other
    // fields.
    s.scale = 1;
    std::string error;
    int64_t before = DeviceMsNow();
    ASSERT_TRUE(device::SaveClockSettings(s, &error)) << error;
    int64_t after = DeviceMsNow();
    EXPECT_GE(after, before) << "the clock went back at the change";
    EXPECT_LT(after - before, 200) << "the clock jumped at the change";
    // The Sleep gained about 950 ms over real time, 1000 device ms in roughly 50 real ones, and
    // this has to be in the saved offset now that the scale is 1.
    EXPECT_GE(device::LoadClockSettings().offsetSeconds, 0.9) << "what the scale gained was lost";
    auto r2 = steady_clock::now();
    int64_t d2 = DeviceMsNow();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int64_t d3 = DeviceMsNow();
    double real2 = realMs(r2, steady_clock::now());
    // At scale 20 the same 100 ms would move the clock by about 2000, far outside the tolerance.
    EXPECT_NEAR(static_cast<double>(d3 - d2), real2, 25.0) << "the clock still runs fast at scale 1";
}

// The hour GetLocalTime shows once it reaches `hour`, or the last one seen
// after a second.
int HourWithin1s(int hour) {
    SYSTEMTIME local{};
    // The deadline uses the steady clock because the device clock may be fixed while this runs.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // Reads at least once, so the returned hour is one that was really shown.
    do {
        GetLocalTime(&local);
        if (local.wHour == hour) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    return local.wHour;
}

TEST_F(ClockTest, ChangesAreSeenByRunningProcesses) {
    SYSTEMTIME fixed = St(2026, 7, 4, 16, 0, 0);
    device::FixClock(&fixed);
    SYSTEMTIME local;
    GetLocalTime(&local);
    // No zone has been saved yet, so local time is still UTC.
    EXPECT_EQ(local.wHour, 16);
    // A save is seen by the very next reading, in any process: a child
    // saves while this one has its copy.
    pid_t child = fork();
    if (child == 0) {
        device::ClockSettings s;
        s.timeZone = "America/New_York";
        // _exit keeps the child from running the test program's exit handlers or flushing buffers
        // copied from the parent. The exit status carries the result of the save.
        _exit(device::SaveClockSettings(s, nullptr) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    GetLocalTime(&local);
    // New York is at UTC-4 in July, so 16:00 becomes 12:00. The clock is read just once here,
    // since this change must show without polling.
    EXPECT_EQ(local.wHour, 12);
    // A file renamed in or edited in place by other means is seen soon.
    std::string tmp = dev.root() + "/clock.conf.new";
    std::ofstream(tmp) << "offset=0\ntimezone=Asia/Tokyo\nscale=1\n";
    // The rename swaps the file in one step, so a reader finds either the old content or the new,
    // never half of it.
    ASSERT_EQ(rename(tmp.c_str(), (dev.root() + "/clock.conf").c_str()), 0);
    // 16:00 plus 9 hours is 01:00 the next day in Tokyo.
    EXPECT_EQ(HourWithin1s(1), 1);
    std::ofstream(dev.root() + "/clock.conf") << "timezone=Asia/Kolkata\n";
    // 16:00 plus 5:30 is 21:30, so the minute is checked as well.
    EXPECT_EQ(HourWithin1s(21), 21);
    GetLocalTime(&local);
    EXPECT_EQ(local.wMinute, 30);
    // A damaged file falls back to defaults rather than failing.
    std::ofstream(dev.root() + "/clock.conf") << "offset=abc\ntimezone=\nscale=-3\ngarbage\n";
    // Each line of the file is unusable in its own way: an offset that isn't a number, an empty
    // zone, a negative scale and a line without a key. Every setting has to fall back by itself.
    device::ClockSettings s = device::LoadClockSettings();
    EXPECT_EQ(s.offsetSeconds, 0);
    EXPECT_EQ(s.timeZone, "UTC");
    EXPECT_EQ(s.scale, 1.0);
}

// run/ is anyone's to damage: a change count cut short or replaced under
// a running process is a change, never a crash, and saves are still seen
// at the next reading.
TEST_F(ClockTest, ChangeCountCutShortIsNoCrash) {
    SYSTEMTIME fixed = St(2026, 7, 4, 16, 0, 0);
    device::FixClock(&fixed);
    SYSTEMTIME local;
    GetLocalTime(&local);
    const std::string changes = dev.root() + "/run/clock.changes";
    // The reading above comes first, so the file is cut under a process that has already used the
    // clock.
    ASSERT_EQ(truncate(changes.c_str(), 0), 0);
    GetLocalTime(&local);
    EXPECT_EQ(local.wHour, 16);
    Zone("Asia/Tokyo");
    GetLocalTime(&local);
    // This process's own save after the cut has to take effect: 16:00 UTC is 01:00 in Tokyo.
    EXPECT_EQ(local.wHour, 1);
    // Cut again, this time with the save coming from another process.
    ASSERT_EQ(truncate(changes.c_str(), 0), 0);
    pid_t child = fork();
    if (child == 0) {
        device::ClockSettings s;
        s.timeZone = "America/New_York";
        _exit(device::SaveClockSettings(s, nullptr) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // One plain reading rather than HourWithin1s, because a change that shows only after a while
    // would be a failure here.
    GetLocalTime(&local);
    EXPECT_EQ(local.wHour, 12) << "a save after the cut was not seen at once";
}

TEST_F(ClockTest, SaveRefusesBadSettings) {
    device::ClockSettings s;
    std::string error;
    s.timeZone = "Mars/Olympus";
    EXPECT_FALSE(device::SaveClockSettings(s, &error));
    // The message has to name the zone that was refused.
    EXPECT_NE(error.find("Mars/Olympus"), std::string::npos);
    // A valid zone again, so the scale alone is the reason for the refusals below.
    s.timeZone = "UTC";
    for (double bad : {0.0, -1.0}) {
        s.scale = bad;
        EXPECT_FALSE(device::SaveClockSettings(s, &error)) << bad;
    }
    s.scale = 2.5;
    // A negative offset is valid and sets the clock back. 2.5 has an exact binary form, so it can
    // be compared for equality after the trip through the file.
    s.offsetSeconds = -42;
    s.timeZone = "Europe/Paris";
    ASSERT_TRUE(device::SaveClockSettings(s, &error));
    device::ClockSettings back = device::LoadClockSettings();
    EXPECT_EQ(back.scale, 2.5);
    EXPECT_EQ(back.offsetSeconds, -42);
    EXPECT_EQ(back.timeZone, "Europe/Paris");
}

TEST_F(ClockTest, LocalFileTimeUsesTheOffsetOfNow) {
    Zone("America/New_York");
    SYSTEMTIME summer = St(2026, 7, 4, 16, 0, 0);
    device::FixClock(&summer);
    SYSTEMTIME winterUtc = St(2026, 1, 10, 12, 0, 0);
    FILETIME ft, local, back;
    SystemTimeToFileTime(&winterUtc, &ft);
    ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &local));
    // January 12:00 UTC becomes 08:00, not New York's winter 07:00, because the clock stands in
    // July and the offset of that moment, four hours, is applied.
    EXPECT_EQ(Ticks(ft) - Ticks(local), 4 * 3600 * 10000000LL);
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    // The way back uses the same offset of now, so the two conversions cancel exactly.
    EXPECT_EQ(Ticks(back), Ticks(ft));
}

// Unlike the file-time conversion, the offset of the date converted.
TEST_F(ClockTest, ZoneSpecificLocalTimeUsesTheOffsetOfThatDate) {
    Zone("America/New_York");
    SYSTEMTIME summer = St(2026, 7, 4, 16, 0, 0);
    device::FixClock(&summer);
    // The two November rows are a minute apart in UTC, yet both show hour 1: 05:59 is 01:59 at
    // UTC-4, and 06:00 is 01:00 at UTC-5. The July row falls back over the end of a month, to
    // 22:30 on June 30.
    struct Case {
        SYSTEMTIME utc;
        int day, hour;
    } cases[] = {
        {St(2026, 1, 10, 12, 0, 0), 10, 7},
        {St(2026, 7, 1, 2, 30, 0), 30, 22},
        {St(2026, 11, 1, 5, 59, 0), 1, 1},  // the last minute of summer time
        {St(2026, 11, 1, 6, 0, 0), 1, 1},   // the first of winter time
    };
    for (const auto& c : cases) {
        SYSTEMTIME local{};
        // A null zone stands for the device's own.
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &c.utc, &local));
        EXPECT_EQ(local.wDay, c.day) << c.utc.wMonth << "/" << c.utc.wDay;
        EXPECT_EQ(local.wHour, c.hour) << c.utc.wMonth << "/" << c.utc.wDay;
        // New York is a whole number of hours from UTC on these dates, so the minutes don't
        // change.
        EXPECT_EQ(local.wMinute, c.utc.wMinute);
    }
    TIME_ZONE_INFORMATION zone{};
    SYSTEMTIME local{};
    // A zone passed in by the caller is refused, even an all-zero one, rather than ignored.
    EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(&zone, &cases[0].utc, &local));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

// --- Formats ---

TEST(TimeFormats, DateFormats) {
    // The weekday names come from the date, not from wDayOfWeek, which is 0 in every row. Inside
    // quotes two apostrophes give one, and a single y prints 2005 as 5.
    struct Case {
        DWORD flags;
        const wchar_t* format;
        SYSTEMTIME date;
        const wchar_t* want;
    } cases[] = {
        {DATE_SHORTDATE, nullptr, St(2026, 1, 5), L"1/5/2026"},
        {0, nullptr, St(2026, 12, 20), L"12/20/2026"},
        {DATE_LONGDATE, nullptr, St(2026, 12, 20), L"Sunday, December 20, 2026"},
        {0, L"dd'/'MM/yy", St(2009, 3, 7), L"07/03/09"},
        {0, L"ddd, MMM d yyyy", St(2024, 2, 29), L"Thu, Feb 29 2024"},
        {0, L"'It''s' dddd", St(2026, 1, 5), L"It's Monday"},
        {0, L"MMMM y", St(2005, 6, 1), L"June 5"},
    };
    for (const auto& c : cases) {
        WCHAR buf[64];
        int n = GetDateFormatW(LOCALE_USER_DEFAULT, c.flags, &c.date, c.format, buf, 64);
        // The buffer is read only on success, since it holds nothing defined after a failure.
        EXPECT_EQ(std::wstring(n > 0 ? buf : L"(failed)"), c.want);
        // The returned count includes the terminating null.
        EXPECT_EQ(n, static_cast<int>(std::wcslen(c.want)) + 1);
    }
}

TEST(TimeFormats, TimeFormats) {
    // On the 12-hour clock, hour 0 shows as 12 AM and hour 12 as 12 PM. In the last row the flag
    // cuts the seconds out of an explicit format together with the colon before them.
    struct Case {
        DWORD flags;
        const wchar_t* format;
        SYSTEMTIME time;
        const wchar_t* want;
    } cases[] = {
        {0, nullptr, St(2026, 1, 1, 0, 5, 9), L"12:05:09 AM"},
        {0, nullptr, St(2026, 1, 1, 12, 0, 0), L"12:00:00 PM"},
        {0, nullptr, St(2026, 1, 1, 13, 5, 9), L"1:05:09 PM"},
        {TIME_NOSECONDS, nullptr, St(2026, 1, 1, 13, 5, 9), L"1:05 PM"},
        {TIME_FORCE24HOURFORMAT, nullptr, St(2026, 1, 1, 13, 5, 9), L"13:05:09"},
        {TIME_FORCE24HOURFORMAT, nullptr, St(2026, 1, 1, 7, 5, 9), L"07:05:09"},
        {TIME_FORCE24HOURFORMAT | TIME_NOSECONDS, nullptr, St(2026, 1, 1, 13, 5, 9), L"13:05"},
        {TIME_NOTIMEMARKER, nullptr, St(2026, 1, 1, 13, 5, 9), L"1:05:09"},
        {TIME_NOMINUTESORSECONDS, nullptr, St(2026, 1, 1, 13, 5, 9), L"1 PM"},
        {0, L"HH'h'mm t", St(2026, 1, 1, 9, 7, 0), L"09h07 A"},
        {TIME_NOSECONDS, L"hh:mm:ss tt", St(2026, 1, 1, 23, 59, 58), L"11:59 PM"},
    };
    for (const auto& c : cases) {
        WCHAR buf[64];
        int n = GetTimeFormatW(0x400, c.flags, &c.time, c.format, buf, 64);
        EXPECT_EQ(std::wstring(n > 0 ? buf : L"(failed)"), c.want);
        EXPECT_EQ(n, static_cast<int>(std::wcslen(c.want)) + 1);
    }
}

TEST(TimeFormats, BufferRulesAndBadInput) {
    SYSTEMTIME d = St(2026, 1, 5, 13, 5, 9);
    // A size of 0 asks for the length needed and writes nothing: 8 characters and the null make 9.
    EXPECT_EQ(GetDateFormatW(0, DATE_SHORTDATE, &d, nullptr, nullptr, 0), 9);
    WCHAR exact[9], small[8];
    EXPECT_EQ(GetDateFormatW(0, DATE_SHORTDATE, &d, nullptr, exact, 9), 9);
    EXPECT_STREQ(exact, L"1/5/2026");
    SetLastError(0);
    // The text alone would fit in 8, but not with its null.
    EXPECT_EQ(GetDateFormatW(0, DATE_SHORTDATE, &d, nullptr, small, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // "1:05:09 PM" has 10 characters, and the null makes 11.
    EXPECT_EQ(GetTimeFormatW(0, 0, &d, nullptr, nullptr, 0), 11);
    EXPECT_EQ(GetTimeFormatW(0, 0, &d, nullptr, small, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    // Each function checks the part it prints: a day that February lacks here, hour 25 below.
    SYSTEMTIME badDate = St(2026, 2, 30);
    EXPECT_EQ(GetDateFormatW(0, 0, &badDate, nullptr, exact, 9), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SYSTEMTIME badTime = St(2026, 1, 1, 25);
    EXPECT_EQ(GetTimeFormatW(0, 0, &badTime, nullptr, exact, 9), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // DATE_SHORTDATE picks a format by itself, so it can't be combined with an explicit one. This
    // gives an error of its own, apart from those for bad dates and short buffers.
    EXPECT_EQ(GetDateFormatW(0, DATE_SHORTDATE, &d, L"yyyy", exact, 9), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

// Uses a plain TEST, so it makes its own device and has to release the fixed clock by hand.
TEST(TimeFormats, NullMeansNow) {
    TempDevice dev;
    SYSTEMTIME fixed = St(2026, 12, 20, 19, 45, 0);
    device::FixClock(&fixed);
    WCHAR date[32], time[32];
    EXPECT_GT(GetDateFormatW(0, DATE_SHORTDATE, nullptr, nullptr, date, 32), 0);
    EXPECT_GT(GetTimeFormatW(0, TIME_NOSECONDS, nullptr, nullptr, time, 32), 0);
    // Released before the comparisons, which need only the two filled buffers. 19:45 UTC prints as
    // 7:45 PM because the new device's zone is UTC.
    device::FixClock(nullptr);
    EXPECT_STREQ(date, L"12/20/2026");
    EXPECT_STREQ(time, L"7:45 PM");
}

}  // namespace
