// The framework's extensions: the form view.
#pragma once

#include "afxwin.h"

// A view whose content is a dialog template of the resource module: its
// controls are made from the template and its total scroll size is the
// template's size.
class CFormView : public CScrollView {
    DECLARE_DYNAMIC(CFormView)
public:
    explicit CFormView(UINT nIDTemplate);
    BOOL Create(LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                UINT nID, CCreateContext* pContext = nullptr) override;
    void OnInitialUpdate() override;
    void OnDraw(CDC* pDC) override;
    BOOL PreTranslateMessage(MSG* pMsg) override;
    UINT GetTemplateId() const { return m_nIDHelp; }

protected:
    UINT m_nIDHelp;
    DECLARE_MESSAGE_MAP()
};
