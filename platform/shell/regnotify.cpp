// Registry change notification. One watcher thread per process sleeps on
// inotify for writes to registry.db and its write-ahead log (every commit
// of any process writes the log), then reads the watched values again and
// reports the ones that changed. A rare re-check covers anything inotify
// could miss; without inotify the thread polls instead.
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "regext.h"
#include "regvalue.h"

namespace {

// Without an event, each watch is read again this often anyway: a safety
// net only, as inotify reports every commit. Each re-check reads every
// watched value, which is what a device that sits idle pays for.
constexpr int kRecheckMs = 10 * 60 * 1000;
// Without inotify: fast enough for the 250 ms promise.
constexpr int kPollMs = 100;
// A commit writes the log before it publishes the commit in shared memory,
// which raises no event; looks shortly after catch a change that was not
// yet visible at the first, the second one for a writer slowed down.
constexpr int kSettleMs[] = {30, 300};

const char kRegistryName[] = "registry.db";
const char kLogName[] = "registry.db-wal";

struct Watch {
    HKEY root = nullptr;
    bool ownRoot = false;  // a duplicate of a caller's open key, closed with the watch
    std::wstring subKey;
    std::wstring valueName;
    REGISTRYNOTIFYCALLBACK callback = nullptr;
    DWORD userData = 0;
    bool hasCondition = false;
    REG_COMPARISONTYPE comparison = REG_CT_ANYCHANGE;
    DWORD mask = 0;
    DWORD targetDword = 0;
    std::wstring targetString;
    // The value as last seen; only the watcher thread touches it once the
    // watch is registered.
    bool present = false;
    shell::ValueData last;

    ~Watch() {
        if (ownRoot) RegCloseKey(root);
    }
};

bool IsPredefined(HKEY key) {
    return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT;
}

bool IsTextual(REG_COMPARISONTYPE op) {
    return op == REG_CT_CONTAINS || op == REG_CT_STARTS_WITH || op == REG_CT_ENDS_WITH;
}

bool Compare(REG_COMPARISONTYPE op, DWORD value, DWORD target) {
    switch (op) {
        case REG_CT_EQUAL: return value == target;
        case REG_CT_NOT_EQUAL: return value != target;
        case REG_CT_GREATER: return value > target;
        case REG_CT_GREATER_OR_EQUAL: return value >= target;
        case REG_CT_LESS: return value < target;
        case REG_CT_LESS_OR_EQUAL: return value <= target;
        default: return false;
    }
}

bool MeetsCondition(const Watch& w, bool present, const shell::ValueData& value) {
    if (!w.hasCondition || w.comparison == REG_CT_ANYCHANGE) return true;
    if (!present) return false;
    if (value.type == REG_DWORD && value.size == sizeof(DWORD)) {
        DWORD dw = 0;
        std::memcpy(&dw, value.bytes.data(), sizeof(dw));
        return Compare(w.comparison, dw & w.mask, w.targetDword);
    }
    if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
        std::wstring text(reinterpret_cast<const WCHAR*>(value.bytes.data()));
        const std::wstring& target = w.targetString;
        switch (w.comparison) {
            case REG_CT_CONTAINS: return text.find(target) != std::wstring::npos;
            case REG_CT_STARTS_WITH: return text.compare(0, target.size(), target) == 0;
            case REG_CT_ENDS_WITH:
                return text.size() >= target.size() &&
                       text.compare(text.size() - target.size(), target.size(), target) == 0;
            default: return false;
        }
    }
    return false;
}

class Watcher {
public:
    // Starts the thread and the inotify watch, if not yet done.
    bool Start();
    uintptr_t Add(std::shared_ptr<Watch> watch);
    bool Remove(uintptr_t id);

private:
    void Run();
    void Repoint();  // watches the current device root's folder
    // Reads inotify events; true when one concerns the registry. Watches
    // that ended (their folder went away) are added to ignored.
    bool Drain(std::vector<int>* ignored);
    void CheckAll();

    std::mutex mutex_;
    std::condition_variable idle_;
    std::map<uintptr_t, std::shared_ptr<Watch>> watches_;
    uintptr_t nextId_ = 1;
    uintptr_t busy_ = 0;  // the watch being read or called back now
    bool added_ = false;  // a watch came since the last look
    bool started_ = false;
    std::thread::id threadId_;
    int inotify_ = -1;
    int wake_ = -1;
    int watchDescriptor_ = -1;
    std::string watchedDir_;
};

// Left alive at exit: the thread may still be waiting in it. A child of
// fork has no watcher thread, so it starts afresh.
Watcher* g_watcher = new Watcher;

struct ForkGuard {
    ForkGuard() {
        pthread_atfork(nullptr, nullptr, [] { g_watcher = new Watcher; });
    }
} g_forkGuard;

bool Watcher::Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) {
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) return false;
        inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        std::thread thread([this] { Run(); });
        threadId_ = thread.get_id();
        thread.detach();
        started_ = true;
    }
    // Done here, not on the thread, so that a change made right after the
    // registration already raises an event.
    Repoint();
    return true;
}

void Watcher::Repoint() {
    if (inotify_ < 0) return;
    const std::string& dir = device::Root();
    if (dir == watchedDir_ && watchDescriptor_ >= 0) return;
    if (watchDescriptor_ >= 0) inotify_rm_watch(inotify_, watchDescriptor_);
    watchDescriptor_ = inotify_add_watch(inotify_, dir.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
    watchedDir_ = dir;
}

uintptr_t Watcher::Add(std::shared_ptr<Watch> watch) {
    uintptr_t id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        id = nextId_++;
        watches_.emplace(id, std::move(watch));
        added_ = true;
    }
    uint64_t one = 1;
    (void)!write(wake_, &one, sizeof(one));
    return id;
}

bool Watcher::Remove(uintptr_t id) {
    std::shared_ptr<Watch> removed;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        auto found = watches_.find(id);
        if (found == watches_.end()) return false;
        removed = std::move(found->second);
        watches_.erase(found);
        if (std::this_thread::get_id() != threadId_) idle_.wait(lock, [&] { return busy_ != id; });
    }
    return true;
}

bool Watcher::Drain(std::vector<int>* ignored) {
    alignas(inotify_event) char buffer[4096];
    bool relevant = false;
    for (;;) {
        ssize_t n = read(inotify_, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (char* p = buffer; p < buffer + n;) {
            auto* event = reinterpret_cast<inotify_event*>(p);
            if (event->mask & IN_Q_OVERFLOW) relevant = true;
            if (event->mask & IN_IGNORED) ignored->push_back(event->wd);
            if (event->len > 0 &&
                (std::strcmp(event->name, kRegistryName) == 0 || std::strcmp(event->name, kLogName) == 0))
                relevant = true;
            p += sizeof(inotify_event) + event->len;
        }
    }
    return relevant;
}

void Watcher::CheckAll() {
    std::vector<std::pair<uintptr_t, std::shared_ptr<Watch>>> watches;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        watches.assign(watches_.begin(), watches_.end());
    }
    for (auto& [id, w] : watches) {
        // Busy from the reading to the end of the callback: once a close
        // returned, the thread does nothing more for that watch, not even
        // read the registry (whose device root may then change).
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (watches_.find(id) == watches_.end()) continue;  // closed meanwhile
            busy_ = id;
        }
        shell::ValueData value;
        bool present = shell::ReadValue(w->root, w->subKey.c_str(), w->valueName.c_str(), &value) == ERROR_SUCCESS;
        bool report = false;
        if (present != w->present || (present && !(value == w->last))) {
            w->present = present;
            w->last = std::move(value);
            report = MeetsCondition(*w, w->present, w->last);
        }
        if (report) {
            bool open;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                open = watches_.find(id) != watches_.end();
            }
            static BYTE empty = 0;
            BYTE* data = !present ? nullptr : w->last.bytes.empty() ? &empty : w->last.bytes.data();
            if (open) w->callback(reinterpret_cast<HREGNOTIFY>(id), w->userData, data, present ? w->last.size : 0);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            busy_ = 0;
        }
        idle_.notify_all();
    }
}

void Watcher::Run() {
    using Clock = std::chrono::steady_clock;
    auto nextCheck = Clock::now() + std::chrono::milliseconds(inotify_ >= 0 ? kRecheckMs : kPollMs);
    bool settling = false;
    size_t settleStep = 0;
    auto settleAt = nextCheck;
    for (;;) {
        bool any;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            any = !watches_.empty();
            // The root changes only while nothing is watched (tests).
            if (any) Repoint();
        }
        int timeout = -1;
        if (any) {
            auto until = settling && settleAt < nextCheck ? settleAt : nextCheck;
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            timeout = ms < 0 ? 0 : static_cast<int>(ms) + 1;
        }
        pollfd fds[2] = {{wake_, POLLIN, 0}, {inotify_, POLLIN, 0}};
        if (poll(fds, inotify_ >= 0 ? 2 : 1, timeout) < 0) {
            if (errno != EINTR) usleep(kPollMs * 1000);  // never spin on a broken descriptor
            continue;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            (void)!read(wake_, &count, sizeof(count));
        }
        bool changed = false;
        if (inotify_ >= 0 && (fds[1].revents & POLLIN)) {
            std::vector<int> ignored;
            changed = Drain(&ignored);
            std::lock_guard<std::mutex> lock(mutex_);
            for (int wd : ignored)
                if (wd == watchDescriptor_) watchDescriptor_ = -1;
        }
        // Asked again: a watch may have been added while the thread slept,
        // and a change between its first reading and its addition must not
        // wait for the slow re-check.
        bool added;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            any = !watches_.empty();
            added = added_;
            added_ = false;
        }
        if (!any) continue;
        auto now = Clock::now();
        bool due = changed || added || now >= nextCheck || (settling && now >= settleAt);
        // After an event look again a moment later, and once more later on.
        if (changed) {
            settling = true;
            settleStep = 0;
            settleAt = now + std::chrono::milliseconds(kSettleMs[0]);
        } else if (settling && now >= settleAt) {
            if (++settleStep < std::size(kSettleMs))
                settleAt = now + std::chrono::milliseconds(kSettleMs[settleStep] - kSettleMs[settleStep - 1]);
            else
                settling = false;
        }
        if (due) {
            CheckAll();
            nextCheck = Clock::now() + std::chrono::milliseconds(inotify_ >= 0 ? kRecheckMs : kPollMs);
        }
    }
}

}  // namespace

// RegistryNotifyCallback: starts watching hKey\pszSubKey's value
// pszValueName (the empty name is the key's default value).
HRESULT RegistryNotifyCallback(HKEY hKey, LPCWSTR pszSubKey, LPCWSTR pszValueName,
                               REGISTRYNOTIFYCALLBACK pfnRegistryNotifyCallback, DWORD dwUserData,
                               NOTIFICATIONCONDITION* pCondition, HREGNOTIFY* phNotify) {
    if (!pfnRegistryNotifyCallback || !phNotify) return E_INVALIDARG;
    auto w = std::make_shared<Watch>();
    if (pCondition) {
        if (pCondition->ctComparisonType < REG_CT_EQUAL || pCondition->ctComparisonType > REG_CT_ANYCHANGE)
            return E_INVALIDARG;
        w->hasCondition = true;
        w->comparison = pCondition->ctComparisonType;
        w->mask = pCondition->dwMask;
        if (IsTextual(w->comparison)) {
            if (!pCondition->TargetValue.psz) return E_INVALIDARG;
            w->targetString = pCondition->TargetValue.psz;
        } else {
            w->targetDword = pCondition->TargetValue.dw;
        }
    }
    if (IsPredefined(hKey)) {
        w->root = hKey;
    } else {
        LONG error = RegOpenKeyExW(hKey, nullptr, 0, KEY_READ, &w->root);
        if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
        w->ownRoot = true;
    }
    w->subKey = pszSubKey ? pszSubKey : L"";
    w->valueName = pszValueName ? pszValueName : L"";
    w->callback = pfnRegistryNotifyCallback;
    w->userData = dwUserData;

    Watcher* watcher = g_watcher;
    if (!watcher->Start()) return E_FAIL;
    // Only changes after this reading are reported.
    w->present = shell::ReadValue(w->root, w->subKey.c_str(), w->valueName.c_str(), &w->last) == ERROR_SUCCESS;
    *phNotify = reinterpret_cast<HREGNOTIFY>(watcher->Add(std::move(w)));
    return S_OK;
}

// RegistryCloseNotification: ends a watch of RegistryNotifyCallback.
HRESULT RegistryCloseNotification(HREGNOTIFY hNotify) {
    if (!hNotify) return E_INVALIDARG;
    return g_watcher->Remove(reinterpret_cast<uintptr_t>(hNotify)) ? S_OK : HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
}
