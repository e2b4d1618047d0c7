// The screen as programs see it: system metrics and device capabilities.
#pragma once

#include "wingdi.h"

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CYMENU 15
#define SM_CXFULLSCREEN 16
#define SM_CYFULLSCREEN 17
#define SM_CXSMICON 49
#define SM_CYSMICON 50

// Follows the device's screen (devicectl screen, devicectl rotate); an
// unknown index gives 0.
int GetSystemMetrics(int nIndex);

#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define LOGPIXELSX 88
#define LOGPIXELSY 90

// Any DC: the screen's values (96 dots per inch at 240 pixels across the
// short side, in proportion above).
int GetDeviceCaps(HDC hdc, int index);

// wParam of the WM_SETTINGCHANGE that a change of the screen sends.
#define SETTINGCHANGE_RESET 0x3002
