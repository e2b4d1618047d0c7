// Framework threads: CWinThread, AfxBeginThread and the message loop.
#include <chrono>
#include <mutex>
#include <vector>

#include "afxcore.h"
#include "afxwin.h"

namespace {

// Null on a thread that did not start through AfxThreadStart::Entry, until SetCurrentThread sets
// it, and null again once Finish has run.
thread_local CWinThread* t_thread = nullptr;

// Handles of ended self-deleting threads: kept a while, so that a wait
// that starts soon after the end still reports the end, then closed.
struct Ended {
    // Owned by the list from the moment Finish moves it here until ReapThreadHandles closes it.
    HANDLE handle;
    std::chrono::steady_clock::time_point at;
};
std::mutex& EndedMutex() {
    // Allocated and not deleted, so a thread that ends while the program's statics are being
    // destroyed still finds it alive. The list below is kept the same way.
    static auto* m = new std::mutex;
    return *m;
}
std::vector<Ended>& EndedHandles() {
    static auto* v = new std::vector<Ended>;
    return *v;
}
constexpr auto kKeepEnded = std::chrono::seconds(30);

}  // namespace

struct AfxThreadStart {
    static DWORD Entry(LPVOID p) {
        auto* t = static_cast<CWinThread*>(p);
        // Set before any of the thread's own code runs, so that AfxGetThread finds this object
        // from there.
        t_thread = t;
        // A thread that ends with ExitThread unwinds through here too: its
        // object is then still deleted and its handle kept, as at a return.
        struct FinishAtEnd {
            CWinThread* t;
            ~FinishAtEnd() {
                // After AfxEndThread, Finish has already run and t may be deleted. t_thread is
                // then null, so the test fails without touching t and nothing is done twice.
                if (t_thread == t) Finish(t);
            }
        } finishAtEnd{t};
        UINT code;
        try {
            if (t->m_pfnThreadProc != nullptr) {
                code = t->m_pfnThreadProc(t->m_pThreadParams);
            } else if (t->InitInstance()) {
                code = UINT(t->Run());
            } else {
                // InitInstance returned FALSE: Run is skipped, and ExitInstance still gives the
                // exit code.
                code = UINT(t->ExitInstance());
            }
        } catch (CException* e) {
            afx::TraceException(L"a thread", e);
            e->Delete();
            code = UINT(-1);
        }
        return code;
    }
    static void Finish(CWinThread* t) {
        afx::CleanTemporaryWindows();
        afx::CleanTemporaryGdiObjects();
        t_thread = nullptr;
        if (t->m_bAutoDelete) {
            HANDLE h = t->m_hThread;
            // Taken out of the object before Delete, because the destructor would close the handle
            // and a later wait on it would fail.
            t->m_hThread = nullptr;
            if (h != nullptr) {
                std::lock_guard<std::mutex> g(EndedMutex());
                EndedHandles().push_back({h, std::chrono::steady_clock::now()});
            }
            t->Delete();
        }
    }
};

// With all set, the age no longer matters, but a thread that is still running keeps its handle in
// the list. The wait has a timeout of 0, so it is a mere poll.
void afx::ReapThreadHandles(bool all) {
    std::vector<HANDLE> close;
    {
        std::lock_guard<std::mutex> g(EndedMutex());
        auto now = std::chrono::steady_clock::now();
        auto& v = EndedHandles();
        for (auto it = v.begin(); it != v.end();) {
            // Closed only once the thread has really ended.
            if ((all || now - it->at > kKeepEnded) && WaitForSingleObject(it->handle, 0) == WAIT_OBJECT_0) {
                close.push_back(it->handle);
                it = v.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Closed after the lock is released, so ending threads are not held up meanwhile.
    for (HANDLE h : close) CloseHandle(h);
}

IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)

CWinThread::CWinThread() = default;

CWinThread::CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam)
    : m_pfnThreadProc(pfnThreadProc), m_pThreadParams(pParam) {}

CWinThread::~CWinThread() {
    if (m_hThread != nullptr) CloseHandle(m_hThread);
}

BOOL CWinThread::CreateThread(DWORD dwCreateFlags, UINT nStackSize, LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
    m_hThread = ::CreateThread(lpSecurityAttrs, nStackSize, &AfxThreadStart::Entry, this, dwCreateFlags, &m_nThreadID);
    return m_hThread != nullptr;
}

void CWinThread::Delete() {
    if (m_bAutoDelete) delete this;
}

BOOL CWinThread::InitInstance() { return FALSE; }

// After WM_QUIT, wParam is the code that was given to PostQuitMessage.
int CWinThread::ExitInstance() { return int(m_msgCur.wParam); }

CWnd* CWinThread::GetMainWnd() { return m_pMainWnd; }

BOOL CWinThread::PreTranslateMessage(MSG* pMsg) { return afx::WalkPreTranslate(pMsg); }

BOOL CWinThread::PumpMessage() {
    if (!::GetMessageW(&m_msgCur, nullptr, 0, 0)) return FALSE;
    if (!PreTranslateMessage(&m_msgCur)) {
        ::TranslateMessage(&m_msgCur);
        ::DispatchMessageW(&m_msgCur);
    }
    return TRUE;
}

// The cleaning is done in the first idle round, and FALSE tells Run that no further round is
// wanted.
BOOL CWinThread::OnIdle(LONG lCount) {
    if (lCount == 0) {
        afx::CleanTemporaryWindows();
        afx::CleanTemporaryGdiObjects();
        afx::ReapThreadHandles(false);
    }
    return FALSE;
}

int CWinThread::Run() {
    for (;;) {
        MSG msg;
        // Counts from 0 again each time the queue runs empty. PM_NOREMOVE leaves a found message
        // for PumpMessage, which blocks when there is none.
        LONG idle = 0;
        while (!::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE))
            if (!OnIdle(idle++)) break;
        do {
            if (!PumpMessage()) return ExitInstance();
        } while (::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    }
}

BOOL afx::WalkPreTranslate(MSG* msg) {
    for (HWND h = msg->hwnd; h != nullptr; h = ::GetParent(h)) {
        CWnd* w = CWnd::FromHandlePermanent(h);
        if (w != nullptr && w->PreTranslateMessage(msg)) return TRUE;
        // GetParent also returns the owner of a popup, so without this test a dialog's keys would
        // be offered to the frame that owns it.
        if (!(::GetWindowLongW(h, GWL_STYLE) & WS_CHILD)) break;
    }
    return FALSE;
}

CWinThread* AfxGetThread() {
    if (t_thread != nullptr) return t_thread;
    return AfxGetApp();
}

namespace afx {
void SetCurrentThread(CWinThread* t) { t_thread = t; }
}  // namespace afx

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority, UINT nStackSize,
                           DWORD dwCreateFlags, LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
    afx::ReapThreadHandles(false);
    auto* t = new CWinThread(pfnThreadProc, pParam);
    // Started suspended in every case, so that m_hThread and the priority are set before the
    // thread can finish and delete its object.
    if (!t->CreateThread(dwCreateFlags | CREATE_SUSPENDED, nStackSize, lpSecurityAttrs)) {
        t->Delete();
        return nullptr;
    }
    t->SetThreadPriority(nPriority);
    // From here on a self-deleting object may vanish. A caller that needs the pointer passes
    // CREATE_SUSPENDED, clears m_bAutoDelete and then resumes the thread.
    if (!(dwCreateFlags & CREATE_SUSPENDED)) t->ResumeThread();
    return t;
}

void AfxEndThread(UINT nExitCode, BOOL bDelete) {
    CWinThread* t = t_thread;
    if (t != nullptr) {
        // Keeps the object and its handle for the caller, who must then delete it.
        if (!bDelete) t->m_bAutoDelete = FALSE;
        AfxThreadStart::Finish(t);
    }
    ExitThread(nExitCode);
}
