// The options dialog: remind, update automatically, update when cradled.
// The caller hands the three states in and reads them back after the run.
#pragma once

#include "afxwin.h"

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
    afx_msg void OnSize(UINT nType, int cx, int cy);
    void placeSeparator();
    afx_msg BOOL OnHelpInfo(HELPINFO* pHelpInfo);
    DECLARE_MESSAGE_MAP()
};
