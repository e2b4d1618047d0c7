// The dialog manager's keyboard: what Enter and Escape do in a dialog or a
// form made from a dialog template.
#include <cwchar>

#include "device_user.h"
#include "winuser.h"

namespace {

bool IsButton(HWND h) {
    WCHAR cls[16];
    return GetClassNameW(h, cls, 16) > 0 && wcscasecmp(cls, L"BUTTON") == 0;
}

// A push button of either kind; an owner-drawn button is pushed the same
// way, only drawn by its owner.
bool IsPushButton(HWND h) {
    if (!IsButton(h)) return false;
    LONG type = GetWindowLongW(h, GWL_STYLE) & BS_TYPEMASK;
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_OWNERDRAW;
}

HWND DefaultButton(HWND dlg) {
    for (HWND c : device::user::LocalChildren(dlg))
        if (IsButton(c) && (GetWindowLongW(c, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) return c;
    return nullptr;
}

void Press(HWND dlg, HWND button) {
    SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

}  // namespace

/***********************************************************************
 *           IsDialogMessageW
 *
 * Only the keys the device has that a dialog takes: Enter and Escape.
 * Enter presses the focused push button, else the default push button
 * (a disabled one takes nothing), else OK, and OK only when the dialog
 * has a control with that id: a dialog without one ignores Enter rather
 * than ending as if OK had been pressed. The platform sends IDOK there
 * regardless. Tab and the arrows are left to the controls.
 */
BOOL IsDialogMessageW(HWND hDlg, LPMSG lpMsg) {
    if (lpMsg == nullptr || hDlg == nullptr || !IsWindow(hDlg)) return FALSE;
    if (lpMsg->hwnd != hDlg && !IsChild(hDlg, lpMsg->hwnd)) return FALSE;
    if (lpMsg->message != WM_KEYDOWN) return FALSE;
    if (lpMsg->wParam == VK_ESCAPE) {
        SendMessageW(hDlg, WM_COMMAND, IDCANCEL, reinterpret_cast<LPARAM>(GetDlgItem(hDlg, IDCANCEL)));
        return TRUE;
    }
    if (lpMsg->wParam != VK_RETURN) return FALSE;
    HWND focus = GetFocus();
    if (focus != nullptr && IsChild(hDlg, focus) && IsPushButton(focus) && IsWindowEnabled(focus)) {
        Press(hDlg, focus);
    } else if (HWND def = DefaultButton(hDlg)) {
        if (IsWindowEnabled(def)) Press(hDlg, def);
    } else if (HWND ok = GetDlgItem(hDlg, IDOK)) {
        if (IsWindowEnabled(ok)) Press(hDlg, ok);
    }
    return TRUE;
}
