#include "optiondlg.h"

#include <cstdio>

#include "app/fixora.h"
#include "app/resource.h"
#include "common/trace.h"
#include "ui/fixoraview.h"
#include "ui/helplaunch.h"

// The view's layout sets it for the screen; defined here, with its other
// reader, so that the dialog links without the view.
int g_nHeaderFontHeight = 14;

BEGIN_MESSAGE_MAP(CFixoraOptionDlg, CDialog)
ON_WM_PAINT()
ON_WM_ACTIVATE()
ON_WM_SIZE()
ON_WM_HELPINFO()
END_MESSAGE_MAP()

CFixoraOptionDlg::CFixoraOptionDlg() : CDialog(IDD_OPTIONS), m_remind(0), m_auto(0), m_actSync(0) {}

CFixoraOptionDlg::~CFixoraOptionDlg() { m_titleFont.DeleteObject(); }

void CFixoraOptionDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Check(pDX, IDC_OPT_REMIND, m_remind);
    DDX_Check(pDX, IDC_OPT_AUTO, m_auto);
    DDX_Check(pDX, IDC_OPT_CRADLE, m_actSync);
}

BOOL CFixoraOptionDlg::OnInitDialog() {
    // The base call fills the check boxes through DoDataExchange, so the members must be set
    // before the dialog runs.
    CDialog::OnInitDialog();
    placeSeparator();
    return TRUE;
}

// The separator sits under the painted title, whose height follows the
// screen's size, and spans the screen.
void CFixoraOptionDlg::placeSeparator() {
    // A header font height of 14 puts the line at y = 24, any other at 48. The control may not
    // exist yet when a size message arrives, hence the test.
    if (CWnd* pLine = GetDlgItem(IDC_OPT_LINE))
        pLine->MoveWindow(0, g_nHeaderFontHeight == 14 ? 24 : 48, GetSystemMetrics(SM_CXSCREEN), 1, TRUE);
}

// A rotation turns the full-screen dialog: the separator follows it.
void CFixoraOptionDlg::OnSize(UINT nType, int cx, int cy) {
    CDialog::OnSize(nType, cx, cy);
    placeSeparator();
}

void CFixoraOptionDlg::OnPaint() {
    CPaintDC dc(this);
    // OnPaint deletes the font at its end, so each paint builds it again with the current header
    // height.
    if (m_titleFont.m_hObject == nullptr)
        m_titleFont.CreateFont(g_nHeaderFontHeight, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, 0, OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma");
    CFont* pOldFont = dc.SelectObject(&m_titleFont);
    int nOldMode = dc.SetBkMode(TRANSPARENT);

    CRect dialogRect;
    GetWindowRect(&dialogRect);
    COLORREF titleColor = GetSysColor(COLOR_HIGHLIGHT | SYS_COLOR_INDEX_FLAG);
    CWnd* pTitle = GetDlgItem(IDC_OPT_TITLE);
    if (pTitle != nullptr && !pTitle->IsWindowVisible()) {
        dc.SetTextColor(titleColor);
        WCHAR text[401] = L"";
        pTitle->GetWindowText(text, 400);
        CRect r;
        pTitle->GetWindowRect(&r);
        r.top -= dialogRect.top;
        dc.DrawText(text, -1, &r, DT_WORDBREAK);
    }

    dc.SetTextColor(GetSysColor(COLOR_WINDOWTEXT | SYS_COLOR_INDEX_FLAG));
    // The font must leave the device context before DeleteObject, because GDI does not delete a
    // selected font properly.
    dc.SelectObject(pOldFont);
    dc.SetBkMode(nOldMode);
    m_titleFont.DeleteObject();
}

void CFixoraOptionDlg::OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized) {
    CDialog::OnActivate(nState, pWndOther, bMinimized);
    char line[128];
    std::snprintf(line, sizeof line, "option::OnActivate(%d)", static_cast<int>(nState));
    FixoraTrace(line);
    // Only an activation by the system counts; a tap on the dialog (2)
    // clears the flag as well.
    g_bAppActive = nState == WA_ACTIVE ? TRUE : FALSE;
}

BOOL CFixoraOptionDlg::OnHelpInfo(HELPINFO*) {
    launchHelp(L"useGPS");
    return TRUE;
}
