// The device-wide window table: a file under run/ mapped by every process
// that has windows, locked with flock (shared to read, exclusive to write).
// Handles encode their slot, so a lookup reads one entry.
//
// Any process of the device's user can damage the file. Each use checks
// its size first (touching a mapping past the end of a shrunk file is
// SIGBUS) and its header; a damaged table is rebuilt from the live
// processes: each keeps a copy of its own entries and puts them back when
// it sees that the table was rebuilt, and the rebuilder tells them so.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "device.h"
#include "user_internal.h"

namespace user {

namespace {

constexpr uint64_t kMagic = 0x32304C4254575846ull;  // "FXWTBL02"
constexpr uint32_t kSlots = 2048;
constexpr uint32_t kSlotBits = 11;
constexpr size_t kHeaderSize = 16384;

struct Header {
    uint64_t magic;
    uint32_t slots;
    uint32_t entrySize;
    uint32_t foreground;
    uint32_t capture;
    uint64_t zCounter;
    uint32_t hint;
    uint64_t instance;  // new at each rebuild
    uint32_t generation[kSlots];
};
static_assert(sizeof(Header) <= kHeaderSize);

constexpr size_t kFileSize = kHeaderSize + sizeof(TableEntry) * kSlots;

struct Mapping {
    std::string path;
    int fd = -1;
    uint8_t* base = nullptr;
    Header* header() const { return reinterpret_cast<Header*>(base); }
    TableEntry* entries() const { return reinterpret_cast<TableEntry*>(base + kHeaderSize); }
};

std::mutex g_tableMutex;  // threads of this process; flock orders processes
Mapping g_map;
int g_ownEntries = 0;
// This process's entries by handle, to put back after a rebuild, and the
// table they were last put in.
std::map<uint32_t, TableEntry> g_own;
uint64_t g_instance = 0;

uint32_t SlotOf(uint32_t handle) { return (handle >> 2) & (kSlots - 1); }
uint32_t GenerationOf(uint32_t handle) { return handle >> (kSlotBits + 2); }

void Unmap() {
    if (g_map.base != nullptr) munmap(g_map.base, kFileSize);
    if (g_map.fd >= 0) close(g_map.fd);
    g_map = Mapping{};
}

void FlockRetry(int fd, int op) {
    while (flock(fd, op) != 0 && errno == EINTR) {}
}

bool SizeOk() {
    struct stat st;
    return fstat(g_map.fd, &st) == 0 && static_cast<size_t>(st.st_size) >= kFileSize;
}

bool HeaderOk() {
    const Header* hd = g_map.header();
    return hd->magic == kMagic && hd->slots == kSlots && hd->entrySize == sizeof(TableEntry) && hd->instance != 0;
}

// Whether the table may be used as it is; any lock held.
bool IntactLocked() { return SizeOk() && HeaderOk() && g_map.header()->instance == g_instance; }

uint64_t NewInstance() {
    uint64_t v = 0;
    while (v == 0)
        if (getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v))
            v = static_cast<uint64_t>(Clock::now().time_since_epoch().count());
    return v;
}

// Mends a shrunk file or a bad header and puts this process's entries
// back; exclusive lock held. *rebuilt: the other processes must put theirs
// back too. False when the file cannot be mended.
bool RepairLocked(bool* rebuilt) {
    bool fresh = false;
    if (!SizeOk()) {
        // The lost part reads back as zeros, the part kept stays.
        if (ftruncate(g_map.fd, static_cast<off_t>(kFileSize)) != 0) return false;
        fresh = true;
    }
    Header* hd = g_map.header();
    if (!HeaderOk()) {
        // Nothing in a table with a bad header can be trusted.
        std::memset(g_map.base, 0, kFileSize);
        hd->magic = kMagic;
        hd->slots = kSlots;
        hd->entrySize = sizeof(TableEntry);
        fresh = true;
    }
    if (fresh) {
        hd->instance = NewInstance();
        *rebuilt = true;
    }
    TableEntry* e = g_map.entries();
    for (auto it = g_own.begin(); it != g_own.end();) {
        uint32_t slot = SlotOf(it->first);
        if (e[slot].handle != 0 && e[slot].handle != it->first) {
            it = g_own.erase(it);  // taken meanwhile: the window is lost to others
            continue;
        }
        e[slot] = it->second;
        // Handles made later must not repeat this one.
        if (hd->generation[slot] < GenerationOf(it->first)) hd->generation[slot] = GenerationOf(it->first);
        ++it;
    }
    g_instance = hd->instance;
    return true;
}

// Frees the slots of processes that ended; exclusive lock held.
void SweepLocked() {
    std::map<std::pair<pid_t, uint64_t>, bool> alive;
    TableEntry* e = g_map.entries();
    Header* hd = g_map.header();
    for (uint32_t i = 0; i < kSlots; ++i) {
        if (e[i].handle == 0) continue;
        auto key = std::make_pair(static_cast<pid_t>(e[i].pid), e[i].start);
        auto it = alive.find(key);
        if (it == alive.end()) it = alive.emplace(key, Alive(ProcessId{key.first, key.second})).first;
        if (!it->second) {
            if (hd->foreground == e[i].handle) hd->foreground = 0;
            if (hd->capture == e[i].handle) hd->capture = 0;
            std::memset(&e[i], 0, sizeof e[i]);
        }
    }
}

bool OpenLocked(bool* rebuilt) {
    std::string path = device::RunDir() + "/windows.tbl";
    if (g_map.base != nullptr && (g_map.path == path || g_ownEntries > 0)) return true;
    Unmap();
    g_own.clear();
    g_instance = 0;
    struct stat st;
    if (stat(device::RunDir().c_str(), &st) != 0) {
        std::string error;
        if (!device::EnsureLayout(&error)) return false;
    }
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    FlockRetry(fd, LOCK_EX);
    bool ok = fstat(fd, &st) == 0;
    bool created = ok && st.st_size == 0;
    if (ok && static_cast<size_t>(st.st_size) < kFileSize) ok = ftruncate(fd, kFileSize) == 0;
    void* base = ok ? mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (base == MAP_FAILED) {
        flock(fd, LOCK_UN);
        close(fd);
        return false;
    }
    g_map.path = path;
    g_map.fd = fd;
    g_map.base = static_cast<uint8_t*>(base);
    Header* hd = g_map.header();
    if (created && !HeaderOk()) {
        hd->magic = kMagic;
        hd->slots = kSlots;
        hd->entrySize = sizeof(TableEntry);
        hd->instance = NewInstance();
    }
    ok = RepairLocked(rebuilt);
    if (ok) SweepLocked();
    flock(fd, LOCK_UN);
    if (!ok) Unmap();
    return ok;
}

// Tells the other processes that the table was rebuilt.
void AnnounceRebuild() {
    OutputDebugStringW(L"windows: the window table was damaged and is rebuilt from the running processes");
    port::NoticeAll(UM_TABLECHECK);
}

// Holds the table for one operation: this process's threads by the
// mutex, other processes by flock. Opens (or re-binds) the table first,
// and mends it when it was damaged.
class Lock {
public:
    explicit Lock(bool exclusive) : guard_(g_tableMutex) {
        ok_ = OpenLocked(&rebuilt_);
        if (!ok_) return;
        FlockRetry(g_map.fd, exclusive ? LOCK_EX : LOCK_SH);
        locked_ = true;
        if (!IntactLocked()) {
            if (!exclusive) FlockRetry(g_map.fd, LOCK_EX);
            ok_ = RepairLocked(&rebuilt_);
        }
    }
    ~Lock() {
        if (locked_) flock(g_map.fd, LOCK_UN);
        if (rebuilt_) AnnounceRebuild();
    }
    bool ok() const { return ok_; }

private:
    std::lock_guard<std::mutex> guard_;
    bool ok_ = false;
    bool locked_ = false;
    bool rebuilt_ = false;
};

}  // namespace

namespace table {

bool Open() {
    Lock lock(false);
    return lock.ok();
}

void Check() { Lock lock(false); }

bool Insert(TableEntry* entry) {
    Lock lock(true);
    if (!lock.ok()) return false;
    Header* hd = g_map.header();
    TableEntry* e = g_map.entries();
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t n = 0; n < kSlots; ++n) {
            uint32_t i = (hd->hint + n) % kSlots;
            if (i == 0 || e[i].handle != 0) continue;  // slot 0 stays free: no handle 0x...0
            uint32_t gen = hd->generation[i] + 1;
            if (gen >= (1u << (31 - kSlotBits - 2))) gen = 1;
            hd->generation[i] = gen;
            hd->hint = i + 1;
            entry->handle = (gen << (kSlotBits + 2)) | (i << 2);
            entry->z = ++hd->zCounter;
            e[i] = *entry;
            g_own[entry->handle] = *entry;
            ++g_ownEntries;
            device::user::MarkScreenChanged();
            return true;
        }
        SweepLocked();  // full: reclaim the slots of ended processes once
    }
    return false;
}

bool Get(HWND h, TableEntry* out) {
    uint32_t v = HandleValue(h);
    if (v == 0 || (v & 3) != 0) return false;
    Lock lock(false);
    if (!lock.ok()) return false;
    const TableEntry& e = g_map.entries()[SlotOf(v)];
    if (e.handle != v) return false;
    *out = e;
    return true;
}

bool UpdateRaw(HWND h, void (*fn)(TableEntry&, void*), void* ctx) {
    uint32_t v = HandleValue(h);
    if (v == 0 || (v & 3) != 0) return false;
    Lock lock(true);
    if (!lock.ok()) return false;
    TableEntry& e = g_map.entries()[SlotOf(v)];
    if (e.handle != v) return false;
    fn(e, ctx);
    e.handle = v;  // the callback may not move the entry
    auto own = g_own.find(v);
    if (own != g_own.end()) own->second = e;
    device::user::MarkScreenChanged();
    return true;
}

void Remove(HWND h) {
    uint32_t v = HandleValue(h);
    if (v == 0) return;
    Lock lock(true);
    if (!lock.ok()) return;
    TableEntry& e = g_map.entries()[SlotOf(v)];
    if (e.handle != v) return;
    std::memset(&e, 0, sizeof e);
    device::user::MarkScreenChanged();
    Header* hd = g_map.header();
    if (hd->foreground == v) hd->foreground = 0;
    if (hd->capture == v) hd->capture = 0;
    g_own.erase(v);
    if (g_ownEntries > 0) --g_ownEntries;
}

std::vector<TableEntry> Snapshot(bool liveOnly) {
    std::vector<TableEntry> out;
    bool dead = false;
    {
        Lock lock(false);
        if (!lock.ok()) return out;
        const TableEntry* e = g_map.entries();
        for (uint32_t i = 0; i < kSlots; ++i)
            if (e[i].handle != 0) out.push_back(e[i]);
    }
    if (!liveOnly) return out;
    std::map<std::pair<pid_t, uint64_t>, bool> alive;
    std::vector<TableEntry> live;
    for (const auto& e : out) {
        auto key = std::make_pair(static_cast<pid_t>(e.pid), e.start);
        auto it = alive.find(key);
        if (it == alive.end()) it = alive.emplace(key, Alive(ProcessId{key.first, key.second})).first;
        if (it->second)
            live.push_back(e);
        else
            dead = true;
    }
    if (dead) {
        Lock lock(true);
        if (lock.ok()) SweepLocked();
    }
    return live;
}

HWND Foreground() {
    uint32_t fg;
    TableEntry e;
    {
        Lock lock(false);
        if (!lock.ok()) return nullptr;
        fg = g_map.header()->foreground;
        if (fg == 0) return nullptr;
        e = g_map.entries()[SlotOf(fg)];
    }
    if (e.handle != fg || !Alive(ProcessId{e.pid, e.start})) return nullptr;
    return ToHwnd(fg);
}

void SetForeground(HWND h) {
    Lock lock(true);
    if (!lock.ok()) return;
    g_map.header()->foreground = HandleValue(h);
    device::user::MarkScreenChanged();
}

bool ReplaceForeground(HWND expected, HWND h) {
    Lock lock(true);
    if (!lock.ok()) return false;
    Header* hd = g_map.header();
    if (hd->foreground != HandleValue(expected)) return false;
    hd->foreground = HandleValue(h);
    device::user::MarkScreenChanged();
    return true;
}

HWND Capture() {
    Lock lock(false);
    if (!lock.ok()) return nullptr;
    return ToHwnd(g_map.header()->capture);
}

void SetCapture(HWND h) {
    Lock lock(true);
    if (!lock.ok()) return;
    g_map.header()->capture = HandleValue(h);
}

uint64_t NextZ() {
    Lock lock(true);
    if (!lock.ok()) return 0;
    return ++g_map.header()->zCounter;
}

void RemoveProcess(const ProcessId& p) {
    Lock lock(true);
    if (!lock.ok()) return;
    TableEntry* e = g_map.entries();
    Header* hd = g_map.header();
    for (uint32_t i = 0; i < kSlots; ++i) {
        if (e[i].handle == 0 || e[i].pid != p.pid || e[i].start != p.start) continue;
        if (hd->foreground == e[i].handle) hd->foreground = 0;
        if (hd->capture == e[i].handle) hd->capture = 0;
        std::memset(&e[i], 0, sizeof e[i]);
    }
    g_own.clear();
    g_ownEntries = 0;
}

}  // namespace table

}  // namespace user
