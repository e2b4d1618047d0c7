// The device clock: host UTC plus the device's offset, the device's time
// zone and its time scale, all kept in <root>/clock.conf. Under a scale the
// offset grows: the device clock gains (scale - 1) seconds each real second
// from the instant the scale was set ("since"), so that it agrees with the
// timers and waits the scale shortens.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "device.h"
#include "timecore.h"
#include "winbase.h"

namespace {

std::string ConfFile() { return device::Root() + "/clock.conf"; }

void Trim(std::string* s) {
    while (!s->empty() && (s->back() == ' ' || s->back() == '\t' || s->back() == '\r')) s->pop_back();
    size_t i = 0;
    while (i < s->size() && ((*s)[i] == ' ' || (*s)[i] == '\t')) ++i;
    s->erase(0, i);
}

device::ClockSettings Parse(const std::string& text) {
    device::ClockSettings s;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        Trim(&key);
        Trim(&value);
        const char* b = value.data();
        const char* e = b + value.size();
        // A value that does not parse keeps its default rather than
        // stopping the clock.
        if (key == "offset") {
            double v;
            if (std::from_chars(b, e, v).ec == std::errc() && std::isfinite(v)) s.offsetSeconds = v;
        } else if (key == "since") {
            int64_t v;
            if (std::from_chars(b, e, v).ec == std::errc() && v > 0) s.sinceNs = v;
        } else if (key == "timezone") {
            if (!value.empty()) s.timeZone = value;
        } else if (key == "scale") {
            double v;
            if (std::from_chars(b, e, v).ec == std::errc() && v > 0 && std::isfinite(v)) s.scale = v;
        }
    }
    return s;
}

// Running processes follow `devicectl clock`. A save writes a fresh random
// token into <root>/run/clock.changes, which every process keeps open: a
// reading that finds the token it saw uses the cached settings, at the cost
// of one pread. The file is stat'ed again every 100 ms as well, so that an
// edit made by other means is seen too. No token (a clock never saved, or a
// file cut short) is cached like one: every save writes a non-zero token,
// so the next save is still seen at once. The token is not mapped: a file
// in run/ that someone truncates would kill a process that maps it
// (SIGBUS) at its next reading, while a token cut short only means "read
// again", and a random one, unlike a count, never comes back to the value
// a reader saw.
constexpr int64_t kRecheckNs = 100'000'000;

struct Cache {
    std::mutex mutex;
    // The root generation the cached settings belong to; 0 for none. This
    // and the fields below it are read without the lock.
    std::atomic<uint64_t> cachedGeneration{0};
    std::atomic<int> changes{-1};  // the open token file
    std::atomic<uint64_t> seenChanges{0};
    std::atomic<int64_t> checkedAtNs{0};
    // Under the lock.
    uint64_t rootGeneration = 0;
    std::string path;
    device::ClockSettings settings;
    bool valid = false;
    bool present = false;
    ino_t ino = 0;
    dev_t dev = 0;
    timespec mtime{};
    off_t size = 0;
};

Cache& TheCache() {
    static Cache* cache = new Cache;  // outlives every thread at exit
    return *cache;
}

int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t HostNs() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::string ChangesFile() { return device::RunDir() + "/clock.changes"; }

// The device's token of its last save, shared by its processes; -1
// without a run folder.
int OpenChanges() { return open(ChangesFile().c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644); }

// 0 when there is no whole token, which no save writes.
uint64_t ChangeCount(int fd) {
    uint64_t token = 0;
    ssize_t n;
    do n = pread(fd, &token, sizeof token, 0);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof token) ? token : 0;
}

device::ClockSettings ReadFile(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "re")) {
        char buf[1024];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < 65536) text.append(buf, n);
        std::fclose(f);
    }
    return Parse(text);
}

// Under the lock: reads the file again when its identity or times moved.
void Refresh(Cache& c, uint64_t generation) {
    if (c.rootGeneration != generation) {
        c.cachedGeneration = 0;
        c.rootGeneration = generation;
        c.path = ConfFile();
        c.valid = false;
        // A reader of the earlier root that still holds the number finds
        // it closed (or another file's size) and takes the slow path.
        int old = c.changes.exchange(-1);
        if (old >= 0) close(old);
    }
    if (c.changes.load() < 0) c.changes = OpenChanges();
    const int changes = c.changes.load();
    // Counted before the file is looked at, so a save after that is seen.
    uint64_t seen = changes >= 0 ? ChangeCount(changes) : 0;
    struct stat st;
    bool present = stat(c.path.c_str(), &st) == 0;
    bool same = c.valid && c.present == present &&
                (!present || (c.ino == st.st_ino && c.dev == st.st_dev && c.size == st.st_size &&
                              c.mtime.tv_sec == st.st_mtim.tv_sec && c.mtime.tv_nsec == st.st_mtim.tv_nsec));
    if (!same) {
        c.settings = present ? ReadFile(c.path) : device::ClockSettings();
        // A file written by hand with a scale but no instant counts from
        // its last change.
        if (present && c.settings.sinceNs == 0)
            c.settings.sinceNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        c.present = present;
        if (present) {
            c.ino = st.st_ino;
            c.dev = st.st_dev;
            c.size = st.st_size;
            c.mtime = st.st_mtim;
        }
        c.valid = true;
    }
    c.seenChanges = seen;
    c.checkedAtNs = MonotonicNs();
    c.cachedGeneration = changes >= 0 ? generation : 0;
}

device::ClockSettings Current() {
    Cache& c = TheCache();
    const uint64_t generation = device::RootGeneration();
    if (c.cachedGeneration.load() == generation) {
        int changes = c.changes.load();
        if (changes >= 0 && ChangeCount(changes) == c.seenChanges.load() &&
            MonotonicNs() - c.checkedAtNs.load() < kRecheckNs) {
            std::lock_guard<std::mutex> lock(c.mutex);
            if (c.cachedGeneration.load() == generation) return c.settings;
        }
    }
    std::lock_guard<std::mutex> lock(c.mutex);
    Refresh(c, generation);
    return c.settings;
}

// Marks a save, for every process of the device to see.
void CountChange() {
    uint64_t token = 0;
    while (token == 0) {
        if (getrandom(&token, sizeof token, 0) != static_cast<ssize_t>(sizeof token))
            token = static_cast<uint64_t>(HostNs()) ^ (static_cast<uint64_t>(getpid()) << 40);
    }
    int fd = open(ChangesFile().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t n;
    do n = pwrite(fd, &token, sizeof token, 0);
    while (n < 0 && errno == EINTR);
    close(fd);
}

std::atomic<bool> g_fixed{false};
std::atomic<int64_t> g_fixedTicks{0};

void ToSystemTime(int64_t ticks, SYSTEMTIME* st) {
    FILETIME ft = core::FileTimeOf(ticks);
    FileTimeToSystemTime(&ft, st);
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Whole seconds as such, a fraction to the nanosecond.
std::string FormatSeconds(double seconds) {
    char text[64];
    if (seconds == std::floor(seconds) && std::fabs(seconds) < 1e15)
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(seconds));
    else
        std::snprintf(text, sizeof text, "%.9f", seconds);
    return text;
}

}  // namespace

namespace device {

ClockSettings LoadClockSettings() {
    Cache& c = TheCache();
    std::lock_guard<std::mutex> lock(c.mutex);
    Refresh(c, RootGeneration());
    return c.settings;
}

bool SaveClockSettings(const ClockSettings& settings, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = why;
        return false;
    };
    if (!(settings.scale > 0) || !std::isfinite(settings.scale)) return fail("the time scale must be greater than 0");
    if (!ValidTimeZone(settings.timeZone)) return fail("unknown time zone '" + settings.timeZone + "'");
    if (!std::isfinite(settings.offsetSeconds)) return fail("the clock offset must be a number of seconds");
    std::string path = ConfFile();
    // The device clock goes on from its reading now, under the scale the
    // file holds until this save: the new scale counts from here.
    const int64_t now = HostNs();
    double offset = settings.offsetSeconds;
    if (settings.sinceNs != 0) {
        ClockSettings line = settings;
        line.scale = ReadFile(path).scale;
        offset = ClockOffsetAt(line, now);
    }
    char text[512];
    std::snprintf(text, sizeof text,
                  "# The device clock: host UTC + offset at since (host ns), local time in the zone;\n"
                  "# from since on it runs scale times as fast as the host's.\n"
                  "offset=%s\nsince=%lld\ntimezone=%s\nscale=%.17g\n",
                  FormatSeconds(offset).c_str(), static_cast<long long>(now), settings.timeZone.c_str(),
                  settings.scale);
    // Written beside and renamed over, so a reader never sees half a file.
    std::string tmp = path + ".tmp." + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail("cannot write " + tmp);
    std::string data = text;
    bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return fail("cannot write " + path);
    }
    CountChange();
    return true;
}

double ClockOffsetAt(const ClockSettings& settings, int64_t hostNs) {
    if (settings.scale == 1.0 || settings.sinceNs == 0) return settings.offsetSeconds;
    return settings.offsetSeconds + static_cast<double>(hostNs - settings.sinceNs) / 1e9 * (settings.scale - 1.0);
}

double TimeScale() { return Current().scale; }

DWORD ScaleWait(DWORD deviceMs) {
    if (deviceMs == INFINITE || deviceMs == 0) return deviceMs;
    double scale = TimeScale();
    if (scale == 1.0) return deviceMs;
    double real = std::ceil(static_cast<double>(deviceMs) / scale);
    if (real >= static_cast<double>(INFINITE - 1)) return INFINITE - 1;
    return static_cast<DWORD>(real);
}

void FixClock(const SYSTEMTIME* utc) {
    if (utc == nullptr) {
        g_fixed = false;
        return;
    }
    FILETIME ft;
    if (!SystemTimeToFileTime(utc, &ft)) return;
    g_fixedTicks = core::TicksOf(ft);
    g_fixed = true;
}

}  // namespace device

namespace core {

int64_t DeviceUtcTicks() {
    if (g_fixed) return g_fixedTicks;
    const int64_t host = HostNs();
    const double offset = device::ClockOffsetAt(Current(), host);
    return kUnixEpochTicks + host / 100 + std::llround(offset * static_cast<double>(kTicksPerSecond));
}

int32_t DeviceZoneOffset(int64_t unixSeconds) { return device::ZoneOffset(Current().timeZone, unixSeconds); }

int32_t CurrentZoneOffset() { return DeviceZoneOffset(FloorDiv(DeviceUtcTicks() - kUnixEpochTicks, kTicksPerSecond)); }

bool DeviceClockDiffers() {
    if (g_fixed) return true;
    device::ClockSettings c = Current();
    return c.offsetSeconds != 0 || c.scale != 1.0;
}

}  // namespace core

/***********************************************************************
 *           GetSystemTime
 * The device's UTC time: the host clock plus the device offset.
 */
void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
    if (lpSystemTime == nullptr) return;
    ToSystemTime(core::DeviceUtcTicks(), lpSystemTime);
}

/***********************************************************************
 *           GetLocalTime
 * The device's local time in its zone, daylight saving included.
 */
void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
    if (lpSystemTime == nullptr) return;
    int64_t ticks = core::DeviceUtcTicks();
    int64_t unix = FloorDiv(ticks - core::kUnixEpochTicks, core::kTicksPerSecond);
    ToSystemTime(ticks + core::DeviceZoneOffset(unix) * core::kTicksPerSecond, lpSystemTime);
}

/***********************************************************************
 *           GetSystemTimeAsFileTime
 */
void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
    if (lpSystemTimeAsFileTime != nullptr) *lpSystemTimeAsFileTime = core::FileTimeOf(core::DeviceUtcTicks());
}

/***********************************************************************
 *           FileTimeToLocalFileTime
 * As on the platform, the zone's offset of now is applied, whatever the
 * date being converted.
 */
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
    if (lpFileTime == nullptr || lpLocalFileTime == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t local = core::TicksOf(*lpFileTime) + core::CurrentZoneOffset() * core::kTicksPerSecond;
    if (local < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpLocalFileTime = core::FileTimeOf(local);
    return TRUE;
}

/***********************************************************************
 *           SystemTimeToTzSpecificLocalTime
 * A UTC time as the device's zone showed it then: the offset in force at
 * that date, daylight saving included. Only the device's own zone (null)
 * is offered; a zone record fails with ERROR_NOT_SUPPORTED.
 */
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZone, const SYSTEMTIME* lpUniversalTime,
                                     LPSYSTEMTIME lpLocalTime) {
    if (lpUniversalTime == nullptr || lpLocalTime == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (lpTimeZone != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    FILETIME ft;
    if (!SystemTimeToFileTime(lpUniversalTime, &ft)) return FALSE;
    int64_t ticks = core::TicksOf(ft);
    int64_t unix = FloorDiv(ticks - core::kUnixEpochTicks, core::kTicksPerSecond);
    ToSystemTime(ticks + core::DeviceZoneOffset(unix) * core::kTicksPerSecond, lpLocalTime);
    return TRUE;
}

/***********************************************************************
 *           LocalFileTimeToFileTime
 * The reverse, with the same offset of now.
 */
BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime) {
    if (lpFileTime == nullptr || lpLocalFileTime == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t utc = core::TicksOf(*lpLocalFileTime) - core::CurrentZoneOffset() * core::kTicksPerSecond;
    if (utc < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpFileTime = core::FileTimeOf(utc);
    return TRUE;
}

/***********************************************************************
 *           GetTickCount
 * Milliseconds of the host's monotonic clock. The time scale does not
 * apply: the count stamps messages and measures real spans, and a scale
 * change must not make it jump or run backwards.
 */
DWORD GetTickCount() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<DWORD>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}
