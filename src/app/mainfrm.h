// The program's one top-level window: holds the main view and the menu
// bar, is found by title by later starts, and is the sink of the program's
// notifications.
#pragma once

#include "afxwin.h"

class CFixoraView;

class CMainFrame : public CFrameWnd {
    DECLARE_DYNCREATE(CMainFrame)
public:
    CMainFrame();
    ~CMainFrame() override;

    BOOL Create(LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle = WS_OVERLAPPEDWINDOW,
                const RECT& rect = rectDefault, CWnd* pParentWnd = nullptr, LPCTSTR lpszMenuName = nullptr,
                DWORD dwExStyle = 0, CCreateContext* pContext = nullptr) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

protected:
    // The main view when it has a window, else null.
    CFixoraView* fixoraView() const;
    // The three markers of the update-failure notification's choices.
    BOOL onNotificationLink(LPCWSTR link);

    afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
    afx_msg void OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized);
    afx_msg BOOL OnHelpInfo(HELPINFO* pHelpInfo);
    afx_msg void OnUpdateKey();
    afx_msg LRESULT OnStartFetch(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnRunAtTime(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnCradle(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnMenuCancel(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnUserActivate(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnCheckAuto(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()
};
