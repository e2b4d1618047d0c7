// Window text, geometry, relations, window data, dialog items, painting
// state and finding windows. Windows of other processes are read from the
// window table; only their own process changes them.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <functional>

#include "device.h"
#include "user_internal.h"

using namespace user;

namespace {

std::atomic<int> g_baseX{6};
std::atomic<int> g_baseY{13};

enum class Kind { Gone, Local, Remote };

Kind Classify(HWND h, TableEntry* e) {
    if (h == nullptr) return Kind::Gone;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (FindLocked(h)) return Kind::Local;
    }
    TableEntry t;
    if (!table::Get(h, &t)) return Kind::Gone;
    ProcessId p{t.pid, t.start};
    if (p == Self() || !Alive(p)) return Kind::Gone;
    if (e != nullptr) *e = t;
    return Kind::Remote;
}

BOOL BadWindow() {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
}

RECT EntryRect(const TableEntry& e) { return RECT{e.left, e.top, e.right, e.bottom}; }

// Screen rectangle and border width of a window of any process.
bool ScreenGeometry(HWND h, RECT* r, int* border) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (auto w = FindLocked(h)) {
            *r = ScreenRectLocked(*w);
            *border = BorderOf(w->style);
            return true;
        }
    }
    TableEntry e;
    if (Classify(h, &e) != Kind::Remote) return false;
    *r = EntryRect(e);
    *border = BorderOf(e.style);
    return true;
}

void InvalidateLocked(Window& w, const RECT* rc, bool erase) {
    RECT client{0, 0, (w.rect.right - w.rect.left) - 2 * BorderOf(w.style),
                (w.rect.bottom - w.rect.top) - 2 * BorderOf(w.style)};
    RECT add = rc != nullptr ? *rc : client;
    if (w.needsPaint) {
        w.update.left = std::min(w.update.left, add.left);
        w.update.top = std::min(w.update.top, add.top);
        w.update.right = std::max(w.update.right, add.right);
        w.update.bottom = std::max(w.update.bottom, add.bottom);
    } else {
        w.update = add;
    }
    w.needsPaint = true;
    w.erase = w.erase || erase;
    for (HWND c : w.children)
        if (auto cw = FindLocked(c))
            if (cw->style & WS_VISIBLE) InvalidateLocked(*cw, nullptr, erase);
    w.queue->Wake();
}

void Resized(HWND h, bool moved, bool sized) {
    RECT rc;
    GetClientRect(h, &rc);
    if (moved) {
        POINT origin{0, 0};
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            auto w = FindLocked(h);
            if (!w) return;
            int b = BorderOf(w->style);
            origin = POINT{w->rect.left + b, w->rect.top + b};
        }
        SendMessageW(h, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
    }
    if (sized) SendMessageW(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(rc.right, rc.bottom));
}

void ChildrenLocked(const Window& w, std::vector<HWND>* out) {
    for (HWND c : w.children) {
        out->push_back(c);
        if (auto cw = FindLocked(c)) ChildrenLocked(*cw, out);
    }
}

void EnumChildren(HWND parent, std::vector<HWND>* out) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (auto w = FindLocked(parent)) {
            ChildrenLocked(*w, out);
            return;
        }
    }
    auto all = table::Snapshot(true);
    std::function<void(uint32_t)> walk = [&](uint32_t p) {
        for (const auto& e : all)
            if (e.parent == p) {
                out->push_back(ToHwnd(e.handle));
                walk(e.handle);
            }
    };
    walk(HandleValue(parent));
}

bool TextMatches(const char* stored, LPCWSTR wanted) {
    if (wanted == nullptr) return true;
    return Lower(device::FromUtf8(stored)) == Lower(wanted);
}

}  // namespace

namespace user {

void InvalidateUncoveredLocked(HWND gone, const RECT& screen) {
    for (auto& [h, w] : Windows()) {
        if (h == gone || w->parent != nullptr || w->destroying || !(w->style & WS_VISIBLE)) continue;
        RECT overlap{std::max(screen.left, w->rect.left), std::max(screen.top, w->rect.top),
                     std::min(screen.right, w->rect.right), std::min(screen.bottom, w->rect.bottom)};
        if (overlap.left >= overlap.right || overlap.top >= overlap.bottom) continue;
        int dx = w->rect.left + BorderOf(w->style), dy = w->rect.top + BorderOf(w->style);
        overlap = RECT{overlap.left - dx, overlap.top - dy, overlap.right - dx, overlap.bottom - dy};
        InvalidateLocked(*w, &overlap, true);
    }
}

}  // namespace user

namespace device::user {

void SetDialogBaseUnits(int x, int y) {
    if (x > 0) g_baseX = x;
    if (y > 0) g_baseY = y;
}

}  // namespace device::user

/***********************************************************************
 *           GetWindowTextW
 * The window's own thread asks it with WM_GETTEXT; other threads and
 * processes read the text the window last set.
 */
int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
    if (lpString != nullptr && nMaxCount > 0) lpString[0] = L'\0';
    std::wstring text;
    TableEntry e;
    switch (Classify(hWnd, &e)) {
    case Kind::Gone:
        BadWindow();
        return 0;
    case Kind::Remote:
        text = device::FromUtf8(e.text);
        break;
    case Kind::Local: {
        bool own;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            auto w = FindLocked(hWnd);
            if (!w) return 0;
            own = w->queue == CurrentQueueIfAny();
            text = w->text;
        }
        if (own) {
            if (lpString == nullptr || nMaxCount <= 0) return 0;
            return static_cast<int>(SendMessageW(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount),
                                                 reinterpret_cast<LPARAM>(lpString)));
        }
        break;
    }
    }
    return CopyTextOut(text, lpString, nMaxCount);
}

/***********************************************************************
 *           GetWindowTextLengthW
 */
int GetWindowTextLengthW(HWND hWnd) {
    TableEntry e;
    switch (Classify(hWnd, &e)) {
    case Kind::Gone:
        BadWindow();
        return 0;
    case Kind::Remote:
        return static_cast<int>(device::FromUtf8(e.text).size());
    case Kind::Local:
        break;
    }
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto w = FindLocked(hWnd);
        if (!w) return 0;
        if (w->queue != CurrentQueueIfAny()) return static_cast<int>(w->text.size());
    }
    return static_cast<int>(SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

/***********************************************************************
 *           SetWindowTextW
 * Sends WM_SETTEXT, also to a window of another process.
 */
BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
    if (!IsWindow(hWnd)) return BadWindow();
    DWORD_PTR r = 0;
    if (!SendMessageTimeoutW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString != nullptr ? lpString : L""),
                             SMTO_NORMAL, INFINITE, &r))
        return FALSE;
    return r != 0 ? TRUE : FALSE;
}

/***********************************************************************
 *           GetWindowRect
 */
BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) {
    RECT r;
    int b;
    if (lpRect == nullptr || !ScreenGeometry(hWnd, &r, &b)) return BadWindow();
    *lpRect = r;
    return TRUE;
}

/***********************************************************************
 *           GetClientRect
 * From 0, 0 to the size inside the border.
 */
BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
    RECT r;
    int b;
    if (lpRect == nullptr || !ScreenGeometry(hWnd, &r, &b)) return BadWindow();
    *lpRect = RECT{0, 0, std::max<LONG>(0, r.right - r.left - 2 * b), std::max<LONG>(0, r.bottom - r.top - 2 * b)};
    return TRUE;
}

/***********************************************************************
 *           SetWindowPos
 * Moves, sizes, shows, hides and orders a window of this process. WM_MOVE
 * and WM_SIZE follow a change of position or size.
 */
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
    bool moved = false, sized = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto w = FindLocked(hWnd);
        if (!w) {
            TableEntry e;
            SetLastError(table::Get(hWnd, &e) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        RECT r = w->rect;
        if (!(uFlags & SWP_NOMOVE)) {
            moved = r.left != X || r.top != Y;
            r.right = X + (r.right - r.left);
            r.bottom = Y + (r.bottom - r.top);
            r.left = X;
            r.top = Y;
        }
        if (!(uFlags & SWP_NOSIZE)) {
            sized = (r.right - r.left) != cx || (r.bottom - r.top) != cy;
            r.right = r.left + std::max(cx, 0);
            r.bottom = r.top + std::max(cy, 0);
        }
        w->rect = r;
        if (!(uFlags & SWP_NOZORDER) && w->parent != nullptr) {
            if (auto p = FindLocked(w->parent)) {
                auto& c = p->children;
                c.erase(std::remove(c.begin(), c.end(), hWnd), c.end());
                if (hWndInsertAfter == HWND_BOTTOM) {
                    c.push_back(hWnd);
                } else if (hWndInsertAfter == HWND_TOP || hWndInsertAfter == HWND_TOPMOST ||
                           hWndInsertAfter == HWND_NOTOPMOST) {
                    c.insert(c.begin(), hWnd);
                } else {
                    auto it = std::find(c.begin(), c.end(), hWndInsertAfter);
                    c.insert(it == c.end() ? c.begin() : it + 1, hWnd);
                }
            }
        }
        if (moved || sized) PublishGeometryLocked(*w);
        if ((moved || sized) && !(uFlags & SWP_NOREDRAW)) InvalidateLocked(*w, nullptr, true);
    }
    if (!(uFlags & SWP_NOZORDER) && GetParent(hWnd) == nullptr && hWndInsertAfter != HWND_BOTTOM)
        BringWindowToTop(hWnd);
    if (moved || sized) Resized(hWnd, moved, sized);
    if (uFlags & SWP_SHOWWINDOW) ShowWindow(hWnd, (uFlags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    if (uFlags & SWP_HIDEWINDOW) ShowWindow(hWnd, SW_HIDE);
    return TRUE;
}

/***********************************************************************
 *           MoveWindow
 * WM_MOVE, then WM_SIZE, for what changed.
 */
BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
    return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight,
                        SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0 : SWP_NOREDRAW));
}

/***********************************************************************
 *           ClientToScreen
 */
BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
    RECT r;
    int b;
    if (lpPoint == nullptr || !ScreenGeometry(hWnd, &r, &b)) return BadWindow();
    lpPoint->x += r.left + b;
    lpPoint->y += r.top + b;
    return TRUE;
}

/***********************************************************************
 *           ScreenToClient
 */
BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
    RECT r;
    int b;
    if (lpPoint == nullptr || !ScreenGeometry(hWnd, &r, &b)) return BadWindow();
    lpPoint->x -= r.left + b;
    lpPoint->y -= r.top + b;
    return TRUE;
}

/***********************************************************************
 *           MapWindowPoints
 * Null stands for the screen. Returns the offset packed as the platform
 * does (low word x, high word y).
 */
int MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints) {
    POINT from{0, 0}, to{0, 0};
    if (hWndFrom != nullptr && !ClientToScreen(hWndFrom, &from)) return 0;
    if (hWndTo != nullptr && !ClientToScreen(hWndTo, &to)) return 0;
    LONG dx = from.x - to.x, dy = from.y - to.y;
    for (UINT i = 0; lpPoints != nullptr && i < cPoints; ++i) {
        lpPoints[i].x += dx;
        lpPoints[i].y += dy;
    }
    SetLastError(0);
    return MAKELONG(static_cast<SHORT>(dx), static_cast<SHORT>(dy));
}

/***********************************************************************
 *           WindowFromPoint
 * The deepest visible window under a screen point: the topmost top-level
 * window of the device, then its children.
 */
HWND WindowFromPoint(POINT Point) {
    auto all = table::Snapshot(true);
    const TableEntry* top = nullptr;
    auto inside = [&](const TableEntry& e) {
        return Point.x >= e.left && Point.x < e.right && Point.y >= e.top && Point.y < e.bottom;
    };
    for (const auto& e : all)
        if (e.parent == 0 && (e.style & WS_VISIBLE) && inside(e) && (top == nullptr || e.z > top->z)) top = &e;
    if (top == nullptr) return nullptr;
    HWND h = ToHwnd(top->handle);
    for (;;) {
        std::vector<HWND> kids;
        bool local;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            auto w = FindLocked(h);
            local = w != nullptr;
            if (w) kids = w->children;
        }
        HWND next = nullptr;
        if (local) {
            for (HWND c : kids) {
                TableEntry ce;
                if (table::Get(c, &ce) && (ce.style & WS_VISIBLE) && inside(ce)) {
                    next = c;
                    break;
                }
            }
        } else {
            for (const auto& e : all)
                if (e.parent == HandleValue(h) && (e.style & WS_VISIBLE) && inside(e)) {
                    next = ToHwnd(e.handle);
                    break;
                }
        }
        if (next == nullptr) return h;
        h = next;
    }
}

/***********************************************************************
 *           ChildWindowFromPoint
 * A direct child (visible or not) under a point in the parent's client
 * coordinates; the parent itself when no child is there.
 */
HWND ChildWindowFromPoint(HWND hWndParent, POINT Point) {
    RECT client;
    if (!GetClientRect(hWndParent, &client)) return nullptr;
    if (Point.x < 0 || Point.y < 0 || Point.x >= client.right || Point.y >= client.bottom) return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto w = FindLocked(hWndParent);
    if (!w) return hWndParent;
    for (HWND c : w->children) {
        auto cw = FindLocked(c);
        if (cw && Point.x >= cw->rect.left && Point.x < cw->rect.right && Point.y >= cw->rect.top &&
            Point.y < cw->rect.bottom)
            return c;
    }
    return hWndParent;
}

/***********************************************************************
 *           GetParent
 * The parent of a child window; the owner of a WS_POPUP window.
 */
HWND GetParent(HWND hWnd) {
    TableEntry e;
    if (!table::Get(hWnd, &e) || !Alive(ProcessId{e.pid, e.start})) {
        BadWindow();
        return nullptr;
    }
    if (e.style & WS_CHILD) return ToHwnd(e.parent);
    if (e.style & WS_POPUP) return ToHwnd(e.owner);
    return nullptr;
}

/***********************************************************************
 *           SetParent
 * Moves a child window of this process under another parent of it.
 */
HWND SetParent(HWND hWndChild, HWND hWndNewParent) {
    HWND old;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto w = FindLocked(hWndChild);
        auto np = hWndNewParent != nullptr ? FindLocked(hWndNewParent) : nullptr;
        if (!w || (hWndNewParent != nullptr && !np)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        for (auto p = np; p; p = FindLocked(p->parent))
            if (p->h == hWndChild) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
        old = w->parent;
        if (old != nullptr) {
            if (auto op = FindLocked(old)) {
                auto& c = op->children;
                c.erase(std::remove(c.begin(), c.end(), hWndChild), c.end());
            }
        }
        w->parent = hWndNewParent;
        if (np) {
            np->children.insert(np->children.begin(), hWndChild);
            w->style |= WS_CHILD;
        } else {
            w->style &= ~static_cast<DWORD>(WS_CHILD);
        }
        PublishLocked(*w);
        PublishGeometryLocked(*w);
    }
    return old;
}

/***********************************************************************
 *           IsChild
 * TRUE when hWnd lies anywhere below hWndParent.
 */
BOOL IsChild(HWND hWndParent, HWND hWnd) {
    TableEntry e;
    if (!table::Get(hWnd, &e)) return FALSE;
    for (int depth = 0; e.parent != 0 && depth < 64; ++depth) {
        if (e.parent == HandleValue(hWndParent)) return TRUE;
        if (!table::Get(ToHwnd(e.parent), &e)) return FALSE;
    }
    return FALSE;
}

/***********************************************************************
 *           GetWindow
 * Siblings follow the order of children (top first) for windows of this
 * process and the device's order for top-level windows.
 */
HWND GetWindow(HWND hWnd, UINT uCmd) {
    TableEntry e;
    if (!table::Get(hWnd, &e) || !Alive(ProcessId{e.pid, e.start})) {
        BadWindow();
        return nullptr;
    }
    if (uCmd == GW_OWNER) return ToHwnd(e.owner);
    if (uCmd == GW_CHILD) {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            if (auto w = FindLocked(hWnd)) return w->children.empty() ? nullptr : w->children.front();
        }
        for (const auto& c : table::Snapshot(true))
            if (c.parent == e.handle) return ToHwnd(c.handle);
        return nullptr;
    }
    std::vector<HWND> siblings;
    if (e.parent != 0) {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (auto p = FindLocked(ToHwnd(e.parent))) siblings = p->children;
    } else {
        auto all = table::Snapshot(true);
        std::sort(all.begin(), all.end(), [](const TableEntry& a, const TableEntry& b) { return a.z > b.z; });
        for (const auto& t : all)
            if (t.parent == 0) siblings.push_back(ToHwnd(t.handle));
    }
    auto it = std::find(siblings.begin(), siblings.end(), hWnd);
    switch (uCmd) {
    case GW_HWNDFIRST:
        return siblings.empty() ? nullptr : siblings.front();
    case GW_HWNDLAST:
        return siblings.empty() ? nullptr : siblings.back();
    case GW_HWNDNEXT:
        return (it == siblings.end() || it + 1 == siblings.end()) ? nullptr : *(it + 1);
    case GW_HWNDPREV:
        return (it == siblings.end() || it == siblings.begin()) ? nullptr : *(it - 1);
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

/***********************************************************************
 *           GetWindowThreadProcessId
 */
DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
    TableEntry e;
    if (!table::Get(hWnd, &e) || !Alive(ProcessId{e.pid, e.start})) {
        BadWindow();
        return 0;
    }
    if (lpdwProcessId != nullptr) *lpdwProcessId = static_cast<DWORD>(e.pid);
    return e.tid;
}

/***********************************************************************
 *           FindWindowW
 * The topmost top-level window of a running process whose class and
 * title match (without regard to case); a null name matches any.
 */
HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName) {
    std::wstring cls;
    if (lpClassName != nullptr && IS_INTRESOURCE(lpClassName)) {
        WNDCLASSW wc;
        if (!GetClassInfoW(nullptr, lpClassName, &wc)) return nullptr;
        cls = wc.lpszClassName;
        lpClassName = cls.c_str();
    }
    const TableEntry* best = nullptr;
    auto all = table::Snapshot(true);
    for (const auto& e : all) {
        if (e.parent != 0 || (e.style & WS_CHILD)) continue;
        if (!TextMatches(e.cls, lpClassName) || !TextMatches(e.text, lpWindowName)) continue;
        if (best == nullptr || e.z > best->z) best = &e;
    }
    return best != nullptr ? ToHwnd(best->handle) : nullptr;
}

/***********************************************************************
 *           EnumWindows
 * The device's top-level windows, topmost first, until the callback
 * answers FALSE.
 */
BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam) {
    if (lpEnumFunc == nullptr) return FALSE;
    auto all = table::Snapshot(true);
    std::sort(all.begin(), all.end(), [](const TableEntry& a, const TableEntry& b) { return a.z > b.z; });
    for (const auto& e : all)
        if (e.parent == 0 && !lpEnumFunc(ToHwnd(e.handle), lParam)) break;
    return TRUE;
}

/***********************************************************************
 *           EnumChildWindows
 * Every window below the parent, each followed by its own children.
 */
BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam) {
    if (lpEnumFunc == nullptr) return FALSE;
    std::vector<HWND> kids;
    EnumChildren(hWndParent, &kids);
    for (HWND c : kids)
        if (!lpEnumFunc(c, lParam)) break;
    return TRUE;
}

/***********************************************************************
 *           GetWindowLongPtrW
 * Windows of other processes answer only GWL_STYLE, GWL_EXSTYLE, GWLP_ID
 * and GWLP_HWNDPARENT.
 */
LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (auto w = FindLocked(hWnd)) {
            switch (nIndex) {
            case GWLP_WNDPROC:
                return reinterpret_cast<LONG_PTR>(w->proc);
            case GWLP_HINSTANCE:
                return reinterpret_cast<LONG_PTR>(w->instance);
            case GWLP_HWNDPARENT:
                return reinterpret_cast<LONG_PTR>((w->style & WS_CHILD) ? w->parent : w->owner);
            case GWLP_ID:
                return w->id;
            case GWL_STYLE:
                return static_cast<LONG>(w->style);
            case GWL_EXSTYLE:
                return static_cast<LONG>(w->exStyle);
            case GWLP_USERDATA:
                return w->userData;
            default:
                if (nIndex >= 0 && static_cast<size_t>(nIndex) + sizeof(LONG_PTR) <= w->extra.size()) {
                    LONG_PTR v;
                    std::memcpy(&v, w->extra.data() + nIndex, sizeof v);
                    return v;
                }
                SetLastError(ERROR_INVALID_INDEX);
                return 0;
            }
        }
    }
    TableEntry e;
    if (Classify(hWnd, &e) != Kind::Remote) {
        BadWindow();
        return 0;
    }
    switch (nIndex) {
    case GWL_STYLE:
        return static_cast<LONG>(e.style);
    case GWL_EXSTYLE:
        return static_cast<LONG>(e.exStyle);
    case GWLP_ID:
        return e.id;
    case GWLP_HWNDPARENT:
        return static_cast<LONG_PTR>((e.style & WS_CHILD) ? e.parent : e.owner);
    default:
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
}

/***********************************************************************
 *           SetWindowLongPtrW
 * Returns the previous value; windows of other processes cannot be
 * changed (ERROR_ACCESS_DENIED).
 */
LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto w = FindLocked(hWnd);
    if (!w) {
        TableEntry e;
        SetLastError(table::Get(hWnd, &e) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR old = 0;
    switch (nIndex) {
    case GWLP_WNDPROC:
        old = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(dwNewLong);
        return old;
    case GWLP_HINSTANCE:
        old = reinterpret_cast<LONG_PTR>(w->instance);
        w->instance = reinterpret_cast<HINSTANCE>(dwNewLong);
        return old;
    case GWLP_HWNDPARENT:
        if (w->style & WS_CHILD) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        old = reinterpret_cast<LONG_PTR>(w->owner);
        w->owner = reinterpret_cast<HWND>(dwNewLong);
        PublishLocked(*w);
        return old;
    case GWLP_ID:
        old = w->id;
        w->id = dwNewLong;
        PublishLocked(*w);
        return old;
    case GWL_STYLE:
        old = static_cast<LONG>(w->style);
        w->style = static_cast<DWORD>(dwNewLong);
        PublishLocked(*w);
        return old;
    case GWL_EXSTYLE:
        old = static_cast<LONG>(w->exStyle);
        w->exStyle = static_cast<DWORD>(dwNewLong);
        PublishLocked(*w);
        return old;
    case GWLP_USERDATA:
        old = w->userData;
        w->userData = dwNewLong;
        return old;
    default:
        if (nIndex >= 0 && static_cast<size_t>(nIndex) + sizeof(LONG_PTR) <= w->extra.size()) {
            std::memcpy(&old, w->extra.data() + nIndex, sizeof old);
            std::memcpy(w->extra.data() + nIndex, &dwNewLong, sizeof dwNewLong);
            return old;
        }
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
}

/***********************************************************************
 *           GetWindowLongW
 * The 32-bit form; addresses do not fit, so GWL_WNDPROC and GWL_HINSTANCE
 * fail with ERROR_INVALID_INDEX. Extra bytes are read 4 at a time.
 */
LONG GetWindowLongW(HWND hWnd, int nIndex) {
    if (nIndex == GWL_WNDPROC || nIndex == GWL_HINSTANCE) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    if (nIndex >= 0) {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto w = FindLocked(hWnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (static_cast<size_t>(nIndex) + sizeof(LONG) > w->extra.size()) {
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        }
        LONG v;
        std::memcpy(&v, w->extra.data() + nIndex, sizeof v);
        return v;
    }
    return static_cast<LONG>(GetWindowLongPtrW(hWnd, nIndex));
}

/***********************************************************************
 *           SetWindowLongW
 */
LONG SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong) {
    if (nIndex == GWL_WNDPROC || nIndex == GWL_HINSTANCE) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    if (nIndex >= 0) {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto w = FindLocked(hWnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (static_cast<size_t>(nIndex) + sizeof(LONG) > w->extra.size()) {
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        }
        LONG old;
        std::memcpy(&old, w->extra.data() + nIndex, sizeof old);
        std::memcpy(w->extra.data() + nIndex, &dwNewLong, sizeof dwNewLong);
        return old;
    }
    if (nIndex == GWL_USERDATA) {
        // The full pointer-width value is kept; only its low half returns.
        return static_cast<LONG>(SetWindowLongPtrW(hWnd, nIndex, static_cast<LONG_PTR>(dwNewLong)));
    }
    if (nIndex == GWL_STYLE || nIndex == GWL_EXSTYLE)
        return static_cast<LONG>(SetWindowLongPtrW(hWnd, nIndex, static_cast<LONG_PTR>(static_cast<ULONG>(dwNewLong))));
    return static_cast<LONG>(SetWindowLongPtrW(hWnd, nIndex, static_cast<LONG_PTR>(dwNewLong)));
}

/***********************************************************************
 *           GetDlgItem
 * The direct child with that control id, in this or another process.
 */
HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (auto w = FindLocked(hDlg)) {
            for (HWND c : w->children)
                if (auto cw = FindLocked(c); cw && cw->id == nIDDlgItem) return c;
            SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
            return nullptr;
        }
    }
    if (Classify(hDlg, nullptr) != Kind::Remote) {
        BadWindow();
        return nullptr;
    }
    for (const auto& e : table::Snapshot(true))
        if (e.parent == HandleValue(hDlg) && e.id == nIDDlgItem) return ToHwnd(e.handle);
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

/***********************************************************************
 *           GetDlgCtrlID
 */
int GetDlgCtrlID(HWND hWnd) {
    TableEntry e;
    if (!table::Get(hWnd, &e)) {
        BadWindow();
        return 0;
    }
    return (e.style & WS_CHILD) ? e.id : 0;
}

/***********************************************************************
 *           SetDlgItemTextW
 */
BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString) {
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    return item != nullptr ? SetWindowTextW(item, lpString) : FALSE;
}

/***********************************************************************
 *           GetDlgItemTextW
 */
UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax) {
    if (lpString != nullptr && cchMax > 0) lpString[0] = L'\0';
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    return item != nullptr ? static_cast<UINT>(GetWindowTextW(item, lpString, cchMax)) : 0;
}

/***********************************************************************
 *           SendDlgItemMessageW
 */
LRESULT SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    return item != nullptr ? SendMessageW(item, Msg, wParam, lParam) : 0;
}

/***********************************************************************
 *           CheckDlgButton
 */
BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
    HWND item = GetDlgItem(hDlg, nIDButton);
    if (item == nullptr) return FALSE;
    SendMessageW(item, BM_SETCHECK, uCheck, 0);
    return TRUE;
}

/***********************************************************************
 *           IsDlgButtonChecked
 */
UINT IsDlgButtonChecked(HWND hDlg, int nIDButton) {
    return static_cast<UINT>(SendDlgItemMessageW(hDlg, nIDButton, BM_GETCHECK, 0, 0));
}

/***********************************************************************
 *           GetDialogBaseUnits
 */
LONG GetDialogBaseUnits() { return MAKELONG(g_baseX.load(), g_baseY.load()); }

/***********************************************************************
 *           MapDialogRect
 * Dialog units to pixels with the device's dialog base units.
 */
BOOL MapDialogRect(HWND hDlg, LPRECT lpRect) {
    if (lpRect == nullptr) return FALSE;
    int bx = g_baseX, by = g_baseY;
    lpRect->left = lpRect->left * bx / 4;
    lpRect->right = lpRect->right * bx / 4;
    lpRect->top = lpRect->top * by / 8;
    lpRect->bottom = lpRect->bottom * by / 8;
    return TRUE;
}

/***********************************************************************
 *           InvalidateRect
 * Marks a window of this process (and its visible children) for WM_PAINT;
 * null marks every window of the process.
 */
BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (hWnd == nullptr) {
        for (auto& [h, w] : Windows())
            if (w->parent == nullptr) InvalidateLocked(*w, nullptr, bErase != 0);
        return TRUE;
    }
    auto w = FindLocked(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    InvalidateLocked(*w, lpRect, bErase != 0);
    return TRUE;
}

/***********************************************************************
 *           ValidateRect
 * The update is kept as one rectangle, so only a rectangle that covers it
 * (or null) validates the window.
 */
BOOL ValidateRect(HWND hWnd, const RECT* lpRect) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto w = FindLocked(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (lpRect == nullptr || (lpRect->left <= w->update.left && lpRect->top <= w->update.top &&
                              lpRect->right >= w->update.right && lpRect->bottom >= w->update.bottom)) {
        w->needsPaint = false;
        w->erase = false;
        w->update = RECT{};
    }
    return TRUE;
}

/***********************************************************************
 *           GetUpdateRect
 */
BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto w = FindLocked(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (lpRect != nullptr) *lpRect = w->needsPaint ? w->update : RECT{};
    return w->needsPaint ? TRUE : FALSE;
}

/***********************************************************************
 *           UpdateWindow
 * Sends WM_PAINT now to the window and then to its children that wait for
 * one.
 */
BOOL UpdateWindow(HWND hWnd) {
    bool paint;
    std::vector<HWND> kids;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto w = FindLocked(hWnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        paint = w->needsPaint && (w->style & WS_VISIBLE);
        kids = w->children;
    }
    if (paint) SendMessageW(hWnd, WM_PAINT, 0, 0);
    for (HWND c : kids) UpdateWindow(c);
    return TRUE;
}

namespace device::user {

bool TakeUpdate(HWND hwnd, RECT* rect, bool* erase) {
    std::lock_guard<std::mutex> lock(::user::g_mutex);
    auto w = FindLocked(hwnd);
    if (!w || !w->needsPaint) return false;
    if (rect != nullptr) *rect = w->update;
    if (erase != nullptr) *erase = w->erase;
    w->needsPaint = false;
    w->erase = false;
    w->update = RECT{};
    return true;
}

std::vector<HWND> LocalTopLevelWindows() {
    std::vector<std::pair<uint64_t, HWND>> tops;
    std::vector<HWND> hs;
    {
        std::lock_guard<std::mutex> lock(::user::g_mutex);
        for (auto& [h, w] : Windows())
            if (w->parent == nullptr) hs.push_back(h);
    }
    for (HWND h : hs) {
        TableEntry e;
        if (table::Get(h, &e)) tops.emplace_back(e.z, h);
    }
    std::sort(tops.begin(), tops.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<HWND> out;
    for (auto& t : tops) out.push_back(t.second);
    return out;
}

std::vector<HWND> LocalChildren(HWND hwnd) {
    std::lock_guard<std::mutex> lock(::user::g_mutex);
    auto w = FindLocked(hwnd);
    return w ? w->children : std::vector<HWND>();
}

static WindowInfo InfoOf(const TableEntry& e, const std::vector<TableEntry>& all) {
    WindowInfo i;
    i.hwnd = ToHwnd(e.handle);
    i.parent = ToHwnd(e.parent);
    i.owner = ToHwnd(e.owner);
    i.pid = static_cast<DWORD>(e.pid);
    i.tid = e.tid;
    i.className = FromUtf8(e.cls);
    i.text = FromUtf8(e.text);
    i.image = FromUtf8(e.image);
    i.id = e.id;
    i.style = e.style;
    i.exStyle = e.exStyle;
    i.rect = RECT{e.left, e.top, e.right, e.bottom};
    i.z = e.z;
    bool visible = (e.style & WS_VISIBLE) != 0;
    uint32_t p = e.parent;
    for (int depth = 0; visible && p != 0 && depth < 64; ++depth) {
        auto it = std::find_if(all.begin(), all.end(), [&](const TableEntry& x) { return x.handle == p; });
        if (it == all.end()) break;
        visible = (it->style & WS_VISIBLE) != 0;
        p = it->parent;
    }
    i.visible = visible;
    return i;
}

std::vector<WindowInfo> ListWindows() {
    auto all = table::Snapshot(true);
    std::vector<WindowInfo> out;
    std::vector<TableEntry> tops;
    for (const auto& e : all)
        if (e.parent == 0) tops.push_back(e);
    std::sort(tops.begin(), tops.end(), [](const TableEntry& a, const TableEntry& b) { return a.z > b.z; });
    std::function<void(const TableEntry&)> add = [&](const TableEntry& e) {
        out.push_back(InfoOf(e, all));
        for (const auto& c : all)
            if (c.parent == e.handle) add(c);
    };
    for (const auto& t : tops) add(t);
    return out;
}

bool GetWindowInfo(HWND hwnd, WindowInfo* info) {
    TableEntry e;
    if (!table::Get(hwnd, &e) || !Alive(ProcessId{e.pid, e.start})) return false;
    if (info != nullptr) *info = InfoOf(e, table::Snapshot(true));
    return true;
}

}  // namespace device::user
