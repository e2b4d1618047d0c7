#include "fetchee.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>

#include "afxwin.h"
#include "common/messages.h"
#include "common/strconv.h"
#include "common/trace.h"
#include "downloadfile.h"
#include "net/winhttptransport.h"
#include "regext.h"
#include "time/sntpclient.h"
#include "winuser.h"

FetchState g_fetch = {nullptr, nullptr, nullptr, nullptr, nullptr, FALSE, 0};

// The view and the progress dialog set it; a run reads it through
// FetchInfo::pCancel. Defined with the worker so that whatever links the
// worker has it once, without the view.
std::atomic<LONG> g_bCancelFetch{0};

namespace {

const WCHAR kSntpKey[] = L"SOFTWARE\\Vessik\\Fixora\\SNTP";

// Guards the write through FetchInfo::ppThread and the end of the run the
// view attached, against the view detaching from it.
std::mutex& ViewLock() {
    static auto* m = new std::mutex;
    return *m;
}
// The FetchInfo of the run the view attached; alive while set.
FetchInfo* g_pAttachedRun = nullptr;

// The run's one end message; once the status callback sent it, nothing.
void PostFinished(WPARAM wParam, LPARAM lParam) {
    if (g_fetch.bFinishPosted || g_fetch.pFetchInfo == nullptr) return;
    PostMessageW(g_fetch.pFetchInfo->hWnd, WM_USER_THREAD_FINISHED, wParam, lParam);
}

// A failure ends with -1, unless the status callback already reported a
// cancel: then the run ended as the callback said, with 0.
int FailureExit() { return g_fetch.bFinishPosted ? 0 : -1; }

bool Cancelled(const FetchInfo* pFetchInfo) {
    return pFetchInfo->pCancel != nullptr && pFetchInfo->pCancel->load() != 0;
}

// A connection step that failed while the cancel flag was up was most
// likely broken by the view's close: a cancel wins, so the view does not
// move on to the next server.
LPARAM ConnectFailure(const FetchInfo* pFetchInfo) {
    return Cancelled(pFetchInfo) ? FETCH_CANCELLED : FETCH_REQUEST_FAILED;
}

void Wipe(char* text) {
    if (text != nullptr) std::memset(text, 0, std::strlen(text));
}

// The SNTP step; TRUE when the time was stored.
BOOL GetNetworkTime(FetchInfo* pFetchInfo) {
    CSNTPClient* pClient = CreateSNTPClient();
    if (pClient == nullptr) return FALSE;
    SNTPWaitContext wait;
    wait.hSuccess = CreateEventW(nullptr, FALSE, FALSE, L"SNTP_Success");
    wait.hFailure = CreateEventW(nullptr, FALSE, FALSE, L"SNTP_Failure");
    wait.pClient = pClient;
    SNTPCallerInfo info;
    info.hWnd = pFetchInfo->hWnd;
    info.Callbackfun = SNTPResultCallback;
    info.pCallbackData = &wait;
    if (wait.hSuccess == nullptr || wait.hFailure == nullptr || !StartGetSNTPtime(pClient, &info)) {
        if (wait.hSuccess != nullptr) CloseHandle(wait.hSuccess);
        if (wait.hFailure != nullptr) CloseHandle(wait.hFailure);
        CloseSNTPClient(pClient);
        return FALSE;
    }
    HANDLE events[2] = {wait.hSuccess, wait.hFailure};
    DWORD which = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    CloseHandle(wait.hSuccess);
    CloseHandle(wait.hFailure);
    CloseSNTPClient(pClient);
    return which == WAIT_OBJECT_0 ? TRUE : FALSE;
}

int RunFetch(FetchInfo* pFetchInfo) {
    FixoraTrace("new thread: FetchEE()");
    RemoveDownloadTemporaries();
    g_fetch.pFetchInfo = pFetchInfo;
    g_fetch.bFinishPosted = FALSE;
    WinHTTPTransport* pTransport = new (std::nothrow) WinHTTPTransport(pFetchInfo);
    g_fetch.pTransport = pTransport;
    const FetchSettings& settings = pFetchInfo->settings;
    g_fetch.pszServer = NewAnsiCopy(settings.IP);
    g_fetch.pszUser = NewAnsiCopy(settings.authname);
    g_fetch.pszPassword = NewAnsiCopy(settings.pwd);
    if (pTransport == nullptr) {
        // Out of memory: still a clean end, so the view can start again.
        PostFinished(0, 0);
        return -1;
    }

    if (pTransport->connectNetwork() < 0) {
        PostFinished(0, ConnectFailure(pFetchInfo));
        return -1;
    }
    pTransport->setStatusCallback(static_cast<DWORD>(-1), FetchStatusCallback, nullptr, &g_fetch);
    if (pTransport->connectHTTPServer(g_fetch.pszServer, static_cast<int>(settings.port), nullptr, g_fetch.pszUser,
                                      g_fetch.pszPassword) < 0) {
        PostFinished(0, ConnectFailure(pFetchInfo));
        return FailureExit();
    }
    if (settings.INIFile[0] != L'\0') {
        int result = DownloadFile(settings.INIFile, pTransport, pFetchInfo, FALSE);
        if (result != DOWNLOAD_DONE) {
            PostFinished(0, result);
            return FailureExit();
        }
    }
    if (settings.EEFile[0] != L'\0') {
        int result = DownloadFile(settings.EEFile, pTransport, pFetchInfo, TRUE);
        if (result != DOWNLOAD_DONE) {
            PostFinished(0, result);
            return FailureExit();
        }
    }

    DWORD cradled = 0;
    if (FAILED(RegistryGetDWORD(SN_CRADLEPRESENT_ROOT, SN_CRADLEPRESENT_PATH, SN_CRADLEPRESENT_VALUE, &cradled)))
        cradled = 0;
    if (cradled != 0) {
        PostFinished(1, 0);
        return 0;
    }
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSntpKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
        PostFinished(1, 0);
        return 0;
    }
    RegCloseKey(hKey);
    // A cancel that came during the downloads or the time step wins: the
    // user stopped the run, no server failed.
    if (Cancelled(pFetchInfo)) {
        PostFinished(0, FETCH_CANCELLED);
        return -1;
    }
    if (!GetNetworkTime(pFetchInfo)) {
        PostFinished(0, Cancelled(pFetchInfo) ? FETCH_CANCELLED : FETCH_DOWNLOADED);
        return -1;
    }
    PostFinished(1, 0);
    return 0;
}

}  // namespace

UINT FetchEE(LPVOID pParam) {
    int code = RunFetch(static_cast<FetchInfo*>(pParam));
    EndFetchThread(code);
}

void EndFetchThread(int nExitCode) {
    // Taken out first, so that no close starts on it from now on; then
    // deleted only when the closes already under way have left it.
    WinHTTPTransport* pTransport = g_fetch.pTransport.exchange(nullptr);
    if (pTransport != nullptr) {
        for (int closers = g_fetch.nClosers.load(); closers != 0; closers = g_fetch.nClosers.load())
            g_fetch.nClosers.wait(closers);
        pTransport->closeHTTPConnection();
        delete pTransport;
    }
    if (FetchInfo* pFetchInfo = g_fetch.pFetchInfo) {
        std::lock_guard<std::mutex> lock(ViewLock());
        if (g_pAttachedRun == pFetchInfo) g_pAttachedRun = nullptr;
        if (pFetchInfo->ppThread != nullptr) std::atomic_ref<CWinThread*>(*pFetchInfo->ppThread).store(nullptr);
        std::wmemset(pFetchInfo->settings.pwd, 0, sizeof(pFetchInfo->settings.pwd) / sizeof(WCHAR));
        delete pFetchInfo;
    }
    Wipe(g_fetch.pszPassword);
    delete[] g_fetch.pszServer;
    delete[] g_fetch.pszUser;
    delete[] g_fetch.pszPassword;
    g_fetch.pszServer = g_fetch.pszUser = g_fetch.pszPassword = nullptr;
    g_fetch.pFetchInfo = nullptr;
    // The framework's own end of the thread it started: the thread object
    // and its handle go as after a return (tests/view/test_workerend.cpp).
    AfxEndThread(static_cast<UINT>(nExitCode));
}

void AttachFetchView(FetchInfo* pFetchInfo) {
    std::lock_guard<std::mutex> lock(ViewLock());
    g_pAttachedRun = pFetchInfo;
}

void DetachFetchView(CWinThread** ppThread) {
    std::lock_guard<std::mutex> lock(ViewLock());
    if (g_pAttachedRun != nullptr && g_pAttachedRun->ppThread == ppThread) g_pAttachedRun->ppThread = nullptr;
    g_pAttachedRun = nullptr;
}

void CloseFetchTransport() {
    // Counted in before the pointer is read: the worker either sees the
    // count and waits, or has already taken the pointer away.
    g_fetch.nClosers.fetch_add(1);
    if (WinHTTPTransport* pTransport = g_fetch.pTransport.load()) pTransport->closeHTTPConnection();
    if (g_fetch.nClosers.fetch_sub(1) == 1) g_fetch.nClosers.notify_all();
}

void FetchStatusCallback(DWORD dwStatus, void* pContext1, void* pContext2, AbstractHTTPTransport* pTransport) {
    switch (dwStatus) {
        case INTERNET_STATUS_CONNECTING_TO_SERVER:
        case INTERNET_STATUS_CONNECTED_TO_SERVER:
        case INTERNET_STATUS_REQUEST_SENT:
        case INTERNET_STATUS_RECEIVING_RESPONSE: break;
        default: return;
    }
    auto* state = static_cast<FetchState*>(pContext2);
    if (state == nullptr || state->pFetchInfo == nullptr || !Cancelled(state->pFetchInfo)) return;
    if (state->bFinishPosted) return;
    PostMessageW(state->pFetchInfo->hWnd, WM_USER_THREAD_FINISHED, 0, FETCH_CANCELLED);
    state->bFinishPosted = TRUE;
    // Ending the thread here would abandon the library call; failing the
    // call lets the worker unwind and release what it holds.
    if (pTransport != nullptr) pTransport->closeHTTPConnection();
}
