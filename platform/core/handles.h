// The kernel handle table and the one lock and condition every wait uses.
// Internal to platform_core.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "wintypes.h"

namespace core {

enum class Kind : uint8_t { Thread = 1, Event, Mutex, Process, File };

// A kernel object. The wait state of waitable ones is guarded by WaitLock();
// whoever changes it calls WakeWaiters().
struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    const Kind kind;

    virtual bool Waitable() const { return false; }
    // Whether a wait by thread `tid` would be satisfied now. May take
    // something provisionally (a mutex's lock held by another process);
    // Cancel gives it back when the wait is not satisfied after all.
    virtual bool Ready(DWORD tid) { return false; }
    // Takes what a satisfied wait takes; true when the object was abandoned.
    virtual bool Consume(DWORD tid) { return false; }
    virtual void Cancel(DWORD tid) {}
    // A state that changes without anyone in this process calling
    // WakeWaiters (another process's mutex) must be looked at again.
    virtual bool NeedsPolling() const { return false; }
};

// Adds an object; the handle is the slot with its generation, never a pointer.
HANDLE Insert(std::shared_ptr<Object> object);
// The object behind a handle of that kind, else null with
// ERROR_INVALID_HANDLE set.
std::shared_ptr<Object> Lookup(HANDLE handle, Kind kind);
std::shared_ptr<Object> LookupAny(HANDLE handle);
template <typename T>
std::shared_ptr<T> LookupAs(HANDLE handle, Kind kind) {
    return std::static_pointer_cast<T>(Lookup(handle, kind));
}
// Takes the handle out of the table; false with ERROR_INVALID_HANDLE when
// it was not there.
bool Remove(HANDLE handle);

std::mutex& WaitLock();
// Wakes every waiting thread to look at its objects again.
void WakeWaiters();
std::condition_variable& WaitCondition();

DWORD CurrentThreadId();

}  // namespace core
