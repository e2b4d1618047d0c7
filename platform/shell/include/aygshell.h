// Shell notifications: the device's one tray, shared by every process.
// A notification's choices reach its sink window: a link or a submitted
// form as WM_NOTIFY with SHNN_LINKSEL and the link text, a soft key or a
// menu command as WM_COMMAND.
#pragma once

#include "winuser.h"

#ifndef GUID_DEFINED
#define GUID_DEFINED
typedef struct _GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
} GUID;
#endif
typedef GUID CLSID;
typedef CLSID* LPCLSID;

typedef enum _SHNP {
    SHNP_ICONIC = 0,
    SHNP_INFORM = 0x1B1,
} SHNP;

// grfFlags of a notification.
#define SHNF_STRAIGHTTOTRAY 0x00000001  // no bubble, straight to the tray
#define SHNF_CRITICAL 0x00000002
#define SHNF_FORCEMESSAGE 0x00000008
#define SHNF_DISPLAYON 0x00000010
#define SHNF_SILENT 0x00000020
#define SHNF_HASMENU 0x00000040  // skm holds the soft keys, not rgskn
#define SHNF_TITLETIME 0x00000080
#define SHNF_SPINNERS 0x00000100
#define SHNF_ALERTONUPDATE 0x00000200

// What choosing a soft key or command does besides telling the sink.
// Without STAYOPEN the bubble is dismissed (hidden; the notification
// stays in the tray until removed).
#define NOTIF_SOFTKEY_FLAGS_DISMISS 0x0000
#define NOTIF_SOFTKEY_FLAGS_HIDE 0x0001  // the key is not offered
#define NOTIF_SOFTKEY_FLAGS_STAYOPEN 0x0002
#define NOTIF_SOFTKEY_FLAGS_SUBMIT_FORM 0x0004  // submits the HTML form instead of WM_COMMAND
#define NOTIF_SOFTKEY_FLAGS_DISABLED 0x0008
#define NOTIF_NUM_SOFTKEYS 2

typedef struct _SOFTKEYCMD {
    WPARAM wpCmd;
    DWORD grfFlags;
} SOFTKEYCMD;

// With SHNF_HASMENU: the menu's top-level items are the left and right
// soft keys (an item with a sub-menu opens it); prgskc gives the flags of
// commands, which are DISMISS when not listed.
typedef struct _SOFTKEYMENU {
    HMENU hMenu;
    SOFTKEYCMD* prgskc;
    UINT cskc;
} SOFTKEYMENU;

typedef struct _SOFTKEYNOTIFY {
    LPCWSTR pszTitle;
    SOFTKEYCMD skc;
} SOFTKEYNOTIFY;

// cbStruct is sizeof(SHNOTIFICATIONDATA) or 88, the record's size on the
// handheld. Everything the record points to is copied by
// SHNotificationAdd; the caller may free it afterwards.
typedef struct _SHNOTIFICATIONDATA {
    DWORD cbStruct;
    DWORD dwID;
    SHNP npPriority;
    DWORD csDuration;  // seconds the bubble stays up; 0: until dismissed
    HICON hicon;
    DWORD grfFlags;
    CLSID clsid;
    HWND hwndSink;
    LPCWSTR pszHTML;
    LPCWSTR pszTitle;
    LPARAM lParam;
    union {
        SOFTKEYMENU skm;
        SOFTKEYNOTIFY rgskn[NOTIF_NUM_SOFTKEYS];
    };
    LPCWSTR pszTodaySK;
    LPCWSTR pszTodayExec;
} SHNOTIFICATIONDATA;

#define SHNN_LINKSEL (0U - 1000U)
#define SHNN_DISMISS (0U - 1001U)
#define SHNN_SHOW (0U - 1002U)
#define SHNN_NAVCOMMAND (0U - 1003U)

// WM_NOTIFY's record for a notification; hdr.idFrom is its dwID and
// lParam the one it was added with. It crosses processes whole.
typedef struct _NMSHN {
    NMHDR hdr;
    LPARAM lParam;
    DWORD dwReturn;
    union {
        LPCWSTR pszLink;
        BOOL fTimeout;
        POINT pt;
    };
} NMSHN;

// Adds the notification, or replaces the one with the same class and id.
// ERROR_SUCCESS, or ERROR_INVALID_PARAMETER for a bad record.
LRESULT SHNotificationAdd(SHNOTIFICATIONDATA* pndAdd);
// ERROR_SUCCESS when it was there; ERROR_NOT_FOUND, changing nothing,
// when it was not.
LRESULT SHNotificationRemove(const CLSID* pclsid, DWORD dwID);
