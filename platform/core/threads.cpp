// Threads: pthreads behind handles, with exit codes and suspended starts.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <climits>

#include "handles.h"
#include "winbase.h"

namespace {

struct ThreadObj : core::Object {
    ThreadObj() : Object(core::Kind::Thread) {}
    LPTHREAD_START_ROUTINE start = nullptr;
    LPVOID param = nullptr;
    // Guarded by WaitLock.
    DWORD tid = 0;
    bool started = false;
    bool finished = false;
    DWORD exitCode = STILL_ACTIVE;
    DWORD suspendCount = 0;

    bool Waitable() const override { return true; }
    bool Ready(DWORD) override { return finished; }
};

thread_local DWORD t_exitCode = 0;
thread_local bool t_exiting = false;

// Marks the thread finished however it ends: by returning or by
// ExitThread, whose unwinding runs this destructor.
struct Finish {
    std::shared_ptr<ThreadObj> self;
    DWORD code = 0;
    ~Finish() {
        std::lock_guard<std::mutex> lock(core::WaitLock());
        self->exitCode = t_exiting ? t_exitCode : code;
        self->finished = true;
        core::WakeWaiters();
    }
};

void* Trampoline(void* arg) {
    std::shared_ptr<ThreadObj> self = std::move(*static_cast<std::shared_ptr<ThreadObj>*>(arg));
    delete static_cast<std::shared_ptr<ThreadObj>*>(arg);
    {
        std::unique_lock<std::mutex> lock(core::WaitLock());
        self->tid = core::CurrentThreadId();
        self->started = true;
        core::WakeWaiters();
        core::WaitCondition().wait(lock, [&] { return self->suspendCount == 0; });
    }
    Finish finish{self};
    finish.code = self->start(self->param);
    return nullptr;
}

}  // namespace

/***********************************************************************
 *           CreateThread
 * Starts lpStartAddress(lpParameter) on a new thread; with
 * CREATE_SUSPENDED it waits for ResumeThread. The routine's result is the
 * thread's exit code.
 */
HANDLE CreateThread(LPSECURITY_ATTRIBUTES, DWORD dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId) {
    if (lpStartAddress == nullptr || (dwCreationFlags & ~static_cast<DWORD>(CREATE_SUSPENDED)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto obj = std::make_shared<ThreadObj>();
    obj->start = lpStartAddress;
    obj->param = lpParameter;
    obj->suspendCount = (dwCreationFlags & CREATE_SUSPENDED) ? 1 : 0;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (dwStackSize != 0) {
        size_t size = dwStackSize < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : dwStackSize;
        size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        pthread_attr_setstacksize(&attr, (size + page - 1) / page * page);
    }
    HANDLE h = core::Insert(obj);
    if (h == nullptr) {
        pthread_attr_destroy(&attr);
        return nullptr;
    }
    auto* arg = new std::shared_ptr<ThreadObj>(obj);
    pthread_t thread;
    int err = pthread_create(&thread, &attr, Trampoline, arg);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        delete arg;
        core::Remove(h);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The id is the thread's own, so it is known only once it runs.
    std::unique_lock<std::mutex> lock(core::WaitLock());
    core::WaitCondition().wait(lock, [&] { return obj->started; });
    if (lpThreadId != nullptr) *lpThreadId = obj->tid;
    SetLastError(ERROR_SUCCESS);
    return h;
}

/***********************************************************************
 *           ResumeThread
 * Lowers the suspend count; the thread runs when it reaches 0. Returns the
 * count before, or 0xFFFFFFFF for a bad handle.
 */
DWORD ResumeThread(HANDLE hThread) {
    auto obj = core::LookupAs<ThreadObj>(hThread, core::Kind::Thread);
    if (obj == nullptr) return 0xFFFFFFFFu;
    std::lock_guard<std::mutex> lock(core::WaitLock());
    DWORD before = obj->suspendCount;
    if (before > 0 && --obj->suspendCount == 0) core::WakeWaiters();
    return before;
}

/***********************************************************************
 *           GetExitCodeThread
 * STILL_ACTIVE while the thread runs.
 */
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    auto obj = core::LookupAs<ThreadObj>(hThread, core::Kind::Thread);
    if (obj == nullptr) return FALSE;
    if (lpExitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(core::WaitLock());
    *lpExitCode = obj->finished ? obj->exitCode : STILL_ACTIVE;
    return TRUE;
}

/***********************************************************************
 *           ExitThread
 * Ends the calling thread with an exit code. The stack unwinds, so
 * destructors of the thread's frames run.
 */
void ExitThread(DWORD dwExitCode) {
    t_exitCode = dwExitCode;
    t_exiting = true;
    pthread_exit(nullptr);
}

DWORD GetCurrentThreadId() { return core::CurrentThreadId(); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

/***********************************************************************
 *           SetThreadPriority
 * Checks the handle and the level. Differs from the platform: the level is
 * not applied, as an unprivileged process cannot raise it and every
 * thread here shares one scheduling class.
 */
BOOL SetThreadPriority(HANDLE hThread, int nPriority) {
    if (core::Lookup(hThread, core::Kind::Thread) == nullptr) return FALSE;
    if (nPriority < -15 || nPriority > 15) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}
