// Connection Manager: connection requests answered from the device's
// network state (see devicenet.h and `devicectl network`).
#pragma once

#include "wintypes.h"

#ifndef GUID_DEFINED
#define GUID_DEFINED
typedef struct _GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
} GUID;
#endif

#define CONNMGR_PARAM_GUIDDESTNET 0x1
#define CONNMGR_PARAM_MAXCOST 0x2
#define CONNMGR_PARAM_MINRCVBW 0x4
#define CONNMGR_PARAM_MAXCONNLATENCY 0x8

#define CONNMGR_FLAG_PROXY_HTTP 0x1
#define CONNMGR_FLAG_SUSPEND_AWARE 0x10

#define CONNMGR_PRIORITY_VOICE 0x20000
#define CONNMGR_PRIORITY_USERINTERACTIVE 0x08000
#define CONNMGR_PRIORITY_USERBACKGROUND 0x02000
#define CONNMGR_PRIORITY_USERIDLE 0x00800
#define CONNMGR_PRIORITY_HIPRIBKGND 0x00200
#define CONNMGR_PRIORITY_IDLEBKGND 0x00080

#define CONNMGR_STATUS_UNKNOWN 0x00
#define CONNMGR_STATUS_CONNECTED 0x10
#define CONNMGR_STATUS_SUSPENDED 0x11
#define CONNMGR_STATUS_DISCONNECTED 0x20
#define CONNMGR_STATUS_CONNECTIONFAILED 0x21
#define CONNMGR_STATUS_CONNECTIONCANCELED 0x22
#define CONNMGR_STATUS_CONNECTIONDISABLED 0x23
#define CONNMGR_STATUS_NOPATHTODESTINATION 0x24
#define CONNMGR_STATUS_WAITINGFORPATH 0x25
#define CONNMGR_STATUS_WAITINGFORPHONE 0x26
#define CONNMGR_STATUS_WAITINGCONNECTION 0x40
#define CONNMGR_STATUS_WAITINGFORRESOURCE 0x41
#define CONNMGR_STATUS_WAITINGFORNETWORK 0x42
#define CONNMGR_STATUS_WAITINGDISCONNECTION 0x80
#define CONNMGR_STATUS_WAITINGCONNECTIONABORT 0x81

typedef struct _CONNMGR_CONNECTIONINFO {
    DWORD cbSize;  // sizeof(CONNMGR_CONNECTIONINFO)
    DWORD dwParams;
    DWORD dwFlags;
    DWORD dwPriority;
    BOOL bExclusive;
    BOOL bDisabled;  // a query: tells whether the destination is reachable, connects nothing
    GUID guidDestNet;
    HWND hWnd;  // receives uMsg (wParam = the new status, lParam as given) on each change
    UINT uMsg;
    LPARAM lParam;
    ULONG ulMaxCost;
    ULONG ulMinRcvBw;
    ULONG ulMaxConnLatency;
} CONNMGR_CONNECTIONINFO;

// The destination network of a URL: every URL of the device maps to its
// one data network ("the Internet").
HRESULT ConnMgrMapURL(LPCWSTR pwszURL, GUID* pguid, DWORD* pdwIndex);

// A connection request. The handle is a waitable kernel handle, signalled
// once the request has left its waiting status; read the status with
// ConnMgrConnectionStatus.
//
// Answers by network state (a scripted establish overrides the last two
// for requests that are not queries):
//   state        query (bDisabled)     request
//   up           connected             connected
//   down         disconnected          connected, and the network is up
//   suspended    suspended             suspended
//   unavailable  waiting, never ends   waiting until the state changes
HRESULT ConnMgrEstablishConnection(CONNMGR_CONNECTIONINFO* pConnInfo, HANDLE* phConnection);

// The same, waiting up to dwTimeout ms (scaled by the device's time scale)
// for the request to leave its waiting status. At the time-out the result
// is S_OK with the waiting status.
HRESULT ConnMgrEstablishConnectionSync(CONNMGR_CONNECTIONINFO* pConnInfo, HANDLE* phConnection, DWORD dwTimeout,
                                       DWORD* pdwStatus);

HRESULT ConnMgrConnectionStatus(HANDLE hConnection, DWORD* pdwStatus);

// Ends a request and closes its handle. The device keeps its network
// state: releasing the last connection does not take the network down.
HRESULT ConnMgrReleaseConnection(HANDLE hConnection, LONG lCache);

// Records the window. The device reports status changes only through the
// window of each connection request, so nothing else is posted to it.
HRESULT ConnMgrRegisterForStatusChangeNotification(BOOL fEnable, HWND hWnd);
