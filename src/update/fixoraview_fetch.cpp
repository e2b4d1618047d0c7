// Update control in the main view.
//
// Not built yet: starting and cancelling the worker and the dialogs. Until
// then a start request is only traced, and no dialog of the update can be
// open.
#include "common/fetchinfo.h"
#include "common/trace.h"
#include "ui/fixoraview.h"

LONG g_bCancelFetch = 0;

LRESULT CFixoraView::OnStartFetch(WPARAM, LPARAM) {
    FixoraTrace("CFixoraView::OnStartFetch()");
    return 0;
}

LRESULT CFixoraView::OnMenuCancel(WPARAM, LPARAM) {
    FixoraTrace("CFixoraView::OnMenuCancel");
    return 0;
}

BOOL CFixoraView::hasOpenDialog() const {
    return m_pOptionDlg != nullptr || m_pFailDlg != nullptr || m_pRelmark != nullptr || m_pProgressDlg != nullptr;
}
