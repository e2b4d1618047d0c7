/*
 * Brings up a data connection for an update run and keeps its handle until it is released.
 * openConnection first probes for a usable network; only when there is none and the run is not
 * cradled does it attach GPRS through the radio library and ask Connection Manager for a
 * connection. The radio answers through a callback that sets an event on which the run waits. The
 * probe has to come before the establish, because it fills the destination network that both
 * requests name. A result of 0 means the run may go on, not that a connection is held here.
 */
#include "networkconnection.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/messages.h"
#include "common/trace.h"
#include "device.h"
#include "ril.h"

// WinHTTPTransport opens this instance in connectNetwork, but its disconnectNetwork releases and
// clears m_hConnection directly instead of calling closeConnection, so a change to how the handle
// is held must be made in both places.
NetworkConnection g_netConnection;

// The frame and the options dialog write it; it lives here, beside its
// reader below, so that everything that links the connection has it once.
std::atomic<BOOL> g_bAppActive{FALSE};

namespace {

const WCHAR kProbeUrl[] = L"http://./";
const WCHAR kRilModule[] = L"ril.dll";
constexpr DWORD kProbeWaitMs = 400;
constexpr DWORD kAttachWaitMs = 30000;
constexpr DWORD kAttachPauseMs = 2000;
constexpr DWORD kEstablishTimeoutMs = 30000;

// How often the waits of the connection set-up look at the run's cancel
// flag: a cancelled run must not sit out a wait of half a minute.
constexpr DWORD kCancelPollMs = 50;

// A missing FetchInfo or a missing flag counts as not cancelled.
bool Cancelled(const FetchInfo* pFetchInfo) {
    return pFetchInfo != nullptr && pFetchInfo->pCancel != nullptr && pFetchInfo->pCancel->load() != 0;
}

// Waits for the event (null: only the time) as WaitForSingleObject does,
// but gives up at once when the run is cancelled, as a time-out.
DWORD WaitUnlessCancelled(HANDLE hEvent, DWORD ms, const FetchInfo* pFetchInfo) {
    // The return below is taken once waited + slice reaches ms, so ms - waited cannot wrap. A wait
    // of 120 ms runs in slices of 50, 50 and 20.
    for (DWORD waited = 0;; waited += kCancelPollMs) {
        // The caller cannot tell this from a real time-out, which is why openConnection asks
        // Cancelled again before it establishes.
        if (Cancelled(pFetchInfo)) return WAIT_TIMEOUT;
        DWORD slice = ms - waited < kCancelPollMs ? ms - waited : kCancelPollMs;
        DWORD r = WAIT_TIMEOUT;
        if (hEvent != nullptr)
            r = WaitForSingleObject(hEvent, slice);
        else
            Sleep(slice);
        if (r != WAIT_TIMEOUT || waited + slice >= ms) return r;
    }
}

}  // namespace

NetworkConnection::NetworkConnection()
    : m_guidDestNet(), m_hRil(nullptr), m_hConnection(nullptr), m_hAttachEvent(nullptr), m_pFetchInfo(nullptr) {
    // Auto-reset and initially unset: one answer from the radio ends one wait.
    m_hAttachEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

NetworkConnection::~NetworkConnection() {
    if (m_hConnection != nullptr) ConnMgrReleaseConnection(m_hConnection, 0);
    if (m_hAttachEvent != nullptr) CloseHandle(m_hAttachEvent);
}

int NetworkConnection::openConnection(FetchInfo* pFetchInfo) {
    // Comes before the early returns, so the window is registered even when no connection has to
    // be made.
    if (pFetchInfo != nullptr && pFetchInfo->hWnd != nullptr)
        ConnMgrRegisterForStatusChangeNotification(TRUE, pFetchInfo->hWnd);
    m_pFetchInfo = pFetchInfo;
    if (isNetworkAvailable()) return 0;
    if (pFetchInfo != nullptr && pFetchInfo->bCradled) return 0;

    // Without a usable radio the update goes on over whatever connection
    // there is.
    HMODULE hRilLib = LoadLibraryW(kRilModule);
    if (hRilLib == nullptr) return 0;
    auto pfnInitialize = device::EntryAs<PFN_RIL_Initialize>(GetProcAddressW(hRilLib, L"RIL_Initialize"));
    auto pfnDeinitialize = device::EntryAs<PFN_RIL_Deinitialize>(GetProcAddressW(hRilLib, L"RIL_Deinitialize"));
    auto pfnSetGPRSAttached =
        device::EntryAs<PFN_RIL_SetGPRSAttached>(GetProcAddressW(hRilLib, L"RIL_SetGPRSAttached"));
    if (pfnInitialize == nullptr || pfnDeinitialize == nullptr || pfnSetGPRSAttached == nullptr) {
        FreeLibrary(hRilLib);
        return 0;
    }
    // The this pointer comes back as dwParam in the callbacks; the static functions have no other
    // way to the object.
    HRESULT hr = pfnInitialize(1, RilResultCallback, RilNotifyCallback, RIL_NCLASS_NETWORK,
                               reinterpret_cast<DWORD_PTR>(this), &m_hRil);
    if (hr != 0 || m_hRil == nullptr) {
        m_hRil = nullptr;
        FreeLibrary(hRilLib);
        return 0;
    }
    int result = 0;
    // A negative value means the attach request itself failed. result then stays 0 and the run
    // goes on, as it does without a radio.
    if (pfnSetGPRSAttached(m_hRil, TRUE) >= 0) {
        // No answer in time is no error: the establish is tried anyway.
        DWORD wait = WaitUnlessCancelled(m_hAttachEvent, kAttachWaitMs, pFetchInfo);
        if (wait != WAIT_OBJECT_0 && wait != WAIT_TIMEOUT) FixoraTrace("wait for GPRS attach error\n");
        WaitUnlessCancelled(nullptr, kAttachPauseMs, pFetchInfo);
        // A cancelled run asks for no connection.
        result = Cancelled(pFetchInfo) ? -1 : establishDataConnection();
    }
    // The function pointers lead into the library, so the radio handle is given up before the
    // library is freed.
    pfnDeinitialize(m_hRil);
    m_hRil = nullptr;
    FreeLibrary(hRilLib);
    return result;
}

int NetworkConnection::closeConnection() {
    HRESULT hr = ConnMgrReleaseConnection(m_hConnection, 0);
    // Cleared even when the release failed, so the destructor does not release the same handle
    // again.
    m_hConnection = nullptr;
    return SUCCEEDED(hr) ? 0 : -1;
}

BOOL NetworkConnection::isNetworkAvailable() {
    if (FAILED(ConnMgrMapURL(kProbeUrl, &m_guidDestNet, nullptr))) return FALSE;
    CONNMGR_CONNECTIONINFO info;
    std::memset(&info, 0, sizeof(info));
    info.cbSize = sizeof(info);
    info.dwParams = CONNMGR_PARAM_GUIDDESTNET | CONNMGR_PARAM_MAXCONNLATENCY;
    info.dwFlags = CONNMGR_FLAG_PROXY_HTTP;
    info.dwPriority = CONNMGR_PRIORITY_USERINTERACTIVE;
    info.bExclusive = FALSE;
    // Asks whether the connection could be made without making it. That is why
    // CONNMGR_STATUS_CONNECTIONDISABLED counts as available below, just as a live connection does.
    info.bDisabled = TRUE;
    info.guidDestNet = m_guidDestNet;
    info.hWnd = nullptr;
    info.uMsg = 0;
    info.lParam = 0;
    info.ulMaxConnLatency = 4000;
    HANDLE hProbe = nullptr;
    if (FAILED(ConnMgrEstablishConnection(&info, &hProbe))) return FALSE;
    BOOL available = FALSE;
    if (WaitForSingleObject(hProbe, kProbeWaitMs) == WAIT_OBJECT_0) {
        DWORD status = 0;
        if (SUCCEEDED(ConnMgrConnectionStatus(hProbe, &status)) &&
            (status == CONNMGR_STATUS_CONNECTED || status == CONNMGR_STATUS_CONNECTIONDISABLED))
            available = TRUE;
    }
    ConnMgrReleaseConnection(hProbe, 0);
    return available;
}

int NetworkConnection::establishDataConnection() {
    CONNMGR_CONNECTIONINFO info;
    std::memset(&info, 0, sizeof(info));
    info.cbSize = sizeof(info);
    info.dwParams = CONNMGR_PARAM_GUIDDESTNET | CONNMGR_PARAM_MAXCONNLATENCY;
    info.dwFlags = CONNMGR_FLAG_PROXY_HTTP | CONNMGR_FLAG_SUSPEND_AWARE;
    // The priority is chosen once, from the window's state at this moment; a later switch to or
    // from the program does not change the request.
    info.dwPriority = g_bAppActive ? CONNMGR_PRIORITY_USERINTERACTIVE : CONNMGR_PRIORITY_USERIDLE;
    info.bExclusive = FALSE;
    info.bDisabled = FALSE;
    info.guidDestNet = m_guidDestNet;
    info.hWnd = m_pFetchInfo != nullptr ? m_pFetchInfo->hWnd : nullptr;
    info.uMsg = WM_USER_CONNMGR_EVENT;
    info.lParam = 0;
    info.ulMaxConnLatency = 10000;
    DWORD status = 0;
    // A connection still held from before (it was lost) is replaced.
    HRESULT hr = ConnMgrEstablishConnectionSync(&info, &m_hConnection, kEstablishTimeoutMs, &status);
    char text[128];
    if (FAILED(hr)) {
        std::snprintf(text, sizeof(text), "Establish data connection failed, return = %d, status =%d",
                      static_cast<int>(hr), static_cast<int>(status));
        FixoraTrace(text);
        return -1;
    }
    // A successful call is not enough: with any other status the result is still -1, and the
    // handle stays in m_hConnection until it is closed or replaced.
    if (status == CONNMGR_STATUS_CONNECTED) {
        FixoraTrace("data connection establish succeeded");
        return 0;
    }
    std::snprintf(text, sizeof(text), "data connection not connected, connection status = %d",
                  static_cast<int>(status));
    FixoraTrace(text);
    return -1;
}

void NetworkConnection::RilResultCallback(DWORD dwCode, HRESULT hrCmdID, const void* lpData, DWORD cbData,
                                          DWORD_PTR dwParam) {
    // Any other result code leaves the event unset, so openConnection waits out its 30 seconds,
    // unless cancelled, and then tries to establish anyway.
    if (dwCode == RIL_RESULT_OK && dwParam != 0)
        SetEvent(reinterpret_cast<NetworkConnection*>(dwParam)->m_hAttachEvent);
}

// Network notifications are subscribed to but ignored; only the command result moves the run
// forward.
void NetworkConnection::RilNotifyCallback(DWORD dwCode, const void* lpData, DWORD cbData, DWORD_PTR dwParam) {}
