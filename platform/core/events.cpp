// Events: manual and auto reset, named within the process.
#include <map>

#include "handles.h"
#include "objnames.h"
#include "winbase.h"

namespace core {

namespace {
std::map<std::wstring, std::weak_ptr<Object>>& Names() {
    static auto* names = new std::map<std::wstring, std::weak_ptr<Object>>;
    return *names;
}
}  // namespace

std::mutex& NamesLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

std::shared_ptr<Object> FindNamed(const std::wstring& name) {
    auto it = Names().find(name);
    if (it == Names().end()) return nullptr;
    auto object = it->second.lock();
    if (object == nullptr) Names().erase(it);
    return object;
}

void AddNamed(const std::wstring& name, const std::shared_ptr<Object>& object) { Names()[name] = object; }

}  // namespace core

namespace {

struct EventObj : core::Object {
    EventObj(bool manual, bool signalled) : Object(core::Kind::Event), manual(manual), signalled(signalled) {}
    const bool manual;
    bool signalled;  // guarded by WaitLock

    bool Waitable() const override { return true; }
    bool Ready(DWORD) override { return signalled; }
    bool Consume(DWORD) override {
        if (!manual) signalled = false;
        return false;
    }
};

}  // namespace

/***********************************************************************
 *           CreateEventW
 * A named event that exists already is opened (its own reset mode and
 * state stay) and the last error is ERROR_ALREADY_EXISTS; a new one leaves
 * ERROR_SUCCESS. A name that a mutex has fails with ERROR_INVALID_HANDLE.
 */
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
    std::shared_ptr<core::Object> obj;
    bool existed = false;
    if (lpName != nullptr && *lpName != L'\0') {
        std::lock_guard<std::mutex> lock(core::NamesLock());
        obj = core::FindNamed(lpName);
        if (obj != nullptr && obj->kind != core::Kind::Event) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        existed = obj != nullptr;
        if (!existed) {
            obj = std::make_shared<EventObj>(bManualReset != FALSE, bInitialState != FALSE);
            core::AddNamed(lpName, obj);
        }
    } else {
        obj = std::make_shared<EventObj>(bManualReset != FALSE, bInitialState != FALSE);
    }
    HANDLE h = core::Insert(obj);
    if (h != nullptr) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

/***********************************************************************
 *           SetEvent
 * Signals the event: a manual-reset one until ResetEvent, an auto-reset
 * one until a single wait takes it.
 */
BOOL SetEvent(HANDLE hEvent) {
    auto obj = core::LookupAs<EventObj>(hEvent, core::Kind::Event);
    if (obj == nullptr) return FALSE;
    bool already;
    {
        std::lock_guard<std::mutex> lock(core::WaitLock());
        already = obj->signalled;
        obj->signalled = true;
    }
    // Waiters were woken when it became signalled. They are woken outside
    // the lock, so that none wakes only to wait for it.
    if (!already) core::WakeWaiters();
    return TRUE;
}

/***********************************************************************
 *           ResetEvent
 */
BOOL ResetEvent(HANDLE hEvent) {
    auto obj = core::LookupAs<EventObj>(hEvent, core::Kind::Event);
    if (obj == nullptr) return FALSE;
    std::lock_guard<std::mutex> lock(core::WaitLock());
    obj->signalled = false;
    return TRUE;
}
