// Views: CView, the scroll view and the form view.
#include <algorithm>

#include "afxcore.h"
#include "afxext.h"
#include "afxwin.h"

// --- CView ---

IMPLEMENT_DYNAMIC(CView, CWnd)

BEGIN_MESSAGE_MAP(CView, CWnd)
ON_WM_CREATE()
ON_WM_PAINT()
ON_MESSAGE(WM_INITIALUPDATE, &CView::OnInitialUpdateMessage)
END_MESSAGE_MAP()

CView::CView() = default;

CView::~CView() {
    // Leaves the document's list, so that the document does not go on to call a deleted view.
    if (m_pDocument != nullptr) m_pDocument->RemoveView(this);
}

BOOL CView::PreCreateWindow(CREATESTRUCT& cs) {
    // Compares the pointer, not the text: the framework's own default is replaced, while a class
    // that the program chose stays.
    if (cs.lpszClass == nullptr || cs.lpszClass == afx::kWndClass) cs.lpszClass = afx::kViewClass;
    return TRUE;
}

BOOL CView::Create(LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                   UINT nID, CCreateContext* pContext) {
    return CreateEx(0, lpszClassName != nullptr ? lpszClassName : afx::kViewClass, lpszWindowName, dwStyle | WS_CHILD,
                    rect, pParentWnd, nID, pContext);
}

int CView::OnCreate(LPCREATESTRUCT lpcs) {
    if (CWnd::OnCreate(lpcs) == -1) return -1;
    // The cast is unchecked, so whatever is passed as lpParam when a view is created must be a
    // CCreateContext or null.
    auto* context = static_cast<CCreateContext*>(lpcs->lpCreateParams);
    if (context != nullptr && context->m_pCurrentDoc != nullptr) context->m_pCurrentDoc->AddView(this);
    return 0;
}

// No sender and no hint: the whole view is taken as changed.
void CView::OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }

void CView::OnUpdate(CView*, LPARAM, CObject*) { Invalidate(TRUE); }

void CView::OnDraw(CDC*) {}

void CView::OnActivateView(BOOL, CView*, CView*) {}

void CView::OnPaint() {
    // Begins painting here and ends it when dc goes out of scope, which validates the area;
    // otherwise WM_PAINT would keep coming.
    CPaintDC dc(this);
    OnDraw(&dc);
}

LRESULT CView::OnInitialUpdateMessage(WPARAM, LPARAM) {
    OnInitialUpdate();
    return 0;
}

// A view must therefore be made with new, and not be used after its window is destroyed.
void CView::PostNcDestroy() { delete this; }

// --- CScrollView ---

IMPLEMENT_DYNAMIC(CScrollView, CView)

BEGIN_MESSAGE_MAP(CScrollView, CView)
ON_WM_SIZE()
END_MESSAGE_MAP()

const SIZE CScrollView::sizeDefault = {0, 0};

void CScrollView::SetScrollSizes(int nMapMode, SIZE sizeTotal, const SIZE& sizePage, const SIZE& sizeLine) {
    m_nMapMode = nMapMode;
    m_totalLog = sizeTotal;
    m_pageDev = sizePage;
    m_lineDev = sizeLine;
    if (m_hWnd != nullptr) ScrollToPosition(m_pos);
}

void CScrollView::ScrollToPosition(POINT pt) {
    CRect client;
    if (m_hWnd != nullptr) GetClientRect(&client);
    // With a total height of 500 and a client height of 200 the limit is 300, so a request for 350
    // gives 300. When everything fits, the inner max makes the limit 0, which also keeps clamp's
    // bounds in order.
    CPoint next(std::clamp<LONG>(pt.x, 0, std::max<LONG>(0, m_totalLog.cx - client.Width())),
                std::clamp<LONG>(pt.y, 0, std::max<LONG>(0, m_totalLog.cy - client.Height())));
    // Old minus new: scrolling from 0 to 50 gives dy -50, and the children move up by 50.
    int dx = m_pos.x - next.x, dy = m_pos.y - next.y;
    m_pos = next;
    if (m_hWnd == nullptr || (dx == 0 && dy == 0)) return;
    // The content moves by the difference: every child with it.
    for (HWND child : device::user::LocalChildren(m_hWnd)) {
        RECT r;
        ::GetWindowRect(child, &r);
        ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(&r), 2);
        ::MoveWindow(child, r.left + dx, r.top + dy, r.right - r.left, r.bottom - r.top, FALSE);
    }
    // One repaint for all the moves, which were made without redrawing.
    Invalidate(TRUE);
}

void CScrollView::OnSize(UINT, int, int) {
    Default();
    // A larger client area lowers the limit, so the old position may now lie past it and has to be
    // clamped again.
    ScrollToPosition(m_pos);
}

// --- CFormView ---

IMPLEMENT_DYNAMIC(CFormView, CScrollView)

BEGIN_MESSAGE_MAP(CFormView, CScrollView)
END_MESSAGE_MAP()

CFormView::CFormView(UINT nIDTemplate) : m_nIDHelp(nIDTemplate) {}

// The class and window names are ignored; the dialog template decides both.
BOOL CFormView::Create(LPCTSTR, LPCTSTR, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID,
                       CCreateContext* pContext) {
    HWND h = afx::CreateDialogWindow(AfxGetResourceHandle(), m_nIDHelp, afx::HwndOf(pParentWnd), true, this, 0);
    if (h == nullptr) return FALSE;
    // The template's size is what the form scrolls over.
    RECT tpl;
    ::GetClientRect(h, &tpl);
    ::SetWindowLongW(h, GWL_ID, LONG(nID));
    // Must come before the move below, while the client area still has the template's size.
    SetScrollSizes(MM_TEXT, CSize(tpl.right, tpl.bottom));
    // pContext is not passed to the window's creation here, so the view joins the document by
    // hand.
    if (pContext != nullptr && pContext->m_pCurrentDoc != nullptr) pContext->m_pCurrentDoc->AddView(this);
    ::MoveWindow(h, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, FALSE);
    if (dwStyle & WS_VISIBLE) ::ShowWindow(h, SW_SHOW);
    return TRUE;
}

void CFormView::OnInitialUpdate() {
    // Fills the controls from the members before the base class calls OnUpdate.
    UpdateData(FALSE);
    CScrollView::OnInitialUpdate();
}

void CFormView::OnDraw(CDC*) {}

// A form takes Enter as a dialog does.
BOOL CFormView::PreTranslateMessage(MSG* pMsg) {
    // When this returns TRUE the message has already been processed, so it must not be dispatched
    // again.
    if (m_hWnd != nullptr && ::IsDialogMessageW(m_hWnd, pMsg)) return TRUE;
    return CScrollView::PreTranslateMessage(pMsg);
}
