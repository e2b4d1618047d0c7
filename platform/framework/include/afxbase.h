// The framework's base: diagnostics, framework ids and messages, small
// value types, exceptions, objects and their run-time classes.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "afxstr.h"
#include "device_user.h"
#include "wingdi.h"
#include "winscreen.h"
#include "winuser.h"

// --- Diagnostics ---
#define ASSERT(f) ((void)0)
// VERIFY still evaluates its argument, while ASSERT and ASSERT_VALID drop theirs. A call whose
// effect is needed may stand inside VERIFY but would vanish inside ASSERT.
#define VERIFY(f) ((void)(f))
#define ASSERT_VALID(p) ((void)0)
// The arguments are dropped before compilation, so nothing with a needed side effect may be passed
// here.
#define TRACE(...) ((void)0)
#define afx_msg
#define AFXAPI
#define AFX_CDECL

// --- Framework ids and messages ---
#define AFX_IDS_APP_TITLE 0xE000
#define ID_FILE_NEW 0xE100
#define ID_FILE_OPEN 0xE101
#define ID_APP_EXIT 0xE141
#define ID_APP_ABOUT 0xE140
#define AFX_IDW_PANE_FIRST 0xE900
#define AFX_IDW_MENUBAR 0xE800  // the shell menu bar inside a frame
#define AFX_WS_DEFAULT_VIEW (WS_CHILD | WS_VISIBLE)
// The bit lies in the low 16 bits of the style, clear of those in WS_OVERLAPPEDWINDOW, so
// LoadFrame can OR the two together in its default argument.
#define FWS_ADDTOTITLE 0x00008000L
#define WM_INITIALUPDATE 0x0364
#define WM_IDLEUPDATECMDUI 0x0363
#define CN_COMMAND 0
#ifndef WM_CTLCOLOR
#define WM_CTLCOLOR 0x0019  // any WM_CTLCOLOR* in a message map
#endif

#define CTLCOLOR_MSGBOX 0
#define CTLCOLOR_EDIT 1
#define CTLCOLOR_LISTBOX 2
#define CTLCOLOR_BTN 3
#define CTLCOLOR_DLG 4
#define CTLCOLOR_SCROLLBAR 5
#define CTLCOLOR_STATIC 6

#define SB_HORZ 0
#define SB_VERT 1
#define MM_TEXT 1

#ifndef HELPINFO_WINDOW
#define HELPINFO_WINDOW 0x0001
#define HELPINFO_MENUITEM 0x0002
typedef struct tagHELPINFO {
    UINT cbSize;
    int iContextType;
    int iCtrlId;
    HANDLE hItemHandle;
    DWORD_PTR dwContextId;
    POINT MousePos;
} HELPINFO, *LPHELPINFO;
#endif

typedef CREATESTRUCTW* LPCREATESTRUCT;
typedef INT* LPINT;

// Declared by name only, so these headers can use pointers and references to each other's classes
// without a circle of includes. Code that reaches into a member needs the full header.
class CWnd;
class CCmdTarget;
class CDocument;
class CView;
class CFrameWnd;
class CDocTemplate;
class CWinThread;
class CWinApp;
class CDC;
class CDataExchange;
struct CCreateContext;

// --- Small value types ---
class CPoint : public POINT {
public:
    CPoint() { x = y = 0; }
    CPoint(int ix, int iy) { x = ix, y = iy; }
    CPoint(POINT p) { x = p.x, y = p.y; }
    // The SHORT casts keep the sign of each half. An lp of 0xFFF6000A gives x = 10 and y = -10;
    // without the cast y would be 65526, and points left of or above the origin would land far
    // off. It is explicit so that a plain integer never turns into a point unnoticed.
    explicit CPoint(LPARAM lp) { x = SHORT(LOWORD(lp)), y = SHORT(HIWORD(lp)); }
    void Offset(int dx, int dy) { x += dx, y += dy; }
    bool operator==(POINT p) const { return x == p.x && y == p.y; }
    bool operator!=(POINT p) const { return !(*this == p); }
    CPoint operator+(POINT p) const { return CPoint(x + p.x, y + p.y); }
    CPoint operator-(POINT p) const { return CPoint(x - p.x, y - p.y); }
    CPoint operator-() const { return CPoint(-x, -y); }
};

class CSize : public SIZE {
public:
    CSize() { cx = cy = 0; }
    CSize(int x, int y) { cx = x, cy = y; }
    CSize(SIZE s) { cx = s.cx, cy = s.cy; }
    bool operator==(SIZE s) const { return cx == s.cx && cy == s.cy; }
    bool operator!=(SIZE s) const { return !(*this == s); }
};

class CRect : public RECT {
public:
    CRect() { left = top = right = bottom = 0; }
    CRect(int l, int t, int r, int b) { left = l, top = t, right = r, bottom = b; }
    CRect(const RECT& r) { left = r.left, top = r.top, right = r.right, bottom = r.bottom; }
    // Right and bottom are one past the last pixel: point (10, 20) with size (30, 40) gives 10,
    // 20, 40, 60, and Width returns 30 again.
    CRect(POINT p, SIZE s) { left = p.x, top = p.y, right = p.x + s.cx, bottom = p.y + s.cy; }
    // Negative when right lies left of left; nothing here puts the edges in order.
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CSize Size() const { return CSize(Width(), Height()); }
    CPoint TopLeft() const { return CPoint(left, top); }
    CPoint BottomRight() const { return CPoint(right, bottom); }
    // Integer division rounds toward zero, so edges 0 and 5 give 2, and edges -5 and 0 give -2.
    CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
    // Empty means no area, which includes swapped edges; null means that all four edges are zero.
    // The rectangle 5, 5, 5, 9 is empty but not null.
    BOOL IsRectEmpty() const { return right <= left || bottom <= top; }
    BOOL IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    // The left and top edges count as inside, the right and bottom ones do not, so two rectangles
    // that share an edge never both contain a point. An empty rectangle contains none.
    BOOL PtInRect(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    void SetRect(int l, int t, int r, int b) { left = l, top = t, right = r, bottom = b; }
    void SetRectEmpty() { left = top = right = bottom = 0; }
    void OffsetRect(int dx, int dy) { left += dx, right += dx, top += dy, bottom += dy; }
    void OffsetRect(POINT p) { OffsetRect(p.x, p.y); }
    // Moves without resizing, because both edges of an axis shift by the same distance. Moving 10,
    // 20, 40, 60 to (0, 5) shifts by -10 and -15 and gives 0, 5, 30, 45.
    void MoveToXY(int x, int y) { OffsetRect(x - left, y - top); }
    void MoveToX(int x) { OffsetRect(x - left, 0); }
    void MoveToY(int y) { OffsetRect(0, y - top); }
    // Each edge moves, so the width grows by twice dx. Deflating 0, 0, 10, 10 by 6 crosses the
    // edges to 6, 6, 4, 4, which IsRectEmpty reports as empty.
    void InflateRect(int dx, int dy) { left -= dx, top -= dy, right += dx, bottom += dy; }
    void DeflateRect(int dx, int dy) { InflateRect(-dx, -dy); }
    // The leading :: is needed, since the member's own name hides the global function. The result
    // replaces this rectangle.
    BOOL IntersectRect(LPCRECT a, LPCRECT b) { return ::IntersectRect(this, a, b); }
    BOOL UnionRect(LPCRECT a, LPCRECT b) { return ::UnionRect(this, a, b); }
    // Lets a CRect be passed where an LPRECT is expected, without an ampersand. The pointer is to
    // this object itself, so it must not outlive it.
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }
    bool operator==(const RECT& r) const { return ::EqualRect(this, &r) != 0; }
    bool operator!=(const RECT& r) const { return !(*this == r); }
};

// --- Exceptions (thrown as pointers; the catcher calls Delete) ---
class CException {
public:
    explicit CException(BOOL bAutoDelete = TRUE) : m_bAutoDelete(bAutoDelete) {}
    virtual ~CException() = default;
    void Delete();
    virtual BOOL GetErrorMessage(LPWSTR lpszError, UINT nMaxError, UINT* pnHelpContext = nullptr) const;
    // Lets a handler that caught a CException pointer tell the kind. A derived class that does not
    // override it reports its parent's name.
    virtual const wchar_t* Name() const { return L"CException"; }
    BOOL m_bAutoDelete;
};
class CMemoryException : public CException {
public:
    const wchar_t* Name() const override { return L"CMemoryException"; }
};
class CResourceException : public CException {
public:
    const wchar_t* Name() const override { return L"CResourceException"; }
};
class CNotSupportedException : public CException {
public:
    const wchar_t* Name() const override { return L"CNotSupportedException"; }
};
class CInvalidArgException : public CException {
public:
    const wchar_t* Name() const override { return L"CInvalidArgException"; }
};
class CUserException : public CException {
public:
    const wchar_t* Name() const override { return L"CUserException"; }
};
[[noreturn]] void AfxThrowMemoryException();
[[noreturn]] void AfxThrowResourceException();
[[noreturn]] void AfxThrowNotSupportedException();
[[noreturn]] void AfxThrowInvalidArgException();
[[noreturn]] void AfxThrowUserException();

// --- Objects and run-time classes ---
class CObject;
// Describes one class; the descriptors are chained through m_pBaseClass from derived to base. The
// IMPLEMENT macros fill it by position, so the order of the fields must match their braces.
struct CRuntimeClass {
    LPCSTR m_lpszClassName;
    int m_nObjectSize;
    // Null for a class set up with IMPLEMENT_DYNAMIC, which has no way to be created by its
    // descriptor.
    CObject* (*m_pfnCreateObject)();
    const CRuntimeClass* m_pBaseClass;
    CObject* CreateObject() const;
    BOOL IsDerivedFrom(const CRuntimeClass* pBaseClass) const;
};

class CObject {
public:
    virtual ~CObject() = default;
    // A class without the DECLARE macros inherits this from its nearest base that has them, and so
    // reports that base as its run-time class.
    virtual CRuntimeClass* GetRuntimeClass() const;
    BOOL IsKindOf(const CRuntimeClass* pClass) const;
    static const CRuntimeClass classCObject;

protected:
    CObject() = default;
};

// RUNTIME_CLASS(CView) becomes the address of CView::classCView. The cast only drops const for the
// pointer type; the descriptor itself is const and must not be written through it.
#define RUNTIME_CLASS(class_name) (const_cast<CRuntimeClass*>(&class_name::class##class_name))
// Leaves the access level at public, so members that follow it need their own label if they are to
// be protected or private.
#define DECLARE_DYNAMIC(class_name)               \
public:                                           \
    static const CRuntimeClass class##class_name; \
    CRuntimeClass* GetRuntimeClass() const override;
#define DECLARE_DYNCREATE(class_name) \
    DECLARE_DYNAMIC(class_name)       \
    static CObject* CreateObject();
// Uses only constants and the base descriptor's address, not its contents, so it does not matter
// in which order the source files' statics are set up.
#define IMPLEMENT_DYNAMIC(class_name, base_class_name)                                                  \
    const CRuntimeClass class_name::class##class_name = {#class_name, int(sizeof(class_name)), nullptr, \
                                                         RUNTIME_CLASS(base_class_name)};               \
    CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }
// Needs a class that is not abstract and can be constructed without arguments. It pairs with
// DECLARE_DYNCREATE, which declares the CreateObject defined here.
#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                                                             \
    CObject* class_name::CreateObject() { return new class_name; }                                                   \
    const CRuntimeClass class_name::class##class_name = {#class_name, int(sizeof(class_name)),                       \
                                                         &class_name::CreateObject, RUNTIME_CLASS(base_class_name)}; \
    CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }
