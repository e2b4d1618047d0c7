// The main view's update button: draws itself from picture files and
// tracks the stylus itself.
#pragma once

#include "afxwin.h"

// Set while a picture is being loaded, so a drawing caused by the load
// cannot start another one.
extern BOOL g_bLoadingButtonImage;

class CGPSButton : public CButton {
public:
    CGPSButton();
    ~CGPSButton() override;

    // The normal picture for the screen's orientation, then the focus.
    void setBkgImg();
    // The pressed picture; the focus stays where it is.
    void setPressedBkgImg();
    BOOL LoadBKImageFile(LPCTSTR path);

    BOOL m_bPressed;
    POINT m_ptLast;
    int m_buttonImgID;
    CBitmap m_buttonImg;
    CRect m_rect;
    WCHAR m_szCaption[64];

protected:
    afx_msg void OnMouseMove(UINT nFlags, CPoint point);
    afx_msg void OnPaint();
    afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
    afx_msg void OnLButtonUp(UINT nFlags, CPoint point);
    afx_msg BOOL OnEraseBkgnd(CDC* pDC);
    DECLARE_MESSAGE_MAP()

private:
    // Loads the picture unless it is the one held, then draws it.
    void drawPicture(int wantedID, BOOL pressed);
    BOOL fitsButton();
    void loadCaption();
    void drawCaption(CDC* pDC);
    void postToParent(UINT message, UINT nFlags, CPoint point, BOOL send);
};
