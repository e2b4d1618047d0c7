// Painting state: invalid regions, validation and forced updates.
#include <algorithm>
#include <cstring>
#include <cwchar>

#include "device.h"
#include "user_internal.h"

using namespace user;

namespace user {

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

}  // namespace device::user
