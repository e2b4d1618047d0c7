// The main view: a form on template 101 (portrait) or 146 (landscape) with
// the date of the installed data, the time left and the update button.
//
// Three files build it, each section below belongs to one of them:
// src/ui/fixoraview.cpp (construction, message map, initial update,
// version box), src/ui/fixoraview_look.cpp (appearance) and
// src/update/fixoraview_fetch.cpp, fixoraview_schedule.cpp (update control,
// expiry and schedule).
#pragma once

#include "afxext.h"
#include "afxwin.h"

struct IVessikRelmark;
class CDownloadProgressDlg;
class CConectFailDlg;
class CFixoraOptionDlg;

class CFixoraView : public CFormView {
    DECLARE_DYNCREATE(CFixoraView)
public:
    CFixoraView();
    ~CFixoraView() override;

    void OnInitialUpdate() override;

    // Version box (menu command 32772).
    afx_msg void OnVersionBox();
    // The version library's interface while the box is prepared and shown.
    IVessikRelmark* m_pRelmark;

    // Appearance

    // Update control, expiry and schedule

    // Starts an update run: kind 0 by the user, 1 scheduled, 2 cradle.
    afx_msg LRESULT OnStartFetch(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnMenuCancel(WPARAM wParam = 0, LPARAM lParam = 0);
    void updateSchedule(BOOL autoChanged, BOOL remindChanged, BOOL cradleChanged, BOOL reread);
    // Tells the service the reminder time (UTC); all zero clears it.
    void setRemindToAux(const SYSTEMTIME& utcTime);
    // TRUE while the options, failure or progress dialog or the version box
    // is open: the frame then brings them forward instead of re-showing.
    BOOL hasOpenDialog() const;

    // The connection dropped during a run, or a failure was not shown:
    // the frame asks for the failure dialog when the user is back.
    BOOL m_bShowFailLater;
    CDownloadProgressDlg* m_pProgressDlg;
    CDownloadProgressDlg* m_pOldProgressDlg;
    CFixoraOptionDlg* m_pOptionDlg;
    CConectFailDlg* m_pFailDlg;

protected:
    DECLARE_MESSAGE_MAP()
};
