// The SNTP client: one exchange with up to three servers on a thread of
// its own, reported through the caller's callback; and the worker's
// callback that stores the time for the GPS stack.
#pragma once

#include <atomic>

#include <windows.h>

#include "common/fetchinfo.h"
#include "winsock2.h"

class NetworkConnection;

// (result: 1 success, 0 failure; time in ms since 1900-01-01 UTC, low and
// high 32 bits; the caller's data)
typedef void (*SNTPResultFunc)(int nResult, DWORD dwTimeLow, DWORD dwTimeHigh, void* pCallbackData);

struct SNTPCallerInfo {
    HWND hWnd;
    SNTPResultFunc Callbackfun;
    void* pCallbackData;
};

struct AllRelatedTime {
    ULONGLONG ClientTxdReqTime;  // FILETIME count
    ULONGLONG ServerRxReqTime;   // NTP format
    ULONGLONG ServerTxResTime;   // NTP format
    ULONGLONG ClientRxResTime;   // FILETIME count
};

class CSNTPClient;

// The worker's callback data.
struct SNTPWaitContext {
    HANDLE hSuccess;
    HANDLE hFailure;
    CSNTPClient* pClient;
};

class CSNTPClient {
public:
    static constexpr DWORD m_wMaxServerNum = 3;

    CSNTPClient();
    ~CSNTPClient();

    BOOL InitAllInfo(SNTPCallerInfo* pSNTPCallerInfo);
    static DWORD SNTPThreadProc(LPVOID pParam);
    int GetSNTPTime(ULONGLONG* pTime);
    BOOL initOneIpAddr(DWORD dwIndex);
    BOOL SendSNTPRequest();
    int ReadSNTPResponse(AllRelatedTime* pTimes, ULONGLONG* pTime);

    HWND m_hCallerWnd;
    SNTPResultFunc m_pfnCallback;
    void* m_pCallbackData;
    SOCKET m_socket;
    NetworkConnection* m_pNetConnection;
    FetchInfo m_connInfo;
    HANDLE m_hThread;
    DWORD m_dwServerAddr[m_wMaxServerNum];
    DWORD m_dwGettingTimeOut;

    // The transmit timestamp of the request in flight; a reply must echo it.
    ULONGLONG m_qwRequestStamp;
    // Who frees the client when CloseSNTPClient gave up waiting for the
    // thread: 0 running, 1 the thread has finished, 2 handed to the thread.
    std::atomic<int> m_nOwnership;

    // Clients that exist in this process: a handed-over client must be
    // freed by its thread, and this shows it was.
    static int LiveClients();

private:
    static std::atomic<int> s_nLiveClients;
};

CSNTPClient* CreateSNTPClient();
BOOL StartGetSNTPtime(CSNTPClient* pInstance, SNTPCallerInfo* pSNTPCallerInfo);
BOOL SNTPtime2GPSUTCtime(CSNTPClient* pInstance, ULONGLONG* pGPSUTCtime);
void CloseSNTPClient(CSNTPClient* pInstance);
void SNTPResultCallback(int nResult, DWORD dwTimeLow, DWORD dwTimeHigh, void* pCallbackData);
// Level 1 errors, 2 progress, 3 details; higher levels write nothing.
void SNTPTrace(int nLevel, const char* pszFormat, ...);
