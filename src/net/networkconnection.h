// The packet-data connection: probe, GPRS attach through the radio, and a
// Connection Manager connection that reports to the view's window.
#pragma once

#include <atomic>

#include <windows.h>

#include "common/fetchinfo.h"
#include "connmgr.h"

// TRUE while the program's window is active in front of the user; kept by
// the main frame, read by the worker.
extern std::atomic<BOOL> g_bAppActive;

typedef HANDLE HRIL;

// No base class; final, as nothing derives from it and it is deleted
// through its own type.
class NetworkConnection final {
public:
    NetworkConnection();
    ~NetworkConnection();

    virtual int openConnection(FetchInfo* pFetchInfo);
    virtual int closeConnection();

    BOOL isNetworkAvailable();
    int establishDataConnection();

    static void RilResultCallback(DWORD dwCode, HRESULT hrCmdID, const void* lpData, DWORD cbData, DWORD_PTR dwParam);
    static void RilNotifyCallback(DWORD dwCode, const void* lpData, DWORD cbData, DWORD_PTR dwParam);

    GUID m_guidDestNet;
    HRIL m_hRil;
    HANDLE m_hConnection;
    HANDLE m_hAttachEvent;
    FetchInfo* m_pFetchInfo;
};

extern NetworkConnection g_netConnection;
