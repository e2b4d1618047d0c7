// Relations between windows: hit-testing, parents and children, the
// order of siblings, finding and enumerating windows, and the lists of
// windows the screen and the tools read.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <functional>

#include "device.h"
#include "user_internal.h"

using namespace user;

namespace {

// Appends every descendant of w in preorder: a child, then all below it, then its next sibling.
// With children B and C, and D under B, out gets B, D, C. The caller holds g_mutex for the whole
// recursion, and the parent links must not form a loop or it would not end; SetParent refuses
// moves that would make one.
void ChildrenLocked(const Window& w, std::vector<HWND>* out) {
    for (HWND c : w.children) {
        out->push_back(c);
        if (auto cw = FindLocked(c)) ChildrenLocked(*cw, out);
    }
}

// Collects the handles below parent without calling out to anyone. A window found in this process
// is walked through its own child lists, which keep the sibling order; otherwise the tree is put
// together from the parent fields of the window table.
void EnumChildren(HWND parent, std::vector<HWND>* out) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (auto w = FindLocked(parent)) {
            ChildrenLocked(*w, out);
            return;
        }
    }
    auto all = table::Snapshot(true);
    // A std::function, because the lambda has to call itself. Each level scans the whole snapshot,
    // so siblings come out in the snapshot's order.
    std::function<void(uint32_t)> walk = [&](uint32_t p) {
        for (const auto& e : all)
            if (e.parent == p) {
                out->push_back(ToHwnd(e.handle));
                walk(e.handle);
            }
    };
    walk(HandleValue(parent));
}

// A null wanted string matches anything, while an empty one matches only an empty stored text.
// Both sides are lowered after the stored UTF-8 is widened.
bool TextMatches(const char* stored, LPCWSTR wanted) {
    if (wanted == nullptr) return true;
    return Lower(device::FromUtf8(stored)) == Lower(wanted);
}

}  // namespace

/***********************************************************************
 *           WindowFromPoint
 * The deepest visible window under a screen point: the topmost top-level
 * window of the device, then its children.
 */
HWND WindowFromPoint(POINT Point) {
    // Must live as long as top, which points into it.
    auto all = table::Snapshot(true);
    const TableEntry* top = nullptr;
    // Right and bottom are exclusive: a window with left 10 and right 20 holds x from 10 to 19, so
    // two windows that share an edge never both claim a point.
    auto inside = [&](const TableEntry& e) {
        return Point.x >= e.left && Point.x < e.right && Point.y >= e.top && Point.y < e.bottom;
    };
    // A higher z is nearer the user: of two windows under the point with z 5 and z 9, the second
    // is taken.
    for (const auto& e : all)
        if (e.parent == 0 && (e.style & WS_VISIBLE) && inside(e) && (top == nullptr || e.z > top->z)) top = &e;
    if (top == nullptr) return nullptr;
    HWND h = ToHwnd(top->handle);
    // Goes down one level per round and answers the last window that had no visible child under
    // the point. Table rectangles are compared with the same screen point at each level, so
    // nothing is converted on the way.
    for (;;) {
        std::vector<HWND> kids;
        bool local;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            auto w = FindLocked(h);
            local = w != nullptr;
            // Copied so that g_mutex is free again before the table is read for each child.
            if (w) kids = w->children;
        }
        HWND next = nullptr;
        if (local) {
            // The list is kept top first, so the first hit is the uppermost child. A child that
            // has left the table since the copy fails table::Get and is passed over.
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
    // Outside the client area the answer is null; inside it but over no child, it is the parent.
    if (Point.x < 0 || Point.y < 0 || Point.x >= client.right || Point.y >= client.bottom) return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto w = FindLocked(hWndParent);
    if (!w) return hWndParent;
    for (HWND c : w->children) {
        auto cw = FindLocked(c);
        // A child's rect is held in the parent's client coordinates, unlike the table's
        // rectangles, which WindowFromPoint compares with screen points.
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
    // An entry can outlast its process until its slot is swept, so finding it is not enough. The
    // start value goes with the pid because a pid can be reused.
    if (!table::Get(hWnd, &e) || !Alive(ProcessId{e.pid, e.start})) {
        BadWindow();
        return nullptr;
    }
    // WS_CHILD is tested first, so a window with both styles answers its parent. A window with
    // neither answers null even when it has an owner, and without setting an error.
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
        // Both windows must belong to this process, since only those are found here. A null new
        // parent is valid and makes the window top-level.
        auto np = hWndNewParent != nullptr ? FindLocked(hWndNewParent) : nullptr;
        if (!w || (hWndNewParent != nullptr && !np)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // Climbs from the new parent to the top and refuses if the child is met. With A over B
        // over C, moving A under C visits C, B, A and fails; so does making a window its own
        // parent. Without this, ChildrenLocked would recurse for ever.
        for (auto p = np; p; p = FindLocked(p->parent))
            if (p->h == hWndChild) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
        old = w->parent;
        if (old != nullptr) {
            if (auto op = FindLocked(old)) {
                auto& c = op->children;
                // Removal comes before the insertion below, so naming the present parent again
                // moves the child to the front and does not list it twice.
                c.erase(std::remove(c.begin(), c.end(), hWndChild), c.end());
            }
        }
        w->parent = hWndNewParent;
        if (np) {
            // The front of the list is the top, so a moved window lands above its new siblings.
            np->children.insert(np->children.begin(), hWndChild);
            w->style |= WS_CHILD;
        } else {
            w->style &= ~static_cast<DWORD>(WS_CHILD);
        }
        // GetParent, IsChild and the lists read the table, not the Window, so the change has to be
        // published; this happens under the same lock as the change.
        PublishLocked(*w);
        PublishGeometryLocked(*w);
    }
    // Null is also the answer for a window that had no parent, not just for a failure.
    return old;
}

/***********************************************************************
 *           IsChild
 * TRUE when hWnd lies anywhere below hWndParent.
 */
BOOL IsChild(HWND hWndParent, HWND hWnd) {
    TableEntry e;
    if (!table::Get(hWnd, &e)) return FALSE;
    // Climbs the parent links in the table. The comparison starts with hWnd's parent, so a window
    // is not its own child. The limit of 64 levels ends the climb if damaged links form a loop.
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
            // A window of this process is answered from its own list, even when that is empty.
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
        // Highest z first, so that next means further down, as in the child lists.
        std::sort(all.begin(), all.end(), [](const TableEntry& a, const TableEntry& b) { return a.z > b.z; });
        for (const auto& t : all)
            if (t.parent == 0) siblings.push_back(ToHwnd(t.handle));
    }
    // For siblings A, B, C, the next of B is C and the previous is A; the next of C and the
    // previous of A are null. A window missing from the list has neither.
    auto it = std::find(siblings.begin(), siblings.end(), hWnd);
    switch (uCmd) {
        case GW_HWNDFIRST: return siblings.empty() ? nullptr : siblings.front();
        case GW_HWNDLAST: return siblings.empty() ? nullptr : siblings.back();
        case GW_HWNDNEXT: return (it == siblings.end() || it + 1 == siblings.end()) ? nullptr : *(it + 1);
        case GW_HWNDPREV: return (it == siblings.end() || it == siblings.begin()) ? nullptr : *(it - 1);
        default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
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
    // Written only on success; after a failure the caller's variable keeps its old value.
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
    // A null name also passes IS_INTRESOURCE, so it is ruled out first. An atom is turned into its
    // class name, because the table is matched by name; cls keeps that text alive for the loop.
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
    // Runs on a finished list with g_mutex released, so the callback may call window functions
    // that take it. A window destroyed by an earlier callback is still passed on.
    for (HWND c : kids)
        if (!lpEnumFunc(c, lParam)) break;
    return TRUE;
}

namespace device::user {

std::vector<HWND> LocalTopLevelWindows() {
    std::vector<std::pair<uint64_t, HWND>> tops;
    std::vector<HWND> hs;
    {
        // Spelled from the global namespace, because plain user would mean device::user here.
        std::lock_guard<std::mutex> lock(::user::g_mutex);
        for (auto& [h, w] : Windows())
            if (w->parent == nullptr) hs.push_back(h);
    }
    for (HWND h : hs) {
        TableEntry e;
        // The z order is read from the table after g_mutex is released; a window removed in
        // between is left out.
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
    // A copy, top first, that the caller may use without the lock; empty for a window that is not
    // of this process.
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
    // Visible means that the window and its ancestors all have WS_VISIBLE: a button with the style
    // in a hidden frame is reported as not visible. The climb stops at the first hidden one, at an
    // ancestor missing from the snapshot, or after 64 levels, and keeps the answer reached so far.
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
    // Lists a window before everything below it, so a reader meets each parent before its
    // children. Only the top-level windows are sorted by z; a window whose parent is not in the
    // snapshot is not reached.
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
    // The snapshot is needed for the ancestors' visibility. With a null info the call only tells
    // whether the window exists and its process runs.
    if (info != nullptr) *info = InfoOf(e, table::Snapshot(true));
    return true;
}

}  // namespace device::user
