// The options dialog: remind, update automatically, update when cradled.
// The caller hands the three states in and reads them back after the run.
#pragma once

#include "afxwin.h"

constexpr UINT IDD_OPTIONS = 131;
constexpr int IDC_OPT_REMIND = 1001;
constexpr int IDC_OPT_AUTO = 1002;
constexpr int IDC_OPT_ACTSYNC = 1015;
constexpr int IDC_OPT_TITLE = 204;
constexpr int IDC_OPT_LINE = 1013;

class CFixoraOptionDlg : public CDialog {
public:
    CFixoraOptionDlg();
    ~CFixoraOptionDlg() override;

    BOOL m_remind;
    BOOL m_auto;
    BOOL m_actSync;
    CFont m_titleFont;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    afx_msg void OnPaint();
    afx_msg void OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized);
    afx_msg BOOL OnHelpInfo(HELPINFO* pHelpInfo);
    DECLARE_MESSAGE_MAP()
};
