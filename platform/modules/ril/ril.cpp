// ril.dll: the device's radio. It answers from the radio state of the
// device (`devicectl radio`), on a thread of its own, and tells initialised
// clients when the operator registration changes.
#include "ril.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "device.h"
#include "devicenet.h"
#include "winbase.h"

namespace {

using devicenet::RadioConfig;

// What a client passed to RIL_Initialize. No code changes an entry after Add stores it, so
// DeliverAll can work from a copy once the lock is released.
struct Instance {
    RILRESULTCALLBACK result = nullptr;
    RILNOTIFYCALLBACK notify = nullptr;
    DWORD classes = 0;
    DWORD_PTR param = 0;
};

// One pending callback, whether result or notification. It names its client by id rather than by
// pointer, so it may outlive the instance; DeliverAll looks the id up again and drops the entry if
// it is gone.
struct Answer {
    uintptr_t instance = 0;
    bool isNotification = false;
    DWORD code = 0;  // result code, or notification code
    // Meaningful for results only; notifications leave it at 0 and their callback takes no command
    // id.
    HRESULT command = 0;
    std::vector<unsigned char> data;
};

class Radio {
public:
    Radio() {
        wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        inotifyFd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        root_ = device::Root();
        // The radio state is replaced by a rename; nothing else wakes us.
        inotify_add_watch(inotifyFd_, root_.c_str(), IN_MOVED_TO);
        // Read after the watch is in place, so a change made between the two still raises an
        // event. A failed read leaves a default state as the baseline that StateChanged compares
        // against.
        std::string error;
        if (!devicenet::LoadRadio(root_, &last_, &error)) last_ = RadioConfig();
        thread_ = std::thread([this] { Loop(); });
    }

    ~Radio() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set before Wake, so the thread finds it true when it leaves poll. Answers still
            // queued at that point are dropped.
            stop_ = true;
        }
        Wake();
        if (std::this_thread::get_id() == thread_.get_id())
            thread_.detach();
        else
            thread_.join();
        close(wakeFd_);
        close(inotifyFd_);
    }

    HRIL Add(const Instance& instance) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Ids start at 1 and only count up, so a handle is not null and a late answer cannot reach
        // a newer client through a reused id.
        uintptr_t id = nextInstance_++;
        instances_[id] = instance;
        return reinterpret_cast<HRIL>(id);
    }

    bool Remove(HRIL h) {
        uintptr_t id = reinterpret_cast<uintptr_t>(h);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (instances_.erase(id) == 0) return false;
            for (auto it = queue_.begin(); it != queue_.end();) it = it->instance == id ? queue_.erase(it) : it + 1;
        }
        // A delivery already under way finishes before we return, so no
        // callback runs into a client that is going away.
        if (std::this_thread::get_id() != thread_.get_id()) {
            std::lock_guard<std::mutex> wait(delivery_);
        }
        return true;
    }

    // The instance may be removed right after this returns. That is harmless to a following Queue,
    // because DeliverAll drops answers whose instance is gone.
    bool Known(HRIL h) {
        std::lock_guard<std::mutex> lock(mutex_);
        return instances_.count(reinterpret_cast<uintptr_t>(h)) != 0;
    }

    // A command id, with its answer queued for the module's thread.
    HRESULT Queue(HRIL h, DWORD code, std::vector<unsigned char> data, bool answered) {
        HRESULT command;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            command = nextCommand_++;
            if (nextCommand_ <= 0) nextCommand_ = 1;
            if (answered) {
                Answer a;
                a.instance = reinterpret_cast<uintptr_t>(h);
                a.code = code;
                a.command = command;
                a.data = std::move(data);
                queue_.push_back(std::move(a));
            }
        }
        // From here the module's thread may run the callback before the caller has received the
        // command id.
        Wake();
        return command;
    }

private:
    void Wake() {
        // An eventfd takes an eight-byte value and adds it to its counter, so several wakes before
        // the next read merge into one pass of Loop.
        uint64_t one = 1;
        (void)!write(wakeFd_, &one, sizeof(one));
    }

    // The radio state changed on disk: a new registration for whoever
    // listens to network notifications.
    void StateChanged() {
        // last_ is used without a lock: the constructor sets it before the thread starts, and
        // afterwards only this thread touches it.
        RadioConfig now;
        std::string error;
        // An unreadable state keeps last_, so the next good reading is compared with the last one
        // that loaded.
        if (!devicenet::LoadRadio(root_, &now, &error)) return;
        // Only registration and country count as news. A change from one country to another while
        // registered is announced too, again with RIL_REGSTAT_HOME.
        if (now.registered == last_.registered && now.country == last_.country) {
            last_ = now;
            return;
        }
        last_ = now;
        DWORD regstat = now.registered ? RIL_REGSTAT_HOME : RIL_REGSTAT_UNREGISTERED;
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [id, inst] : instances_) {
            // Clients without a notify callback are left out here, which is why DeliverAll calls
            // notify without a null check.
            if (!(inst.classes & RIL_NCLASS_NETWORK) || inst.notify == nullptr) continue;
            Answer a;
            a.instance = id;
            a.isNotification = true;
            a.code = RIL_NOTIFY_REGSTATUSCHANGED;
            a.data.resize(sizeof(regstat));
            std::memcpy(a.data.data(), &regstat, sizeof(regstat));
            queue_.push_back(std::move(a));
        }
    }

    void DeliverAll() {
        while (true) {
            // Taken before the entry leaves the queue. Otherwise Remove could find neither a
            // queued entry nor a running delivery and return just before the callback starts. The
            // order is delivery_ first, then mutex_; Remove never holds both.
            std::lock_guard<std::mutex> delivering(delivery_);
            Answer a;
            Instance inst;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stop_ || queue_.empty()) return;
                a = std::move(queue_.front());
                queue_.pop_front();
                auto it = instances_.find(a.instance);
                if (it == instances_.end()) continue;
                // The copy lets mutex_ go before the callback, so a client may issue commands or
                // deinitialise from inside it.
                inst = it->second;
            }
            const void* data = a.data.empty() ? nullptr : a.data.data();
            DWORD size = static_cast<DWORD>(a.data.size());
            if (a.isNotification)
                inst.notify(a.code, data, size, inst.param);
            else if (inst.result != nullptr)
                inst.result(a.code, a.command, data, size, inst.param);
        }
    }

    void Loop() {
        while (true) {
            pollfd p[2] = {{wakeFd_, POLLIN, 0}, {inotifyFd_, POLLIN, 0}};
            if (poll(p, 2, -1) < 0 && errno != EINTR) return;
            uint64_t v;
            // Emptied before the queue is examined: a wake that arrives later leaves the
            // descriptor readable and the next poll returns at once.
            while (read(wakeFd_, &v, sizeof(v)) > 0) {}
            bool radioChanged = false;
            alignas(inotify_event) char buf[4096];
            ssize_t n;
            while ((n = read(inotifyFd_, buf, sizeof(buf))) > 0) {
                for (char* q = buf; q < buf + n;) {
                    auto* e = reinterpret_cast<inotify_event*>(q);
                    if (e->len > 0 && std::strcmp(e->name, "radio.conf") == 0) radioChanged = true;
                    // Records vary in size; len counts the name with its padding, so this lands on
                    // the next header.
                    q += sizeof(inotify_event) + e->len;
                }
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stop_) return;
            }
            // Runs before DeliverAll so that new notifications go out in this same pass, behind
            // answers already queued.
            if (radioChanged) StateChanged();
            DeliverAll();
        }
    }

    std::mutex mutex_;
    std::mutex delivery_;  // held while a callback runs
    std::map<uintptr_t, Instance> instances_;
    std::deque<Answer> queue_;
    uintptr_t nextInstance_ = 1;
    HRESULT nextCommand_ = 1;
    bool stop_ = false;
    int wakeFd_ = -1;
    int inotifyFd_ = -1;
    std::string root_;
    RadioConfig last_;
    std::thread thread_;
};

std::mutex g_radioMutex;
Radio* g_radio = nullptr;

// Only RIL_Initialize passes true; the other calls get null until a first client has started the
// radio.
Radio* TheRadio(bool create) {
    std::lock_guard<std::mutex> lock(g_radioMutex);
    if (g_radio == nullptr && create) g_radio = new Radio;
    return g_radio;
}

}  // namespace

extern "C" {

/***********************************************************************
 *           DllMain
 * The radio's thread ends when the module is unloaded.
 */
BOOL DllMain(HANDLE hModule, DWORD dwReason, LPVOID lpReserved) {
    if (dwReason == DLL_PROCESS_DETACH) {
        Radio* r;
        {
            std::lock_guard<std::mutex> lock(g_radioMutex);
            r = g_radio;
            // Cleared under the lock but deleted outside it: the destructor joins the thread, and
            // a callback running there may need g_radioMutex through TheRadio.
            g_radio = nullptr;
        }
        delete r;
    }
    return TRUE;
}

/***********************************************************************
 *           RIL_Initialize
 * An instance for one client; port index 1 and up.
 */
HRESULT RIL_Initialize(DWORD dwIndex, RILRESULTCALLBACK pfnResult, RILNOTIFYCALLBACK pfnNotify,
                       DWORD dwNotificationClasses, DWORD_PTR dwParam, HRIL* lphRil) {
    if (lphRil != nullptr) *lphRil = nullptr;
    // A missing notify callback is accepted; a missing result callback is not.
    if (dwIndex < 1 || pfnResult == nullptr || lphRil == nullptr) return E_INVALIDARG;
    Instance inst;
    inst.result = pfnResult;
    inst.notify = pfnNotify;
    inst.classes = dwNotificationClasses;
    inst.param = dwParam;
    *lphRil = TheRadio(true)->Add(inst);
    return S_OK;
}

HRESULT RIL_Deinitialize(HRIL hRil) {
    Radio* r = TheRadio(false);
    // A second call with the same handle finds nothing to erase and gets E_INVALIDARG.
    return r != nullptr && r->Remove(hRil) ? S_OK : E_INVALIDARG;
}

/***********************************************************************
 *           RIL_GetCurrentOperator
 * Answers with the operator record, or RIL_RESULT_ERROR while the radio
 * is not registered.
 */
HRESULT RIL_GetCurrentOperator(HRIL hRil, DWORD dwFormat) {
    Radio* r = TheRadio(false);
    if (r == nullptr || !r->Known(hRil)) return E_INVALIDARG;
    RadioConfig config;
    std::string error;
    // Failure here still yields a positive command id; the error arrives through the result
    // callback, without data.
    if (!devicenet::LoadRadio(&config, &error) || !config.registered) return r->Queue(hRil, RIL_RESULT_ERROR, {}, true);
    // Zeroed, so szNumName stays empty, matching its absent bit in dwParams, and each strncpy
    // below leaves a final zero byte. A country code keeps at most 7 of its 8 bytes.
    RILOPERATORNAMES names{};
    names.cbSize = sizeof(names);
    names.dwParams = RIL_PARAM_ON_LONGNAME | RIL_PARAM_ON_SHORTNAME | RIL_PARAM_ON_COUNTRY_CODE;
    std::strncpy(names.szLongName, "Device Network", sizeof(names.szLongName) - 1);
    std::strncpy(names.szShortName, "Device", sizeof(names.szShortName) - 1);
    std::strncpy(names.szCountryCode, config.country.c_str(), sizeof(names.szCountryCode) - 1);
    std::vector<unsigned char> data(sizeof(names));
    std::memcpy(data.data(), &names, sizeof(names));
    // The client receives 80 bytes: the country code starts at 72 and takes 8.
    return r->Queue(hRil, RIL_RESULT_OK, std::move(data), true);
}

/***********************************************************************
 *           RIL_SetGPRSAttached
 * Accepted and answered, refused at once, or accepted and never answered,
 * as the radio state says.
 */
HRESULT RIL_SetGPRSAttached(HRIL hRil, BOOL fAttached) {
    Radio* r = TheRadio(false);
    if (r == nullptr || !r->Known(hRil)) return E_INVALIDARG;
    RadioConfig config;
    std::string error;
    if (!devicenet::LoadRadio(&config, &error)) return E_FAIL;
    switch (config.attach) {
        case devicenet::AttachMode::Refuse: return E_FAIL;
        // The caller gets a command id as usual, but nothing is queued, so its callback never
        // hears of it.
        case devicenet::AttachMode::Silent: return r->Queue(hRil, 0, {}, false);
        case devicenet::AttachMode::Ok: break;
    }
    return r->Queue(hRil, RIL_RESULT_OK, {}, true);
}

}  // extern "C"
