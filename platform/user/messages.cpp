// Message queues: one per thread, posted and sent messages, WM_QUIT,
// WM_PAINT and WM_TIMER, and the calls that take and dispatch them.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "device.h"
#include "user_internal.h"

namespace user {

std::mutex g_mutex;

std::unordered_map<HWND, std::shared_ptr<Window>>& Windows() {
    static auto* windows = new std::unordered_map<HWND, std::shared_ptr<Window>>();
    return *windows;
}

namespace {

std::unordered_map<DWORD, std::weak_ptr<Queue>>& Queues() {
    static auto* queues = new std::unordered_map<DWORD, std::weak_ptr<Queue>>();
    return *queues;
}

void FailSent(const std::shared_ptr<Sent>& s);

// Ends the thread's windows when the thread ends, as the platform does:
// no messages reach them any more, and senders waiting on them are freed.
struct QueueHolder {
    std::shared_ptr<Queue> queue;
    ~QueueHolder() {
        if (!queue) return;
        std::vector<HWND> gone;
        std::deque<std::shared_ptr<Sent>> pending;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            queue->alive = false;
            for (auto& [h, w] : Windows())
                if (w->queue == queue) gone.push_back(h);
            for (HWND h : gone) {
                auto w = Windows()[h];
                if (w->parent != nullptr) {
                    if (auto p = FindLocked(w->parent)) {
                        auto& c = p->children;
                        c.erase(std::remove(c.begin(), c.end(), h), c.end());
                    }
                }
                if (w->cls) --w->cls->windows;
                Windows().erase(h);
            }
            pending.swap(queue->sent);
            queue->posted.clear();
            queue->timers.clear();
            Queues().erase(queue->tid);
        }
        for (HWND h : gone) table::Remove(h);
        for (auto& s : pending) FailSent(s);
    }
};

thread_local QueueHolder t_holder;

void FailSent(const std::shared_ptr<Sent>& s) {
    if (s->conn) {
        s->error = ERROR_INVALID_WINDOW_HANDLE;
        s->result = 0;
        if (!s->notify) port::Reply(s);
        return;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    s->done = true;
    s->result = 0;
    s->error = ERROR_INVALID_WINDOW_HANDLE;
    if (s->waiter) s->waiter->Wake();
}

bool IsChildLocked(HWND parent, HWND h) {
    auto w = FindLocked(h);
    while (w && w->parent != nullptr) {
        if (w->parent == parent) return true;
        w = FindLocked(w->parent);
    }
    return false;
}

bool VisibleLocked(const Window& w) {
    if (!(w.style & WS_VISIBLE)) return false;
    if (w.parent == nullptr) return true;
    auto p = FindLocked(w.parent);
    return p && VisibleLocked(*p);
}

// The window filter of GetMessageW and PeekMessageW: (HWND)-1 takes the
// thread's own messages only.
bool Matches(HWND filter, UINT minMsg, UINT maxMsg, HWND h, UINT m) {
    if (filter == reinterpret_cast<HWND>(-1)) {
        if (h != nullptr) return false;
    } else if (filter != nullptr && h != filter && !IsChildLocked(filter, h)) {
        return false;
    }
    if (minMsg == 0 && maxMsg == 0) return true;
    return m >= minMsg && m <= maxMsg;
}

void Complete(const std::shared_ptr<Sent>& s, LRESULT r, DWORD err) {
    if (s->conn) {
        s->result = r;
        s->error = err;
        if (!s->notify) port::Reply(s);
        return;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    s->result = r;
    s->error = err;
    s->done = true;
    if (s->waiter) s->waiter->Wake();
}

// Takes a message; waits for one when asked. Returns false when nothing
// matched and no wait was wanted, or the filter window is not ours.
enum class Take { Got, None, BadWindow };

Take TakeMessage(MSG* out, HWND filter, UINT minMsg, UINT maxMsg, UINT flags, bool wait) {
    auto q = CurrentQueue();
    bool remove = (flags & PM_REMOVE) != 0;
    for (;;) {
        q->Rearm();
        ProcessSent(q);
        int timeout = -1;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            if (filter != nullptr && filter != reinterpret_cast<HWND>(-1)) {
                auto fw = FindLocked(filter);
                if (!fw || fw->queue != q) return Take::BadWindow;
            }
            for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
                if (!Matches(filter, minMsg, maxMsg, it->msg.hwnd, it->msg.message)) continue;
                *out = it->msg;
                if (remove) {
                    q->lastPayload = std::move(it->payload);
                    q->posted.erase(it);
                }
                return Take::Got;
            }
            // WM_QUIT passes any window filter.
            if (q->quit && (minMsg == 0 && maxMsg == 0 ? true : (WM_QUIT >= minMsg && WM_QUIT <= maxMsg))) {
                *out = MSG{};
                out->message = WM_QUIT;
                out->wParam = static_cast<WPARAM>(q->quitCode);
                out->time = Now();
                if (remove) q->quit = false;
                return Take::Got;
            }
            for (auto& [h, w] : Windows()) {
                if (w->queue != q || !w->needsPaint || !VisibleLocked(*w)) continue;
                if (!Matches(filter, minMsg, maxMsg, h, WM_PAINT)) continue;
                *out = MSG{};
                out->hwnd = h;
                out->message = WM_PAINT;
                out->time = Now();
                return Take::Got;
            }
            auto now = Clock::now();
            Timer* due = nullptr;
            Clock::time_point next = Clock::time_point::max();
            for (auto& t : q->timers) {
                if (!Matches(filter, minMsg, maxMsg, t.hwnd, WM_TIMER)) continue;
                if (t.due <= now && (due == nullptr || t.due < due->due)) due = &t;
                next = std::min(next, t.due);
            }
            if (due != nullptr) {
                *out = MSG{};
                out->hwnd = due->hwnd;
                out->message = WM_TIMER;
                out->wParam = due->id;
                out->lParam = reinterpret_cast<LPARAM>(due->proc);
                out->time = Now();
                // The next period follows a scale set since the last one.
                if (remove)
                    due->due = now + std::chrono::milliseconds(std::max<DWORD>(device::ScaleWait(due->deviceMs), 1));
                return Take::Got;
            }
            if (!wait) return Take::None;
            if (next != Clock::time_point::max()) {
                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
                timeout = static_cast<int>(std::min<long long>(ms, INT_MAX));
            }
        }
        ScreenIdle();
        pollfd pfd{q->efd, POLLIN, 0};
        int r = poll(&pfd, 1, timeout);
        if (r < 0 && errno != EINTR) return Take::None;
        q->Drain();
    }
}

}  // namespace

Queue::Queue() { efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

Queue::~Queue() {
    if (efd >= 0) close(efd);
    if (waitEvent != nullptr) CloseHandle(waitEvent);
}

void Queue::Wake() {
    // The thread has not looked since the last wake-up: it will see this
    // one's cause too.
    if (woken.exchange(true)) return;
    // A thread in MsgWaitForMultipleObjects waits on the event; every
    // other wait polls the eventfd. Either looks again before it sleeps.
    if (inMsgWait && waitEvent != nullptr) {
        SetEvent(waitEvent);
        return;
    }
    uint64_t one = 1;
    while (write(efd, &one, sizeof one) < 0 && errno == EINTR) {}
}

void Queue::Drain() {
    uint64_t v;
    while (read(efd, &v, sizeof v) < 0 && errno == EINTR) {}
}

std::shared_ptr<Window> FindLocked(HWND h) {
    auto& m = Windows();
    auto it = m.find(h);
    return it == m.end() ? nullptr : it->second;
}

std::shared_ptr<Queue> QueueOfThreadLocked(DWORD tid) {
    auto it = Queues().find(tid);
    if (it == Queues().end()) return nullptr;
    return it->second.lock();
}

std::shared_ptr<Queue> CurrentQueue() {
    if (!t_holder.queue) {
        auto q = std::make_shared<Queue>();
        q->tid = GetCurrentThreadId();
        std::lock_guard<std::mutex> lock(g_mutex);
        Queues()[q->tid] = q;
        t_holder.queue = q;
    }
    return t_holder.queue;
}

std::shared_ptr<Queue> CurrentQueueIfAny() { return t_holder.queue; }

DWORD Now() { return GetTickCount(); }

void ProcessSent(const std::shared_ptr<Queue>& q) {
    for (;;) {
        std::shared_ptr<Sent> s;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            if (q->sent.empty()) return;
            s = q->sent.front();
            q->sent.pop_front();
        }
        bool ours;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            auto w = FindLocked(s->hwnd);
            ours = w && w->queue == q;
        }
        if (!ours) {
            Complete(s, 0, ERROR_INVALID_WINDOW_HANDLE);
            continue;
        }
        ++q->inSend;
        LRESULT r = s->internal ? HandleInternal(s->hwnd, s->msg, s->wParam, s->lParam)
                                : CallProc(s->hwnd, s->msg, s->wParam, s->lParam);
        --q->inSend;
        if (s->conn && !s->internal) s->reply = MarshalReply(s->msg, s->wParam, r, s->replyCtx);
        Complete(s, r, 0);
    }
}

LRESULT CallProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    WNDPROC proc;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto w = FindLocked(h);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        proc = w->proc;
    }
    if (proc == nullptr) return DefWindowProcW(h, msg, wp, lp);
    return proc(h, msg, wp, lp);
}

LRESULT SendLocal(HWND h, UINT msg, WPARAM wp, LPARAM lp, DWORD timeoutMs, bool* ok, bool internal) {
    *ok = true;
    auto me = CurrentQueue();
    auto s = std::make_shared<Sent>();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto w = FindLocked(h);
        if (!w) {
            *ok = false;
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (w->queue != me) {
            if (!w->queue->alive) {
                *ok = false;
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            s->hwnd = h;
            s->msg = msg;
            s->wParam = wp;
            s->lParam = lp;
            s->internal = internal;
            s->waiter = me;
            w->queue->sent.push_back(s);
            w->queue->Wake();
        }
    }
    if (!s->waiter) return internal ? HandleInternal(h, msg, wp, lp) : CallProc(h, msg, wp, lp);

    auto deadline =
        timeoutMs == INFINITE ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        me->Rearm();
        ProcessSent(me);
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            if (s->done) {
                if (s->error != 0) {
                    *ok = false;
                    SetLastError(s->error);
                }
                return s->result;
            }
        }
        int timeout = -1;
        if (deadline != Clock::time_point::max()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                std::lock_guard<std::mutex> lock(g_mutex);
                if (s->done) continue;
                // The receiver may still take it; it then finds nobody waiting.
                s->waiter.reset();
                *ok = false;
                SetLastError(ERROR_TIMEOUT);
                return 0;
            }
            timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
        }
        pollfd pfd{me->efd, POLLIN, 0};
        poll(&pfd, 1, timeout);
        me->Drain();
    }
}

void QueueNotifyLocked(Queue& q, HWND h, UINT msg, WPARAM wp, LPARAM lp, bool internal, std::shared_ptr<void> payload) {
    auto s = std::make_shared<Sent>();
    s->hwnd = h;
    s->msg = msg;
    s->wParam = wp;
    s->lParam = lp;
    s->internal = internal;
    s->notify = true;
    s->payload = std::move(payload);
    q.sent.push_back(std::move(s));
    q.Wake();
}

bool NotifyInternal(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto w = FindLocked(h);
    if (!w || !w->queue->alive) return false;
    QueueNotifyLocked(*w->queue, h, msg, wp, lp, true);
    return true;
}

}  // namespace user

using namespace user;

namespace {

bool PostTo(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto w = FindLocked(h);
        if (w) {
            if (!w->queue->alive) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return false;
            }
            Posted p;
            p.msg = MSG{h, msg, wp, lp, Now(), {0, 0}};
            w->queue->posted.push_back(std::move(p));
            w->queue->Wake();
            return true;
        }
    }
    TableEntry e;
    if (!table::Get(h, &e) || ProcessId{e.pid, e.start} == Self()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    return port::Post(e, msg, wp, lp, false);
}

std::vector<HWND> TopLevelWindows() {
    std::vector<HWND> out;
    auto all = table::Snapshot(true);
    std::sort(all.begin(), all.end(), [](const TableEntry& a, const TableEntry& b) { return a.z > b.z; });
    for (const auto& e : all)
        if (e.parent == 0) out.push_back(ToHwnd(e.handle));
    return out;
}

}  // namespace

/***********************************************************************
 *           GetMessageW
 * Waits for a message of the calling thread (see winuser.h for the order).
 * Returns 0 for WM_QUIT, -1 when the filter window is not the caller's.
 */
BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    if (lpMsg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    Take t = TakeMessage(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, PM_REMOVE, true);
    if (t == Take::BadWindow) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    if (t != Take::Got) return -1;
    return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

/***********************************************************************
 *           PeekMessageW
 * Handles waiting sent messages, then looks for a message without waiting.
 */
BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
    if (lpMsg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Take t = TakeMessage(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, wRemoveMsg, false);
    if (t == Take::BadWindow) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return t == Take::Got;
}

/***********************************************************************
 *           WaitMessage
 * Returns once the calling thread has a message to take.
 */
BOOL WaitMessage() {
    MSG m;
    return TakeMessage(&m, nullptr, 0, 0, PM_NOREMOVE, true) == Take::Got;
}

/***********************************************************************
 *           TranslateMessage
 * Posts WM_CHAR for the keys that stand for a character. The device has
 * no shift state, so letters come as lower case.
 */
BOOL TranslateMessage(const MSG* lpMsg) {
    if (lpMsg == nullptr) return FALSE;
    if (lpMsg->message != WM_KEYDOWN && lpMsg->message != WM_KEYUP && lpMsg->message != WM_SYSKEYDOWN &&
        lpMsg->message != WM_SYSKEYUP)
        return FALSE;
    if (lpMsg->message != WM_KEYDOWN) return TRUE;
    WPARAM vk = lpMsg->wParam;
    WCHAR ch = 0;
    if (vk >= '0' && vk <= '9')
        ch = static_cast<WCHAR>(vk);
    else if (vk >= 'A' && vk <= 'Z')
        ch = static_cast<WCHAR>(vk - 'A' + 'a');
    else if (vk == VK_SPACE || vk == VK_RETURN || vk == VK_BACK || vk == VK_TAB || vk == VK_ESCAPE)
        ch = static_cast<WCHAR>(vk);
    if (ch != 0) PostMessageW(lpMsg->hwnd, WM_CHAR, ch, lpMsg->lParam);
    return TRUE;
}

/***********************************************************************
 *           DispatchMessageW
 * Calls the procedure of the message's window, which must belong to the
 * calling thread; a WM_TIMER of a timer with a callback calls that.
 */
LRESULT DispatchMessageW(const MSG* lpMsg) {
    if (lpMsg == nullptr) return 0;
    if (lpMsg->message == WM_TIMER && lpMsg->lParam != 0) {
        auto q = CurrentQueue();
        TIMERPROC proc = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            // Only a callback that is still armed; lParam is not trusted.
            for (auto& t : q->timers)
                if (t.hwnd == lpMsg->hwnd && t.id == lpMsg->wParam && reinterpret_cast<LPARAM>(t.proc) == lpMsg->lParam)
                    proc = t.proc;
        }
        if (proc != nullptr) proc(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, Now());
        return 0;
    }
    if (lpMsg->hwnd == nullptr) return 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto w = FindLocked(lpMsg->hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (w->queue != CurrentQueueIfAny()) {
            SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return 0;
        }
    }
    return CallProc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

/***********************************************************************
 *           PostQuitMessage
 * The calling thread's loop gets WM_QUIT once its posted messages are done.
 */
void PostQuitMessage(int nExitCode) {
    auto q = CurrentQueue();
    std::lock_guard<std::mutex> lock(g_mutex);
    q->quit = true;
    q->quitCode = nExitCode;
    q->Wake();
}

/***********************************************************************
 *           PostMessageW
 * Queues the message for the window's thread, in this or another process.
 * A null window posts to the calling thread; HWND_BROADCAST to every
 * top-level window of the device.
 */
BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (hWnd == nullptr) return PostThreadMessageW(GetCurrentThreadId(), Msg, wParam, lParam);
    if (hWnd == HWND_BROADCAST) {
        for (HWND h : TopLevelWindows()) PostTo(h, Msg, wParam, lParam);
        return TRUE;
    }
    return PostTo(hWnd, Msg, wParam, lParam) ? TRUE : FALSE;
}

/***********************************************************************
 *           PostThreadMessageW
 * Queues a message without a window for a thread of this process.
 */
BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (idThread == GetCurrentThreadId()) CurrentQueue();
    std::lock_guard<std::mutex> lock(g_mutex);
    auto q = QueueOfThreadLocked(idThread);
    if (!q || !q->alive) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    Posted p;
    p.msg = MSG{nullptr, Msg, wParam, lParam, Now(), {0, 0}};
    q->posted.push_back(std::move(p));
    q->Wake();
    return TRUE;
}

/***********************************************************************
 *           SendMessageTimeoutW
 * SendMessageW that gives up after uTimeout real milliseconds (the device
 * time scale does not shorten it); returns 0 and ERROR_TIMEOUT then.
 */
LRESULT SendMessageTimeoutW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags, UINT uTimeout,
                            DWORD_PTR* lpdwResult) {
    bool ok = true;
    LRESULT r = 0;
    if (hWnd == HWND_BROADCAST) {
        for (HWND h : TopLevelWindows()) SendMessageTimeoutW(h, Msg, wParam, lParam, fuFlags, uTimeout, nullptr);
        if (lpdwResult != nullptr) *lpdwResult = 0;
        return TRUE;
    }
    bool local;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        local = FindLocked(hWnd) != nullptr;
    }
    if (local) {
        r = SendLocal(hWnd, Msg, wParam, lParam, uTimeout, &ok);
    } else {
        TableEntry e;
        if (!table::Get(hWnd, &e) || ProcessId{e.pid, e.start} == Self()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            ok = false;
        } else {
            r = port::Send(e, Msg, wParam, lParam, uTimeout, &ok);
        }
    }
    if (lpdwResult != nullptr) *lpdwResult = static_cast<DWORD_PTR>(r);
    return ok ? TRUE : FALSE;
}

/***********************************************************************
 *           SendMessageW
 * Calls the window's procedure on its own thread and returns its result;
 * 0 with the last error set when the window is gone or its process ended.
 */
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(hWnd, Msg, wParam, lParam, SMTO_NORMAL, INFINITE, &result)) return 0;
    return static_cast<LRESULT>(result);
}

/***********************************************************************
 *           SendNotifyMessageW
 * Sends without waiting when the window belongs to another thread.
 */
BOOL SendNotifyMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    bool own = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto w = FindLocked(hWnd);
        if (w && w->queue == CurrentQueueIfAny()) {
            own = true;
        } else if (w) {
            if (!w->queue->alive) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            QueueNotifyLocked(*w->queue, hWnd, Msg, wParam, lParam, false);
            return TRUE;
        }
    }
    if (own) {
        CallProc(hWnd, Msg, wParam, lParam);
        return TRUE;
    }
    // Another process: it arrives as a posted message there.
    return PostMessageW(hWnd, Msg, wParam, lParam);
}

/***********************************************************************
 *           InSendMessage
 * TRUE while the thread handles a message sent by another thread.
 */
BOOL InSendMessage() {
    auto q = CurrentQueueIfAny();
    return q && q->inSend > 0;
}

/***********************************************************************
 *           GetQueueStatus
 * What the calling thread's queue holds, in both halves of the result.
 */
DWORD GetQueueStatus(UINT flags) {
    auto q = CurrentQueue();
    DWORD s = 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!q->posted.empty() || q->quit) s |= QS_POSTMESSAGE;
    if (!q->sent.empty()) s |= QS_SENDMESSAGE;
    auto now = Clock::now();
    for (auto& t : q->timers)
        if (t.due <= now) s |= QS_TIMER;
    for (auto& [h, w] : Windows())
        if (w->queue == q && w->needsPaint) s |= QS_PAINT;
    s &= flags;
    return (s << 16) | s;
}

namespace {

// Whether the queue holds something of the kinds in mask; also the real
// time until its next timer is due.
bool HasInput(const std::shared_ptr<Queue>& q, DWORD mask, Clock::time_point* nextTimer) {
    std::lock_guard<std::mutex> lock(g_mutex);
    *nextTimer = Clock::time_point::max();
    if ((mask & (QS_POSTMESSAGE | QS_INPUT)) && (!q->posted.empty() || q->quit)) return true;
    if ((mask & QS_SENDMESSAGE) && !q->sent.empty()) return true;
    if (mask & QS_PAINT)
        for (auto& [h, w] : Windows())
            if (w->queue == q && w->needsPaint) return true;
    if (mask & QS_TIMER) {
        auto now = Clock::now();
        for (auto& t : q->timers) {
            if (t.due <= now) return true;
            *nextTimer = std::min(*nextTimer, t.due);
        }
    }
    return false;
}

}  // namespace

/***********************************************************************
 *           MsgWaitForMultipleObjects
 * Waits on the handles (see WaitForMultipleObjects) and on the calling
 * thread's queue; WAIT_OBJECT_0 + nCount when the queue holds a message of
 * the kinds in dwWakeMask. With fWaitAll the handles are all waited for
 * first, the queue after them.
 */
DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                DWORD dwWakeMask) {
    if (nCount >= MAXIMUM_WAIT_OBJECTS || (nCount > 0 && pHandles == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    auto q = CurrentQueue();
    if (q->waitEvent == nullptr) q->waitEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (q->waitEvent == nullptr) return WAIT_FAILED;
    std::vector<HANDLE> handles(pHandles, pHandles + nCount);
    handles.push_back(q->waitEvent);
    DWORD real = device::ScaleWait(dwMilliseconds);
    auto deadline = real == INFINITE ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(real);
    bool handlesDone = false;
    for (;;) {
        q->inMsgWait = true;
        q->Rearm();
        Clock::time_point nextTimer;
        if ((!fWaitAll || handlesDone) && HasInput(q, dwWakeMask, &nextTimer)) {
            q->inMsgWait = false;
            return WAIT_OBJECT_0 + nCount;
        }
        auto now = Clock::now();
        if (deadline != Clock::time_point::max() && now >= deadline) {
            q->inMsgWait = false;
            return WAIT_TIMEOUT;
        }
        auto until = std::min(deadline, nextTimer);
        DWORD deviceMs = INFINITE;
        if (until != Clock::time_point::max()) {
            // The core's waits take device milliseconds.
            double ms = std::chrono::duration<double, std::milli>(until - now).count() * device::TimeScale();
            deviceMs = static_cast<DWORD>(std::min(std::max(ms, 1.0), 4.0e9));
        }
        ScreenIdle();
        DWORD r;
        if (fWaitAll && !handlesDone) {
            r = nCount == 0 ? WAIT_OBJECT_0 : WaitForMultipleObjects(nCount, handles.data(), TRUE, deviceMs);
            if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
                handlesDone = true;
                continue;
            }
        } else if (fWaitAll) {
            r = WaitForSingleObject(q->waitEvent, deviceMs);
        } else {
            r = WaitForMultipleObjects(nCount + 1, handles.data(), FALSE, deviceMs);
        }
        q->inMsgWait = false;
        if (r == WAIT_FAILED) return r;
        if (r == WAIT_TIMEOUT) continue;
        if (!fWaitAll && r != WAIT_OBJECT_0 + nCount) return r;  // one of the caller's handles
    }
}

/***********************************************************************
 *           SetTimer
 * Arms or re-arms a timer; the interval (at least 10 ms) follows the
 * device time scale. Windows of other processes cannot be given.
 */
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
    DWORD deviceMs = std::max<UINT>(uElapse, 10);
    DWORD realMs = device::ScaleWait(deviceMs);
    if (realMs == 0) realMs = 1;
    std::shared_ptr<Queue> q;
    if (hWnd == nullptr) q = CurrentQueue();
    std::lock_guard<std::mutex> lock(g_mutex);
    if (hWnd != nullptr) {
        auto w = FindLocked(hWnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        q = w->queue;
    } else {
        // A thread timer gets an id of its own, as on the platform.
        static UINT_PTR next = 0x7F00;
        nIDEvent = ++next;
    }
    auto due = Clock::now() + std::chrono::milliseconds(realMs);
    bool found = false;
    for (auto& t : q->timers) {
        if (t.hwnd == hWnd && t.id == nIDEvent) {
            t.deviceMs = deviceMs;
            t.due = due;
            t.proc = lpTimerFunc;
            found = true;
        }
    }
    if (!found) q->timers.push_back(Timer{hWnd, nIDEvent, deviceMs, due, lpTimerFunc});
    q->Wake();
    return nIDEvent != 0 ? nIDEvent : 1;
}

/***********************************************************************
 *           KillTimer
 * Removes the timer; FALSE when it was not armed.
 */
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
    std::shared_ptr<Queue> q;
    if (hWnd == nullptr) q = CurrentQueue();
    std::lock_guard<std::mutex> lock(g_mutex);
    if (hWnd != nullptr) {
        auto w = FindLocked(hWnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        q = w->queue;
    }
    auto& ts = q->timers;
    auto it = std::find_if(ts.begin(), ts.end(), [&](const Timer& t) { return t.hwnd == hWnd && t.id == uIDEvent; });
    if (it == ts.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ts.erase(it);
    return TRUE;
}
