// The program's window messages (WM_USER + 0x100 .. 0x111).
#pragma once

#include <windows.h>

#include "common/contract.h"

#ifndef WM_USER
#define WM_USER 0x0400
#endif

constexpr UINT WM_USER_THREAD_PROGRESS = 0x500;
constexpr UINT WM_USER_THREAD_FINISHED = 0x501;
constexpr UINT WM_USER_START_FETCH = 0x502;
constexpr UINT WM_USER_RUN_AT_TIME = 0x503;
constexpr UINT WM_USER_MENU_CANCEL = 0x505;
constexpr UINT WM_USER_REQUEST_FAIL_IMAGE = 0x506;
constexpr UINT WM_USER_ACTIVATE = 0x507;
constexpr UINT WM_USER_CONNMGR_EVENT = 0x50B;
constexpr UINT WM_USER_SERVICE_0x50C = 0x50C;  // accepted by the service window, never sent
constexpr UINT WM_USER_SET_REMIND = 0x50D;
constexpr UINT WM_USER_CRADLE = 0x50E;
constexpr UINT WM_USER_CLEAR_REMIND = 0x50F;
constexpr UINT WM_USER_CHECK_AUTO = 0x510;
constexpr UINT WM_USER_SET_CRADLE = 0x511;

// WM_USER_START_FETCH's wParam: who started the run.
enum FetchStartKind : WPARAM {
    FETCH_START_USER = 0,
    FETCH_START_SCHEDULED = 1,
    FETCH_START_CRADLE = 2,
};
