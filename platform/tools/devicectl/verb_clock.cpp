// devicectl clock: the device's clock offset, time zone and time scale.
#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "device.h"
#include "verb.h"
#include "windows.h"

namespace devicectl {
namespace {

// Shows and changes the stored clock settings of a device. Run checks that the device has its fs
// folder and picks the action by the first argument; a change loads the settings, alters the
// fields concerned and saves the whole set. Times pass through Unix seconds, and local time is UTC
// plus the zone's offset at that instant. Run is declared ahead of its body because kClockVerb
// needs its address, while the body uses kClockVerb for usage errors.
int Run(const std::vector<std::string>& args);

const Verb kClockVerb = {
    "clock",
    "the device clock: show|set TIME|offset SECONDS|tz NAME|scale N",
    "clock show|set TIME|offset SECONDS|tz NAME|scale N\n"
    "  show            device UTC and local time, zone, offset and scale\n"
    "  set TIME        set the device clock: \"YYYY-MM-DD hh:mm[:ss]\" in the device's local time,\n"
    "                  or with a trailing Z (\"2026-12-20T19:00:00Z\") in UTC; keeps running from there\n"
    "  offset SECONDS  device UTC = host UTC + SECONDS\n"
    "  tz NAME         the device's time zone, an IANA name such as America/New_York\n"
    "  scale N         from now on the device clock, timers, Sleep and timed waits run N times\n"
    "                  faster (N > 0); network time-outs stay real",
    Run,
};

// The host's clock in whole seconds, the base from which "set" measures its offset.
int64_t HostNow() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

// Unix seconds <-> calendar fields, through the platform's own exact
// conversions.
bool ToUnix(const SYSTEMTIME& st, int64_t* unix) {
    FILETIME ft;
    if (!SystemTimeToFileTime(&st, &ft)) return false;
    // A FILETIME counts 100 ns steps from 1601, and the constant below is the count at the start
    // of 1970. So 116444736010000000 gives Unix second 1; a fraction of a second is cut off.
    int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    *unix = (ticks - 116444736000000000LL) / 10000000LL;
    return true;
}

std::string Format(int64_t unix) {
    int64_t ticks = unix * 10000000LL + 116444736000000000LL;
    FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
    // Zeroed so that a failed conversion prints zeros and not leftover memory.
    SYSTEMTIME st{};
    FileTimeToSystemTime(&ft, &st);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                  st.wSecond);
    return buf;
}

std::string FormatOffset(int32_t seconds) {
    char buf[16];
    // The sign is taken off first so that the divisions work on a positive number: -12600 gives
    // '-', 3 and 210 % 60 = 30, printed as -03:30.
    int32_t a = seconds < 0 ? -seconds : seconds;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", seconds < 0 ? '-' : '+', a / 3600, a / 60 % 60);
    return buf;
}

// "YYYY-MM-DD hh:mm[:ss]" or with a 'T'; a trailing Z means UTC.
bool ParseTime(const std::string& text, SYSTEMTIME* st, bool* utc) {
    std::string t = text;
    *utc = !t.empty() && (t.back() == 'Z' || t.back() == 'z');
    if (*utc) t.pop_back();
    unsigned y, mo, d, h, mi, s = 0;
    char sep;
    int used = 0;
    // The %n is not counted in the result, so a full match is 6 although 7 pointers are passed.
    // For "2026-12-20T19:00:00Z" the Z is already gone, used is 16 and ":00" is left for the
    // seconds.
    int n = std::sscanf(t.c_str(), "%4u-%2u-%2u%c%2u:%2u%n", &y, &mo, &d, &sep, &h, &mi, &used);
    if (n != 6 || (sep != ' ' && sep != 'T')) return false;
    std::string rest = t.substr(static_cast<size_t>(used));
    if (!rest.empty()) {
        int more = 0;
        // The seconds must use up the rest: ":30x" reads 3 of 4 characters and is refused.
        if (std::sscanf(rest.c_str(), ":%2u%n", &s, &more) != 1 || static_cast<size_t>(more) != rest.size())
            return false;
    }
    *st = SYSTEMTIME{};
    st->wYear = static_cast<WORD>(y);
    st->wMonth = static_cast<WORD>(mo);
    st->wDay = static_cast<WORD>(d);
    st->wHour = static_cast<WORD>(h);
    st->wMinute = static_cast<WORD>(mi);
    st->wSecond = static_cast<WORD>(s);
    FILETIME check;
    // The conversion doubles as the range check, refusing for example a month 13 that the pattern
    // let through.
    return SystemTimeToFileTime(st, &check) != FALSE;
}

int Save(const device::ClockSettings& s) {
    std::string error;
    if (!device::SaveClockSettings(s, &error)) return Fail(error);
    return kOk;
}

int Show() {
    device::ClockSettings s = device::LoadClockSettings();
    SYSTEMTIME utcNow;
    GetSystemTime(&utcNow);
    int64_t utc = 0;
    ToUnix(utcNow, &utc);
    bool dst = false;
    std::string abbrev;
    // Asked for the current instant, as the same zone has different offsets in summer and winter.
    int32_t zoneOffset = device::ZoneOffset(s.timeZone, utc, &dst, &abbrev);
    std::printf("utc     %sZ\n", Format(utc).c_str());
    std::printf("local   %s %s (%s%s)\n", Format(utc + zoneOffset).c_str(), abbrev.c_str(),
                FormatOffset(zoneOffset).c_str(), dst ? ", daylight saving" : "");
    std::printf("zone    %s\n", s.timeZone.c_str());
    timespec host;
    clock_gettime(CLOCK_REALTIME, &host);
    // Computed for this moment instead of printing the stored number, because with a scale other
    // than 1 the gap to the host clock keeps changing.
    double offset = device::ClockOffsetAt(s, static_cast<int64_t>(host.tv_sec) * 1000000000 + host.tv_nsec);
    std::printf("offset  %lld\n", std::llround(offset));
    std::printf("scale   %g\n", s.scale);
    return kOk;
}

int Run(const std::vector<std::string>& args) {
    if (args.empty()) return Usage(kClockVerb);
    struct stat st;
    if (stat(device::FsDir().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Fail(device::Root() + " is not a device (no fs/; run devicectl init)");
    const std::string& what = args[0];
    if (what == "show") {
        if (args.size() != 1) return Usage(kClockVerb);
        return Show();
    }
    if (args.size() != 2) return Usage(kClockVerb);
    const std::string& value = args[1];
    device::ClockSettings s = device::LoadClockSettings();
    if (what == "set") {
        SYSTEMTIME t;
        bool utc;
        if (!ParseTime(value, &t, &utc)) return Fail("not a time: '" + value + "' (use \"YYYY-MM-DD hh:mm:ss\")");
        int64_t when = 0;
        ToUnix(t, &when);
        if (!utc) {
            // Local to UTC: the zone's offset at the guess, once more at
            // the corrected guess, settles daylight-saving edges.
            int32_t off = device::ZoneOffset(s.timeZone, when);
            // For 03:30 on 2026-03-08 in New York, the first guess reads 03:30 as UTC and finds -5
            // h. The corrected 08:30 UTC lies after the change and gives -4 h, so the result is
            // 07:30 UTC.
            off = device::ZoneOffset(s.timeZone, when - off);
            when -= off;
        }
        // With a wanted time of 1000 and a host time of 400 the offset is 600. Zone and scale stay
        // as loaded.
        s.offsetSeconds = static_cast<double>(when - HostNow());
        s.sinceNs = 0;
        return Save(s);
    }
    if (what == "offset") {
        int64_t v;
        // from_chars does not accept a leading plus, so it is stepped over. An empty value is fine
        // here, since value[0] is then the terminator, and the parse below refuses it.
        const char* b = value.data() + (value[0] == '+' ? 1 : 0);
        auto r = std::from_chars(b, value.data() + value.size(), v);
        if (r.ec != std::errc() || r.ptr != value.data() + value.size())
            return Fail("not a number of seconds: '" + value + "'");
        s.offsetSeconds = static_cast<double>(v);
        s.sinceNs = 0;
        return Save(s);
    }
    if (what == "tz") {
        // Checked before saving, so that an unknown name leaves the stored zone unchanged.
        if (!device::ValidTimeZone(value)) return Fail("unknown time zone '" + value + "'");
        s.timeZone = value;
        return Save(s);
    }
    if (what == "scale") {
        double v;
        auto r = std::from_chars(value.data(), value.data() + value.size(), v);
        // from_chars also reads "nan" and "inf". Written as !(v > 0), the test refuses NaN, which
        // v <= 0 would let pass, and isfinite refuses infinity.
        if (r.ec != std::errc() || r.ptr != value.data() + value.size() || !(v > 0) || !std::isfinite(v))
            return Fail("the scale must be a number greater than 0: '" + value + "'");
        // Only the scale changes here; the offset and sinceNs go to SaveClockSettings as they were
        // loaded.
        s.scale = v;
        return Save(s);
    }
    return Usage(kClockVerb);
}

// Nothing refers to this object; its constructor puts the verb into the table before main searches
// it.
const VerbRegistration kRegistration(kClockVerb);

}  // namespace
}  // namespace devicectl
