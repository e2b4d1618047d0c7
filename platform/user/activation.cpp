// Showing and hiding, the device's foreground window, each thread's
// active window, focus and capture.
#include <algorithm>

#include "user_internal.h"

namespace user {

namespace {

// Moves activation, focus, capture and visibility between windows that may live on the calling
// thread, another thread or another process. Each thread's Queue holds its active, focus and
// capture windows under g_mutex, while the window table holds the foreground window, the device's
// capture and the z order across processes. A call first finds out where the window lives, then
// acts directly or passes a UM_ message to the owner, where HandleInternal runs the same steps.
// Window procedures are called with g_mutex released, so they may change anything; code that goes
// on afterwards looks its windows up again.
enum class Where { Gone, OwnThread, OtherThread, OtherProcess };

// Searches this process's windows first and the shared table second. The entry is filled in for
// OtherProcess alone, so callers must not read it in the other cases.
Where Locate(HWND h, TableEntry* entry) {
    if (h == nullptr) return Where::Gone;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (auto w = FindLocked(h)) return w->queue == CurrentQueueIfAny() ? Where::OwnThread : Where::OtherThread;
    }
    TableEntry e;
    if (!table::Get(h, &e)) return Where::Gone;
    ProcessId p{e.pid, e.start};
    // A table entry that names this process but was not found above is a leftover, and so is one
    // whose process has ended. Both count as gone.
    if (p == Self() || !Alive(p)) return Where::Gone;
    if (entry != nullptr) *entry = e;
    return Where::OtherProcess;
}

// The start value is compared along with the pid because a pid can be used again by a later
// process.
bool SameThread(const TableEntry& a, const TableEntry& b) {
    return a.pid == b.pid && a.start == b.start && a.tid == b.tid;
}

// A larger z lies nearer the top, so taking the next value puts the window above the others.
void RaiseZ(HWND h) {
    uint64_t z = table::NextZ();
    table::Update(h, [z](TableEntry& e) { e.z = z; });
}

// Tells the window's thread to take (or give up) activation.
void Deliver(HWND h, UINT msg, HWND other, LPARAM state = 0) {
    TableEntry e;
    switch (Locate(h, &e)) {
        case Where::OwnThread:
            if (msg == UM_ACTIVATE)
                ActivateOnThread(h, other, state == WA_CLICKACTIVE ? WA_CLICKACTIVE : WA_ACTIVE);
            else
                HandleInternal(h, msg, reinterpret_cast<WPARAM>(other), state);
            break;
        case Where::OtherThread: NotifyInternal(h, msg, reinterpret_cast<WPARAM>(other), state); break;
        case Where::OtherProcess: port::Post(e, msg, reinterpret_cast<WPARAM>(other), state, true); break;
        case Where::Gone: break;
    }
}

bool EntryVisible(const TableEntry& e) { return (e.style & WS_VISIBLE) != 0; }

// Hides or minimises: whoever takes over is activated, focus leaves.
void LoseActivation(HWND h, const std::shared_ptr<Queue>& q) {
    bool active;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        active = q->active == h;
    }
    // Both facts are read before any window procedure runs, since the messages sent below may
    // change them.
    bool foreground = table::Foreground() == h;
    if (!active && !foreground) return;
    HWND next = SuccessorOf(h);
    // Deactivating first clears the queue's active window, so a successor on the same thread does
    // not send h a second WA_INACTIVE. A window that was active but not in the foreground stops
    // here: next is named in its message but not activated.
    if (active) DeactivateOnThread(h, next);
    if (foreground) HandOverForeground(h, next);
}

// Takes the focus away if it lies on h or on a descendant of h, found by climbing from the focus
// window through its parents. The queue is cleared under the lock and WM_KILLFOCUS follows after
// it, so GetFocus inside the handler already returns null.
void DropFocusIn(HWND h, const std::shared_ptr<Queue>& q) {
    HWND focus = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        HWND f = q->focus;
        auto fw = FindLocked(f);
        while (fw) {
            if (fw->h == h) {
                focus = f;
                break;
            }
            fw = FindLocked(fw->parent);
        }
        if (focus != nullptr) q->focus = nullptr;
    }
    if (focus != nullptr) CallProc(focus, WM_KILLFOCUS, 0, 0);
}

BOOL ShowOnThread(HWND h, int cmd) {
    auto q = CurrentQueue();
    bool wasVisible, child;
    HWND parent;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto w = FindLocked(h);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasVisible = (w->style & WS_VISIBLE) != 0;
        child = (w->style & WS_CHILD) != 0;
        parent = w->parent;
    }
    bool activate = false, minimize = false;
    switch (cmd) {
        case SW_HIDE:
            if (!wasVisible) return FALSE;
            {
                std::lock_guard<std::mutex> lock(g_mutex);
                auto w = FindLocked(h);
                if (!w) return FALSE;
                w->style &= ~static_cast<DWORD>(WS_VISIBLE);
                PublishGeometryLocked(*w);
                // As the shell does: what the window covered is painted again.
                if (!child) InvalidateUncoveredLocked(h, w->rect);
            }
            CallProc(h, WM_SHOWWINDOW, FALSE, 0);
            if (child && parent != nullptr) InvalidateRect(parent, nullptr, TRUE);
            if (!child) LoseActivation(h, q);
            DropFocusIn(h, q);
            return TRUE;
        case SW_SHOWNORMAL:
        case SW_SHOW:
        case SW_RESTORE:
        case SW_SHOWMAXIMIZED: activate = true; break;
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE: minimize = true; break;
        case SW_SHOWNOACTIVATE:
        case SW_SHOWNA: break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto w = FindLocked(h);
        if (!w) return FALSE;
        w->minimized = minimize;
        if (!wasVisible) {
            w->style |= WS_VISIBLE;
            PublishGeometryLocked(*w);
        }
    }
    if (!wasVisible) {
        CallProc(h, WM_SHOWWINDOW, TRUE, 0);
        InvalidateRect(h, nullptr, TRUE);
    }
    if (!child) {
        if (minimize)
            LoseActivation(h, q);
        else if (activate)
            SetForegroundWindow(h);
    }
    return wasVisible ? TRUE : FALSE;
}

bool IsMinimized(HWND h) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto w = FindLocked(h);
    return w && w->minimized;
}

}  // namespace

void ActivateOnThread(HWND h, HWND other, WORD state) {
    auto q = CurrentQueue();
    HWND old;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto w = FindLocked(h);
        if (!w || w->queue != q) return;
        old = q->active;
        q->active = h;
        if (old != nullptr && !FindLocked(old)) old = nullptr;
    }
    if (old == h) {
        // Already active on its thread, but behind a window of another
        // thread or process: taking the foreground back activates it anew,
        // as the shell tells a program that comes back to the user.
        TableEntry oe;
        if (other == nullptr || other == h || Locate(other, &oe) == Where::OwnThread) return;
        RaiseZ(h);
        CallProc(h, WM_ACTIVATE, MAKEWPARAM(state, IsMinimized(h)), reinterpret_cast<LPARAM>(other));
        return;
    }
    RaiseZ(h);
    if (old != nullptr)
        CallProc(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, IsMinimized(old)), reinterpret_cast<LPARAM>(h));
    CallProc(h, WM_ACTIVATE, MAKEWPARAM(state, IsMinimized(h)), reinterpret_cast<LPARAM>(old != nullptr ? old : other));
}

// Clears the active window if it is still h, and the focus too if that lies in h or below it. Both
// change under one lock, before either message goes out.
void DeactivateOnThread(HWND h, HWND other) {
    auto q = CurrentQueue();
    HWND focus = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (q->active != h) return;
        q->active = nullptr;
        auto fw = FindLocked(q->focus);
        while (fw) {
            if (fw->h == h) {
                focus = q->focus;
                q->focus = nullptr;
                break;
            }
            fw = FindLocked(fw->parent);
        }
    }
    CallProc(h, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, IsMinimized(h)), reinterpret_cast<LPARAM>(other));
    if (focus != nullptr) CallProc(focus, WM_KILLFOCUS, reinterpret_cast<WPARAM>(other), 0);
}

// Picks the window that takes over from h: its owner if that is visible and its process is alive,
// else the top-level window with the highest z. Returns null when nothing qualifies.
HWND SuccessorOf(HWND h) {
    TableEntry self;
    if (table::Get(h, &self) && self.owner != 0) {
        TableEntry owner;
        if (table::Get(ToHwnd(self.owner), &owner) && EntryVisible(owner) && Alive(ProcessId{owner.pid, owner.start}))
            return ToHwnd(owner.handle);
    }
    auto all = table::Snapshot(true);
    const TableEntry* best = nullptr;
    for (const auto& e : all) {
        // Skips h itself, since a window being minimised still has WS_VISIBLE, and the windows h
        // owns.
        if (e.parent != 0 || e.handle == HandleValue(h) || e.owner == HandleValue(h)) continue;
        if (!EntryVisible(e) || (e.style & WS_DISABLED)) continue;
        // With candidates at z 5, 9 and 7, the one at 9 wins.
        if (best == nullptr || e.z > best->z) best = &e;
    }
    return best != nullptr ? ToHwnd(best->handle) : nullptr;
}

void HandOverForeground(HWND from, HWND to) {
    // If the foreground is not replaced, the successor is not activated either.
    if (!table::ReplaceForeground(from, to)) return;
    if (to != nullptr) Deliver(to, UM_ACTIVATE, from);
}

LRESULT HandleInternal(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case UM_ACTIVATE:
            // A later change may have moved the foreground on already.
            if (table::Foreground() == h)
                ActivateOnThread(h, reinterpret_cast<HWND>(wp), lp == WA_CLICKACTIVE ? WA_CLICKACTIVE : WA_ACTIVE);
            return 0;
        case UM_DEACTIVATE:
            if (table::Foreground() != h) DeactivateOnThread(h, reinterpret_cast<HWND>(wp));
            return 0;
        case UM_SHOW: return ShowOnThread(h, static_cast<int>(wp));
        default: return 0;
    }
}

}  // namespace user

using namespace user;

/***********************************************************************
 *           ShowWindow
 * Shows, hides or minimises a window of any thread or process. Showing a
 * top-level window (SW_SHOW, SW_SHOWNORMAL, SW_RESTORE) also brings it to
 * the foreground; SW_SHOWNA and SW_SHOWNOACTIVATE do not. Hiding the
 * active window activates its owner, else the topmost visible window;
 * hiding a top-level window repaints the process's windows it covered.
 */
BOOL ShowWindow(HWND hWnd, int nCmdShow) {
    TableEntry e;
    switch (Locate(hWnd, &e)) {
        case Where::OwnThread: return ShowOnThread(hWnd, nCmdShow);
        case Where::OtherThread: {
            bool ok;
            return static_cast<BOOL>(SendLocal(hWnd, UM_SHOW, static_cast<WPARAM>(nCmdShow), 0, INFINITE, &ok, true));
        }
        case Where::OtherProcess: {
            bool ok;
            return static_cast<BOOL>(port::Send(e, UM_SHOW, static_cast<WPARAM>(nCmdShow), 0, INFINITE, &ok, true));
        }
        case Where::Gone: break;
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
}

/***********************************************************************
 *           IsWindowVisible
 * WS_VISIBLE on the window and on each of its ancestors.
 */
BOOL IsWindowVisible(HWND hWnd) {
    TableEntry e;
    if (!table::Get(hWnd, &e)) return FALSE;
    if (!Alive(ProcessId{e.pid, e.start})) return FALSE;
    // Climbs from the window to its top-level ancestor, reusing e at each step. The limit of 64
    // ends the climb even if the parent links form a loop, and the answer is then FALSE.
    for (int depth = 0; depth < 64; ++depth) {
        if (!EntryVisible(e)) return FALSE;
        if (e.parent == 0) return TRUE;
        if (!table::Get(ToHwnd(e.parent), &e)) return FALSE;
    }
    return FALSE;
}

/***********************************************************************
 *           IsWindowEnabled
 */
BOOL IsWindowEnabled(HWND hWnd) {
    TableEntry e;
    if (!table::Get(hWnd, &e)) return FALSE;
    // Looks at the window's own flag alone; a disabled parent does not count.
    return (e.style & WS_DISABLED) ? FALSE : TRUE;
}

/***********************************************************************
 *           EnableWindow
 * Returns TRUE when the window was disabled before. A window of this
 * process only; a disabled window loses the focus.
 */
BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
    bool wasDisabled;
    std::shared_ptr<Queue> q;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto w = FindLocked(hWnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasDisabled = (w->style & WS_DISABLED) != 0;
        if (bEnable)
            w->style &= ~static_cast<DWORD>(WS_DISABLED);
        else
            w->style |= WS_DISABLED;
        PublishGeometryLocked(*w);
        q = w->queue;
    }
    // Nothing changed, so no messages are sent. For a window already disabled and bEnable 0,
    // wasDisabled and !bEnable are both true and TRUE is returned.
    if (wasDisabled == !bEnable) return wasDisabled;
    // DropFocusIn calls the window procedure directly, so it is used on the window's own thread
    // alone. The focus leaves before WM_ENABLE arrives.
    if (!bEnable && q == CurrentQueueIfAny()) DropFocusIn(hWnd, q);
    SendMessageW(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
    return wasDisabled ? TRUE : FALSE;
}

/***********************************************************************
 *           SetForegroundWindow
 * Makes the top-level window of hWnd the device's foreground window and
 * activates it on its own thread (the old one is deactivated on its own).
 * With the lowest bit of the handle set, the visible pop-ups owned by the
 * window come up above it and the topmost of them is activated.
 */
BOOL SetForegroundWindow(HWND hWnd) {
    uintptr_t v = reinterpret_cast<uintptr_t>(hWnd);
    bool withPopups = (v & 1) != 0;
    // The flag bit is cleared before any lookup: 0x1235 means window 0x1234 with its pop-ups.
    HWND h = reinterpret_cast<HWND>(v & ~static_cast<uintptr_t>(1));
    TableEntry e;
    if (!table::Get(h, &e) || !Alive(ProcessId{e.pid, e.start})) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    for (int depth = 0; e.parent != 0 && depth < 64; ++depth)
        if (!table::Get(ToHwnd(e.parent), &e)) break;
    HWND top = ToHwnd(e.handle);
    HWND target = top;
    TableEntry targetEntry = e;
    // The window is raised before its pop-ups, so each of them gets a higher z and ends up above
    // it.
    RaiseZ(top);
    if (withPopups) {
        auto all = table::Snapshot(true);
        std::vector<TableEntry> popups;
        for (const auto& p : all)
            if (p.owner == e.handle && p.parent == 0 && EntryVisible(p)) popups.push_back(p);
        // Raising from lowest to highest keeps the pop-ups' order among themselves: with z 3 and
        // 8, the one at 8 is raised last, stays on top and becomes the target.
        std::sort(popups.begin(), popups.end(), [](const TableEntry& a, const TableEntry& b) { return a.z < b.z; });
        for (const auto& p : popups) RaiseZ(ToHwnd(p.handle));
        if (!popups.empty()) {
            target = ToHwnd(popups.back().handle);
            targetEntry = popups.back();
        }
    }
    HWND old = table::Foreground();
    // The table must change before the messages go out, because HandleInternal compares it with
    // the window when a request arrives and would ignore an activation that came too early.
    table::SetForeground(target);
    if (old != nullptr && old != target) {
        TableEntry oe;
        // An old window on the target's own thread is left out here, as ActivateOnThread
        // deactivates that thread's active window itself.
        if (table::Get(old, &oe) && !SameThread(oe, targetEntry)) Deliver(old, UM_DEACTIVATE, target);
    }
    Deliver(target, UM_ACTIVATE, old != target ? old : nullptr);
    return TRUE;
}

/***********************************************************************
 *           GetForegroundWindow
 * The device's foreground window; null when none or its process ended.
 */
HWND GetForegroundWindow() { return table::Foreground(); }

/***********************************************************************
 *           BringWindowToTop
 */
BOOL BringWindowToTop(HWND hWnd) {
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    HWND top = TopLevelOf(hWnd);
    // Changes the z order alone; activation and the foreground stay as they are.
    RaiseZ(top != nullptr ? top : hWnd);
    return TRUE;
}

/***********************************************************************
 *           SetActiveWindow
 * Activates a top-level window of the calling thread (a child activates
 * its top-level window). It becomes the foreground window too when the
 * foreground was this thread's or nobody's. Null deactivates. A disabled
 * top-level window is not activated (null, nothing changes).
 */
HWND SetActiveWindow(HWND hWnd) {
    auto q = CurrentQueue();
    HWND old;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        old = q->active;
        if (old != nullptr && !FindLocked(old)) old = nullptr;
    }
    if (hWnd == nullptr) {
        if (old != nullptr) {
            DeactivateOnThread(old, nullptr);
            table::ReplaceForeground(old, nullptr);
        }
        return old;
    }
    HWND top;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto w = FindLocked(hWnd);
        if (!w || w->queue != q) {
            // A window that exists but belongs to another thread gives ERROR_ACCESS_DENIED, an
            // unknown handle ERROR_INVALID_WINDOW_HANDLE.
            SetLastError(w ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
    }
    top = TopLevelOf(hWnd);
    // A disabled window, such as the owner of a modal dialog, is never
    // activated: it would come up over the dialog that keeps it disabled.
    if (!IsWindowEnabled(top)) return nullptr;
    // Read before ActivateOnThread, whose messages let window procedures change the foreground.
    HWND fg = table::Foreground();
    bool fgOurs = fg == nullptr;
    if (!fgOurs) {
        TableEntry fe;
        ProcessId self = Self();
        fgOurs = table::Get(fg, &fe) && fe.pid == self.pid && fe.start == self.start && fe.tid == q->tid;
    }
    ActivateOnThread(top, nullptr);
    if (fgOurs) table::SetForeground(top);
    // Null here can also mean success with no window active before, so a caller has to ask
    // GetActiveWindow to tell that from a refusal.
    return old;
}

/***********************************************************************
 *           GetActiveWindow
 * The calling thread's active window.
 */
HWND GetActiveWindow() {
    auto q = CurrentQueueIfAny();
    if (!q) return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    return FindLocked(q->active) ? q->active : nullptr;
}

/***********************************************************************
 *           SetFocus
 * Gives the keyboard focus to a window of the calling thread, activating
 * its top-level window first. Fails (null) where that window cannot be
 * activated because it is disabled. Returns the window that had it.
 */
HWND SetFocus(HWND hWnd) {
    auto q = CurrentQueue();
    if (hWnd == nullptr) {
        HWND old;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            old = q->focus;
            q->focus = nullptr;
        }
        if (old != nullptr) CallProc(old, WM_KILLFOCUS, 0, 0);
        return old;
    }
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto w = FindLocked(hWnd);
        if (!w || w->queue != q) {
            SetLastError(w ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
    }
    HWND top = TopLevelOf(hWnd);
    bool needActivate;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        needActivate = q->active != top;
    }
    // SetActiveWindow returns the previous window, which is null on the first activation too. Only
    // when top is still not active afterwards has it failed.
    if (needActivate && SetActiveWindow(top) == nullptr && GetActiveWindow() != top) return nullptr;
    HWND old;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The activation ran window procedures, which may have destroyed hWnd in the meantime.
        if (!FindLocked(hWnd)) return nullptr;
        old = q->focus;
        if (old == hWnd) return old;
        // Set before the messages, so GetFocus inside the WM_KILLFOCUS handler already returns the
        // new window.
        q->focus = hWnd;
        if (old != nullptr && !FindLocked(old)) old = nullptr;
    }
    if (old != nullptr) CallProc(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
    CallProc(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

/***********************************************************************
 *           GetFocus
 * The calling thread's focus window.
 */
HWND GetFocus() {
    auto q = CurrentQueueIfAny();
    if (!q) return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    return FindLocked(q->focus) ? q->focus : nullptr;
}

/***********************************************************************
 *           SetCapture
 * The window (of the calling thread) takes the stylus wherever it goes;
 * the window that had the capture gets WM_CAPTURECHANGED.
 */
HWND SetCapture(HWND hWnd) {
    auto q = CurrentQueue();
    HWND old;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto w = FindLocked(hWnd);
        if (!w || w->queue != q) {
            SetLastError(w ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        old = q->capture;
        q->capture = hWnd;
    }
    // The queue records the capture for this thread, the table for the whole device.
    table::SetCapture(hWnd);
    if (old != nullptr && old != hWnd && IsWindow(old))
        CallProc(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hWnd));
    return old;
}

/***********************************************************************
 *           GetCapture
 * The calling thread's capture window.
 */
HWND GetCapture() {
    auto q = CurrentQueueIfAny();
    if (!q) return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    return FindLocked(q->capture) ? q->capture : nullptr;
}

/***********************************************************************
 *           ReleaseCapture
 */
BOOL ReleaseCapture() {
    auto q = CurrentQueue();
    HWND old;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        old = q->capture;
        q->capture = nullptr;
    }
    if (old != nullptr) {
        // Another thread may have taken the device's capture since; its entry is then left in
        // place.
        if (table::Capture() == old) table::SetCapture(nullptr);
        if (IsWindow(old)) CallProc(old, WM_CAPTURECHANGED, 0, 0);
    }
    return TRUE;
}

namespace device::user {

// Activates the top-level window of a clicked window. TRUE means that an activation was started;
// FALSE means that the window is gone, refuses activation, is disabled or hidden, or needs no
// change.
BOOL ClickActivate(HWND hwnd) {
    HWND top = TopLevelOf(hwnd);
    TableEntry e;
    if (top == nullptr || !table::Get(top, &e) || !Alive(ProcessId{e.pid, e.start})) return FALSE;
    if ((e.exStyle & WS_EX_NOACTIVATE) || (e.style & WS_DISABLED) || !EntryVisible(e)) return FALSE;
    HWND old = table::Foreground();
    if (old == top) {
        // In front already; it may still be inactive on its own thread.
        auto q = CurrentQueueIfAny();
        // A foreground window of this thread goes on to be activated unless the queue already has
        // it active. For one on another thread, being in front is taken as enough.
        if (q && e.tid == q->tid) {
            std::lock_guard<std::mutex> lock(g_mutex);
            if (q->active == top) return FALSE;
        } else {
            return FALSE;
        }
    }
    RaiseZ(top);
    table::SetForeground(top);
    if (old != nullptr && old != top) {
        TableEntry oe;
        if (table::Get(old, &oe) && !SameThread(oe, e)) Deliver(old, UM_DEACTIVATE, top);
    }
    // Passes WA_CLICKACTIVE so that the window's WM_ACTIVATE tells a click from activation by a
    // program. If top was in front already, no other window is named.
    Deliver(top, UM_ACTIVATE, old != top ? old : nullptr, WA_CLICKACTIVE);
    return TRUE;
}

HWND DeviceCapture() {
    // The leading :: is needed because inside device::user a plain user would name this namespace.
    // The table can still hold the handle of a window that has gone, which is reported as null.
    HWND h = ::user::table::Capture();
    return IsWindow(h) ? h : nullptr;
}

}  // namespace device::user
