#include "conectfaildlg.h"

#include "app/resource.h"
#include "ui/dialogwidth.h"
#include "ui/helplaunch.h"

BEGIN_MESSAGE_MAP(CConectFailDlg, CDialog)
ON_BN_CLICKED(IDC_FAIL_CLOSE, &CConectFailDlg::OnCloseButton)
ON_WM_SETTINGCHANGE()
ON_WM_HELPINFO()
END_MESSAGE_MAP()

CConectFailDlg::CConectFailDlg(UINT nTemplate) : CDialog(nTemplate != 0 ? nTemplate : IDD_CONNECT_FAIL) {
    m_bFullScreen = FALSE;
}

BOOL CConectFailDlg::OnInitDialog() {
    m_bFullScreen = FALSE;
    CDialog::OnInitDialog();
    FitDialogToScreenWidth(this);
    return TRUE;
}

void CConectFailDlg::OnCloseButton() { EndDialog(1); }

void CConectFailDlg::OnSettingChange(UINT, LPCTSTR) { FitDialogToScreenWidth(this); }

BOOL CConectFailDlg::OnHelpInfo(HELPINFO*) {
    launchHelp(L"useGPS");
    return TRUE;
}
