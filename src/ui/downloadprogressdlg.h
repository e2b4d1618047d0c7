// The modal progress dialog of an update the user started: a bar, a
// percentage and a cancel button. The view feeds the bar and ends it.
#pragma once

#include "afxwin.h"

class CDownloadProgressDlg : public CDialog {
public:
    CDownloadProgressDlg();

    // The running worker, or null. Neither owned nor closed here.
    HANDLE m_hWorkerThread;

protected:
    BOOL OnInitDialog() override;
    afx_msg void OnCancelDownload();
    afx_msg void OnSettingChange(UINT uFlags, LPCTSTR lpszSection);
    afx_msg BOOL OnHelpInfo(HELPINFO* pHelpInfo);
    DECLARE_MESSAGE_MAP()
};
