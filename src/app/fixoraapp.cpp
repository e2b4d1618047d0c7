// The application object: the single-instance rule, the verbs and the
// hand-over to a running instance, and the program's start.
#include <cwchar>

#include "aygshell.h"
#include "common/messages.h"
#include "common/trace.h"
#include "config/settingsstore.h"
#include "fixora.h"
#include "fixoradoc.h"
#include "mainfrm.h"
#include "resource.h"
#include "shmenubar.h"
#include "ui/fixoraview.h"
#include "verbs.h"

CFixoraApp* g_pFixoraApp = nullptr;
BOOL g_bShowMainWnd = TRUE;

void LoadAppTitle(WCHAR* buffer, int chars) {
    if (LoadStringW(AfxGetResourceHandle(), IDS_APP_TITLE, buffer, chars) <= 0 || buffer[0] == L'\0')
        std::swprintf(buffer, size_t(chars), L"%ls", L"Fixora");
}

BOOL IsFirstInstance() {
    WCHAR path[MAX_PATH] = {0};
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    WCHAR name[MAX_PATH];
    DWORD i = 0;
    for (; i < n && i < MAX_PATH - 1 && path[i] != L'\0'; ++i) name[i] = path[i] == L'\\' ? L'/' : path[i];
    name[i] = L'\0';
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    if (mutex == nullptr) return TRUE;
    BOOL first = GetLastError() != ERROR_ALREADY_EXISTS;
    // Only a probe: the framework's start takes the mutex for good.
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return first;
}

CFixoraApp::CFixoraApp() : m_bRunAtTime(FALSE), m_bCheckAuto(FALSE), m_bCradle(FALSE) { g_bShowMainWnd = TRUE; }

namespace {

// The running instance's frame. One that has only just started may not
// have made it yet; a scheduled or cradle run handed to it must not be
// lost, so look again for as long as the framework's own start would wait,
// while that instance still holds the mutex.
HWND FindRunningFrame() {
    WCHAR title[64];
    LoadAppTitle(title, 64);
    for (int tries = 0; tries < 200; ++tries) {
        if (HWND frame = FindWindowW(nullptr, title)) return frame;
        if (IsFirstInstance()) break;
        Sleep(50);
    }
    return nullptr;
}

// How long a "CheckAuto" start waits for the running instance to re-arm
// its schedule: the send is kept, but a hung instance must not keep its
// starter for ever.
const UINT kCheckAutoTimeoutMs = 5000;

// Hands the verb to the instance that runs already; TRUE when it reached
// that instance (or there was nothing to hand over).
BOOL HandOver(FixoraVerb verb) {
    if (verb == FixoraVerb::Ninety) return TRUE;
    HWND frame = FindRunningFrame();
    if (frame == nullptr) return FALSE;
    switch (verb) {
        case FixoraVerb::None:
        case FixoraVerb::Remind: {
            BOOL posted = PostMessageW(frame, WM_USER_ACTIVATE, 0, 0);
            SetForegroundWindow(reinterpret_cast<HWND>(reinterpret_cast<ULONG_PTR>(frame) | 1));
            return posted;
        }
        case FixoraVerb::RunAtTime: return PostMessageW(frame, WM_USER_RUN_AT_TIME, 1, 1);
        case FixoraVerb::CheckAuto: {
            // Sent: the starter waits until the schedule is armed again.
            DWORD_PTR result = 0;
            if (SendMessageTimeoutW(frame, WM_USER_CHECK_AUTO, 0, 0, SMTO_NORMAL, kCheckAutoTimeoutMs, &result))
                return TRUE;
            FixoraTrace("CFixoraApp::InitApplication(): CheckAuto not answered, verb lost");
            return FALSE;
        }
        case FixoraVerb::Cradle: return PostMessageW(frame, WM_USER_CRADLE, 0, 0);
        case FixoraVerb::Ninety:
        case FixoraVerb::TimeChange: break;
    }
    return TRUE;
}

}  // namespace

BOOL CFixoraApp::InitApplication() {
    m_bCheckAuto = FALSE;
    // The frame's title is the one a later start looks for, so both come
    // from the same 63-character load.
    WCHAR title[64];
    LoadAppTitle(title, 64);
    m_appNameStore = title;
    m_pszAppName = m_appNameStore.c_str();

    FixoraVerb verb = ParseVerb(m_lpCmdLine);
    if (verb == FixoraVerb::CheckAuto) m_bCheckAuto = TRUE;
    if (verb == FixoraVerb::Cradle) m_bCradle = TRUE;
    if (verb == FixoraVerb::TimeChange) {
        FixoraTrace("Time get changed!");
        // Ending here is what the verb asks for, not a failure.
        m_nExitCode = 0;
        return FALSE;
    }

    if (IsFirstInstance()) {
        if (verb == FixoraVerb::RunAtTime) m_bRunAtTime = TRUE;
        g_bShowMainWnd = verb == FixoraVerb::None || verb == FixoraVerb::Remind;
        return CWinApp::InitApplication();
    }

    // The starter learns from the exit code whether its verb arrived.
    m_nExitCode = 1;
    try {
        if (HandOver(verb)) m_nExitCode = 0;
    } catch (CException* e) {
        e->Delete();
        FixoraTrace("CFixoraApp::InitApplication(): abnormal exception");
    }
    return FALSE;
}

BOOL CFixoraApp::InitInstance() {
    g_pFixoraApp = this;

    SettingsStore* store = new SettingsStore;
    if (!store->Load()) {
        store->WriteDefaults();
        store->Load();
    }
    delete store;

    SHInitExtraControls();
    SetRegistryKey(L"Vessik_Fixora");
    AddDocTemplate(new CFXRSingleDocTemplate(IDR_MAINFRAME, RUNTIME_CLASS(CFixoraDoc), RUNTIME_CLASS(CMainFrame),
                                             RUNTIME_CLASS(CFixoraView)));

    CCommandLineInfo cmdInfo;
    ParseCommandLine(cmdInfo);
    if (!ProcessShellCommand(cmdInfo)) return FALSE;

    m_pMainWnd->ShowWindow(g_bShowMainWnd ? SW_SHOW : SW_HIDE);
    m_pMainWnd->UpdateWindow();

    try {
        CWnd* main = m_pMainWnd;
        if (m_bRunAtTime) {
            if (main != nullptr) main->PostMessage(WM_USER_RUN_AT_TIME, 1, 0);
        } else if (m_bCheckAuto) {
            if (main != nullptr) main->PostMessage(WM_USER_CHECK_AUTO, 0, 0);
        } else if (m_bCradle) {
            if (main != nullptr && main->m_hWnd != nullptr)
                main->PostMessage(WM_USER_CRADLE, 0, 0);
            else
                FixoraTrace("cradle can't find a window");
        }
    } catch (CException* e) {
        e->Delete();
        FixoraTrace("CFixoraApp::InitInstance(): abnormal exception");
    }
    m_bRunAtTime = FALSE;
    m_bCheckAuto = FALSE;
    m_bCradle = FALSE;
    return TRUE;
}
