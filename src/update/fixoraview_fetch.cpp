// The main view's control of an update: starting the worker, its progress
// dialog, installing what it downloaded, trying the next server, telling
// the user about a failure, and the options and update commands.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>

#include "afxwin.h"
#include "app/fixora.h"
#include "app/resource.h"
#include "aygshell.h"
#include "commctrl.h"
#include "common/contract.h"
#include "common/fetchinfo.h"
#include "common/messages.h"
#include "common/strconv.h"
#include "common/trace.h"
#include "config/appsettings.h"
#include "config/optiondlg.h"
#include "config/regionselect.h"
#include "config/settingsstore.h"
#include "net/winhttptransport.h"
#include "time/clockmath.h"
#include "ui/conectfaildlg.h"
#include "ui/downloadprogressdlg.h"
#include "ui/fixoraview.h"
#include "update/downloadfile.h"
#include "update/fetchee.h"
#include "update/reloadsettings.h"

namespace {

// Progress is shown against the usual size of the ephemeris file when the
// server does not say how long its reply is.
constexpr unsigned kNominalEESize = 54562;

// The notification record's size on the handheld, which the shell accepts
// beside its own.
constexpr DWORD kNotificationDataSize = 88;

const CLSID kNotificationClass = FIXORA_NOTIFICATION_CLSID;

// The identifiers of the failure notifications; the first is 6501.
DWORD g_nNotifyCounter = 6500;

// Breaks the worker's blocking network call from this thread.
void CloseWorkerConnection() { CloseFetchTransport(); }

// The identifier comes from the store, not from g_nNotifyCounter, which starts again at 6500 with
// each program start: a notification left by an earlier run can be removed too.
void RemoveLastNotification() {
    SettingsStore* pStore = new SettingsStore;
    LONG id = pStore->ReadNotifyID();
    delete pStore;
    if (id > 0) SHNotificationRemove(&kNotificationClass, static_cast<DWORD>(id));
}

// "\Temp\" + name, or the installed path: folder (or "\Windows\") + name.
void TempPath(WCHAR* out, size_t units, const WCHAR* name) { std::swprintf(out, units, L"\\Temp\\%ls", name); }

// How long the view waits for a worker that has posted its end, or was
// cancelled, to end its thread; its connection is closed after the first.
constexpr DWORD kWorkerEndWaitMs = 3000;
constexpr DWORD kCancelledEndWaitMs = 500;

// The second value of a start that waited for the end message of a run,
// with the low 16 bits of that run's number.
constexpr LPARAM kAfterLastEnd = 0x7FED0000;

BOOL KeyExists(HKEY root, const WCHAR* path) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return FALSE;
    RegCloseKey(hKey);
    return TRUE;
}

// The server entries NextServer walks through from 0\0: regions 0, 1, ...
// and in each its servers 0, 1, ..., as long as they follow on.
LONG CountStoredServers() {
    LONG count = 0;
    for (int region = 0;; ++region) {
        int server = 0;
        for (;; ++server) {
            WCHAR path[MAX_PATH];
            std::swprintf(path, MAX_PATH, L"%ls\\%d\\%d", FIXORA_SETTINGS_KEY, region, server);
            if (!KeyExists(HKEY_LOCAL_MACHINE, path)) break;
            ++count;
        }
        if (server == 0) break;
    }
    return count;
}

// A file that cannot be opened counts as not empty; the copy that follows then fails and reports
// it. Both halves of the size are tested because a file of exactly 4 GB has a low half of 0.
BOOL IsEmptyFile(const WCHAR* path) {
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    DWORD high = 0;
    DWORD low = GetFileSize(h, &high);
    CloseHandle(h);
    return low == 0 && high == 0;
}

}  // namespace

// The pointer doubles as the sign of a running worker, which clears it through ppThread when it
// ends. The const_cast is needed because atomic_ref takes a non-const object; nothing is written.
BOOL CFixoraView::isFetching() const {
    return std::atomic_ref<CWinThread*>(const_cast<CFixoraView*>(this)->m_pFetchThread).load() != nullptr;
}

LRESULT CFixoraView::OnStartFetch(WPARAM wParam, LPARAM lParam) {
    // A start that waited behind the last run's end was traced when it came.
    if ((lParam & ~static_cast<LPARAM>(0xFFFF)) != kAfterLastEnd) FixoraTrace("CFixoraView::OnStartFetch()");
    const WPARAM kind = wParam;
    // One progress dialog at most: a tap while it is up brings it forward.
    if (kind == FETCH_START_USER && isModal(m_pProgressDlg)) {
        showProgressDlg();
        return 0;
    }
    RunState last = finishLastRun();
    if (last == RunState::EndPending) {
        // The last run's end message is still queued: this start comes
        // after it, as the messages came. Once only for each run: an end
        // that is not there by then never comes.
        const LPARAM after = kAfterLastEnd | static_cast<LPARAM>(m_nRunSerial & 0xFFFF);
        if (lParam != after) {
            PostMessage(WM_USER_START_FETCH, wParam, after);
            return 0;
        }
        m_bRunEndPending = FALSE;
        last = RunState::Over;
    }
    if (last == RunState::Over) {
        // A new start asks every server once; only the next server of a
        // rotation goes on with it.
        if (!m_bNextServerRun) endRotation();
        FetchInfo* pInfo = new FetchInfo;
        pInfo->hWnd = GetSafeHwnd();
        g_bCancelFetch.store(0);
        pInfo->pCancel = &g_bCancelFetch;
        pInfo->bCradled = kind == FETCH_START_CRADLE ? TRUE : FALSE;
        pInfo->ppThread = &m_pFetchThread;
        pInfo->settings = FetchSettingsOf(g_appSettings);
        // Suspended until the view holds it: a worker that fails at once
        // clears the pointer only after it was set.
        CWinThread* pThread = AfxBeginThread(FetchEE, pInfo, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
        if (pThread == nullptr) {
            delete pInfo;
            FixoraTrace("CFixoraView::OnStartFetch(): no thread");
        } else {
            AttachFetchView(pInfo);
            m_hFetchThread = pThread->m_hThread;
            m_bRunEndPending = TRUE;
            ++m_nRunSerial;
            std::atomic_ref<CWinThread*>(m_pFetchThread).store(pThread);
            pThread->ResumeThread();
        }
    }

    if (kind == FETCH_START_USER) {
        m_bScheduledRun = FALSE;
        m_bCradleRun = FALSE;
        // No run to show: none goes, or the one going was cancelled.
        if (!isFetching() || g_bCancelFetch.load() != 0) return 0;
        if (m_pProgressDlg != nullptr) {
            if (!isModal(m_pOldProgressDlg)) delete m_pOldProgressDlg;
            m_pOldProgressDlg = m_pProgressDlg;
        }
        CDownloadProgressDlg* pDlg = new CDownloadProgressDlg;
        m_pProgressDlg = pDlg;
        m_nShownPercent = -1;
        pDlg->m_bFullScreen = FALSE;
        if (isFetching()) pDlg->m_hWorkerThread = m_hFetchThread;
        if (!runModal(pDlg)) {
            delete pDlg;
            return 0;
        }
        // A start inside this run may have let go of it.
        if (pDlg != m_pProgressDlg && pDlg != m_pOldProgressDlg) delete pDlg;
    } else if (kind == FETCH_START_CRADLE) {
        m_bCradleRun = TRUE;
        m_bScheduledRun = FALSE;
    } else {
        m_bScheduledRun = TRUE;
        m_bCradleRun = FALSE;
    }
    return 0;
}

CFixoraView::RunState CFixoraView::finishLastRun() {
    // A run that goes on as asked is left alone; a cancelled one is ended
    // now, so that a start after a cancel is a fresh run.
    if (isFetching() && g_bCancelFetch.load() == 0) return RunState::Running;
    if (isFetching() && m_hFetchThread != nullptr) {
        // Cancelled: its waits end within moments. One it cannot break off
        // (a connection being established) is not waited out here, where
        // the user would see nothing answer.
        CloseWorkerConnection();
        if (WaitForSingleObject(m_hFetchThread, kCancelledEndWaitMs) == WAIT_TIMEOUT) {
            FixoraTrace("CFixoraView::OnStartFetch(): the cancelled worker has not ended");
            return RunState::Running;
        }
    }
    if (m_hFetchThread != nullptr) {
        // The worker may still be releasing what it held after its end
        // message: the next one must not start beside it. A handle the
        // framework has closed since belongs to a thread long ended.
        if (WaitForSingleObject(m_hFetchThread, kWorkerEndWaitMs) == WAIT_TIMEOUT) {
            g_bCancelFetch.store(1);
            CloseWorkerConnection();
            if (WaitForSingleObject(m_hFetchThread, kWorkerEndWaitMs) == WAIT_TIMEOUT) {
                FixoraTrace("CFixoraView::OnStartFetch(): the last worker has not ended");
                return RunState::Running;
            }
        }
        m_hFetchThread = nullptr;
        std::atomic_ref<CWinThread*>(m_pFetchThread).store(nullptr);
    }
    return m_bRunEndPending ? RunState::EndPending : RunState::Over;
}

void CFixoraView::endRotation() {
    m_nStartRegion = -1;
    m_nStartServer = -1;
    m_nRotationServers = 0;
    m_nRotationRuns = 0;
}

void CFixoraView::showProgressDlg() {
    if (m_pProgressDlg == nullptr || m_pProgressDlg->GetSafeHwnd() == nullptr) return;
    m_pProgressDlg->BringWindowToTop();
    m_pProgressDlg->SetForegroundWindow();
}

LRESULT CFixoraView::OnThreadProgress(WPARAM wParam, LPARAM lParam) {
    FixoraTrace("CFixoraView::OnThreadProgress()");
    if (m_pProgressDlg == nullptr || m_pProgressDlg->GetSafeHwnd() == nullptr || !isFetching()) return 0;
    CWnd* pBar = m_pProgressDlg->GetDlgItem(IDC_PROGRESS_BAR);
    if (pBar == nullptr) return 0;
    // Against the length the server announced, else the usual size. Wide
    // arithmetic: a large file must not wrap back to a small share.
    const unsigned long long size = lParam > 0 ? static_cast<unsigned long long>(lParam) : kNominalEESize;
    unsigned long long percent = static_cast<unsigned long long>(wParam) * 100 / size;
    if (percent > 100) percent = 100;
    // A large file sends thousands of reports at 100 %: only a change of
    // the share touches the bar. Even setting its range again redraws it,
    // and the redraws fell behind the worker's reports.
    if (static_cast<int>(percent) == m_nShownPercent) return 0;
    m_nShownPercent = static_cast<int>(percent);
    pBar->SendMessage(PBM_SETRANGE32, 0, 100);
    WCHAR format[64] = L"";
    if (LoadStringW(AfxGetResourceHandle(), IDS_PERCENT_FORMAT, format, 64) > 0) {
        WCHAR text[64];
        std::swprintf(text, 64, format, static_cast<int>(percent));
        m_pProgressDlg->SetDlgItemText(IDC_PROGRESS_TEXT, text);
    }
    pBar->SendMessage(PBM_SETPOS, static_cast<WPARAM>(percent), 0);
    return 0;
}

LRESULT CFixoraView::OnThreadFinished(WPARAM wParam, LPARAM lParam) {
    FixoraTrace("CFixoraView::OnThreadFinished()");
    std::atomic_ref<CWinThread*>(m_pFetchThread).store(nullptr);
    m_bRunEndPending = FALSE;

    if (m_pProgressDlg != nullptr && m_pProgressDlg->GetSafeHwnd() != nullptr) {
        if (WaitForSingleObject(m_pProgressDlg->m_hWorkerThread, 3000) != WAIT_OBJECT_0) CloseWorkerConnection();
        m_pProgressDlg->EndDialog(1);
    }

    if (wParam == 0) {
        onRunFailed(lParam);
        return 0;
    }

    if (g_appSettings.EEFile[0] == L'\0') ReloadAppSettings();
    WCHAR path[MAX_PATH];
    TempPath(path, MAX_PATH, g_appSettings.EEFile);
    // An empty body would replace good data with nothing: the server gave
    // nothing usable, so the run failed, and the next server is asked.
    if (IsEmptyFile(path)) {
        FixoraTrace("CFixoraView::OnThreadFinished(): empty ephemeris file, not installed");
        onRunFailed(1);
        return 0;
    }
    if (g_appSettings.INIFile[0] != L'\0') {
        WCHAR siteList[MAX_PATH];
        TempPath(siteList, MAX_PATH, g_appSettings.INIFile);
        ApplySiteList(siteList);
    }
    WCHAR target[MAX_PATH];
    JoinFolderFile(target, MAX_PATH, g_appSettings.folder[0] != L'\0' ? g_appSettings.folder : L"\\Windows\\",
                   g_appSettings.EEFile);
    if (!CopyFileW(path, target, FALSE) && !CopyFileW(path, target, FALSE)) {
        FixoraTrace("CopyFile error");
        m_bUserCancel = FALSE;
        // Not the server's fault: the rotation stays, and what is shown and
        // armed stays that of the file still installed. The update failed
        // all the same, and the user hears of it.
        endRotation();
        if (!m_bScheduledRun && !m_bCradleRun) {
            m_nFailTemplate = IDD_INSTALL_FAIL;
            m_bShowFailLater = FALSE;
            PostMessage(WM_USER_REQUEST_FAIL_IMAGE, 0, 0);
        } else if (m_bScheduledRun) {
            notifyUnattendedFailure();
        }
        return 0;
    }
    endRotation();
    // A failure told earlier is over now.
    m_bShowFailLater = FALSE;
    if (m_pFailDlg != nullptr && m_pFailDlg->GetSafeHwnd() != nullptr) m_pFailDlg->EndDialog(IDCANCEL);
    clearRemindToAux();
    RemoveLastNotification();
    SaveBias();
    Invalidate();
    updateSchedule(TRUE, TRUE, FALSE, TRUE);
    m_bUserCancel = FALSE;
    return 0;
}

void CFixoraView::onRunFailed(LPARAM code) {
    // Nothing of a failed run is installed, so nothing of it stays.
    RemoveDownloadTemporaries();
    SYSTEMTIME inAnHour;
    GetSystemTime(&inAnHour);
    AddSystemTime(inAnHour, 0, 0, 1, 0);
    if (code == FETCH_CANCELLED) {
        m_bUserCancel = FALSE;
        endRotation();
    } else if (!m_bScheduledRun && !m_bCradleRun) {
        m_bShowFailLater = FALSE;
        m_nFailTemplate = IDD_CONNECT_FAIL;
        PostMessage(WM_USER_REQUEST_FAIL_IMAGE, 0, 0);
        switchServer();
        endRotation();
    } else if (!switchServer()) {
        const DWORD serial = m_nRunSerial;
        m_bNextServerRun = TRUE;
        OnStartFetch(m_bScheduledRun ? FETCH_START_SCHEDULED : FETCH_START_CRADLE, 0);
        m_bNextServerRun = FALSE;
        // No worker could start: the start ends here as if every server
        // had been asked. Not told by isFetching(): a worker that fails at
        // once clears its pointer itself, and its end message still comes.
        if (m_nRunSerial == serial) {
            endRotation();
            notifyUnattendedFailure();
        }
    } else {
        endRotation();
        notifyUnattendedFailure();
    }
    if (g_appSettings.remind != 0 && g_appSettings.autoUpdate == 0) {
        m_bDataValid = computeExpiry();
        if (m_bDataValid && m_bExpired) setRemindToAux(inAnHour);
    }
}

void CFixoraView::notifyUnattendedFailure() {
    if (!m_bScheduledRun) return;
    notifyUpdateFailed();
    // The service would find its reminder time still due at its next tick
    // and arm another run at once; the next automatic attempt is in an hour.
    if (g_appSettings.autoUpdate != 0) {
        SYSTEMTIME inAnHour;
        GetSystemTime(&inAnHour);
        AddSystemTime(inAnHour, 0, 0, 1, 0);
        setRemindToAux(inAnHour);
    }
}

BOOL CFixoraView::switchServer() {
    if (m_nStartRegion == -1) {
        m_nStartRegion = g_appSettings.curRegion;
        m_nStartServer = g_appSettings.curIP;
        m_nRotationServers = CountStoredServers();
        m_nRotationRuns = 0;
    }
    SettingsStore* pStore = new SettingsStore;
    pStore->NextServer();
    delete pStore;
    // Each stored server is asked once: also when the entry the rotation
    // began at is gone, or the selection cannot move.
    if (++m_nRotationRuns >= m_nRotationServers) return TRUE;
    return g_appSettings.curRegion == m_nStartRegion && g_appSettings.curIP == m_nStartServer ? TRUE : FALSE;
}

void CFixoraView::notifyUpdateFailed() {
    if (!m_bScheduledRun) return;
    RemoveLastNotification();
    ++g_nNotifyCounter;

    HINSTANCE hRes = AfxGetResourceHandle();
    WCHAR body[400] = L"";
    WCHAR title[64] = L"";
    WCHAR okText[64] = L"";
    WCHAR dismissText[64] = L"";
    LoadStringW(hRes, IDS_NOTIFY_HTML, body, 400);
    LoadStringW(hRes, IDS_NOTIFY_TITLE, title, 64);
    if (LoadStringW(hRes, IDS_NOTIFY_LEFT_KEY, okText, 64) <= 0) std::wcscpy(okText, L"OK");
    if (LoadStringW(hRes, IDS_NOTIFY_RIGHT_KEY, dismissText, 64) <= 0) std::wcscpy(dismissText, L"Dismiss");

    SHNOTIFICATIONDATA nd = {};
    nd.cbStruct = kNotificationDataSize;
    nd.dwID = g_nNotifyCounter;
    nd.npPriority = SHNP_INFORM;
    nd.csDuration = 20;
    nd.hicon = LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(IDI_NOTIFY));
    nd.clsid = kNotificationClass;
    CWnd* pMain = AfxGetMainWnd();
    nd.hwndSink = pMain != nullptr ? pMain->GetSafeHwnd() : nullptr;
    nd.pszHTML = body;
    nd.pszTitle = title;
    nd.lParam = 0;
    nd.rgskn[0].pszTitle = okText;
    nd.rgskn[0].skc.wpCmd = ID_NOTIFY_LEFT_KEY;
    nd.rgskn[0].skc.grfFlags = NOTIF_SOFTKEY_FLAGS_SUBMIT_FORM;
    nd.rgskn[1].pszTitle = dismissText;
    nd.rgskn[1].skc.wpCmd = ID_NOTIFY_RIGHT_KEY;
    nd.rgskn[1].skc.grfFlags = NOTIF_SOFTKEY_FLAGS_DISMISS;
    SHNotificationAdd(&nd);

    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, FIXORA_SETTINGS_KEY, 0, 0, &hKey) == ERROR_SUCCESS) {
        DWORD id = g_nNotifyCounter;
        RegSetValueExW(hKey, L"NotifyID", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&id), sizeof id);
        RegFlushKey(hKey);
        RegCloseKey(hKey);
    }
}

LRESULT CFixoraView::OnMenuCancel(WPARAM, LPARAM) {
    FixoraTrace("CFixoraView::OnMenuCancel");
    if (isFetching()) {
        m_bUserCancel = TRUE;
        g_bCancelFetch.store(1);
    }
    return 0;
}

LRESULT CFixoraView::OnConnectionMgrEvents(WPARAM wParam, LPARAM) {
    switch (wParam) {
        case 0x11:  // suspended
        case 0x20:  // disconnected
        case 0x21:  // connection failed
        case 0x22:  // connection cancelled
        case 0x23:  // connection disabled
            break;
        default: return 0;
    }
    if (!isFetching()) {
        FixoraTrace("OnConnectionMgrEvents(): no thread");
    } else if (g_bCancelFetch.load() != 1) {
        FixoraTrace("OnConnectionMgrEvents(): isFetching(), network abnormal down");
        g_bCancelFetch.store(1);
        m_bShowFailLater = TRUE;
        m_nFailTemplate = IDD_CONNECT_FAIL;
        CloseWorkerConnection();
    } else {
        FixoraTrace("OnConnectionMgrEvents(): isFetching(), network abnormal when already ask to stop fetching");
    }
    return 0;
}

LRESULT CFixoraView::OnRequestDownloadFailImage(WPARAM, LPARAM) {
    if (m_bScheduledRun || m_bCradleRun) {
        FixoraTrace("OnRequestDownloadFailImage():Not manual. Don't show");
        return 0;
    }
    if (m_bUserCancel) {
        m_bUserCancel = FALSE;
        FixoraTrace("OnRequestDownloadFailImage():User cancel, Don't show");
        return 0;
    }
    HWND hForeground = ::GetForegroundWindow();
    CWnd* pMain = AfxGetMainWnd();
    bool inFront =
        hForeground != nullptr && ((pMain != nullptr && hForeground == pMain->GetSafeHwnd()) ||
                                   (m_pProgressDlg != nullptr && hForeground == m_pProgressDlg->GetSafeHwnd()));
    if (inFront) {
        m_bShowFailLater = FALSE;
        CConectFailDlg* pDlg = new CConectFailDlg(m_nFailTemplate);
        m_pFailDlg = pDlg;
        pDlg->m_bFullScreen = FALSE;
        BOOL alive = runModal(pDlg);
        delete pDlg;
        if (!alive) return 0;
        m_pFailDlg = nullptr;
    } else {
        m_bShowFailLater = TRUE;
        FixoraTrace("OnRequestDownloadFailImage():Not active. Don't show");
    }
    m_bUserCancel = FALSE;
    return 0;
}

void CFixoraView::OnOptions() {
    m_pOptionDlg = new CFixoraOptionDlg;
    m_pOptionDlg->m_auto = g_appSettings.autoUpdate == 1 ? TRUE : FALSE;
    m_pOptionDlg->m_remind = g_appSettings.remind == 1 ? TRUE : FALSE;
    m_pOptionDlg->m_actSync = g_appSettings.actSync == 1 ? TRUE : FALSE;
    CFixoraOptionDlg* pDlg = m_pOptionDlg;
    if (!runModal(pDlg)) {
        delete pDlg;
        return;
    }
    DWORD newAuto = pDlg->m_auto != 0 ? 1 : 0;
    DWORD newRemind = pDlg->m_remind != 0 ? 1 : 0;
    DWORD newActSync = pDlg->m_actSync != 0 ? 1 : 0;
    delete pDlg;
    m_pOptionDlg = nullptr;
    UpdateWindow();

    BOOL autoChanged = newAuto != g_appSettings.autoUpdate;
    BOOL remindChanged = newRemind != g_appSettings.remind;
    BOOL actSyncChanged = newActSync != g_appSettings.actSync;
    g_appSettings.autoUpdate = newAuto;
    g_appSettings.remind = newRemind;
    g_appSettings.actSync = newActSync;
    SettingsStore* pStore = new SettingsStore;
    pStore->SaveOptions();
    delete pStore;
    if (autoChanged || remindChanged || actSyncChanged)
        updateSchedule(autoChanged, remindChanged, actSyncChanged, FALSE);
}

void CFixoraView::OnUpdateButton() {
    if (g_bAppActive) SendMessage(WM_USER_START_FETCH, FETCH_START_USER, 0);
}

// The progress dialog's object is kept after it closes, so its window is asked for; for the others
// the pointer alone tells.
BOOL CFixoraView::hasOpenDialog() const {
    return m_pOptionDlg != nullptr || m_pFailDlg != nullptr || m_pRelmark != nullptr ||
           (m_pProgressDlg != nullptr && m_pProgressDlg->GetSafeHwnd() != nullptr);
}

BOOL CFixoraView::runModal(CDialog* pDlg) {
    // This copy keeps the flag alive when the view is deleted inside DoModal. OnDestroy sets it to
    // FALSE, and after that no member may be read, not even the list.
    std::shared_ptr<BOOL> alive = m_pAlive;
    m_modalDialogs.push_back(pDlg);
    pDlg->DoModal();
    if (!*alive) return FALSE;
    m_modalDialogs.erase(std::find(m_modalDialogs.begin(), m_modalDialogs.end(), pDlg));
    return TRUE;
}

BOOL CFixoraView::isModal(const CDialog* pDlg) const {
    // Null is not modal, so callers may go on to delete it, which does nothing.
    return pDlg != nullptr && std::find(m_modalDialogs.begin(), m_modalDialogs.end(), pDlg) != m_modalDialogs.end();
}

// A dialog still in its modal loop (the program closed under it) is freed
// by its run, which finds the view gone.
void CFixoraView::OnDestroy() {
    *m_pAlive = FALSE;
    // A worker still running is stopped as a cancel would, so that it
    // lets go of its file and connection before the program ends.
    if (isFetching()) {
        HANDLE hThread = m_hFetchThread;
        g_bCancelFetch.store(1);
        CloseWorkerConnection();
        WaitForSingleObject(hThread, 3000);
    }
    // A worker still not ended must not write into this view once it is
    // freed; also one whose end message came but which has not ended yet.
    DetachFetchView(&m_pFetchThread);
    if (!isModal(m_pProgressDlg)) delete m_pProgressDlg;
    m_pProgressDlg = nullptr;
    if (!isModal(m_pOldProgressDlg)) delete m_pOldProgressDlg;
    m_pOldProgressDlg = nullptr;
    SettingsStore* pStore = new SettingsStore;
    pStore->SaveOptions();
    delete pStore;
    CFormView::OnDestroy();
}
