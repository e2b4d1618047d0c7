// The parameter record of one update run.
#pragma once

#include <atomic>
#include <cwchar>

#include <windows.h>

#include "config/appsettings.h"

class CWinThread;

// The failure code of the worker's end message (its lParam when wParam is
// 0), and what one download returns.
enum FetchResult : int {
    FETCH_REQUEST_FAILED = 0,    // no connection, or the request failed twice
    FETCH_READ_FAILED = 1,       // reading the response failed
    FETCH_CANCELLED = 2,         // by the user, or the connection dropped
    FETCH_LOCAL_FILE_ERROR = 3,  // the file in \Temp\ cannot be written
    // Both downloads done. As a failure code: the time step after them failed.
    FETCH_DOWNLOADED = 99,
};

// What the worker reads of the settings. The user-interface thread may
// rewrite g_appSettings while a worker runs, so the worker reads this copy
// only, taken when its run starts.
struct FetchSettings {
    WCHAR IP[sizeof(AppSettings::IP) / sizeof(WCHAR)];
    DWORD port;
    WCHAR authname[sizeof(AppSettings::authname) / sizeof(WCHAR)];
    WCHAR pwd[sizeof(AppSettings::pwd) / sizeof(WCHAR)];
    WCHAR INIFile[sizeof(AppSettings::INIFile) / sizeof(WCHAR)];
    WCHAR EEFile[sizeof(AppSettings::EEFile) / sizeof(WCHAR)];
    WCHAR path[sizeof(AppSettings::path) / sizeof(WCHAR)];
};

inline FetchSettings FetchSettingsOf(const AppSettings& from) {
    FetchSettings s = {};
    std::wmemcpy(s.IP, from.IP, sizeof(s.IP) / sizeof(WCHAR));
    s.port = from.port;
    std::wmemcpy(s.authname, from.authname, sizeof(s.authname) / sizeof(WCHAR));
    std::wmemcpy(s.pwd, from.pwd, sizeof(s.pwd) / sizeof(WCHAR));
    std::wmemcpy(s.INIFile, from.INIFile, sizeof(s.INIFile) / sizeof(WCHAR));
    std::wmemcpy(s.EEFile, from.EEFile, sizeof(s.EEFile) / sizeof(WCHAR));
    std::wmemcpy(s.path, from.path, sizeof(s.path) / sizeof(WCHAR));
    return s;
}

// Allocated by the view for each run, owned and freed by the worker from
// the moment its thread starts.
struct FetchInfo {
    HWND hWnd;                   // receives every message of the run and of the data connection
    std::atomic<LONG>* pCancel;  // &g_bCancelFetch
    DWORD bCradled;              // non-zero: started by cradling, no packet-data connection
    // The view's pointer to the running worker; the worker clears it when
    // it ends. It points into the view: the worker writes through it only
    // at its end, under the lock of DetachFetchView (update/fetchee.h),
    // and a view destroyed with its worker still running detaches it first.
    CWinThread** ppThread;
    FetchSettings settings;  // taken from g_appSettings when the run starts
};

// Raised by the user-interface thread, read by the worker.
extern std::atomic<LONG> g_bCancelFetch;
