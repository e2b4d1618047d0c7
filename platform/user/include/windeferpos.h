// Moving several windows as one change.
#pragma once

#include "windef.h"
#include "wintypes.h"

struct HDWP__;
typedef HDWP__* HDWP;

// Room for nNumWindows moves (more are taken too). Null with
// ERROR_INVALID_PARAMETER for a negative count.
HDWP BeginDeferWindowPos(int nNumWindows);
// Records a move for SetWindowPos. Returns the handle to use from now on;
// on failure (a window that is not one of this process) null, and the
// whole change is dropped, as on the platform.
HDWP DeferWindowPos(HDWP hWinPosInfo, HWND hWnd, HWND hWndInsertAfter, int x, int y, int cx, int cy, UINT uFlags);
// Applies the recorded moves in order, each window repainted once, and
// ends the handle. FALSE when a window went away meanwhile (the others
// still move) or the handle names nothing.
BOOL EndDeferWindowPos(HDWP hWinPosInfo);
