// BeginDeferWindowPos, DeferWindowPos and EndDeferWindowPos.
#include <map>
#include <mutex>
#include <vector>

#include "windeferpos.h"
#include "winbase.h"
#include "winuser.h"

namespace {

// Collects window moves under a handle and applies them later as one batch. Begin creates an empty
// list in a map shared by the process and guarded by g_mutex, Defer appends one Move per call, and
// End takes the list out and runs it through SetWindowPos in the order recorded. A refused Defer
// discards the list, so callers must carry on with the handle each call returns.
struct Move {
    HWND hwnd;
    HWND after;
    int x, y, cx, cy;
    UINT flags;
};

std::mutex g_mutex;
std::map<uintptr_t, std::vector<Move>>& Pending() {
    // Allocated once and never deleted, so the map stays usable while static objects are destroyed
    // at exit.
    static auto* m = new std::map<uintptr_t, std::vector<Move>>();
    return *m;
}
// Handles lie in a range of their own and are never used twice.
uintptr_t g_next = 0x7E800000;

constexpr UINT kKnownFlags = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE | SWP_FRAMECHANGED |
                             SWP_SHOWWINDOW | SWP_HIDEWINDOW | SWP_NOOWNERZORDER;

bool OwnWindow(HWND h) {
    DWORD pid = 0;
    return IsWindow(h) && GetWindowThreadProcessId(h, &pid) != 0 && pid == GetCurrentProcessId();
}

}  // namespace

/***********************************************************************
 *           BeginDeferWindowPos
 */
HDWP BeginDeferWindowPos(int nNumWindows) {
    if (nNumWindows < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // Stepping before use makes the first handle 0x7E800010; the mutex keeps two threads from
    // getting the same one.
    g_next += 0x10;
    auto& moves = Pending()[g_next];
    // The count is only a hint: 1000 reserves 256 entries and the vector grows beyond that.
    moves.reserve(size_t(std::min(nNumWindows, 256)));
    return reinterpret_cast<HDWP>(g_next);
}

/***********************************************************************
 *           DeferWindowPos
 * The window must be one of this process, as SetWindowPos wants; checked
 * here, so that a bad handle fails the call that names it.
 */
HDWP DeferWindowPos(HDWP hWinPosInfo, HWND hWnd, HWND hWndInsertAfter, int x, int y, int cx, int cy, UINT uFlags) {
    // Asked before locking, so no window call runs while g_mutex is held.
    bool own = OwnWindow(hWnd);
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Pending().find(reinterpret_cast<uintptr_t>(hWinPosInfo));
    if (it == Pending().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!own || (uFlags & ~kKnownFlags) != 0) {
        Pending().erase(it);
        SetLastError(own ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    it->second.push_back(Move{hWnd, hWndInsertAfter, x, y, cx, cy, uFlags});
    return hWinPosInfo;
}

/***********************************************************************
 *           EndDeferWindowPos
 * The moves go out without their own repaints; each window that moved or
 * changed size, and its parent, is invalidated once at the end.
 */
BOOL EndDeferWindowPos(HDWP hWinPosInfo) {
    std::vector<Move> moves;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = Pending().find(reinterpret_cast<uintptr_t>(hWinPosInfo));
        if (it == Pending().end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        moves = std::move(it->second);
        Pending().erase(it);
    }
    BOOL ok = TRUE;
    std::vector<HWND> repaint;
    for (const auto& m : moves) {
        RECT before{}, after{};
        GetWindowRect(m.hwnd, &before);
        if (!SetWindowPos(m.hwnd, m.after, m.x, m.y, m.cx, m.cy, m.flags | SWP_NOREDRAW)) {
            ok = FALSE;
            continue;
        }
        GetWindowRect(m.hwnd, &after);
        if ((m.flags & SWP_NOREDRAW) || (before.left == after.left && before.top == after.top &&
                                         before.right == after.right && before.bottom == after.bottom))
            continue;
        repaint.push_back(m.hwnd);
        HWND parent = (GetWindowLongW(m.hwnd, GWL_STYLE) & WS_CHILD) ? GetParent(m.hwnd) : nullptr;
        if (parent != nullptr) repaint.push_back(parent);
    }
    for (size_t i = 0; i < repaint.size(); ++i) {
        bool seen = false;
        for (size_t j = 0; j < i && !seen; ++j) seen = repaint[j] == repaint[i];
        if (!seen && IsWindow(repaint[i])) InvalidateRect(repaint[i], nullptr, TRUE);
    }
    return ok;
}
