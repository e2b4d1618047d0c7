// The modal dialog that tells the user the download server could not be
// reached. Its message is the template's.
#pragma once

#include "afxwin.h"

class CConectFailDlg : public CDialog {
public:
    CConectFailDlg();

protected:
    BOOL OnInitDialog() override;
    afx_msg void OnCloseButton();
    afx_msg void OnSettingChange(UINT uFlags, LPCTSTR lpszSection);
    afx_msg BOOL OnHelpInfo(HELPINFO* pHelpInfo);
    DECLARE_MESSAGE_MAP()
};
