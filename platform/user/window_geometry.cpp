// Window geometry: rectangles, moving and sizing, and mapping points
// between windows and the screen.
#include <algorithm>
#include <cstring>
#include <cwchar>

#include "device.h"
#include "user_internal.h"

using namespace user;

namespace {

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
    if (Classify(h, &e) != WindowKind::Remote) return false;
    *r = EntryRect(e);
    *border = BorderOf(e.style);
    return true;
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

}  // namespace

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
