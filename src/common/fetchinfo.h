// The parameter record of one update run.
#pragma once

#include <windows.h>

class CWinThread;

struct FetchInfo {
    HWND hWnd;              // receives every message of the run and of the data connection
    LONG* pCancel;          // &g_bCancelFetch
    DWORD bCradled;         // non-zero: started by cradling, no packet-data connection
    CWinThread** ppThread;  // the view's pointer to the running worker; cleared when it ends
};

extern LONG g_bCancelFetch;
