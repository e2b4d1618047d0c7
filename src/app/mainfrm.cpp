// The main frame: creation with the menu bar, activation, the program's
// own messages and the choices of its notification.
#include "mainfrm.h"

#include <cstring>
#include <cwchar>

#include "aygshell.h"
#include "common/messages.h"
#include "common/trace.h"
#include "config/appsettings.h"
#include "config/settingsstore.h"
#include "fixora.h"
#include "notify.h"
#include "resource.h"
#include "shmenubar.h"
#include "time/clockmath.h"
#include "ui/fixoraview.h"
#include "ui/helplaunch.h"

IMPLEMENT_DYNCREATE(CMainFrame, CFrameWnd)

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
ON_WM_CREATE()
ON_WM_ACTIVATE()
ON_WM_HELPINFO()
ON_COMMAND(ID_FILE_NEW, &CMainFrame::OnUpdateKey)
ON_MESSAGE(WM_USER_START_FETCH, &CMainFrame::OnStartFetch)
ON_MESSAGE(WM_USER_RUN_AT_TIME, &CMainFrame::OnRunAtTime)
ON_MESSAGE(WM_USER_CRADLE, &CMainFrame::OnCradle)
ON_MESSAGE(WM_USER_MENU_CANCEL, &CMainFrame::OnMenuCancel)
ON_MESSAGE(WM_USER_ACTIVATE, &CMainFrame::OnUserActivate)
ON_MESSAGE(WM_USER_CHECK_AUTO, &CMainFrame::OnCheckAuto)
END_MESSAGE_MAP()

namespace {

// The platform's way to bring a window and its owned pop-ups forward.
HWND WithOwnedPopups(HWND wnd) { return reinterpret_cast<HWND>(reinterpret_cast<ULONG_PTR>(wnd) | 1); }

// The style of the frame a hidden start creates. WS_VISIBLE is not among
// its bits: the frame never shows.
constexpr DWORD kHiddenFrameStyle = 0x48;

// The menu bar record's size on the handheld, which the shell accepts
// beside its own.
constexpr DWORD kMenuBarInfoSize = 36;

}  // namespace

CMainFrame::CMainFrame() = default;
CMainFrame::~CMainFrame() = default;

// A hidden start makes a window that never shows and never keeps the
// foreground: the user goes on with what they were doing.
BOOL CMainFrame::Create(LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                        CWnd* pParentWnd, LPCTSTR lpszMenuName, DWORD dwExStyle, CCreateContext* pContext) {
    if (!g_bShowMainWnd) dwStyle = kHiddenFrameStyle;
    HWND foreground = ::GetForegroundWindow();
    BOOL created =
        CFrameWnd::Create(lpszClassName, lpszWindowName, dwStyle, rect, pParentWnd, lpszMenuName, dwExStyle, pContext);
    if (!g_bAppActive && foreground != nullptr) ::SetForegroundWindow(foreground);
    return created;
}

int CMainFrame::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    if (CFrameWnd::OnCreate(lpCreateStruct) == -1) return -1;
    SHMENUBARINFO mbi;
    std::memset(&mbi, 0, sizeof mbi);
    mbi.cbSize = kMenuBarInfoSize;
    mbi.hwndParent = m_hWnd;
    mbi.dwFlags = SHCMBF_HIDESIPBUTTON;
    mbi.nToolBarId = IDR_MAINFRAME;
    mbi.hInstRes = AfxGetResourceHandle();
    if (!SHCreateMenuBar(&mbi)) {
        FixoraTrace("Failed to create CommandBar");
        return -1;
    }
    return 0;
}

CFixoraView* CMainFrame::fixoraView() const {
    CView* view = GetActiveView();
    if (view == nullptr || view->m_hWnd == nullptr || !view->IsKindOf(RUNTIME_CLASS(CFixoraView))) return nullptr;
    return static_cast<CFixoraView*>(view);
}

// While a verb's message is still to come, or while the program runs
// hidden, the frame is not the user's: a hidden run must never count as
// being in front (the view's form takes the focus when it is made, which
// activates the hidden frame). The shell of this device keeps no
// per-window state of its own to tell on activation, so the shell call
// some devices make here has no counterpart.
void CMainFrame::OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized) {
    if (nState != WA_INACTIVE) {
        if ((g_pFixoraApp != nullptr && g_pFixoraApp->hasPendingVerb()) || !g_bShowMainWnd) {
            g_bAppActive = FALSE;
            return;
        }
        g_bAppActive = TRUE;
    } else {
        g_bAppActive = FALSE;
    }
    CFrameWnd::OnActivate(nState, pWndOther, bMinimized);
    CFixoraView* view = fixoraView();
    if (view != nullptr && g_bAppActive && view->m_bShowFailLater) {
        view->m_bShowFailLater = FALSE;
        view->PostMessage(WM_USER_REQUEST_FAIL_IMAGE, 0, 0);
    }
}

BOOL CMainFrame::OnHelpInfo(HELPINFO*) {
    launchHelp(L"GPSintro");
    return TRUE;
}

// The left soft key updates, as the button on the view does, but only for
// the user looking at the frame itself: a hidden run never starts one this
// way, and neither does a key that comes while a dialog of the view is in
// front (the options dialog counts itself as the program in front, and a
// later start sets that flag with the version box up).
void CMainFrame::OnUpdateKey() {
    CFixoraView* view = fixoraView();
    if (view == nullptr || !g_bAppActive || !g_bShowMainWnd || !IsWindowVisible() || view->hasOpenDialog()) return;
    view->SendMessage(WM_USER_START_FETCH, FETCH_START_USER, 0);
}

LRESULT CMainFrame::OnStartFetch(WPARAM wParam, LPARAM lParam) {
    if (CFixoraView* view = fixoraView()) view->OnStartFetch(wParam, lParam);
    return 0;
}

LRESULT CMainFrame::OnRunAtTime(WPARAM wParam, LPARAM lParam) {
    if (CFixoraView* view = fixoraView()) view->OnStartFetch(wParam, lParam);
    return 0;
}

LRESULT CMainFrame::OnCradle(WPARAM, LPARAM lParam) {
    if (CFixoraView* view = fixoraView()) view->OnStartFetch(FETCH_START_CRADLE, lParam);
    return 0;
}

LRESULT CMainFrame::OnMenuCancel(WPARAM, LPARAM) {
    if (CFixoraView* view = fixoraView()) view->OnMenuCancel();
    return 0;
}

// A later start of the program brings this one to the user. With a dialog
// open the frame comes forward with it instead of being shown anew.
LRESULT CMainFrame::OnUserActivate(WPARAM, LPARAM) {
    g_bShowMainWnd = TRUE;
    g_bAppActive = TRUE;
    CWnd* main = AfxGetMainWnd();
    if (main == nullptr || main->m_hWnd == nullptr) return 0;
    CFixoraView* view = fixoraView();
    if (view != nullptr && !view->hasOpenDialog()) {
        main->ShowWindow(SW_SHOWNORMAL);
        main->SetActiveWindow();
        main->UpdateWindow();
    } else {
        ::SetForegroundWindow(WithOwnedPopups(main->m_hWnd));
        main->UpdateWindow();
    }
    return 0;
}

LRESULT CMainFrame::OnCheckAuto(WPARAM, LPARAM) {
    if (CFixoraView* view = fixoraView()) {
        view->updateSchedule(TRUE, TRUE, FALSE, TRUE);
        if (g_bAppActive) view->Invalidate();
    }
    return 0;
}

BOOL CMainFrame::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    if (message == WM_COMMAND && (wParam == ID_NOTIFY_LEFT_KEY || wParam == ID_NOTIFY_RIGHT_KEY)) {
        if (pResult != nullptr) *pResult = 0;
        return TRUE;
    }
    if (message == WM_NOTIFY && lParam != 0) {
        const NMSHN* nm = reinterpret_cast<const NMSHN*>(lParam);
        if (nm->hdr.code == SHNN_LINKSEL && nm->pszLink != nullptr && onNotificationLink(nm->pszLink)) {
            if (pResult != nullptr) *pResult = 0;
            return TRUE;
        }
    }
    return CFrameWnd::OnWndMsg(message, wParam, lParam, pResult);
}

// TRUE when the choice is handled here alone. The first marker found, in
// the order update now, ask again in five minutes, stop automatic updates,
// decides.
BOOL CMainFrame::onNotificationLink(LPCWSTR link) {
    if (std::wcsstr(link, L"1987") != nullptr) {
        if (CFixoraView* view = fixoraView()) {
            FixoraTrace("CMainFrame::OnWndMsg(): pview->OnStartFetch()");
            view->OnStartFetch(FETCH_START_SCHEDULED, 0);
        }
        return TRUE;
    }
    if (std::wcsstr(link, L"1988") != nullptr) {
        SYSTEMTIME at;
        GetLocalTime(&at);
        AddSystemTime(at, 0, 5, 0, 0);
        FixoraTrace("CMainFrame::OnWndMsg(): AGAIN_5");
        CeRunAppAtTime(FIXORA_PROGRAM_PATH, &at);
        return FALSE;
    }
    if (std::wcsstr(link, L"1989") != nullptr) {
        g_appSettings.autoUpdate = 0;
        SettingsStore().SaveOptions();
        CeRunAppAtTime(FIXORA_PROGRAM_PATH, nullptr);
        if (g_appSettings.remind == 1) {
            SYSTEMTIME at;
            GetSystemTime(&at);
            AddSystemTime(at, 0, 0, 1, 0);
            if (CFixoraView* view = fixoraView()) {
                FixoraTrace("CMainFrame::OnWndMsg(): reminder 1 hr later");
                view->setRemindToAux(at);
            }
        }
        return FALSE;
    }
    return FALSE;
}
