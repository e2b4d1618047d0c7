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
#include "gpsbutton.h"

#include <memory>
#include <vector>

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

    // Attaches the update button once the form exists.
    BOOL Create(LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                UINT nID, CCreateContext* pContext = nullptr) override;
    // Moves and refreshes the form's controls from another template.
    BOOL relayoutForm(UINT nTemplateID);
    // The background picture for the screen's orientation.
    void loadBackground();
    // The text of a hidden control, painted by the view (nStringID 0: the
    // control's own text).
    void drawPlaceholderText(CDC* pDC, const CRect& viewRect, int nControlID, int nStringID);
    afx_msg void OnSettingChange(UINT uFlags, LPCTSTR lpszSection);
    afx_msg void OnSize(UINT nType, int cx, int cy);
    afx_msg BOOL OnEraseBkgnd(CDC* pDC);
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    afx_msg void OnPaint();

    int m_nLayoutID = 0;            // 101, 146, or any other value before the first layout
    BOOL m_bLayoutChecked = FALSE;  // a size event was handled since the last erase
    int m_nBkgOrientation = 0;      // background loaded: 0 none, 1 portrait, 2 landscape
    HBITMAP m_hBkgBitmap = nullptr;
    CFont m_fontNormal;
    CFont m_fontBold;
    CGPSButton m_button;
    // The orientation for which a repaint was asked because its background
    // is missing; no second one is asked until a background loads.
    int m_nBkgRepaintAsked = 0;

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

    afx_msg LRESULT OnThreadProgress(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnThreadFinished(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnRequestDownloadFailImage(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnConnectionMgrEvents(WPARAM wParam, LPARAM lParam);
    afx_msg void OnOptions();
    afx_msg void OnUpdateButton();
    afx_msg void OnDestroy();
    // A worker runs (its thread object is set).
    BOOL isFetching() const;
    void clearRemindToAux();
    // Updates the date and time-left texts, m_bExpired and m_timeLeft.
    BOOL computeExpiry();
    BOOL getEEFileTime(FILETIME* pft);
    void showExpiredText(BOOL bFound);
    // While the view is in front, a repaint when the time left shown moves
    // on; nothing while it is hidden.
    void armLeftTextRefresh();
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    void OnActivateView(BOOL bActivate, CView* pActivateView, CView* pDeactiveView) override;
    // Selects the next server; TRUE when back where the rotation began.
    BOOL switchServer();
    void notifyUpdateFailed();

    // The running worker, cleared by the worker itself when it ends (and
    // by OnThreadFinished); its handle, valid while it is set.
    CWinThread* m_pFetchThread = nullptr;
    HANDLE m_hFetchThread = nullptr;
    BOOL m_bScheduledRun = FALSE;  // start kind 1
    BOOL m_bCradleRun = FALSE;     // start kind 2
    BOOL m_bUserCancel = FALSE;
    // The selection at which the server rotation began; -1 before any.
    LONG m_nStartRegion = -1;
    LONG m_nStartServer = -1;
    // The servers stored when the rotation began, and how many of them
    // its runs have asked: a start asks each of them once at most.
    LONG m_nRotationServers = 0;
    LONG m_nRotationRuns = 0;
    // OnStartFetch is called for the next server of a rotation, which
    // keeps its start.
    BOOL m_bNextServerRun = FALSE;
    // The dialog that tells the user of the last failure: the connection
    // failure, or the install failure.
    UINT m_nFailTemplate = 0;
    // A worker was started and its end message is not handled yet.
    BOOL m_bRunEndPending = FALSE;
    // Counts the workers started, to tell their ends apart.
    DWORD m_nRunSerial = 0;
    // Makes sure the last run is wholly over before another starts: its
    // thread ended (a cancelled one is ended now) and its end message
    // handled, so that two workers never share the worker's state.
    enum class RunState { Running, EndPending, Over };
    RunState finishLastRun();
    // Ends a rotation: the next start begins one of its own.
    void endRotation();
    // A finished run whose file was not installed: told, rotated or
    // notified as a failed download is.
    void onRunFailed(LPARAM code);
    // Brings the running progress dialog to the front.
    void showProgressDlg();
    // The failure notification of a scheduled run that ended without an
    // update, and the service's next attempt an hour ahead.
    void notifyUnattendedFailure();
    // Expiry of the installed data (days, hours, minutes, seconds left).
    BOOL m_bDataValid = FALSE;
    BOOL m_bExpired = FALSE;
    WORD m_timeLeft[4] = {0, 0, 0, 0};
    // The share last drawn in the current progress dialog.
    int m_nShownPercent = -1;
    // Runs a dialog of the update modally; FALSE when the view was
    // destroyed meanwhile (the program closed under the dialog), and then
    // nothing of the view may be touched.
    BOOL runModal(CDialog* pDlg);
    BOOL isModal(const CDialog* pDlg) const;
    // Cleared when the view's window goes; modal runs hold a reference.
    std::shared_ptr<BOOL> m_pAlive = std::make_shared<BOOL>(TRUE);
    // The dialogs whose modal loop is running, which only their run frees.
    std::vector<CDialog*> m_modalDialogs;

protected:
    DECLARE_MESSAGE_MAP()
};

// The text height in pixels of the view's fonts and the options title: 14,
// or 28 on a screen with a side longer than 600 pixels.
extern int g_nHeaderFontHeight;
