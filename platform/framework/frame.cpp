// Frame windows: the frame around a view and the shell menu bar, command
// routing through the active view, and following the screen.
#include <mutex>
#include <set>

#include "afxcore.h"
#include "afxwin.h"

namespace {
// Guards g_tracked, since frames may be created on more than one thread.
std::mutex g_trackMutex;
// Addresses of frames whose creation is still in progress. They serve as keys and are not
// dereferenced here, so a stale address does no harm.
std::set<CFrameWnd*> g_tracked;
}  // namespace

// Adding returns true if the frame was not yet in the set, removing returns true if it still was.
// CreateNewFrame relies on the second: false after a failed LoadFrame means that PostNcDestroy has
// already deleted the frame.
bool afx::TrackFrame(CFrameWnd* frame, bool add) {
    std::lock_guard<std::mutex> g(g_trackMutex);
    if (add) return g_tracked.insert(frame).second;
    return g_tracked.erase(frame) > 0;
}

IMPLEMENT_DYNCREATE(CFrameWnd, CWnd)

BEGIN_MESSAGE_MAP(CFrameWnd, CWnd)
ON_WM_CREATE()
ON_WM_SIZE()
ON_WM_ACTIVATE()
ON_WM_SETTINGCHANGE()
ON_WM_CLOSE()
END_MESSAGE_MAP()

const CRect CFrameWnd::rectDefault(CW_USEDEFAULT, CW_USEDEFAULT, 0, 0);

CFrameWnd::CFrameWnd() = default;
CFrameWnd::~CFrameWnd() = default;

BOOL CFrameWnd::PreCreateWindow(CREATESTRUCT& cs) {
    // The comparison with kWndClass is by pointer, so it matches that very constant and not
    // another string with the same text.
    if (cs.lpszClass == nullptr || cs.lpszClass == afx::kWndClass) cs.lpszClass = afx::kFrameClass;
    return TRUE;
}

BOOL CFrameWnd::Create(LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                       LPCTSTR, DWORD dwExStyle, CCreateContext* pContext) {
    // The context belongs to the caller, so the member is set just for the duration of CreateEx
    // and cleared right after.
    m_pCreateContext = pContext;
    int x = rect.left, y = rect.top, w = rect.right - rect.left, h = rect.bottom - rect.top;
    // rectDefault holds CW_USEDEFAULT in left and top but 0 in right and bottom, so the
    // subtraction above gives no usable size. All four values are replaced.
    if (EqualRect(&rect, &rectDefault)) x = y = w = h = CW_USEDEFAULT;
    // Frames are top-level and fill the screen without a caption or a
    // border: the shell shows the title.
    DWORD style = dwStyle & ~(WS_CHILD | WS_CAPTION | WS_THICKFRAME);
    BOOL ok = CreateEx(dwExStyle, lpszClassName != nullptr ? lpszClassName : afx::kFrameClass, lpszWindowName, style, x,
                       y, w, h, afx::HwndOf(pParentWnd), nullptr, pContext);
    m_pCreateContext = nullptr;
    return ok;
}

BOOL CFrameWnd::LoadFrame(UINT nIDResource, DWORD dwDefaultStyle, CWnd* pParentWnd, CCreateContext* pContext) {
    m_nIDHelp = nIDResource;
    LPCTSTR title = AfxGetAppName();
    // FWS_ADDTOTITLE is a framework flag and not a window style, so it is masked out before the
    // style reaches CreateEx.
    return Create(nullptr, title != nullptr ? title : L"", dwDefaultStyle & ~FWS_ADDTOTITLE, rectDefault, pParentWnd,
                  MAKEINTRESOURCEW(nIDResource), 0, pContext);
}

int CFrameWnd::OnCreate(LPCREATESTRUCT lpcs) {
    if (CWnd::OnCreate(lpcs) == -1) return -1;
    // This is the context that Create handed to CreateEx, and it may be null.
    auto* context = static_cast<CCreateContext*>(lpcs->lpCreateParams);
    // The view has to exist before RecalcLayout can give it its size. Returning -1 aborts the
    // window creation, so Create reports failure.
    if (!OnCreateClient(lpcs, context)) return -1;
    RecalcLayout();
    return 0;
}

BOOL CFrameWnd::OnCreateClient(LPCREATESTRUCT, CCreateContext* pContext) {
    if (pContext != nullptr && pContext->m_pNewViewClass != nullptr) return CreateView(pContext) != nullptr;
    // A frame without a context or a view class is valid and simply has no view.
    return TRUE;
}

CWnd* CFrameWnd::CreateView(CCreateContext* pContext, UINT nID) {
    auto* view = static_cast<CWnd*>(pContext->m_pNewViewClass->CreateObject());
    // The view starts with an empty rectangle, and RecalcLayout sizes it at the end of OnCreate.
    if (!view->Create(nullptr, nullptr, AFX_WS_DEFAULT_VIEW, CRect(0, 0, 0, 0), this, nID, pContext)) {
        // A view that got a window went with it; one that did not goes here.
        return nullptr;
    }
    return view;
}

void CFrameWnd::SetActiveView(CView* pViewNew, BOOL bNotify) {
    CView* old = m_pViewActive;
    if (old == pViewNew) return;
    // The member changes before the notifications, so a handler that asks for the active view gets
    // the new one. The old view hears of it first.
    m_pViewActive = pViewNew;
    if (bNotify) {
        if (old != nullptr) old->OnActivateView(FALSE, pViewNew, old);
        if (pViewNew != nullptr) pViewNew->OnActivateView(TRUE, pViewNew, old);
    }
}

CDocument* CFrameWnd::GetActiveDocument() { return m_pViewActive != nullptr ? m_pViewActive->GetDocument() : nullptr; }

void CFrameWnd::ActivateFrame(int nCmdShow) {
    if (nCmdShow == -1) nCmdShow = SW_SHOW;
    ShowWindow(nCmdShow);
    // A command such as SW_HIDE leaves the frame invisible, and then it is not raised.
    if (IsWindowVisible()) BringWindowToTop();
}

void CFrameWnd::InitialUpdateFrame(CDocument*, BOOL bMakeVisible) {
    if (m_pViewActive == nullptr) {
        CWnd* pane = CWnd::FromHandlePermanent(::GetDlgItem(m_hWnd, AFX_IDW_PANE_FIRST));
        // The pane can be some other kind of window, so its class is checked before the cast.
        // FALSE keeps OnActivateView from being called at this point.
        if (pane != nullptr && pane->IsKindOf(RUNTIME_CLASS(CView))) SetActiveView(static_cast<CView*>(pane), FALSE);
    }
    // The views get their initial update before the frame is shown, so they first appear with
    // their contents ready.
    SendMessageToDescendants(WM_INITIALUPDATE, 0, 0, TRUE, TRUE);
    if (bMakeVisible) ActivateFrame();
}

void CFrameWnd::RecalcLayout(BOOL) {
    if (m_hWnd == nullptr) return;
    CRect client;
    GetClientRect(&client);
    HWND bar = ::GetDlgItem(m_hWnd, AFX_IDW_MENUBAR);
    // A hidden bar takes no room. With a client area of 240 by 320 and a menu height of 26, a
    // visible bar sits at y 294 and leaves the view 240 by 294.
    if (bar != nullptr && (::GetWindowLongW(bar, GWL_STYLE) & WS_VISIBLE)) {
        int h = GetSystemMetrics(SM_CYMENU);
        ::MoveWindow(bar, client.left, client.bottom - h, client.Width(), h, TRUE);
        client.bottom -= h;
    }
    HWND view = ::GetDlgItem(m_hWnd, AFX_IDW_PANE_FIRST);
    if (view != nullptr) {
        RECT r;
        ::GetWindowRect(view, &r);
        ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(&r), 2);
        // The view's rectangle was mapped from screen to client coordinates so that it can be
        // compared with the free area. An unchanged view is not moved, which saves a resize and a
        // repaint.
        if (!EqualRect(&r, &client)) ::MoveWindow(view, client.left, client.top, client.Width(), client.Height(), TRUE);
    }
}

BOOL CFrameWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo) {
    // The active view first, then the frame, then the application.
    if (m_pViewActive != nullptr && m_pViewActive->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
    if (CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
    CWinApp* app = AfxGetApp();
    return app != nullptr && app->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

void CFrameWnd::OnSize(UINT, int, int) {
    Default();
    RecalcLayout();
}

void CFrameWnd::OnActivate(UINT nState, CWnd*, BOOL) {
    Default();
    // Activating the window again does not change the active view, so the same view is passed as
    // both the new and the old one.
    if (nState != WA_INACTIVE && m_pViewActive != nullptr)
        m_pViewActive->OnActivateView(TRUE, m_pViewActive, m_pViewActive);
}

void CFrameWnd::OnSettingChange(UINT uFlags, LPCTSTR lpszSection) {
    // The views hear of it first; then the frame follows the screen.
    SendMessageToDescendants(WM_SETTINGCHANGE, uFlags, reinterpret_cast<LPARAM>(lpszSection), TRUE, TRUE);
    if (!(GetStyle() & WS_CHILD)) {
        RECT area = device::user::GetWorkArea();
        RECT r;
        GetWindowRect(&r);
        // Moving to a new work area changes the size, which arrives in OnSize and lays out the bar
        // and the view again.
        if (!EqualRect(&r, &area)) MoveWindow(&area);
    }
    Default();
}

void CFrameWnd::OnClose() { DestroyWindow(); }

void CFrameWnd::PostNcDestroy() {
    // The entry must go before the delete, since CreateNewFrame reads its absence as proof that
    // the frame is gone. Because of the delete, frames have to be allocated with new.
    afx::TrackFrame(this, false);
    delete this;
}
