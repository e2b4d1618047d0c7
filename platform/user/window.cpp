// Window classes, creating and destroying windows, the default window
// procedure, and the table mirror of each window.
#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "device.h"
#include "user_internal.h"

namespace user {

// Keeps the process's window classes and windows, creates and destroys windows, and supplies the
// default message handling. CreateWindowExW reserves a handle in the device-wide table, adds the
// Window to the local map under g_mutex, and only then runs the creation messages; DestroyWindow
// undoes this with WM_DESTROY going down the tree and WM_NCDESTROY coming back up. Local state is
// the source, and the Publish functions copy its public part into the table for other processes.
// Window procedures run with g_mutex released, so code that calls one looks the window up again
// afterwards, because a handler may have destroyed it.
std::atomic<device::user::DefProcExtension> g_defExtension{nullptr};

namespace {

std::unordered_map<std::wstring, std::shared_ptr<Class>>& Classes() {
    // Allocated once and never freed, so the map is still usable while static objects are torn
    // down at exit. Callers hold g_mutex.
    static auto* classes = new std::unordered_map<std::wstring, std::shared_ptr<Class>>();
    return *classes;
}

// Handed out upwards under g_mutex; unregistering a class does not give its number back.
ATOM g_nextAtom = 0xC000;

// The work area has its own lock, so reading it does not involve g_mutex.
std::mutex g_areaMutex;
RECT g_workArea{0, 0, 240, 320};

// Called by CreateWindowExW when the window can already be found by its handle but has not yet
// received WM_CREATE.
std::atomic<device::user::CreateHook> g_createHook{nullptr};

// Accepts either a name or an atom packed into the pointer value, as RegisterClassW returns it.
// Gives null for a null or unknown name and leaves the error code to the caller. g_mutex must be
// held.
std::shared_ptr<Class> FindClassLocked(LPCWSTR name) {
    if (name == nullptr) return nullptr;
    if (IS_INTRESOURCE(name)) {
        ATOM atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
        // The map is keyed by name, so an atom has to be searched for entry by entry.
        for (auto& [k, c] : Classes())
            if (c->atom == atom) return c;
        return nullptr;
    }
    auto it = Classes().find(Lower(name));
    return it == Classes().end() ? nullptr : it->second;
}

// Asked for once and then kept for the life of the process; stays empty if the module name cannot
// be read.
const std::string& ImagePath() {
    static const std::string image = [] {
        WCHAR buf[MAX_PATH] = {0};
        DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
        return n > 0 ? device::ToUtf8(std::wstring(buf, n)) : std::string();
    }();
    return image;
}

// Cuts the string to fit and always terminates it: a 96-byte field takes at most 95 bytes. The
// size must be at least 1. It cuts at a byte, so PublishLocked shortens class and text with
// Utf8Limited first to keep characters whole.
void CopyField(char* dst, size_t size, const std::string& s) {
    size_t n = std::min(s.size(), size - 1);
    std::memcpy(dst, s.data(), n);
    dst[n] = '\0';
}

// Climbs the parent links and stops at the last window it can find, so a missing parent ends the
// walk instead of failing it. Null only when h itself is unknown.
HWND TopLevelLocked(HWND h) {
    auto w = FindLocked(h);
    while (w && w->parent != nullptr) {
        auto p = FindLocked(w->parent);
        if (!p) break;
        w = p;
    }
    return w ? w->h : nullptr;
}

// The subtree in the order WM_DESTROY visits it: the window, then each
// child's subtree.
void SubtreeLocked(HWND h, std::vector<HWND>* out) {
    auto w = FindLocked(h);
    if (!w) return;
    out->push_back(h);
    for (HWND c : w->children) SubtreeLocked(c, out);
}

// The last step for one window, after its WM_NCDESTROY: removes every local reference to the
// handle, then its table entry. Does nothing for a handle already gone.
void RemoveWindow(HWND h) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto w = FindLocked(h);
        if (!w) return;
        auto q = w->queue;
        auto& ts = q->timers;
        // Timers and posted messages for this window must go with it, or the thread would later be
        // handed messages for a handle that no longer exists.
        ts.erase(std::remove_if(ts.begin(), ts.end(), [&](const Timer& t) { return t.hwnd == h; }), ts.end());
        auto& ps = q->posted;
        ps.erase(std::remove_if(ps.begin(), ps.end(), [&](const Posted& p) { return p.msg.hwnd == h; }), ps.end());
        if (q->active == h) q->active = nullptr;
        if (q->focus == h) q->focus = nullptr;
        if (q->capture == h) q->capture = nullptr;
        if (w->parent != nullptr) {
            if (auto p = FindLocked(w->parent)) {
                auto& c = p->children;
                c.erase(std::remove(c.begin(), c.end(), h), c.end());
            }
        }
        // An owned window can still exist here, for example one of another thread that
        // DestroyWindow could not destroy; it lives on without an owner.
        for (auto& [oh, ow] : Windows())
            if (ow->owner == h) ow->owner = nullptr;
        // UnregisterClassW refuses while this count is above zero, so it must balance the
        // increment in CreateWindowExW.
        if (w->cls) --w->cls->windows;
        Windows().erase(h);
    }
    table::Remove(h);
}

// Sends WM_DESTROY to the window before its children. The child list is copied after the call, so
// it reflects what the handler did, and each child is looked up again because an earlier handler
// may have removed it.
void DestroyMessages(HWND h) {
    CallProc(h, WM_DESTROY, 0, 0);
    std::vector<HWND> children;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (auto w = FindLocked(h)) children = w->children;
    }
    for (HWND c : children) {
        bool exists;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            auto w = FindLocked(c);
            exists = w != nullptr;
            // Marked before its own WM_DESTROY, so a handler that calls DestroyWindow on this
            // child gets TRUE at once instead of starting a second destruction.
            if (w) w->destroying = true;
        }
        if (exists) DestroyMessages(c);
    }
}

// The second pass, children first, so a parent still exists while its children get WM_NCDESTROY.
// Each window stays findable during its own message and is removed right after it.
void NcDestroy(HWND h) {
    std::vector<HWND> children;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (auto w = FindLocked(h)) children = w->children;
    }
    for (HWND c : children) NcDestroy(c);
    bool exists;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        exists = FindLocked(h) != nullptr;
    }
    if (!exists) return;
    CallProc(h, WM_NCDESTROY, 0, 0);
    RemoveWindow(h);
}

}  // namespace

std::wstring Lower(const std::wstring& s) {
    std::wstring out = s;
    for (auto& ch : out) ch = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(ch)));
    return out;
}

// Shortens to at most maxBytes bytes of UTF-8, on a character boundary. With maxBytes 3, "ab"
// followed by a two-byte character is 4 bytes; byte 3 is a continuation byte, so n steps back to 2
// and "ab" remains.
std::string Utf8Limited(const std::wstring& s, size_t maxBytes) {
    std::string u = device::ToUtf8(s);
    if (u.size() <= maxBytes) return u;
    size_t n = maxBytes;
    // Never end inside a character.
    while (n > 0 && (static_cast<unsigned char>(u[n]) & 0xC0) == 0x80) --n;
    return u.substr(0, n);
}

int BorderOf(DWORD style) { return (style & WS_BORDER) ? 1 : 0; }

int CopyTextOut(const std::wstring& text, LPWSTR buf, int max) {
    if (buf == nullptr || max <= 0) return 0;
    size_t units = 0, n = 0;
    for (; n < text.size(); ++n) {
        // A wide character above 0xFFFF takes a pair in UTF-16 and counts as two. With max 4 there
        // is room for 3 units, so "ab" plus such a character stops after "ab" and returns 2.
        size_t u = text[n] > 0xFFFF ? 2 : 1;
        if (units + u > static_cast<size_t>(max - 1)) break;
        units += u;
    }
    std::wmemcpy(buf, text.data(), n);
    buf[n] = L'\0';
    return static_cast<int>(n);
}

// Adds up the offsets of all ancestors by recursion, since a child's rect is relative to its
// parent's client area, which starts inside the border. A child at 5,5 in a bordered top-level
// window at 10,20 lands at 16,26. g_mutex must be held.
RECT ScreenRectLocked(const Window& w) {
    RECT r = w.rect;
    if (w.parent != nullptr) {
        if (auto p = FindLocked(w.parent)) {
            RECT pr = ScreenRectLocked(*p);
            int b = BorderOf(p->style);
            LONG dx = pr.left + b, dy = pr.top + b;
            r.left += dx;
            r.right += dx;
            r.top += dy;
            r.bottom += dy;
        }
    }
    return r;
}

// Rewrites the descriptive fields of the entry; handle, process identity and z order are left
// alone. Strings are converted before table::Update, which keeps the work under the table's lock
// short.
void PublishLocked(const Window& w) {
    RECT r = ScreenRectLocked(w);
    std::string cls = w.cls ? Utf8Limited(w.cls->name, sizeof(TableEntry::cls) - 1) : std::string();
    std::string text = Utf8Limited(w.text, sizeof(TableEntry::text) - 1);
    table::Update(w.h, [&](TableEntry& e) {
        e.parent = HandleValue(w.parent);
        e.owner = HandleValue(w.owner);
        e.tid = w.tid;
        e.id = static_cast<int32_t>(w.id);
        e.style = w.style;
        e.exStyle = w.exStyle;
        e.left = r.left;
        e.top = r.top;
        e.right = r.right;
        e.bottom = r.bottom;
        CopyField(e.cls, sizeof e.cls, cls);
        CopyField(e.text, sizeof e.text, text);
        CopyField(e.image, sizeof e.image, ImagePath());
    });
}

// Children are published too, because their screen position moves with this window even when their
// own rect is unchanged. The style goes along, so a change of WS_VISIBLE reaches the table by this
// route as well.
void PublishGeometryLocked(const Window& w) {
    RECT r = ScreenRectLocked(w);
    table::Update(w.h, [&](TableEntry& e) {
        e.left = r.left;
        e.top = r.top;
        e.right = r.right;
        e.bottom = r.bottom;
        e.style = w.style;
    });
    for (HWND c : w.children)
        if (auto cw = FindLocked(c)) PublishGeometryLocked(*cw);
}

RECT WorkArea() {
    std::lock_guard<std::mutex> lock(g_areaMutex);
    return g_workArea;
}

// Takes g_mutex, which is not recursive: code already holding it must use TopLevelLocked.
HWND TopLevelOf(HWND h) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return TopLevelLocked(h);
}

}  // namespace user

using namespace user;

namespace device::user {

// Only stores the rectangle. Existing windows are not moved; CreateWindowExW reads it for
// CW_USEDEFAULT.
void SetWorkArea(const RECT& rect) {
    std::lock_guard<std::mutex> lock(::user::g_areaMutex);
    ::user::g_workArea = rect;
}

RECT GetWorkArea() { return ::user::WorkArea(); }

void SetDefProcExtension(DefProcExtension ext) { ::user::g_defExtension = ext; }

void SetCreateHook(CreateHook hook) { ::user::g_createHook = hook; }

}  // namespace device::user

/***********************************************************************
 *           RegisterClassW
 * Registers a class for this process; names are matched without regard
 * to case. Fails with ERROR_CLASS_ALREADY_EXISTS for a name in use.
 */
ATOM RegisterClassW(const WNDCLASSW* lpWndClass) {
    // The order of the tests matters: the name may be read only after it is known to be neither
    // null nor an atom. Negative extra sizes are refused because they would turn into huge values
    // when cast to size_t.
    if (lpWndClass == nullptr || lpWndClass->lpszClassName == nullptr || IS_INTRESOURCE(lpWndClass->lpszClassName) ||
        lpWndClass->lpszClassName[0] == L'\0' || lpWndClass->cbClsExtra < 0 || lpWndClass->cbWndExtra < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    std::wstring key = Lower(lpWndClass->lpszClassName);
    if (Classes().count(key) != 0) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto c = std::make_shared<Class>();
    c->name = lpWndClass->lpszClassName;
    c->key = key;
    c->atom = g_nextAtom++;
    c->wc = *lpWndClass;
    c->wc.lpszClassName = nullptr;  // the caller's string may not live on
    c->wc.lpszMenuName = nullptr;
    c->clsExtra.assign(static_cast<size_t>(lpWndClass->cbClsExtra), 0);
    Classes()[key] = c;
    return c->atom;
}

/***********************************************************************
 *           UnregisterClassW
 * Fails with ERROR_CLASS_HAS_WINDOWS while windows of the class exist.
 */
BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto c = FindClassLocked(lpClassName);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    if (c->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    // Erased by the stored key, since the caller may have passed an atom. The local pointer c
    // keeps the key alive during the erase.
    Classes().erase(c->key);
    return TRUE;
}

/***********************************************************************
 *           GetClassInfoW
 */
BOOL GetClassInfoW(HINSTANCE hInstance, LPCWSTR lpClassName, LPWNDCLASSW lpWndClass) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto c = FindClassLocked(lpClassName);
    if (!c || lpWndClass == nullptr) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    *lpWndClass = c->wc;
    // Points into the class's own string, so the caller must not use it after the class is
    // unregistered.
    lpWndClass->lpszClassName = c->name.c_str();
    return TRUE;
}

/***********************************************************************
 *           GetClassNameW
 * Works for windows of any process (from the window table).
 */
int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount) {
    std::wstring name;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (auto w = FindLocked(hWnd)) name = w->cls->name;
    }
    // RegisterClassW refuses empty names, so an empty one here means the window is not in this
    // process.
    if (name.empty()) {
        TableEntry e;
        // An entry can outlast the process that made it, so its owner is checked by pid and start
        // time.
        if (!table::Get(hWnd, &e) || !Alive(ProcessId{e.pid, e.start})) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        name = device::FromUtf8(e.cls);
    }
    if (lpClassName == nullptr || nMaxCount <= 0) return 0;
    // A short buffer cuts the name without an error: "Button" with nMaxCount 4 gives "But" and
    // returns 3.
    size_t n = std::min(name.size(), static_cast<size_t>(nMaxCount - 1));
    std::wmemcpy(lpClassName, name.data(), n);
    lpClassName[n] = L'\0';
    return static_cast<int>(n);
}

/***********************************************************************
 *           CreateWindowExW
 * See winuser.h for the messages of creation. The parent of a child
 * window must belong to this process; a top-level window given a parent
 * is owned by that parent's top-level window.
 */
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
    auto q = CurrentQueue();
    // Every window needs a handle from the table, so without the table creation cannot go on.
    if (!table::Open()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    port::Start();  // without a port the window is still usable in this process

    bool child = (dwStyle & WS_CHILD) != 0;
    if (child && hWndParent == nullptr) {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
    }
    auto w = std::make_shared<Window>();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        w->cls = FindClassLocked(lpClassName);
        if (!w->cls) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        // Only local windows are found here, so a parent or owner from another process is refused.
        if (hWndParent != nullptr && !FindLocked(hWndParent)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
    }
    w->queue = q;
    w->tid = q->tid;
    w->proc = w->cls->wc.lpfnWndProc;
    w->text = lpWindowName != nullptr ? lpWindowName : L"";
    w->style = dwStyle & ~static_cast<DWORD>(WS_VISIBLE);  // shown after WM_CREATE
    w->exStyle = dwExStyle;
    w->instance = hInstance;
    w->extra.assign(static_cast<size_t>(w->cls->wc.cbWndExtra), 0);
    if (child) {
        w->parent = hWndParent;
        // For a child window the menu argument carries its identifier instead of a menu.
        w->id = static_cast<LONG_PTR>(reinterpret_cast<intptr_t>(hMenu));
    } else {
        w->menu = hMenu;
        // Called with g_mutex released, because TopLevelOf takes it.
        if (hWndParent != nullptr) w->owner = TopLevelOf(hWndParent);
    }
    RECT area = WorkArea();
    if (!child) {
        // CW_USEDEFAULT in X or nWidth decides for its partner too, so Y or nHeight is then
        // ignored. With a work area of 0,0,240,320, X 10, Y 20 and a default width give the rect
        // 10,20,250,340.
        if (X == CW_USEDEFAULT) {
            X = area.left;
            Y = area.top;
        }
        if (nWidth == CW_USEDEFAULT) {
            nWidth = area.right - area.left;
            nHeight = area.bottom - area.top;
        }
    } else {
        if (X == CW_USEDEFAULT) X = Y = 0;
        if (nWidth == CW_USEDEFAULT) nWidth = nHeight = 0;
    }
    // A negative size becomes an empty rect, so right and bottom are never less than left and top.
    w->rect = RECT{X, Y, X + std::max(nWidth, 0), Y + std::max(nHeight, 0)};

    TableEntry e{};
    ProcessId self = Self();
    e.pid = self.pid;
    e.start = self.start;
    e.tid = w->tid;
    // Inserted first because the table assigns the handle that keys the local map. The entry holds
    // little more than its owner until PublishLocked fills in the rest below.
    if (!table::Insert(&e)) {
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    HWND h = ToHwnd(e.handle);
    w->h = h;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        Windows()[h] = w;
        ++w->cls->windows;
        if (child) {
            // The list runs from top to bottom, so a new child starts below its siblings.
            if (auto p = FindLocked(hWndParent)) p->children.push_back(h);
        }
        PublishLocked(*w);
    }

    CREATESTRUCTW cs{};
    cs.lpCreateParams = lpParam;
    cs.hInstance = hInstance;
    cs.hMenu = hMenu;
    cs.hwndParent = hWndParent;
    cs.cy = nHeight;
    cs.cx = nWidth;
    cs.y = Y;
    cs.x = X;
    // The style as the caller gave it, WS_VISIBLE included, although the window itself does not
    // have that bit yet.
    cs.style = static_cast<LONG>(dwStyle);
    cs.lpszName = lpWindowName;
    cs.lpszClass = lpClassName;
    cs.dwExStyle = dwExStyle;
    if (auto hook = g_createHook.load()) hook(h, &cs);
    // A result of -1 vetoes the creation. The window is already registered, so it goes through the
    // full DestroyWindow; the error is set afterwards so that nothing in there can replace it.
    if (CallProc(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(h);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The WM_CREATE handler may have destroyed the window itself.
    if (!IsWindow(h)) return nullptr;
    RECT rc;
    GetClientRect(h, &rc);
    SendMessageW(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(rc.right, rc.bottom));
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto cw = FindLocked(h);
        if (!cw) return nullptr;
        int b = BorderOf(cw->style);
        // WM_MOVE reports the client area's corner, not the window's: a bordered window at left 10
        // reports 11.
        POINT origin{cw->rect.left + b, cw->rect.top + b};
        rc.left = origin.x;
        rc.top = origin.y;
    }
    SendMessageW(h, WM_MOVE, 0, MAKELPARAM(rc.left, rc.top));
    // Shown last, so the procedure has seen WM_CREATE, WM_SIZE and WM_MOVE before anything that
    // showing brings.
    if ((dwStyle & WS_VISIBLE) && IsWindow(h)) ShowWindow(h, SW_SHOW);
    return IsWindow(h) ? h : nullptr;
}

/***********************************************************************
 *           DestroyWindow
 * See winuser.h for the order. Fails with ERROR_ACCESS_DENIED for a window
 * of another thread. A visible top-level window leaves the process's
 * windows it covered to be painted again.
 */
BOOL DestroyWindow(HWND hWnd) {
    std::vector<HWND> owned;
    std::shared_ptr<Queue> q;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto w = FindLocked(hWnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (w->queue != CurrentQueueIfAny()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // A handler may call DestroyWindow again on a window already on its way out; that counts
        // as success and the outer call finishes the work.
        if (w->destroying) return TRUE;
        w->destroying = true;
        q = w->queue;
        // Only collected here, as destroying them runs window procedures and needs the lock
        // released. One that belongs to another thread is refused by the nested call and merely
        // loses its owner in RemoveWindow.
        for (auto& [h, ow] : Windows())
            if (ow->owner == hWnd && !ow->destroying) owned.push_back(h);
    }
    for (HWND o : owned) DestroyWindow(o);

    // Hidden without WM_SHOWWINDOW; whoever takes over is activated first.
    std::vector<HWND> subtree;
    bool wasActive;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto w = FindLocked(hWnd);
        // Handlers of the owned windows may have removed this one in the meantime.
        if (!w) return TRUE;
        // Must come before WS_VISIBLE is cleared, since the test reads that bit. A top-level rect
        // is already in screen coordinates.
        if (w->parent == nullptr && (w->style & WS_VISIBLE)) InvalidateUncoveredLocked(hWnd, w->rect);
        w->style &= ~static_cast<DWORD>(WS_VISIBLE);
        PublishGeometryLocked(*w);
        SubtreeLocked(hWnd, &subtree);
        wasActive = q->active == hWnd;
    }
    // Active belongs to this thread's queue, foreground to the whole device, so either can hold
    // without the other. The successor is chosen once and used for both.
    bool wasForeground = table::Foreground() == hWnd;
    if (wasActive || wasForeground) {
        HWND next = SuccessorOf(hWnd);
        if (wasActive) DeactivateOnThread(hWnd, next);
        if (wasForeground) HandOverForeground(hWnd, next);
    }
    HWND focus = nullptr, capture = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Focus or capture may sit on a descendant, so the whole subtree is checked. Both are
        // cleared under the lock before the messages go out, so handlers no longer find a dying
        // window there.
        if (std::find(subtree.begin(), subtree.end(), q->focus) != subtree.end()) {
            focus = q->focus;
            q->focus = nullptr;
        }
        if (std::find(subtree.begin(), subtree.end(), q->capture) != subtree.end()) {
            capture = q->capture;
            q->capture = nullptr;
        }
    }
    if (focus != nullptr) CallProc(focus, WM_KILLFOCUS, 0, 0);
    if (capture != nullptr) {
        // Cleared only if the table still names this window; another window may have taken the
        // capture since.
        if (table::Capture() == capture) table::SetCapture(nullptr);
        CallProc(capture, WM_CAPTURECHANGED, 0, 0);
    }
    DestroyMessages(hWnd);
    NcDestroy(hWnd);
    return TRUE;
}

/***********************************************************************
 *           IsWindow
 * TRUE for a window of this process or of another running process.
 */
BOOL IsWindow(HWND hWnd) {
    if (hWnd == nullptr) return FALSE;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (FindLocked(hWnd)) return TRUE;
    }
    TableEntry e;
    if (!table::Get(hWnd, &e)) return FALSE;
    ProcessId p{e.pid, e.start};
    // For this process the local map decides. A table entry of its own without a local Window, as
    // during creation, does not count as a window.
    return !(p == Self()) && Alive(p);
}

/***********************************************************************
 *           DefWindowProcW
 * The default handling: text, closing, painting, activation focus. The
 * drawing layer may extend it (device_user.h).
 */
LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    // The extension sees each message first; when it returns true, its result stands and the
    // handling below is skipped.
    if (auto ext = g_defExtension.load()) {
        LRESULT r = 0;
        if (ext(hWnd, Msg, wParam, lParam, &r)) return r;
    }
    switch (Msg) {
        case WM_SETTEXT: {
            std::lock_guard<std::mutex> lock(g_mutex);
            auto w = FindLocked(hWnd);
            if (!w) return FALSE;
            w->text = lParam != 0 ? reinterpret_cast<LPCWSTR>(lParam) : L"";
            // Other processes read the title from the table, so it is published with the change.
            PublishLocked(*w);
            return TRUE;
        }
        case WM_GETTEXT: {
            std::wstring text;
            {
                std::lock_guard<std::mutex> lock(g_mutex);
                auto w = FindLocked(hWnd);
                if (!w) return 0;
                text = w->text;
            }
            // Works on a copy with the lock released. wParam is wider than int, so it is capped
            // before the cast to keep a huge size from turning negative.
            return CopyTextOut(text, reinterpret_cast<LPWSTR>(lParam),
                               wParam > INT_MAX ? INT_MAX : static_cast<int>(wParam));
        }
        case WM_GETTEXTLENGTH: {
            std::lock_guard<std::mutex> lock(g_mutex);
            auto w = FindLocked(hWnd);
            return w ? static_cast<LRESULT>(w->text.size()) : 0;
        }
        case WM_CLOSE: DestroyWindow(hWnd); return 0;
        // Marks the whole client area as painted; otherwise the update region would remain and
        // WM_PAINT would keep coming.
        case WM_PAINT: ValidateRect(hWnd, nullptr); return 0;
        case WM_ERASEBKGND: return 0;
        case WM_ACTIVATE:
            // The high word is non-zero for a minimized window, which does not take the focus when
            // activated.
            if (LOWORD(wParam) != WA_INACTIVE && HIWORD(wParam) == 0) SetFocus(hWnd);
            return 0;
        case WM_GETDLGCODE: return 0;
        default: return 0;
    }
}

/***********************************************************************
 *           CallWindowProcW
 */
LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    // With no earlier procedure to call, the message gets the default handling.
    if (lpPrevWndFunc == nullptr) return DefWindowProcW(hWnd, Msg, wParam, lParam);
    return lpPrevWndFunc(hWnd, Msg, wParam, lParam);
}
