// The application: CWinApp, the framework's start-up and its
// single-instance rule, command lines and profile settings.
#include <algorithm>
#include <cwctype>

#include "afxcore.h"
#include "afxwin.h"
#include "device.h"

namespace {

// Starts and serves the program's application object. The CWinApp constructor records itself in
// g_app, so the object must exist before AfxWinMain runs. AfxWinMain fills in its names, module
// and command line, calls InitApplication, gives way to a running instance if it finds one, and
// then goes through InitInstance to Run. The profile methods keep settings in the registry under
// the current user and depend on SetRegistryKey having been called first.
CWinApp* g_app = nullptr;
// Null means the process's own module, as ResourceModule resolves it.
HINSTANCE g_resource = nullptr;

// The held single-instance mutex: open for the life of the process.
HANDLE g_instanceMutex = nullptr;

AFX_START_HOOK g_startHook = nullptr;

void StartStep(LPCSTR step) {
    if (g_startHook != nullptr) g_startHook(step);
}

// The start gate: one start of a program at a time on the device, from
// before InitApplication (where a program probes the instance mutex) until
// the start holds that mutex or gives up. Without it a probe (a mutex
// opened and closed again) of one start can be open just when another
// takes the mutex for good: then both see "already exists", and two
// overlapping probes both answer "another runs". Under the gate the probe
// and the framework's own check see only a first instance's held mutex.
// The gate is a mutex owned by the starting thread, so a start that dies
// frees it; a start that waits longer than any hand-over should (a few
// probes, a frame search and a timed send) goes on without it.
constexpr DWORD kStartGateWaitMs = 60000;

HANDLE EnterStartGate(const std::wstring& instanceName) {
    StartStep("gate");
    HANDLE gate = CreateMutexW(nullptr, FALSE, (instanceName + L"#start").c_str());
    if (gate == nullptr) return nullptr;
    DWORD r = WaitForSingleObject(gate, kStartGateWaitMs);
    if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) {
        OutputDebugStringW(L"AfxWinMain: the start gate stayed shut; starting without it");
        CloseHandle(gate);
        return nullptr;
    }
    StartStep("gated");
    return gate;
}

void LeaveStartGate(HANDLE gate) {
    if (gate == nullptr) return;
    ReleaseMutex(gate);
    CloseHandle(gate);
    StartStep("ungated");
}

std::wstring Lower(std::wstring s) {
    for (auto& c : s) c = wchar_t(std::towlower(wint_t(c)));
    return s;
}

std::wstring ModulePath() {
    WCHAR buf[MAX_PATH] = {0};
    DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    // A failed call returns 0 and so gives an empty path; the cap keeps the length within the
    // buffer.
    return std::wstring(buf, std::min<DWORD>(n, MAX_PATH));
}

// A top-level window of another running process of this program.
HWND OtherInstanceWindow(const std::wstring& module) {
    // This process's own windows have the same image path, so they are told apart by process id.
    // Paths are compared in lower case.
    DWORD self = GetCurrentProcessId();
    std::wstring want = Lower(module);
    for (const auto& w : device::user::ListWindows())
        if (w.parent == nullptr && w.pid != self && Lower(w.image) == want) return w.hwnd;
    return nullptr;
}

}  // namespace

namespace afx {

HINSTANCE ResourceModule() { return g_resource != nullptr ? g_resource : GetModuleHandleW(nullptr); }

void WindowGone(CWnd* wnd) {
    CWinThread* t = AfxGetThread();
    if (t != nullptr && t->m_pMainWnd == wnd) {
        // The pointer is cleared before the quit is posted, so AfxGetMainWnd no longer returns the
        // destroyed window while the loop winds down.
        t->m_pMainWnd = nullptr;
        PostQuitMessage(0);
    } else if (g_app != nullptr && g_app->m_pMainWnd == wnd) {
        // Here the window is not the calling thread's main window. The pointer is dropped without
        // a quit, since PostQuitMessage would end the caller's loop instead.
        g_app->m_pMainWnd = nullptr;
    }
}

void SetCurrentThread(CWinThread* t);

}  // namespace afx

CWinApp* AfxGetApp() { return g_app; }

CWnd* AfxGetMainWnd() {
    CWinThread* t = AfxGetThread();
    // A thread's own main window goes before the application's.
    if (t != nullptr && t->m_pMainWnd != nullptr) return t->m_pMainWnd;
    return g_app != nullptr ? g_app->m_pMainWnd : nullptr;
}

HINSTANCE AfxGetInstanceHandle() {
    return g_app != nullptr && g_app->m_hInstance != nullptr ? g_app->m_hInstance : GetModuleHandleW(nullptr);
}

HINSTANCE AfxGetResourceHandle() { return afx::ResourceModule(); }

void AfxSetResourceHandle(HINSTANCE hInstResource) { g_resource = hInstResource; }

LPCTSTR AfxGetAppName() { return g_app != nullptr ? g_app->m_pszAppName : nullptr; }

// --- CCommandLineInfo ---

void CCommandLineInfo::ParseParam(const WCHAR* pszParam, BOOL bFlag, BOOL) {
    // Flags arrive without their leading dash or slash. Unknown ones are ignored, and only the
    // first plain word becomes the file name.
    if (bFlag) {
        if (wcscasecmp(pszParam, L"nologo") == 0) m_bShowSplash = FALSE;
        return;
    }
    if (m_strFileName.IsEmpty()) m_strFileName = pszParam;
}

// --- CWinApp ---

class CDocManager {
public:
    // Owns its templates: they must come from new and be added only once, since the destructor
    // deletes every entry.
    std::vector<CDocTemplate*> templates;
    ~CDocManager() {
        for (auto* t : templates) delete t;
    }
};

IMPLEMENT_DYNAMIC(CWinApp, CWinThread)

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCTSTR lpszAppName) {
    // The object constructed last becomes the application.
    g_app = this;
    m_bAutoDelete = FALSE;
    if (lpszAppName != nullptr) {
        // The name is copied, so the caller's string need not outlive the call. m_pszAppName
        // points into the copy and must be taken again whenever the store changes.
        m_appNameStore = lpszAppName;
        m_pszAppName = m_appNameStore.c_str();
    }
}

CWinApp::~CWinApp() {
    delete m_pDocManager;
    // The test keeps the end of an earlier object from clearing a later one's registration.
    if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitApplication() {
    // AddDocTemplate may already have made the manager, and replacing it would lose its templates.
    if (m_pDocManager == nullptr) m_pDocManager = new CDocManager;
    return TRUE;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::Run() { return CWinThread::Run(); }

// After the loop has ended on WM_QUIT, wParam holds the code given to PostQuitMessage.
int CWinApp::ExitInstance() { return int(m_msgCur.wParam); }

BOOL CWinApp::OnIdle(LONG lCount) { return CWinThread::OnIdle(lCount); }

void CWinApp::AddDocTemplate(CDocTemplate* pTemplate) {
    if (m_pDocManager == nullptr) m_pDocManager = new CDocManager;
    m_pDocManager->templates.push_back(pTemplate);
}

void CWinApp::OnFileNew() {
    if (m_pDocManager == nullptr || m_pDocManager->templates.empty()) return;
    // The first template added serves new documents; the null path asks for an untitled one.
    m_pDocManager->templates.front()->OpenDocumentFile(nullptr);
}

void CWinApp::ParseCommandLine(CCommandLineInfo& rCmdInfo) {
    auto words = device::SplitCommandLine(m_lpCmdLine != nullptr ? m_lpCmdLine : L"");
    for (size_t i = 0; i < words.size(); ++i) {
        const std::wstring& w = words[i];
        // The words "-nologo" and "a.txt" become ParseParam("nologo", true, false) and
        // ParseParam("a.txt", false, true). A lone dash is passed as an empty flag.
        bool flag = !w.empty() && (w[0] == L'-' || w[0] == L'/');
        rCmdInfo.ParseParam(flag ? w.c_str() + 1 : w.c_str(), flag, i + 1 == words.size());
    }
}

BOOL CWinApp::ProcessShellCommand(CCommandLineInfo& rCmdInfo) {
    switch (rCmdInfo.m_nShellCommand) {
        case CCommandLineInfo::FileNothing: return TRUE;
        case CCommandLineInfo::FileNew:
        case CCommandLineInfo::FileOpen: OnFileNew(); return m_pMainWnd != nullptr;
    }
    return FALSE;
}

void CWinApp::SetRegistryKey(LPCTSTR lpszRegistryKey) {
    m_regKeyStore = lpszRegistryKey != nullptr ? lpszRegistryKey : L"";
    m_pszRegistryKey = m_regKeyStore.c_str();
    // This copies the pointer, not the text, so the application name must be set before.
    // AfxWinMain has done so by the time InitInstance runs.
    m_pszProfileName = m_pszAppName;
}

namespace {

// With key "Vendor", profile "App" and section "Window" the path is Software\Vendor\App\Window. A
// null or empty section means the profile's own key.
std::wstring SectionPath(const CWinApp* app, LPCTSTR section) {
    std::wstring p = L"Software\\";
    p += app->m_pszRegistryKey != nullptr ? app->m_pszRegistryKey : L"";
    p += L"\\";
    p += app->m_pszProfileName != nullptr ? app->m_pszProfileName : L"";
    if (section != nullptr && *section) p += std::wstring(L"\\") + section;
    return p;
}

HKEY OpenSection(const CWinApp* app, LPCTSTR section, bool create) {
    if (app->m_pszRegistryKey == nullptr) return nullptr;
    HKEY key = nullptr;
    std::wstring path = SectionPath(app, section);
    LONG r =
        create ? RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)
               : RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key);
    return r == ERROR_SUCCESS ? key : nullptr;
}

}  // namespace

UINT CWinApp::GetProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nDefault) {
    HKEY key = OpenSection(this, lpszSection, false);
    if (key == nullptr) return UINT(nDefault);
    DWORD value = 0, type = 0, size = sizeof value;
    LONG r = RegQueryValueExW(key, lpszEntry, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    // The type is checked as well, because another kind of value of up to four bytes would also
    // fit the buffer.
    return r == ERROR_SUCCESS && type == REG_DWORD ? UINT(value) : UINT(nDefault);
}

BOOL CWinApp::WriteProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nValue) {
    HKEY key = OpenSection(this, lpszSection, true);
    if (key == nullptr) return FALSE;
    // Negative numbers are stored by bit pattern: -1 becomes 0xFFFFFFFF, and GetProfileInt returns
    // the same bits.
    DWORD value = DWORD(nValue);
    LONG r = RegSetValueExW(key, lpszEntry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegFlushKey(key);
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

CString CWinApp::GetProfileString(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPCTSTR lpszDefault) {
    CString fallback(lpszDefault);
    HKEY key = OpenSection(this, lpszSection, false);
    if (key == nullptr) return fallback;
    WCHAR buf[1024] = {0};
    // Gives 1024 * 2 = 2048. sizeof buf would be too much where wchar_t has four bytes, as on
    // Linux.
    DWORD type = 0, size = sizeof(buf) / sizeof(buf[0]) * 2;  // UTF-16 bytes
    LONG r = RegQueryValueExW(key, lpszEntry, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size);
    RegCloseKey(key);
    // A value too long for the buffer fails the query, so it gives the default rather than a
    // cut-off text.
    if (r != ERROR_SUCCESS || type != REG_SZ) return fallback;
    // Stored strings need not carry a terminator, so the last element is forced to one.
    buf[1023] = L'\0';
    return CString(buf);
}

BOOL CWinApp::WriteProfileString(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPCTSTR lpszValue) {
    HKEY key = OpenSection(this, lpszSection, true);
    if (key == nullptr) return FALSE;
    LONG r;
    // A null value deletes the entry; an empty string is stored as a value.
    if (lpszValue == nullptr) {
        r = RegDeleteValueW(key, lpszEntry);
    } else {
        // The terminator is counted: "abc" takes (3 + 1) * 2 = 8 bytes.
        DWORD bytes = DWORD((std::wcslen(lpszValue) + 1) * 2);  // the registry counts UTF-16 bytes
        r = RegSetValueExW(key, lpszEntry, 0, REG_SZ, reinterpret_cast<const BYTE*>(lpszValue), bytes);
    }
    RegFlushKey(key);
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

/***********************************************************************
 *           AfxSetStartHook
 * A test seam that the platform does not have: the hook is called on the
 * starting thread at each step of AfxWinMain that the single-instance
 * rule depends on.
 */
void AfxSetStartHook(AFX_START_HOOK pfnHook) { g_startHook = pfnHook; }

/***********************************************************************
 *           AfxWinMain
 *
 * InitApplication (FALSE ends the process with the application's
 * m_nExitCode, -1 unless it set one); then the single-instance rule: the
 * mutex named by the module path (backslashes as slashes) is made and held
 * until the process ends; finding it already there, a top-level window of
 * another process of this program is looked for up to 40 times, 250 ms
 * apart, and when one is found it comes to the front and this process
 * ends. Then InitInstance and the main loop.
 * Differs from the platform: the start gate (above) is held from before
 * InitApplication until that mutex is held or the start has ended, so
 * that of starts at the same moment exactly one finds itself first.
 */
int AfxWinMain(int, char**) {
    CWinApp* app = AfxGetApp();
    if (app == nullptr) return -1;
    afx::SetCurrentThread(app);
    app->m_nThreadID = GetCurrentThreadId();
    app->m_hInstance = GetModuleHandleW(nullptr);
    app->m_cmdLineStore = device::CommandLine();
    app->m_lpCmdLine = app->m_cmdLineStore.data();
    std::wstring module = ModulePath();
    std::wstring exe =
        module.substr(module.find_last_of(L"\\/") == std::wstring::npos ? 0 : module.find_last_of(L"\\/") + 1);
    if (size_t dot = exe.rfind(L'.'); dot != std::wstring::npos) exe.resize(dot);
    app->m_exeNameStore = exe;
    app->m_pszExeName = app->m_exeNameStore.c_str();
    if (app->m_pszAppName == nullptr) {
        CString title;
        app->m_appNameStore = title.LoadString(AFX_IDS_APP_TITLE) ? title.str() : exe;
        app->m_pszAppName = app->m_appNameStore.c_str();
    }
    afx::EnsureClasses();

    std::wstring name = module;
    std::replace(name.begin(), name.end(), L'\\', L'/');
    HANDLE gate = EnterStartGate(name);
    app->m_nExitCode = -1;
    if (!app->InitApplication()) {
        LeaveStartGate(gate);
        return app->m_nExitCode;
    }

    StartStep("hold");
    g_instanceMutex = CreateMutexW(nullptr, FALSE, name.c_str());
    bool existed = g_instanceMutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
    StartStep(existed ? "held-existing" : "held");
    LeaveStartGate(gate);
    // Only a holder that does not keep the gate (a start that went on
    // without it, or another program using the name) gets here.
    if (existed) {
        for (int i = 0; i < 40; ++i) {
            if (HWND other = OtherInstanceWindow(module)) {
                SetForegroundWindow(reinterpret_cast<HWND>(reinterpret_cast<ULONG_PTR>(other) | 1));
                return 0;
            }
            Sleep(250);
        }
    }

    if (!app->InitInstance()) return app->ExitInstance();
    return app->Run();
}
