// Common controls: the progress bar.
#pragma once

#include "winuser.h"

#define PROGRESS_CLASSW L"msctls_progress32"
#define PROGRESS_CLASS PROGRESS_CLASSW

#define PBS_SMOOTH 0x01
#define PBS_VERTICAL 0x04

#define PBM_SETRANGE (WM_USER + 1)  // lParam: MAKELPARAM(low, high); returns the old range so
#define PBM_SETPOS (WM_USER + 2)    // returns the old position
#define PBM_DELTAPOS (WM_USER + 3)
#define PBM_SETSTEP (WM_USER + 4)
#define PBM_STEPIT (WM_USER + 5)      // wraps to the low end past the high one
#define PBM_SETRANGE32 (WM_USER + 6)  // wParam low, lParam high
#define PBM_GETRANGE (WM_USER + 7)    // wParam: TRUE for the low end; lParam: PPBRANGE or null
#define PBM_GETPOS (WM_USER + 8)

typedef struct {
    int iLow;
    int iHigh;
} PBRANGE, *PPBRANGE;

#define ICC_PROGRESS_CLASS 0x00000020
#define ICC_STANDARD_CLASSES 0x00004000
typedef struct tagINITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;

// Registers the device's controls (idempotent).
void InitCommonControls();
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);
