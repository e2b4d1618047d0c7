// The framework's drawing objects and device contexts.
#pragma once

#include "afxbase.h"

// --- Drawing objects ---
class CGdiObject : public CObject {
    DECLARE_DYNAMIC(CGdiObject)
public:
    CGdiObject() = default;
    ~CGdiObject() override;
    // A copy would put one handle into two objects that both count as its owner, so copying does
    // not compile. Pass these objects by pointer or reference.
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;

    HGDIOBJ m_hObject = nullptr;
    HGDIOBJ GetSafeHandle() const;  // null for a null object, as on the platform
    // Reads the member directly, so it needs an object that exists; one without a handle gives
    // null.
    operator HGDIOBJ() const { return m_hObject; }
    BOOL Attach(HGDIOBJ hObject);
    HGDIOBJ Detach();
    BOOL DeleteObject();
    int GetObject(int nCount, LPVOID lpObject) const;
    BOOL CreateStockObject(int nIndex);
    // The object that owns the handle, or a temporary one (kept until the
    // handle is deleted or the thread is idle).
    static CGdiObject* FromHandle(HGDIOBJ h);
};

// Has no DECLARE_DYNAMIC of its own, so its run-time class is that of CGdiObject, and IsKindOf
// cannot tell a pen from another drawing object.
class CPen : public CGdiObject {
public:
    // The cast makes no run-time check, so the handle must really be a pen's. As the object may be
    // a temporary one, use it at once and do not store the pointer.
    static CPen* FromHandle(HPEN h) { return static_cast<CPen*>(CGdiObject::FromHandle(h)); }
    // HGDIOBJ does not convert to HPEN by itself; this typed operator lets a CPen be passed
    // straight to calls that want a pen handle.
    operator HPEN() const { return static_cast<HPEN>(m_hObject); }
};

class CBrush : public CGdiObject {
    DECLARE_DYNAMIC(CBrush)
public:
    CBrush() = default;
    // A constructor returns no result. Where failure matters, construct an empty brush and test
    // what CreateSolidBrush returns. It is explicit so that a plain number does not become a
    // brush.
    explicit CBrush(COLORREF color);
    BOOL CreateSolidBrush(COLORREF color);
    BOOL CreateSysColorBrush(int nIndex);
    static CBrush* FromHandle(HBRUSH h) { return static_cast<CBrush*>(CGdiObject::FromHandle(h)); }
    operator HBRUSH() const { return static_cast<HBRUSH>(m_hObject); }
};

class CFont : public CGdiObject {
    DECLARE_DYNAMIC(CFont)
public:
    BOOL CreateFont(int nHeight, int nWidth, int nEscapement, int nOrientation, int nWeight, BYTE bItalic,
                    BYTE bUnderline, BYTE cStrikeOut, BYTE nCharSet, BYTE nOutPrecision, BYTE nClipPrecision,
                    BYTE nQuality, BYTE nPitchAndFamily, LPCTSTR lpszFacename);
    BOOL CreateFontIndirect(const LOGFONTW* lpLogFont);
    // Tenths of a point at the screen's dots per inch.
    BOOL CreatePointFont(int nPointSize, LPCTSTR lpszFaceName, CDC* pDC = nullptr);
    int GetLogFont(LOGFONTW* pLogFont);
    static CFont* FromHandle(HFONT h) { return static_cast<CFont*>(CGdiObject::FromHandle(h)); }
    operator HFONT() const { return static_cast<HFONT>(m_hObject); }
};

class CBitmap : public CGdiObject {
    DECLARE_DYNAMIC(CBitmap)
public:
    // A bitmap resource of the resource module (a BMP file it names).
    BOOL LoadBitmap(UINT nIDResource);
    BOOL CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitcount, const void* lpBits);
    BOOL CreateCompatibleBitmap(CDC* pDC, int nWidth, int nHeight);
    int GetBitmap(BITMAP* pBitMap);
    CSize GetBitmapDimension() const;
    static CBitmap* FromHandle(HBITMAP h) { return static_cast<CBitmap*>(CGdiObject::FromHandle(h)); }
    operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }
};

class CDC : public CObject {
    DECLARE_DYNCREATE(CDC)
public:
    CDC() = default;
    ~CDC() override;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    HDC m_hDC = nullptr;
    // The inline calls below, queries included, go to m_hDC; none of them reads this handle, so
    // changing it alone does not affect them.
    HDC m_hAttribDC = nullptr;
    HDC GetSafeHdc() const;  // null for a null object
    operator HDC() const { return m_hDC; }
    BOOL Attach(HDC hDC);
    HDC Detach();
    static CDC* FromHandle(HDC hDC);

    BOOL CreateCompatibleDC(CDC* pDC);
    BOOL DeleteDC();

    CGdiObject* SelectStockObject(int nIndex);
    // The overloads return the previous object in the type of the argument. Keep it and select it
    // back before the new object is deleted, because a drawing object must not be deleted while a
    // device context still has it selected.
    CFont* SelectObject(CFont* pFont);
    CBitmap* SelectObject(CBitmap* pBitmap);
    CBrush* SelectObject(CBrush* pBrush);
    CPen* SelectObject(CPen* pPen);
    CGdiObject* SelectObject(CGdiObject* pObject);
    HGDIOBJ SelectObject(HGDIOBJ h);
    CFont* GetCurrentFont() const;
    CBitmap* GetCurrentBitmap() const;

    // Returns the previous colour, so a caller can put it back when done: keep the result, draw,
    // then pass it in again.
    COLORREF SetTextColor(COLORREF crColor) { return ::SetTextColor(m_hDC, crColor); }
    COLORREF GetTextColor() const { return ::GetTextColor(m_hDC); }
    COLORREF SetBkColor(COLORREF crColor) { return ::SetBkColor(m_hDC, crColor); }
    COLORREF GetBkColor() const { return ::GetBkColor(m_hDC); }
    int SetBkMode(int nBkMode) { return ::SetBkMode(m_hDC, nBkMode); }
    int GetBkMode() const { return ::GetBkMode(m_hDC); }
    int GetClipBox(LPRECT lpRect) const { return ::GetClipBox(m_hDC, lpRect); }
    COLORREF GetPixel(int x, int y) const { return ::GetPixel(m_hDC, x, y); }
    COLORREF SetPixel(int x, int y, COLORREF c) { return ::SetPixel(m_hDC, x, y, c); }

    BOOL BitBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc, DWORD dwRop);
    BOOL PatBlt(int x, int y, int nWidth, int nHeight, DWORD dwRop) {
        return ::PatBlt(m_hDC, x, y, nWidth, nHeight, dwRop);
    }
    void FillRect(LPCRECT lpRect, CBrush* pBrush);
    void FillSolidRect(LPCRECT lpRect, COLORREF clr);
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF clr);
    // An nCount of -1 means that the string runs to its terminating null. The rectangle is not
    // const because DT_CALCRECT writes the measured size into it.
    int DrawText(LPCTSTR lpszString, int nCount, LPRECT lpRect, UINT nFormat) {
        return ::DrawTextW(m_hDC, lpszString, nCount, lpRect, nFormat);
    }
    // Passes the stored length, so the text does not end early at a null character inside the
    // string.
    int DrawText(const CString& str, LPRECT lpRect, UINT nFormat) {
        return ::DrawTextW(m_hDC, str, str.GetLength(), lpRect, nFormat);
    }
    // Needs the true length, unlike DrawText: the cast to UINT would turn -1 into 4294967295. The
    // nulls mean no clipping rectangle and the font's normal spacing.
    BOOL TextOut(int x, int y, LPCTSTR lpszString, int nCount) {
        return ::ExtTextOutW(m_hDC, x, y, 0, nullptr, lpszString, UINT(nCount), nullptr);
    }
    BOOL TextOut(int x, int y, const CString& str) { return TextOut(x, y, str, str.GetLength()); }
    BOOL ExtTextOut(int x, int y, UINT nOptions, LPCRECT lpRect, LPCTSTR lpszString, UINT nCount, LPINT lpDxWidths) {
        return ::ExtTextOutW(m_hDC, x, y, nOptions, lpRect, lpszString, nCount, lpDxWidths);
    }
    CSize GetTextExtent(LPCTSTR lpszString, int nCount) const;
    CSize GetTextExtent(const CString& str) const { return GetTextExtent(str, str.GetLength()); }
    BOOL GetTextMetrics(LPTEXTMETRICW lpMetrics) const { return ::GetTextMetricsW(m_hDC, lpMetrics); }
    int GetDeviceCaps(int nIndex) const { return ::GetDeviceCaps(m_hDC, nIndex); }
};

// A paint DC for the duration of a WM_PAINT handler (BeginPaint, EndPaint).
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* pWnd);  // throws CResourceException when it cannot paint
    ~CPaintDC() override;
    // Its rcPaint gives the part of the window that needs drawing, so a handler can skip what lies
    // outside it.
    PAINTSTRUCT m_ps;

protected:
    // Keeps the window handle and not the CWnd pointer, so what is remembered does not depend on
    // the CWnd object staying alive.
    HWND m_hWnd;
};

// A DC on a window's client area (GetDC, ReleaseDC).
class CClientDC : public CDC {
public:
    // If this throws, the destructor of CClientDC does not run, only those of its bases, so
    // anything acquired before the throw has to be given back by the constructor itself or by a
    // base.
    explicit CClientDC(CWnd* pWnd);  // throws CResourceException
    // A window's device context is a shared resource, so keep the object in a local scope that
    // ends as soon as the drawing is done.
    ~CClientDC() override;

protected:
    HWND m_hWnd;
};
