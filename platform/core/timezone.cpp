// Time zones by IANA name, read from the host's compiled zone files. Each
// process reads a zone once; no process-wide TZ is touched, so threads
// never race on the C library's zone state.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device.h"
#include "timecore.h"

namespace {

// Turns a zone name and a UTC instant into an offset, a daylight flag and an abbreviation.
// LoadZone checks the name, reads the file and has ParseZone decode it into a Zone, which then
// stays in a map guarded by a mutex. Lookup picks the local time type from the zone's transition
// table. For instants past the table's end it hands over to FromRule, which works from the POSIX
// rule that ParsePosix took from the file's footer.
struct LocalType {
    int32_t offset = 0;
    bool dst = false;
    std::string abbrev;
};

// A POSIX TZ rule date: Jn (julian, no leap day), n (zero-based, leap day
// counted) or Mm.w.d.
struct RuleDate {
    // 'M' uses month, week and day; 'J' and 'N' use only day.
    char kind = 'M';
    int month = 0, week = 0, day = 0;
    // ParseClock allows up to 167 hours either way, so the instant may fall on a different day
    // from the date named.
    int32_t time = 7200;  // seconds after local midnight
};

// valid turns true only once the whole string has parsed. dst_, start and end mean something only
// when hasDst is set.
struct PosixRule {
    bool valid = false;
    LocalType std_, dst_;
    bool hasDst = false;
    RuleDate start, end;
};

// transitions and typeIndex run in parallel: typeIndex[i] selects the entry of types in force from
// transitions[i] until the next transition.
struct Zone {
    std::vector<int64_t> transitions;
    std::vector<uint8_t> typeIndex;
    std::vector<LocalType> types;
    PosixRule footer;
};

std::string ZoneDir() {
    // A relative TZDIR is ignored, so the result does not depend on the working directory.
    const char* dir = std::getenv("TZDIR");
    return (dir != nullptr && *dir == '/') ? dir : "/usr/share/zoneinfo";
}

// The name is appended to the zone directory to form a path, so absolute names and ".." are
// refused before the file is opened.
bool NameLooksValid(const std::string& name) {
    if (name.empty() || name.size() > 255 || name[0] == '/' || name.find("..") != std::string::npos) return false;
    // Leap-second zones count seconds differently from the device clock.
    if (name.rfind("right/", 0) == 0) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '-' || c == '+'))
            return false;
    return true;
}

bool ReadFile(const std::string& path, std::string* out) {
    FILE* f = std::fopen(path.c_str(), "rbe");
    if (f == nullptr) return false;
    char buf[8192];
    size_t n;
    out->clear();
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out->append(buf, n);
        // Bounds the memory used: reading ends once more than 1 MiB is held, and what was read so
        // far is still handed back.
        if (out->size() > (1u << 20)) break;
    }
    std::fclose(f);
    return true;
}

int64_t Be(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    // Narrowing to 32 bits first carries the sign over: FF FF FF FF becomes -1, not 4294967295.
    if (bytes == 4) return static_cast<int32_t>(static_cast<uint32_t>(v));
    return static_cast<int64_t>(v);
}

// --- POSIX TZ strings, as the zone files' footers carry them ---

bool ParseName(const char*& p, std::string* name) {
    name->clear();
    // The bracketed form permits digits and signs in a name: "<+03>-3" yields "+03".
    if (*p == '<') {
        ++p;
        while (*p && *p != '>') *name += *p++;
        if (*p != '>') return false;
        ++p;
    } else {
        while (std::isalpha(static_cast<unsigned char>(*p))) *name += *p++;
    }
    return name->size() >= 3;
}

// [+-]hh[:mm[:ss]] in seconds.
bool ParseClock(const char*& p, int32_t* seconds) {
    int sign = 1;
    if (*p == '+' || *p == '-') sign = (*p++ == '-') ? -1 : 1;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    int h = 0, m = 0, s = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) h = h * 10 + (*p++ - '0');
    if (*p == ':') {
        ++p;
        while (std::isdigit(static_cast<unsigned char>(*p))) m = m * 10 + (*p++ - '0');
        if (*p == ':') {
            ++p;
            while (std::isdigit(static_cast<unsigned char>(*p))) s = s * 10 + (*p++ - '0');
        }
    }
    // The hour limit exceeds 24 because rule times share this parser and may reach days away from
    // their date.
    if (h > 167 || m > 59 || s > 59) return false;
    *seconds = sign * (h * 3600 + m * 60 + s);
    return true;
}

bool ParseNumber(const char*& p, int* v) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    *v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) *v = *v * 10 + (*p++ - '0');
    return true;
}

bool ParseRuleDate(const char*& p, RuleDate* d) {
    if (*p == 'M') {
        ++p;
        d->kind = 'M';
        if (!ParseNumber(p, &d->month) || *p++ != '.' || !ParseNumber(p, &d->week) || *p++ != '.' ||
            !ParseNumber(p, &d->day))
            return false;
        if (d->month < 1 || d->month > 12 || d->week < 1 || d->week > 5 || d->day > 6) return false;
    } else if (*p == 'J') {
        ++p;
        d->kind = 'J';
        if (!ParseNumber(p, &d->day) || d->day < 1 || d->day > 365) return false;
    } else {
        d->kind = 'N';
        if (!ParseNumber(p, &d->day) || d->day > 365) return false;
    }
    d->time = 7200;
    if (*p == '/') {
        ++p;
        if (!ParseClock(p, &d->time)) return false;
    }
    return true;
}

PosixRule ParsePosix(const std::string& text) {
    PosixRule r;
    const char* p = text.c_str();
    int32_t west;
    if (!ParseName(p, &r.std_.abbrev) || !ParseClock(p, &west)) return r;
    // POSIX counts offsets positive to the west, LocalType to the east: "EST5" parses as 18000 and
    // is stored as -18000.
    r.std_.offset = -west;
    if (*p == '\0') {
        r.valid = true;
        return r;
    }
    if (!ParseName(p, &r.dst_.abbrev)) return r;
    r.hasDst = true;
    r.dst_.dst = true;
    // Daylight time is one hour ahead of standard unless the string gives its own offset.
    r.dst_.offset = r.std_.offset + 3600;
    if (*p != ',' && *p != '\0') {
        if (!ParseClock(p, &west)) return r;
        r.dst_.offset = -west;
    }
    if (*p == '\0') {
        // The rule POSIX gives when a zone names daylight time but no dates.
        r.start = RuleDate{'M', 3, 2, 0, 7200};
        r.end = RuleDate{'M', 11, 1, 0, 7200};
        r.valid = true;
        return r;
    }
    // Text left over after the second date also leaves the rule invalid.
    if (*p++ != ',' || !ParseRuleDate(p, &r.start) || *p++ != ',' || !ParseRuleDate(p, &r.end) || *p != '\0') return r;
    r.valid = true;
    return r;
}

// Local seconds since the epoch at which a rule date falls in year y.
int64_t RuleLocalSeconds(const RuleDate& d, int64_t y) {
    int64_t days;
    if (d.kind == 'J') {
        days = core::DaysFromCivil(y, 1, 1) + d.day - 1;
        // Jn never counts 29 February, so day 60 is 1 March in every year; in a leap year that
        // lies one day further from 1 January.
        if (core::IsLeapYear(y) && d.day >= 60) ++days;
    } else if (d.kind == 'N') {
        days = core::DaysFromCivil(y, 1, 1) + d.day;
    } else {
        int64_t first = core::DaysFromCivil(y, static_cast<unsigned>(d.month), 1);
        unsigned wd = core::WeekdayFromDays(first);
        // Finds the first wanted weekday, then adds whole weeks. For M3.2.0 in 2024, 1 March is a
        // Friday (5), so 1 + 2 + 7 gives 10 March.
        int mday = 1 + (d.day - static_cast<int>(wd) + 7) % 7 + (d.week - 1) * 7;
        // Week 5 means the last such weekday, which may be the fourth. M10.5.0 in 2024 first gives
        // 34, and stepping back a week gives 27 October.
        int dim = static_cast<int>(core::DaysInMonth(y, static_cast<unsigned>(d.month)));
        while (mday > dim) mday -= 7;
        days = first + mday - 1;
    }
    return days * 86400 + d.time;
}

LocalType FromRule(const PosixRule& r, int64_t t) {
    if (!r.hasDst) return r.std_;
    int64_t y;
    unsigned m, d;
    // Division truncates toward zero, so a negative remainder takes off one more day: local second
    // -1 belongs to day -1, not day 0.
    core::CivilFromDays((t + r.std_.offset) / 86400 - ((t + r.std_.offset) % 86400 < 0), &y, &m, &d);
    // The start is given in standard time, the end in daylight time.
    int64_t start = RuleLocalSeconds(r.start, y) - r.std_.offset;
    int64_t end = RuleLocalSeconds(r.end, y) - r.dst_.offset;
    // Where start comes after end, as in southern zones, daylight time spans the new year and
    // covers both ends of the year.
    bool inDst = start < end ? (t >= start && t < end) : (t < end || t >= start);
    return inDst ? r.dst_ : r.std_;
}

// --- Zone files ---

std::shared_ptr<Zone> ParseZone(const std::string& data) {
    auto bytes = reinterpret_cast<const unsigned char*>(data.data());
    size_t size = data.size();
    if (size < 44 || std::memcmp(bytes, "TZif", 4) != 0) return nullptr;
    // The six counts are big-endian 32-bit values starting 20 bytes into the 44-byte header.
    auto counts = [&](size_t at, int64_t c[6]) {
        for (int i = 0; i < 6; ++i) c[i] = Be(bytes + at + 20 + 4 * i, 4);
    };
    int64_t c[6];
    counts(0, c);
    auto blockSize = [](const int64_t* c, int timeBytes) -> size_t {
        // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
        return static_cast<size_t>(c[3] * timeBytes + c[3] + c[4] * 6 + c[5] + c[2] * (timeBytes + 4) + c[1] + c[0]);
    };
    // Bounding each count keeps the size sums small: with 8-byte times a block comes to at most
    // 3,000,000 bytes, so the later comparisons with size cannot overflow.
    for (int i = 0; i < 6; ++i)
        if (c[i] < 0 || c[i] > 100000) return nullptr;
    size_t at = 44;
    int timeBytes = 4;
    char version = static_cast<char>(bytes[4]);
    // From version 2 on, the 32-bit block is followed by a second header and a block with 64-bit
    // times. The first is skipped and its counts are replaced.
    if (version >= '2') {
        at += blockSize(c, 4);
        if (at + 44 > size || std::memcmp(bytes + at, "TZif", 4) != 0) return nullptr;
        counts(at, c);
        for (int i = 0; i < 6; ++i)
            if (c[i] < 0 || c[i] > 100000) return nullptr;
        at += 44;
        timeBytes = 8;
    }
    // At least one type is required because Lookup takes types.front() without checking.
    if (at + blockSize(c, timeBytes) > size || c[4] == 0) return nullptr;

    auto zone = std::make_shared<Zone>();
    const unsigned char* p = bytes + at;
    for (int64_t i = 0; i < c[3]; ++i) zone->transitions.push_back(Be(p + i * timeBytes, timeBytes));
    p += c[3] * timeBytes;
    for (int64_t i = 0; i < c[3]; ++i) {
        // Lookup indexes types with these values unchecked, so a value out of range rejects the
        // file here.
        if (p[i] >= c[4]) return nullptr;
        zone->typeIndex.push_back(p[i]);
    }
    p += c[3];
    // Each type record takes six bytes: a four-byte offset, the daylight flag and an index into
    // the abbreviation characters that follow the records.
    const unsigned char* chars = p + c[4] * 6;
    for (int64_t i = 0; i < c[4]; ++i) {
        LocalType t;
        t.offset = static_cast<int32_t>(Be(p + i * 6, 4));
        t.dst = p[i * 6 + 4] != 0;
        unsigned ab = p[i * 6 + 5];
        if (ab < c[5])
            t.abbrev.assign(reinterpret_cast<const char*>(chars + ab),
                            strnlen(reinterpret_cast<const char*>(chars + ab), static_cast<size_t>(c[5] - ab)));
        zone->types.push_back(t);
    }
    if (timeBytes == 8) {
        size_t footer = at + blockSize(c, 8);
        // The footer sits between two newlines. If it is absent or does not parse, footer.valid
        // stays false and the last transition's type holds from then on.
        if (footer < size && bytes[footer] == '\n') {
            size_t endPos = data.find('\n', footer + 1);
            if (endPos != std::string::npos) zone->footer = ParsePosix(data.substr(footer + 1, endPos - footer - 1));
        }
    }
    return zone;
}

LocalType Lookup(const Zone& z, int64_t t) {
    // Before the first transition the first type applies. With no transitions at all, a valid
    // footer governs all instants.
    if (z.transitions.empty() || t < z.transitions.front()) {
        if (z.transitions.empty() && z.footer.valid) return FromRule(z.footer, t);
        return z.types.front();
    }
    if (t >= z.transitions.back() && z.footer.valid) return FromRule(z.footer, t);
    // Binary search over ascending transitions, keeping transitions[lo] <= t. With {100, 200, 300}
    // and t = 250 it ends at lo = 1, the type in force since 200.
    size_t lo = 0, hi = z.transitions.size();
    while (hi - lo > 1) {
        size_t mid = (lo + hi) / 2;
        if (z.transitions[mid] <= t)
            lo = mid;
        else
            hi = mid;
    }
    return z.types[z.typeIndex[lo]];
}

std::mutex g_zonesMutex;
std::map<std::string, std::shared_ptr<Zone>> g_zones;

std::shared_ptr<Zone> LoadZone(const std::string& name) {
    // The lock is held across the file read, so two threads asking for a new zone do not both
    // parse it.
    std::lock_guard<std::mutex> lock(g_zonesMutex);
    auto it = g_zones.find(name);
    if (it != g_zones.end()) return it->second;
    std::shared_ptr<Zone> zone;
    std::string data;
    if (NameLooksValid(name) && ReadFile(ZoneDir() + "/" + name, &data)) zone = ParseZone(data);
    // Failures are stored as null too, so a name that could not be loaded is not tried again in
    // this process.
    g_zones[name] = zone;
    return zone;
}

}  // namespace

namespace device {

// Loads and parses the file rather than just checking the name, so true means ZoneOffset will use
// that zone's data.
bool ValidTimeZone(const std::string& name) { return LoadZone(name) != nullptr; }

// Returns seconds east of UTC; dst and abbrev may be null when the caller does not need them.
int32_t ZoneOffset(const std::string& zone, int64_t unixSeconds, bool* dst, std::string* abbrev) {
    auto z = LoadZone(zone);
    // A zone that cannot be read counts as UTC, so a device without zone
    // files still keeps time.
    LocalType t = z ? Lookup(*z, unixSeconds) : LocalType{0, false, "UTC"};
    if (dst != nullptr) *dst = t.dst;
    if (abbrev != nullptr) *abbrev = t.abbrev;
    return t.offset;
}

}  // namespace device
