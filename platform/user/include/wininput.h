// What the device's keys send beyond the virtual keys of winuser.h: the
// soft keys as function keys, and the record that comes with WM_HELP.
#pragma once

#include "windef.h"
#include "wintypes.h"

// The soft keys, for a window without a menu bar.
#define VK_F1 0x70
#define VK_F2 0x71

// WM_HELP's lParam points to this record.
#ifndef HELPINFO_WINDOW
#define HELPINFO_WINDOW 0x0001
#define HELPINFO_MENUITEM 0x0002
typedef struct tagHELPINFO {
    UINT cbSize;
    int iContextType;
    int iCtrlId;         // the control that has the focus, else the window's own id
    HANDLE hItemHandle;  // that window
    DWORD_PTR dwContextId;
    POINT MousePos;
} HELPINFO, *LPHELPINFO;
#endif
