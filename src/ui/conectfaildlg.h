// The modal dialog that tells the user an update failed: the download
// server could not be reached (template 147), or the new data could not be
// installed. Its message is the template's.
#pragma once

#include "afxwin.h"

class CConectFailDlg : public CDialog {
public:
    explicit CConectFailDlg(UINT nTemplate = 0);

protected:
    BOOL OnInitDialog() override;
    afx_msg void OnCloseButton();
    afx_msg void OnSettingChange(UINT uFlags, LPCTSTR lpszSection);
    afx_msg BOOL OnHelpInfo(HELPINFO* pHelpInfo);
    DECLARE_MESSAGE_MAP()
};
