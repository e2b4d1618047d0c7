// The reminder notification: at most one at a time, its commands coming
// back to the service window.
#include <cstdio>
#include <cstring>

#include <aygshell.h>

#include "common/trace.h"
#include "corvel.h"

namespace {

// The class Fixora registers.
const CLSID kReminderClass = FIXORA_NOTIFICATION_CLSID;

}  // namespace

void removeReminder() { SHNotificationRemove(&kReminderClass, g_nNotifyId - 1); }

void raiseReminder(HWND hWnd) {
    HICON icon = LoadIconW(g_hInstance, MAKEINTRESOURCEW(IDI_REMIND));
    WCHAR body[REMIND_BODY_CHARS] = {};
    LoadStringW(g_hInstance, IDS_REMIND_BODY, body, REMIND_BODY_CHARS);
    WCHAR title[REMIND_TITLE_CHARS] = {};
    LoadStringW(g_hInstance, IDS_REMIND_TITLE, title, REMIND_TITLE_CHARS);
    HMENU menu = LoadMenuW(g_hInstance, MAKEINTRESOURCEW(IDR_REMIND_MENU));

    SHNOTIFICATIONDATA nd = {};
    auto* softKey = static_cast<SOFTKEYCMD*>(LocalAlloc(LPTR, sizeof(SOFTKEYCMD)));
    if (softKey != nullptr) {
        softKey->wpCmd = IDM_REMIND_STAYOPEN;
        softKey->grfFlags = NOTIF_SOFTKEY_FLAGS_STAYOPEN;
        nd.skm.hMenu = menu;
        nd.skm.prgskc = softKey;
        nd.skm.cskc = 1;
    }
    nd.cbStruct = sizeof(nd);
    nd.dwID = g_nNotifyId;
    nd.npPriority = SHNP_INFORM;
    nd.csDuration = 20;
    nd.hicon = icon;
    nd.grfFlags = SHNF_HASMENU;
    nd.clsid = kReminderClass;
    nd.hwndSink = hWnd;
    nd.pszHTML = body;
    nd.pszTitle = title;
    nd.lParam = 0;

    char line[128];
    std::snprintf(line, sizeof(line), "remove notify-ID = %d", static_cast<int>(g_nNotifyId - 1));
    removeReminder();
    CorvelTrace(line);
    SHNotificationAdd(&nd);
    std::snprintf(line, sizeof(line), "add notify-ID = %d", static_cast<int>(g_nNotifyId));
    CorvelTrace(line);
    ++g_nNotifyId;

    // The tray keeps its own copy of what it shows.
    if (softKey != nullptr) LocalFree(softKey);
    if (menu != nullptr) DestroyMenu(menu);

    // Raised once in this service's life; the stored time stays until the
    // user answers, so that a restart of the host, which empties the tray,
    // raises the reminder again instead of losing it.
    std::memset(&g_remindTime, 0, sizeof(g_remindTime));
}
