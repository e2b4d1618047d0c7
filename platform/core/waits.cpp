// Waits on threads, events, mutexes and processes, and Sleep. Time-outs are
// device milliseconds, shortened by the device's time scale.
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <vector>

#include "device.h"
#include "handles.h"
#include "winbase.h"

namespace {

// How often a wait looks again at a mutex that another process holds:
// nothing in this process would wake it when that lock goes.
constexpr auto kPollInterval = std::chrono::milliseconds(20);

DWORD WaitObjects(const std::vector<std::shared_ptr<core::Object>>& objects, bool all, DWORD ms) {
    using Clock = std::chrono::steady_clock;
    const DWORD real = device::ScaleWait(ms);
    const bool forever = real == INFINITE;
    const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : real);
    const DWORD tid = core::CurrentThreadId();

    std::unique_lock<std::mutex> lock(core::WaitLock());
    for (;;) {
        bool polling = false;
        if (all) {
            size_t ready = 0;
            while (ready < objects.size() && objects[ready]->Ready(tid)) ++ready;
            if (ready == objects.size()) {
                bool abandoned = false;
                for (auto& o : objects) abandoned = o->Consume(tid) || abandoned;
                return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
            }
            for (size_t i = 0; i < ready; ++i) objects[i]->Cancel(tid);
        } else {
            for (size_t i = 0; i < objects.size(); ++i) {
                if (objects[i]->Ready(tid)) {
                    bool abandoned = objects[i]->Consume(tid);
                    return static_cast<DWORD>((abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0) + i);
                }
            }
        }
        for (auto& o : objects) polling = polling || o->NeedsPolling();
        if (!forever && Clock::now() >= deadline) return WAIT_TIMEOUT;
        auto until = forever ? Clock::now() + std::chrono::hours(24) : deadline;
        if (polling) until = std::min(until, Clock::now() + kPollInterval);
        core::WaitCondition().wait_until(lock, until);
    }
}

bool Collect(DWORD n, const HANDLE* handles, std::vector<std::shared_ptr<core::Object>>* out) {
    for (DWORD i = 0; i < n; ++i) {
        auto o = core::LookupAny(handles[i]);
        if (o == nullptr) return false;
        if (!o->Waitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        out->push_back(std::move(o));
    }
    return true;
}

}  // namespace

/***********************************************************************
 *           WaitForSingleObject
 * WAIT_OBJECT_0 when the object is signalled (a thread or process ended,
 * an event set, a mutex taken), WAIT_ABANDONED for a mutex whose owning
 * thread ended without releasing it, WAIT_TIMEOUT, or WAIT_FAILED with
 * ERROR_INVALID_HANDLE for a handle that cannot be waited on.
 */
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    std::vector<std::shared_ptr<core::Object>> objects;
    if (!Collect(1, &hHandle, &objects)) return WAIT_FAILED;
    return WaitObjects(objects, false, dwMilliseconds);
}

/***********************************************************************
 *           WaitForMultipleObjects
 * Any: the lowest index signalled, as WAIT_OBJECT_0 + i. All: every
 * object at once, as WAIT_OBJECT_0; a handle may then appear only once.
 */
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<core::Object>> objects;
    if (!Collect(nCount, lpHandles, &objects)) return WAIT_FAILED;
    if (bWaitAll) {
        for (size_t i = 0; i < objects.size(); ++i)
            for (size_t j = i + 1; j < objects.size(); ++j)
                if (objects[i] == objects[j]) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
    }
    return WaitObjects(objects, bWaitAll != FALSE, dwMilliseconds);
}

/***********************************************************************
 *           Sleep
 * Sleeps the device milliseconds, shortened by the time scale; a signal
 * does not cut it short. Sleep(0) yields.
 */
void Sleep(DWORD dwMilliseconds) {
    DWORD real = device::ScaleWait(dwMilliseconds);
    if (real == 0) {
        sched_yield();
        return;
    }
    if (real == INFINITE) {
        for (;;) pause();
    }
    timespec left{static_cast<time_t>(real / 1000), static_cast<long>(real % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}
