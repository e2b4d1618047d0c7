// Window surfaces and their DCs: GetDC, BeginPaint and the drawing part of
// the default window procedure.
#include <algorithm>
#include <unordered_map>

#include "device_user.h"
#include "objects.h"
#include "winbase.h"
#include "winuser.h"

namespace gdi {

namespace {

struct WindowSurfaceEntry {
    std::shared_ptr<Surface> surface;
};

// Maps each window to its surface. The map is allocated once and never freed, so it can still be
// used while other static objects are being destroyed. Hold Lock() around every access.
std::unordered_map<HWND, WindowSurfaceEntry>& Surfaces() {
    static auto* m = new std::unordered_map<HWND, WindowSurfaceEntry>;
    return *m;
}

// True only for an existing window of this process. pid starts at 0, so a failed lookup does not
// match.
bool IsLocal(HWND hwnd) {
    DWORD pid = 0;
    if (hwnd == nullptr || !IsWindow(hwnd)) return false;
    GetWindowThreadProcessId(hwnd, &pid);
    return pid == GetCurrentProcessId();
}

// Builds a DC for a window and adds it to the table; call it with Lock() held. clip is in surface
// coordinates. The DC shares ownership of the surface and records the origin once, so a later
// resize leaves it drawing on the surface it started with.
HDC NewWindowDC(HWND hwnd, std::shared_ptr<Surface> surface, RECT clip) {
    Entry e;
    e.kind = Kind::DC;
    e.dc = std::make_unique<DCObj>();
    e.dc->memory = false;
    e.dc->hwnd = hwnd;
    e.dc->target = std::move(surface);
    e.dc->origin = ClientOrigin(hwnd);
    e.dc->clip = clip;
    e.dc->brush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    e.dc->pen = static_cast<HPEN>(GetStockObject(BLACK_PEN));
    e.dc->font = StockFont();
    return static_cast<HDC>(Add(std::move(e)));
}

// The client rectangle moved into surface coordinates: a 200 by 150 client area whose origin is
// (8, 30) becomes 8, 30, 208, 180.
RECT ClientOnSurface(HWND hwnd) {
    RECT rc{0, 0, 0, 0};
    GetClientRect(hwnd, &rc);
    POINT o = ClientOrigin(hwnd);
    OffsetRect(&rc, o.x, o.y);
    return rc;
}

// Finds the background brush through the window's class name. Null means either that a lookup
// failed or that the class has no brush; WM_ERASEBKGND treats both as nothing to erase with.
HBRUSH ClassBrush(HWND hwnd) {
    WCHAR name[256];
    if (GetClassNameW(hwnd, name, 256) <= 0) return nullptr;
    WNDCLASSW wc{};
    if (!GetClassInfoW(nullptr, name, &wc)) return nullptr;
    return wc.hbrBackground;
}

}  // namespace

// Offset of the client area from the window's top-left corner, taken as the difference of two
// screen positions: a window at (100, 100) whose client area starts at (108, 130) gives (8, 30).
POINT ClientOrigin(HWND hwnd) {
    RECT wr{0, 0, 0, 0};
    GetWindowRect(hwnd, &wr);
    POINT p{0, 0};
    ClientToScreen(hwnd, &p);
    return {p.x - wr.left, p.y - wr.top};
}

// Returns the surface for the whole window, frame included, creating it on first use and replacing
// it when the window's size has changed. Null for a window that IsLocal rejects.
std::shared_ptr<Surface> WindowSurface(HWND hwnd) {
    if (!IsLocal(hwnd)) return nullptr;
    RECT wr{0, 0, 0, 0};
    GetWindowRect(hwnd, &wr);
    int w = std::max<LONG>(0, wr.right - wr.left), h = std::max<LONG>(0, wr.bottom - wr.top);
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto& entry = Surfaces()[hwnd];
    if (entry.surface && entry.surface->width == w && entry.surface->height == h) return entry.surface;
    bool resized = bool(entry.surface);
    // Drawing already handed out keeps the old surface; new DCs get this.
    entry.surface = std::make_shared<Surface>(w, h, 0);
    // The replacement starts out transparent and the old pixels are not copied, so the whole
    // window has to paint again. A first surface does not trigger this.
    if (resized) InvalidateRect(hwnd, nullptr, TRUE);
    return entry.surface;
}

// Looks up without creating or resizing, so the result may be null or still have an earlier size.
std::shared_ptr<Surface> PeekWindowSurface(HWND hwnd) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto it = Surfaces().find(hwnd);
    return it == Surfaces().end() ? nullptr : it->second.surface;
}

void SweepWindowSurfaces() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    for (auto it = Surfaces().begin(); it != Surfaces().end();) {
        if (!IsWindow(it->first))
            it = Surfaces().erase(it);
        else
            ++it;
    }
}

// Returns true when the message was handled and the result was set; false leaves both to the
// caller.
bool DefProcDrawing(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    switch (msg) {
        case WM_PAINT: {
            // A window that does not paint still gets its background.
            PAINTSTRUCT ps;
            // BeginPaint does the work here: it takes the pending update, so the window is not
            // asked again for the same area, and sends WM_ERASEBKGND, which fills the background.
            if (BeginPaint(hwnd, &ps) != nullptr) EndPaint(hwnd, &ps);
            *result = 0;
            return true;
        }
        case WM_ERASEBKGND: {
            HBRUSH br = ClassBrush(hwnd);
            // A result of 0 makes BeginPaint report fErase as true, leaving the background to the
            // window.
            if (br == nullptr) {
                *result = 0;
                return true;
            }
            RECT rc;
            GetClientRect(hwnd, &rc);
            FillRect(reinterpret_cast<HDC>(wParam), &rc, br);
            *result = 1;
            return true;
        }
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORMSGBOX: {
            HDC hdc = reinterpret_cast<HDC>(wParam);
            // The default pair serves edit fields, list boxes, dialogs and message boxes; the
            // tests below replace it for the others. The brush returned uses the same colour as
            // the text background, so text cells do not stand out from the control.
            int back = COLOR_WINDOW, text = COLOR_WINDOWTEXT;
            if (msg == WM_CTLCOLORSTATIC) back = COLOR_STATIC, text = COLOR_STATICTEXT;
            if (msg == WM_CTLCOLORBTN || msg == WM_CTLCOLORSCROLLBAR) back = COLOR_BTNFACE, text = COLOR_BTNTEXT;
            SetTextColor(hdc, GetSysColor(text));
            SetBkColor(hdc, GetSysColor(back));
            *result = reinterpret_cast<LRESULT>(GetSysColorBrush(back));
            return true;
        }
        default: return false;
    }
}

namespace {
// The constructor of the global object registers DefProcDrawing during static initialisation, so
// no explicit setup call is needed.
struct InstallDefProc {
    InstallDefProc() { device::user::SetDefProcExtension(&DefProcDrawing); }
} g_installDefProc;
}  // namespace

}  // namespace gdi

using namespace gdi;

/***********************************************************************
 *           GetDC
 *
 * A DC on the window's client area, whatever needs painting. A window of
 * another process cannot be drawn on from here (null, with
 * ERROR_INVALID_WINDOW_HANDLE). Null gives a scratch DC of the screen's
 * size.
 */
HDC GetDC(HWND hWnd) {
    if (hWnd == nullptr) {
        RECT area = device::user::GetWorkArea();
        // The pixels belong to this DC alone and reach no window. Each side is at least 1, even
        // for an empty work area.
        auto s = std::make_shared<Surface>(std::max<LONG>(1, area.right - area.left),
                                           std::max<LONG>(1, area.bottom - area.top), kOpaque);
        std::lock_guard<std::recursive_mutex> g(Lock());
        Entry e;
        e.kind = Kind::DC;
        e.dc = std::make_unique<DCObj>();
        e.dc->memory = false;
        // Has to come before the move on the next line, which leaves s empty. hwnd stays null, so
        // ReleaseDC accepts this DC only with a null window.
        e.dc->clip = {0, 0, s->width, s->height};
        e.dc->target = std::move(s);
        e.dc->brush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        e.dc->pen = static_cast<HPEN>(GetStockObject(BLACK_PEN));
        e.dc->font = StockFont();
        return static_cast<HDC>(Add(std::move(e)));
    }
    auto surface = WindowSurface(hWnd);
    if (!surface) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> g(Lock());
    return NewWindowDC(hWnd, std::move(surface), ClientOnSurface(hWnd));
}

int ReleaseDC(HWND hWnd, HDC hDC) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    DCObj* dc = FindDC(hDC);
    if (dc == nullptr || dc->memory || dc->hwnd != hWnd) return 0;
    Remove(hDC);
    if (hWnd != nullptr) device::user::MarkScreenChanged();
    return 1;
}

// Null for a stale handle, and also for memory and scratch DCs, which have no window.
HWND WindowFromDC(HDC hDC) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    DCObj* dc = FindDC(hDC);
    return dc ? dc->hwnd : nullptr;
}

/***********************************************************************
 *           BeginPaint
 *
 * Takes the window's pending update. When the background is to be erased,
 * the area is cleared to transparent and WM_ERASEBKGND goes to the window
 * with the paint DC; fErase tells whether the window left it undone.
 * Without a pending update the DC clips everything away.
 */
HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
    if (lpPaint == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto surface = WindowSurface(hWnd);
    if (!surface) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    RECT update{0, 0, 0, 0};
    bool erase = false;
    if (!device::user::TakeUpdate(hWnd, &update, &erase)) {
        update = {0, 0, 0, 0};
        erase = false;
    }
    RECT client = ClientOnSurface(hWnd);
    POINT o = ClientOrigin(hWnd);
    RECT clip = update;
    OffsetRect(&clip, o.x, o.y);
    IntersectRect(&clip, &clip, &client);
    HDC hdc;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        hdc = NewWindowDC(hWnd, surface, clip);
        if (erase) {
            // The bounds are taken once: a pixel store may alias the
            // surface's size, which would have it read again every pixel.
            const int top = std::max<LONG>(0, clip.top), bottom = std::min<LONG>(surface->height, clip.bottom);
            const int left = std::max<LONG>(0, clip.left), right = std::min<LONG>(surface->width, clip.right);
            for (int y = top; y < bottom && left < right; ++y)
                std::fill(surface->Row(y) + left, surface->Row(y) + right, 0u);
        }
    }
    *lpPaint = PAINTSTRUCT{};
    lpPaint->hdc = hdc;
    lpPaint->rcPaint = {clip.left - o.x, clip.top - o.y, clip.right - o.x, clip.bottom - o.y};
    if (IsRectEmpty(&lpPaint->rcPaint)) lpPaint->rcPaint = {0, 0, 0, 0};
    lpPaint->fErase = FALSE;
    if (erase && !IsRectEmpty(&lpPaint->rcPaint))
        lpPaint->fErase = SendMessageW(hWnd, WM_ERASEBKGND, WPARAM(hdc), 0) == 0;
    return hdc;
}

BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint) {
    if (lpPaint == nullptr) return FALSE;
    std::lock_guard<std::recursive_mutex> g(Lock());
    DCObj* dc = FindDC(lpPaint->hdc);
    if (dc == nullptr || dc->memory || dc->hwnd != hWnd) return FALSE;
    Remove(lpPaint->hdc);
    device::user::MarkScreenChanged();
    return TRUE;
}
