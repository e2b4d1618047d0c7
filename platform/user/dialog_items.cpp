// Dialog items by id, and dialog units.
#include <algorithm>
#include <cstring>
#include <cwchar>

#include "device.h"
#include "user_internal.h"

using namespace user;

namespace {

std::atomic<int> g_baseX{6};
std::atomic<int> g_baseY{13};

}  // namespace

namespace device::user {

void SetDialogBaseUnits(int x, int y) {
    if (x > 0) g_baseX = x;
    if (y > 0) g_baseY = y;
}

}  // namespace device::user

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
    if (Classify(hDlg, nullptr) != WindowKind::Remote) {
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
