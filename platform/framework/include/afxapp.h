// The framework's threads, command lines and the application.
#pragma once

#include "afxmsg.h"

// --- Threads and the application ---
typedef UINT (*AFX_THREADPROC)(LPVOID);

class CWinThread : public CCmdTarget {
    DECLARE_DYNAMIC(CWinThread)
public:
    CWinThread();
    CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam);
    ~CWinThread() override;

    BOOL CreateThread(DWORD dwCreateFlags = 0, UINT nStackSize = 0, LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);
    DWORD ResumeThread() { return ::ResumeThread(m_hThread); }
    BOOL SetThreadPriority(int nPriority) { return ::SetThreadPriority(m_hThread, nPriority); }
    operator HANDLE() const { return m_hThread; }
    // Deletes the object when it deletes itself (m_bAutoDelete).
    virtual void Delete();

    // The thread's message loop (the application's main loop).
    virtual BOOL InitInstance();
    virtual int Run();
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    virtual BOOL PumpMessage();
    virtual BOOL OnIdle(LONG lCount);
    virtual int ExitInstance();
    virtual CWnd* GetMainWnd();

    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    BOOL m_bAutoDelete = TRUE;
    CWnd* m_pMainWnd = nullptr;
    AFX_THREADPROC m_pfnThreadProc = nullptr;
    LPVOID m_pThreadParams = nullptr;
    MSG m_msgCur{};

protected:
    // Of an application: the process's exit code when InitApplication
    // returns FALSE; AfxWinMain sets -1 before calling it, so an
    // application that leaves it alone ends with -1, as the platform's
    // framework does.
    int m_nExitCode = 0;
    friend struct AfxThreadStart;
};

// Starts pfnThreadProc on a new thread. The returned object deletes itself
// when the function returns; its handle stays waitable for a while after
// (it reports the thread ended), and is closed then.
CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority = THREAD_PRIORITY_NORMAL,
                           UINT nStackSize = 0, DWORD dwCreateFlags = 0,
                           LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);
// Ends the calling framework thread with that code.
[[noreturn]] void AfxEndThread(UINT nExitCode, BOOL bDelete = TRUE);

class CCommandLineInfo : public CObject {
public:
    enum { FileNew, FileOpen, FileNothing = -1 } m_nShellCommand = FileNew;
    BOOL m_bShowSplash = TRUE;
    CString m_strFileName;
    // Switches (after - or /) and parameters; parameters never name a
    // document on this device, so the shell command stays FileNew.
    virtual void ParseParam(const WCHAR* pszParam, BOOL bFlag, BOOL bLast);
};

class CDocManager;

class CWinApp : public CWinThread {
    DECLARE_DYNAMIC(CWinApp)
public:
    explicit CWinApp(LPCTSTR lpszAppName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitApplication();
    BOOL InitInstance() override;
    int Run() override;
    int ExitInstance() override;
    BOOL OnIdle(LONG lCount) override;

    void AddDocTemplate(CDocTemplate* pTemplate);
    void ParseCommandLine(CCommandLineInfo& rCmdInfo);
    BOOL ProcessShellCommand(CCommandLineInfo& rCmdInfo);
    afx_msg void OnFileNew();

    // Profile settings under HKEY_CURRENT_USER\Software\<key>\<app name>.
    void SetRegistryKey(LPCTSTR lpszRegistryKey);
    UINT GetProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nDefault);
    BOOL WriteProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nValue);
    CString GetProfileString(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPCTSTR lpszDefault = nullptr);
    BOOL WriteProfileString(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPCTSTR lpszValue);

    HINSTANCE m_hInstance = nullptr;
    LPTSTR m_lpCmdLine = nullptr;
    int m_nCmdShow = SW_SHOW;
    LPCTSTR m_pszAppName = nullptr;
    LPCTSTR m_pszRegistryKey = nullptr;
    LPCTSTR m_pszExeName = nullptr;
    LPCTSTR m_pszProfileName = nullptr;
    CDocManager* m_pDocManager = nullptr;

protected:
    DECLARE_MESSAGE_MAP()
    friend int AfxWinMain(int argc, char** argv);
    std::wstring m_cmdLineStore, m_appNameStore, m_regKeyStore, m_exeNameStore;
};

CWinApp* AfxGetApp();
CWinThread* AfxGetThread();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE hInstResource);
LPCTSTR AfxGetAppName();
// The framework's start: InitApplication, the single-instance mutex,
// InitInstance and the main loop. The program's main calls it.
int AfxWinMain(int argc, char** argv);
// A test seam: called at each step of the start that the single-instance
// rule depends on: "gate" (about to wait for the start gate), "gated",
// "hold" (about to create the instance mutex), "held" or "held-existing",
// "ungated". Null (the default) calls nothing.
typedef void (*AFX_START_HOOK)(LPCSTR pszStep);
void AfxSetStartHook(AFX_START_HOOK pfnHook);
