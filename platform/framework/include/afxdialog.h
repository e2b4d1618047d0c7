// The framework's dialogs and data exchange, and the device specifics it
// keeps.
#pragma once

#include "afxwnd.h"

// --- Dialogs and data exchange ---
class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate) : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
    HWND PrepareCtrl(int nIDC);
    void Fail();  // throws CUserException
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
};

// A check box and an int: 0 unchecked, 1 checked, 2 indeterminate. A value
// outside 0 to 2 shows as unchecked and is left as it is.
void DDX_Check(CDataExchange* pDX, int nIDC, int& value);
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);

class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)
public:
    CDialog();
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    // Runs the dialog in a loop of its own; its owner (the parent, else the
    // main window) is disabled meanwhile. -1 when the template is missing.
    virtual INT_PTR DoModal();
    // A modeless dialog.
    BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    void EndDialog(int nResult);
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    BOOL PreTranslateMessage(MSG* pMsg) override;
    void MapDialogRect(LPRECT lpRect) const { ::MapDialogRect(m_hWnd, lpRect); }
    void GotoDlgCtrl(CWnd* pWndCtrl);

    // Full screen (the default): the dialog covers the screen and carries
    // the shell's Done button ("ok", IDOK) in its top right corner.
    BOOL m_bFullScreen = TRUE;
    UINT m_nIDHelp = 0;

protected:
    UINT m_nIDTemplate = 0;
    CWnd* m_pParentWnd = nullptr;
    int m_nModalResult = -1;
    bool m_bModalEnded = false;
    bool m_bInModal = false;
    DECLARE_MESSAGE_MAP()
    friend LRESULT AfxWndProc(HWND, UINT, WPARAM, LPARAM);
    afx_msg LRESULT HandleInitDialog(WPARAM, LPARAM);
    afx_msg LRESULT HandleSettingChange(WPARAM, LPARAM);
};

// --- Device specifics the framework keeps ---
namespace afx {
// Registers the controls: "BUTTON", "STATIC" and the progress bar.
void RegisterControlClasses();
// A dialog window from a template of the resource module: controls made,
// the dialog font set, WM_INITDIALOG sent. attach receives the window
// before its first message. Child templates become child windows.
HWND CreateDialogWindow(HINSTANCE module, UINT templateId, HWND parentOrOwner, bool child, CWnd* attach,
                        LPARAM initParam);
// The module the framework takes resources from when no other is named.
HINSTANCE ResourceModule();
}  // namespace afx
