// Connection Manager on the device's network state. A thread of this
// process follows the state file, ends scripted delays and posts each
// status change to the window of its connection request.
#include "connmgr.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "device.h"
#include "devicenet.h"
#include "winbase.h"
#include "winuser.h"

namespace {

using Clock = std::chrono::steady_clock;
using devicenet::NetworkConfig;
using devicenet::NetworkState;

// The one destination network of the device.
constexpr GUID kInternet = {0x436ef144, 0xb4fb, 0x4863, {0xa0, 0x41, 0x8f, 0x90, 0x5a, 0x62, 0xc5, 0x72}};

bool IsWaiting(DWORD status) { return (status & 0xF0) == 0x40; }

struct Request {
    HANDLE handle = nullptr;
    CONNMGR_CONNECTIONINFO info{};
    DWORD status = CONNMGR_STATUS_WAITINGCONNECTION;
    bool settled = false;  // left its waiting, or its script has run
    bool scripted = false;
    DWORD scriptedStatus = 0;
    Clock::time_point due;
    uint64_t serial = 0;  // order of arrival
};

struct Post {
    HWND hWnd;
    UINT msg;
    WPARAM status;
    LPARAM lParam;
};

class Manager {
public:
    static Manager& Get() {
        static Manager* m = new Manager;  // its thread may outlive static destructors
        return *m;
    }

    HRESULT Establish(CONNMGR_CONNECTIONINFO* info, HANDLE* out, bool sync, DWORD timeout);
    HRESULT Status(HANDLE h, DWORD* status);
    HRESULT Release(HANDLE h);
    void Register(HWND hWnd, bool on);
    std::vector<devicenet::RequestRecord> History();
    std::vector<HWND> Registered();
    void ClearHistory();

private:
    void EnsureThread();
    void Loop();
    // Brings every request up to the state; returns the posts to make.
    // Requests that arrived after the state was read are left for the next
    // evaluation: a stale reading must not settle them.
    std::vector<Post> EvaluateLocked(const NetworkConfig& config, uint64_t readAfter, bool* networkUp,
                                     std::vector<HANDLE>* settled);
    void Evaluate(const std::string& root);
    void Wake();
    void WatchRootLocked();

    std::mutex evaluate_;
    std::mutex mutex_;
    std::map<HANDLE, std::shared_ptr<Request>> requests_;
    uint64_t lastSerial_ = 0;
    std::vector<devicenet::RequestRecord> history_;
    std::vector<HWND> registered_;
    bool started_ = false;
    int wakeFd_ = -1;
    int inotifyFd_ = -1;
    int watch_ = -1;
    std::string watchedRoot_;
};

DWORD SettledStatus(NetworkState state, bool query) {
    switch (state) {
        case NetworkState::Up: return CONNMGR_STATUS_CONNECTED;
        case NetworkState::Down: return query ? CONNMGR_STATUS_DISCONNECTED : CONNMGR_STATUS_CONNECTED;
        case NetworkState::Suspended: return CONNMGR_STATUS_SUSPENDED;
        case NetworkState::Unavailable: return CONNMGR_STATUS_WAITINGCONNECTION;
    }
    return CONNMGR_STATUS_UNKNOWN;
}

// What a live connection becomes when the state changes under it.
DWORD FollowedStatus(NetworkState state) {
    switch (state) {
        case NetworkState::Up: return CONNMGR_STATUS_CONNECTED;
        case NetworkState::Suspended: return CONNMGR_STATUS_SUSPENDED;
        case NetworkState::Down:
        case NetworkState::Unavailable: return CONNMGR_STATUS_DISCONNECTED;
    }
    return CONNMGR_STATUS_DISCONNECTED;
}

std::vector<Post> Manager::EvaluateLocked(const NetworkConfig& config, uint64_t readAfter, bool* networkUp,
                                          std::vector<HANDLE>* settled) {
    std::vector<Post> posts;
    Clock::time_point now = Clock::now();
    for (auto& [h, r] : requests_) {
        DWORD next = r->status;
        bool query = r->info.bDisabled != FALSE;
        if (!r->settled) {
            if (r->serial > readAfter) continue;
            if (r->scripted) {
                if (now < r->due) continue;
                next = r->scriptedStatus;
                r->settled = true;
            } else {
                next = SettledStatus(config.state, query);
                r->settled = !IsWaiting(next);
            }
            // Bringing a connection up brings the device's network up.
            if (!query && next == CONNMGR_STATUS_CONNECTED && config.state != NetworkState::Up) *networkUp = true;
        } else if (!query && (r->status == CONNMGR_STATUS_CONNECTED || r->status == CONNMGR_STATUS_SUSPENDED)) {
            // Connected and suspended follow the network; a connection that
            // dropped or failed stays so until it is requested anew.
            next = FollowedStatus(*networkUp ? NetworkState::Up : config.state);
        }
        if (next == r->status) continue;
        r->status = next;
        if (!IsWaiting(next)) settled->push_back(r->handle);
        if (r->info.hWnd != nullptr && r->info.uMsg != 0)
            posts.push_back({r->info.hWnd, r->info.uMsg, next, r->info.lParam});
    }
    return posts;
}

void Manager::Evaluate(const std::string& root) {
    // One evaluation at a time, so a stale reading of the state never
    // undoes a newer one.
    std::lock_guard<std::mutex> serial(evaluate_);
    uint64_t readAfter;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        readAfter = lastSerial_;
    }
    NetworkConfig config;
    std::string error;
    if (!devicenet::LoadNetwork(root, &config, &error)) return;
    bool networkUp = false;
    std::vector<Post> posts;
    std::vector<HANDLE> settled;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        posts = EvaluateLocked(config, readAfter, &networkUp, &settled);
    }
    // The state is written before anyone hears of the connection, so that
    // what they do next sees it.
    if (networkUp)
        devicenet::UpdateNetwork(
            root, [](NetworkConfig& c) { c.state = NetworkState::Up; }, &error);
    for (HANDLE h : settled) SetEvent(h);
    for (const Post& p : posts) PostMessageW(p.hWnd, p.msg, p.status, p.lParam);
}

void Manager::WatchRootLocked() {
    const std::string& root = device::Root();
    if (root == watchedRoot_ && watch_ >= 0) return;
    if (watch_ >= 0) inotify_rm_watch(inotifyFd_, watch_);
    // The state file is only ever replaced by a rename; the root's other
    // files (the debug log above all) change all the time and must not
    // wake this thread.
    watch_ = inotify_add_watch(inotifyFd_, root.c_str(), IN_MOVED_TO);
    watchedRoot_ = root;
}

void Manager::EnsureThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_) {
        WatchRootLocked();
        return;
    }
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    inotifyFd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    WatchRootLocked();
    std::thread([this] { Loop(); }).detach();
    started_ = true;
}

void Manager::Wake() {
    uint64_t one = 1;
    if (wakeFd_ >= 0) (void)!write(wakeFd_, &one, sizeof(one));
}

void Manager::Loop() {
    while (true) {
        int timeout = -1;
        std::string root;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            root = watchedRoot_;
            Clock::time_point now = Clock::now();
            for (auto& [h, r] : requests_)
                if (r->scripted && !r->settled) {
                    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(r->due - now).count();
                    int t = static_cast<int>(std::max<long long>(0, std::min<long long>(ms + 1, 60000)));
                    timeout = timeout < 0 ? t : std::min(timeout, t);
                }
        }
        pollfd p[2] = {{wakeFd_, POLLIN, 0}, {inotifyFd_, POLLIN, 0}};
        int r = poll(p, 2, timeout);
        if (r < 0 && errno != EINTR) return;
        uint64_t v;
        while (read(wakeFd_, &v, sizeof(v)) > 0) {}
        bool stateChanged = false;
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = read(inotifyFd_, buf, sizeof(buf))) > 0) {
            for (char* q = buf; q < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(q);
                if (e->len > 0 && std::strcmp(e->name, "network.conf") == 0) stateChanged = true;
                q += sizeof(inotify_event) + e->len;
            }
        }
        // Only the state file, a due script or a new request matter; the
        // registry's own files change beside it all the time.
        if (stateChanged || r == 0 || (p[0].revents & POLLIN)) {
            // The device root may have changed while this thread slept;
            // the events are about the one watched now.
            {
                std::lock_guard<std::mutex> lock(mutex_);
                root = watchedRoot_;
            }
            Evaluate(root);
        }
    }
}

HRESULT Manager::Establish(CONNMGR_CONNECTIONINFO* info, HANDLE* out, bool sync, DWORD timeout) {
    if (out != nullptr) *out = nullptr;
    if (info == nullptr || out == nullptr || info->cbSize != sizeof(CONNMGR_CONNECTIONINFO)) return E_INVALIDARG;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        history_.push_back({*info, sync, timeout});
    }
    NetworkConfig config;
    std::string error;
    if (!devicenet::LoadNetwork(&config, &error)) return E_FAIL;
    bool query = info->bDisabled != FALSE;
    if (!query && config.establish.active && config.establish.fail) return E_FAIL;
    EnsureThread();
    auto r = std::make_shared<Request>();
    r->info = *info;
    r->handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (r->handle == nullptr) return E_OUTOFMEMORY;
    if (!query && config.establish.active) {
        r->scripted = true;
        r->scriptedStatus = config.establish.status;
        r->due = Clock::now() + std::chrono::milliseconds(device::ScaleWait(config.establish.delayMs));
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        r->serial = ++lastSerial_;
        requests_[r->handle] = r;
    }
    Evaluate(device::Root());
    Wake();
    *out = r->handle;
    return S_OK;
}

HRESULT Manager::Status(HANDLE h, DWORD* status) {
    if (status == nullptr) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = requests_.find(h);
    if (it == requests_.end()) return E_INVALIDARG;
    *status = it->second->status;
    return S_OK;
}

HRESULT Manager::Release(HANDLE h) {
    std::shared_ptr<Request> r;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = requests_.find(h);
        if (it == requests_.end()) return E_INVALIDARG;
        r = it->second;
        requests_.erase(it);
    }
    CloseHandle(r->handle);
    return S_OK;
}

void Manager::Register(HWND hWnd, bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(registered_.begin(), registered_.end(), hWnd);
    if (on && it == registered_.end()) registered_.push_back(hWnd);
    if (!on && it != registered_.end()) registered_.erase(it);
}

std::vector<devicenet::RequestRecord> Manager::History() {
    std::lock_guard<std::mutex> lock(mutex_);
    return history_;
}

std::vector<HWND> Manager::Registered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return registered_;
}

void Manager::ClearHistory() {
    std::lock_guard<std::mutex> lock(mutex_);
    history_.clear();
    registered_.clear();
}

}  // namespace

/***********************************************************************
 *           ConnMgrMapURL
 * Every URL maps to the device's one data network.
 */
HRESULT ConnMgrMapURL(LPCWSTR pwszURL, GUID* pguid, DWORD* pdwIndex) {
    if (pwszURL == nullptr || pguid == nullptr || *pwszURL == L'\0') return E_INVALIDARG;
    *pguid = kInternet;
    if (pdwIndex != nullptr) *pdwIndex = 0;
    return S_OK;
}

/***********************************************************************
 *           ConnMgrEstablishConnection
 * A request answered from the device's network state; see connmgr.h.
 */
HRESULT ConnMgrEstablishConnection(CONNMGR_CONNECTIONINFO* pConnInfo, HANDLE* phConnection) {
    return Manager::Get().Establish(pConnInfo, phConnection, false, 0);
}

/***********************************************************************
 *           ConnMgrEstablishConnectionSync
 * The request, then a wait for its final status (scaled time-out).
 */
HRESULT ConnMgrEstablishConnectionSync(CONNMGR_CONNECTIONINFO* pConnInfo, HANDLE* phConnection, DWORD dwTimeout,
                                       DWORD* pdwStatus) {
    if (pdwStatus == nullptr) return E_INVALIDARG;
    HRESULT hr = Manager::Get().Establish(pConnInfo, phConnection, true, dwTimeout);
    if (FAILED(hr)) return hr;
    WaitForSingleObject(*phConnection, dwTimeout);
    return Manager::Get().Status(*phConnection, pdwStatus);
}

HRESULT ConnMgrConnectionStatus(HANDLE hConnection, DWORD* pdwStatus) {
    return Manager::Get().Status(hConnection, pdwStatus);
}

HRESULT ConnMgrReleaseConnection(HANDLE hConnection, LONG lCache) { return Manager::Get().Release(hConnection); }

HRESULT ConnMgrRegisterForStatusChangeNotification(BOOL fEnable, HWND hWnd) {
    if (hWnd == nullptr) return E_INVALIDARG;
    Manager::Get().Register(hWnd, fEnable != FALSE);
    return S_OK;
}

namespace devicenet {
std::vector<RequestRecord> Requests() { return Manager::Get().History(); }
std::vector<HWND> RegisteredWindows() { return Manager::Get().Registered(); }
void ClearRequests() { Manager::Get().ClearHistory(); }
}  // namespace devicenet
