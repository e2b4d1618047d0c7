// The shell's menu bar with its two soft keys, and the extra controls.
#pragma once

#include "winuser.h"

#define SHCMBF_EMPTYBAR 0x0001
#define SHCMBF_HIDDEN 0x0002
#define SHCMBF_HIDESIPBUTTON 0x0004  // there is no input panel here; accepted and changes nothing
#define SHCMBF_COLORBK 0x0008
#define SHCMBF_HMENU 0x0010  // nToolBarId names a menu: its top-level items are the soft keys

// The menu bar's control id inside its parent.
#define SHMENUBAR_ID 0xE800

// cbSize is sizeof(SHMENUBARINFO) or 36, the record's size on the handheld.
typedef struct tagSHMENUBARINFO {
    DWORD cbSize;
    HWND hwndParent;
    DWORD dwFlags;
    UINT nToolBarId;  // a menu bar of hInstRes's resources (a menu with SHCMBF_HMENU)
    HINSTANCE hInstRes;
    int nBmpId;
    int cBmpImages;
    HWND hwndMB;     // out: the menu bar
    COLORREF clrBk;  // with SHCMBF_COLORBK
} SHMENUBARINFO, *PSHMENUBARINFO;

// Makes the menu bar along the bottom of the parent's client area. The
// left soft key sends its command to the parent as WM_COMMAND; a key with
// a sub-menu opens it, and a chosen item sends its command the same way.
// While the parent's top-level window is disabled (a modal dialog is up)
// the keys do nothing.
BOOL SHCreateMenuBar(SHMENUBARINFO* pmbi);

// Makes the device's controls available to dialogs and programs.
BOOL SHInitExtraControls();
