// Mutexes. A named one spans the device's processes through a lock file in
// run/: every process with a handle holds a shared lock on byte 0, the
// owning process an exclusive lock on byte 1. The locks are open-file-
// description locks, which the kernel drops when a holder dies, even by a
// signal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "device.h"
#include "handles.h"
#include "objnames.h"
#include "winbase.h"

namespace {

bool Lock(int fd, short type, off_t byte, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    for (;;) {
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
        if (errno != EINTR) return false;
    }
}

struct MutexObj;

// The mutexes a thread owns, so that a thread that ends without releasing
// them leaves them abandoned rather than owned for ever.
struct Owned {
    std::vector<std::weak_ptr<MutexObj>> list;
    ~Owned();
};
thread_local Owned t_owned;

struct MutexObj : core::Object, std::enable_shared_from_this<MutexObj> {
    explicit MutexObj(int fd) : Object(core::Kind::Mutex), fd(fd) {}
    ~MutexObj() override {
        if (fd >= 0) close(fd);
    }
    const int fd;  // the lock file of a named mutex, else -1
    // Guarded by WaitLock.
    DWORD owner = 0;
    DWORD count = 0;
    bool abandoned = false;
    bool processLocked = false;

    bool Waitable() const override { return true; }
    bool Ready(DWORD tid) override {
        if (owner == tid) return true;
        if (owner != 0) return false;
        if (fd < 0 || processLocked) return true;
        processLocked = Lock(fd, F_WRLCK, 1, false);
        return processLocked;
    }
    bool Consume(DWORD tid) override {
        if (owner == tid) {
            ++count;
            return false;
        }
        owner = tid;
        count = 1;
        t_owned.list.push_back(weak_from_this());
        bool was = abandoned;
        abandoned = false;
        return was;
    }
    void Cancel(DWORD) override {
        if (owner == 0) DropProcessLock();
    }
    bool NeedsPolling() const override { return fd >= 0 && owner == 0 && !processLocked; }

    void DropProcessLock() {
        if (processLocked) Lock(fd, F_UNLCK, 1, false);
        processLocked = false;
    }
    void Disown() {
        owner = 0;
        count = 0;
        DropProcessLock();
        auto& l = t_owned.list;
        l.erase(std::remove_if(l.begin(), l.end(),
                               [this](const std::weak_ptr<MutexObj>& w) {
                                   auto p = w.lock();
                                   return p == nullptr || p.get() == this;
                               }),
                l.end());
    }
};

Owned::~Owned() {
    std::lock_guard<std::mutex> lock(core::WaitLock());
    DWORD tid = core::CurrentThreadId();
    for (auto& w : list) {
        auto m = w.lock();
        if (m == nullptr || m->owner != tid) continue;
        m->owner = 0;
        m->count = 0;
        m->abandoned = true;
        m->DropProcessLock();
    }
    list.clear();
    core::WakeWaiters();
}

// Mutex names may hold any character; the file name keeps the safe ones
// and escapes the rest, or falls back to a hash when it would be too long.
std::string LockFileName(const std::wstring& name) {
    std::string utf8 = device::ToUtf8(name), out;
    static const char* hex = "0123456789abcdef";
    for (unsigned char c : utf8) {
        if (std::isalnum(c) || c == '.' || c == '_' || c == '-') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    if (out.size() > 200) {
        uint64_t h = 1469598103934665603ull;
        for (unsigned char c : utf8) h = (h ^ c) * 1099511628211ull;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
        out = out.substr(0, 150) + "~" + buf;
    }
    return device::RunDir() + "/mutex-" + out + ".lock";
}

bool MakeRunDir() {
    std::string dir = device::RunDir();
    for (size_t pos = 1;; ++pos) {
        pos = dir.find('/', pos);
        std::string part = pos == std::string::npos ? dir : dir.substr(0, pos);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (pos == std::string::npos) return true;
    }
}

}  // namespace

/***********************************************************************
 *           CreateMutexW
 * A named mutex that any process of the device holds a handle to is
 * opened, with ERROR_ALREADY_EXISTS as the last error and bInitialOwner
 * ignored; a new one leaves ERROR_SUCCESS. Names are shared with events
 * within a process (another kind → ERROR_INVALID_HANDLE).
 */
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
    std::shared_ptr<MutexObj> obj;
    bool existed = false;
    if (lpName != nullptr && *lpName != L'\0') {
        std::lock_guard<std::mutex> names(core::NamesLock());
        auto found = core::FindNamed(lpName);
        if (found != nullptr && found->kind != core::Kind::Mutex) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        if (found != nullptr) {
            obj = std::static_pointer_cast<MutexObj>(found);
            existed = true;
        } else {
            if (!MakeRunDir()) {
                SetLastError(ERROR_PATH_NOT_FOUND);
                return nullptr;
            }
            int fd = open(LockFileName(lpName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0) {
                SetLastError(errno == ENOSPC ? ERROR_DISK_FULL : ERROR_ACCESS_DENIED);
                return nullptr;
            }
            // Whoever gets byte 0 exclusively is the only holder; turning
            // that into a shared lock is atomic, so two creators never both
            // see themselves first.
            if (Lock(fd, F_WRLCK, 0, false)) {
                Lock(fd, F_RDLCK, 0, false);
            } else {
                existed = true;
                if (!Lock(fd, F_RDLCK, 0, true)) {
                    close(fd);
                    SetLastError(ERROR_ACCESS_DENIED);
                    return nullptr;
                }
            }
            obj = std::make_shared<MutexObj>(fd);
            core::AddNamed(lpName, obj);
        }
    } else {
        obj = std::make_shared<MutexObj>(-1);
    }
    if (bInitialOwner && !existed) {
        std::lock_guard<std::mutex> lock(core::WaitLock());
        DWORD tid = core::CurrentThreadId();
        if (obj->Ready(tid)) obj->Consume(tid);
    }
    HANDLE h = core::Insert(obj);
    if (h != nullptr) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

/***********************************************************************
 *           ReleaseMutex
 * Gives up one level of the caller's ownership; fails with
 * ERROR_NOT_OWNER when the caller does not own it.
 */
BOOL ReleaseMutex(HANDLE hMutex) {
    auto obj = core::LookupAs<MutexObj>(hMutex, core::Kind::Mutex);
    if (obj == nullptr) return FALSE;
    std::lock_guard<std::mutex> lock(core::WaitLock());
    if (obj->owner != core::CurrentThreadId()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    if (--obj->count == 0) {
        obj->Disown();
        core::WakeWaiters();
    }
    return TRUE;
}
