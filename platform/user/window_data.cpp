// Window data: the window procedure, styles, ids and user data that
// GetWindowLong and SetWindowLong read and write.
#include <algorithm>
#include <cstring>
#include <cwchar>

#include "device.h"
#include "user_internal.h"

using namespace user;

namespace {

// The window's extra bytes at nIndex when a value of this size fits there.
uint8_t* ExtraSlot(Window& w, int nIndex, size_t size) {
    return nIndex >= 0 && static_cast<size_t>(nIndex) + size <= w.extra.size() ? w.extra.data() + nIndex : nullptr;
}

// The 32-bit value in a window's extra bytes, replaced by *newValue when
// one is given; the old value is returned.
LONG ExchangeExtraLong(HWND hWnd, int nIndex, const LONG* newValue) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto w = FindLocked(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    uint8_t* slot = ExtraSlot(*w, nIndex, sizeof(LONG));
    if (slot == nullptr) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    LONG old;
    std::memcpy(&old, slot, sizeof old);
    if (newValue != nullptr) std::memcpy(slot, newValue, sizeof *newValue);
    return old;
}

}  // namespace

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
                case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
                case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
                case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>((w->style & WS_CHILD) ? w->parent : w->owner);
                case GWLP_ID: return w->id;
                case GWL_STYLE: return static_cast<LONG>(w->style);
                case GWL_EXSTYLE: return static_cast<LONG>(w->exStyle);
                case GWLP_USERDATA: return w->userData;
                default:
                    if (const uint8_t* slot = ExtraSlot(*w, nIndex, sizeof(LONG_PTR))) {
                        LONG_PTR v;
                        std::memcpy(&v, slot, sizeof v);
                        return v;
                    }
                    SetLastError(ERROR_INVALID_INDEX);
                    return 0;
            }
        }
    }
    TableEntry e;
    if (Classify(hWnd, &e) != WindowKind::Remote) {
        BadWindow();
        return 0;
    }
    switch (nIndex) {
        case GWL_STYLE: return static_cast<LONG>(e.style);
        case GWL_EXSTYLE: return static_cast<LONG>(e.exStyle);
        case GWLP_ID: return e.id;
        case GWLP_HWNDPARENT: return static_cast<LONG_PTR>((e.style & WS_CHILD) ? e.parent : e.owner);
        default: SetLastError(ERROR_ACCESS_DENIED); return 0;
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
            if (uint8_t* slot = ExtraSlot(*w, nIndex, sizeof(LONG_PTR))) {
                std::memcpy(&old, slot, sizeof old);
                std::memcpy(slot, &dwNewLong, sizeof dwNewLong);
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
    if (nIndex >= 0) return ExchangeExtraLong(hWnd, nIndex, nullptr);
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
    if (nIndex >= 0) return ExchangeExtraLong(hWnd, nIndex, &dwNewLong);
    if (nIndex == GWL_USERDATA) {
        // The full pointer-width value is kept; only its low half returns.
        return static_cast<LONG>(SetWindowLongPtrW(hWnd, nIndex, static_cast<LONG_PTR>(dwNewLong)));
    }
    if (nIndex == GWL_STYLE || nIndex == GWL_EXSTYLE)
        return static_cast<LONG>(SetWindowLongPtrW(hWnd, nIndex, static_cast<LONG_PTR>(static_cast<ULONG>(dwNewLong))));
    return static_cast<LONG>(SetWindowLongPtrW(hWnd, nIndex, static_cast<LONG_PTR>(dwNewLong)));
}
