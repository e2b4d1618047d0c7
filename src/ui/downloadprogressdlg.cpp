#include "downloadprogressdlg.h"

#include <atomic>

#include "app/resource.h"
#include "common/fetchinfo.h"
#include "common/messages.h"
#include "net/winhttptransport.h"
#include "ui/dialogwidth.h"
#include "ui/helplaunch.h"
#include "update/fetchee.h"

BEGIN_MESSAGE_MAP(CDownloadProgressDlg, CDialog)
ON_BN_CLICKED(IDC_PROGRESS_CANCEL, &CDownloadProgressDlg::OnCancelDownload)
ON_WM_SETTINGCHANGE()
ON_WM_HELPINFO()
END_MESSAGE_MAP()

CDownloadProgressDlg::CDownloadProgressDlg() : CDialog(IDD_PROGRESS), m_hWorkerThread(nullptr) {
    m_bFullScreen = FALSE;
}

BOOL CDownloadProgressDlg::OnInitDialog() {
    m_bFullScreen = FALSE;
    CDialog::OnInitDialog();
    m_bFullScreen = FALSE;
    FitDialogToScreenWidth(this);
    return TRUE;
}

void CDownloadProgressDlg::OnCancelDownload() {
    CWnd* pMain = AfxGetMainWnd();
    if (pMain != nullptr && pMain->GetSafeHwnd() != nullptr) pMain->PostMessage(WM_USER_MENU_CANCEL, 0, 0);
    if (GetSafeHwnd() == nullptr) return;
    // The view sets the cancel flag only once this returns, so a worker
    // blocked in the network does not end by itself: close it under it.
    // The flag goes up first, or the closed run would end as a failed
    // read and the user would be told the server could not be reached.
    if (WaitForSingleObject(m_hWorkerThread, 3000) != WAIT_OBJECT_0) {
        g_bCancelFetch.store(1);
        CloseFetchTransport();
    }
    EndDialog(1);
}

// A rotation keeps the dialog's place and fits its width to the new screen.
void CDownloadProgressDlg::OnSettingChange(UINT, LPCTSTR) { FitDialogToScreenWidth(this); }

BOOL CDownloadProgressDlg::OnHelpInfo(HELPINFO*) {
    launchHelp(L"useGPS");
    return TRUE;
}
