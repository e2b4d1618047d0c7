// Window text, and what the areas of window properties share: telling a
// window of this process from one of another, and the bad-handle error.
// Windows of other processes are read from the window table; only their
// own process changes them.
#include <algorithm>
#include <cstring>
#include <cwchar>

#include "device.h"
#include "user_internal.h"

using namespace user;

namespace user {

WindowKind Classify(HWND h, TableEntry* e) {
    if (h == nullptr) return WindowKind::Gone;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (FindLocked(h)) return WindowKind::Local;
    }
    TableEntry t;
    if (!table::Get(h, &t)) return WindowKind::Gone;
    ProcessId p{t.pid, t.start};
    if (p == Self() || !Alive(p)) return WindowKind::Gone;
    if (e != nullptr) *e = t;
    return WindowKind::Remote;
}

// Returns FALSE so that BOOL functions can set the error and leave in one statement; the others
// call it and then return their own null or 0.
BOOL BadWindow() {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
}

}  // namespace user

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
        case WindowKind::Gone: BadWindow(); return 0;
        case WindowKind::Remote: text = device::FromUtf8(e.text); break;
        case WindowKind::Local: {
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
                return static_cast<int>(
                    SendMessageW(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount), reinterpret_cast<LPARAM>(lpString)));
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
        case WindowKind::Gone: BadWindow(); return 0;
        case WindowKind::Remote: return static_cast<int>(device::FromUtf8(e.text).size());
        case WindowKind::Local: break;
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
    // This call reports a failed delivery separately from the procedure's answer in r. With
    // INFINITE it still waits for the answer, and a null string is sent as an empty one.
    if (!SendMessageTimeoutW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString != nullptr ? lpString : L""),
                             SMTO_NORMAL, INFINITE, &r))
        return FALSE;
    return r != 0 ? TRUE : FALSE;
}
