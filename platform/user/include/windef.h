// Geometry, colours and the handle types of windows and drawing objects.
#pragma once

#include "wintypes.h"

// No calling conventions on this device; the names keep declarations familiar.
#ifndef WINAPI
#define WINAPI
#endif
#ifndef CALLBACK
#define CALLBACK
#endif
#ifndef APIENTRY
#define APIENTRY
#endif

typedef WORD ATOM;
typedef DWORD COLORREF;
typedef COLORREF* LPCOLORREF;

typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *PRECT, *LPRECT;
typedef const RECT* LPCRECT;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *PPOINT, *LPPOINT;

typedef struct tagSIZE {
    LONG cx;
    LONG cy;
} SIZE, *PSIZE, *LPSIZE;

// Distinct handle types, so that a brush is never passed where a menu is
// wanted; HGDIOBJ takes any drawing object.
#define FIXORA_DECLARE_HANDLE(name) \
    struct name##__;                \
    typedef name##__* name
FIXORA_DECLARE_HANDLE(HDC);
FIXORA_DECLARE_HANDLE(HBRUSH);
FIXORA_DECLARE_HANDLE(HPEN);
FIXORA_DECLARE_HANDLE(HFONT);
FIXORA_DECLARE_HANDLE(HBITMAP);
FIXORA_DECLARE_HANDLE(HRGN);
FIXORA_DECLARE_HANDLE(HPALETTE);
FIXORA_DECLARE_HANDLE(HICON);
FIXORA_DECLARE_HANDLE(HMENU);
FIXORA_DECLARE_HANDLE(HACCEL);
#undef FIXORA_DECLARE_HANDLE
typedef HICON HCURSOR;
typedef void* HGDIOBJ;

#define RGB(r, g, b) ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(rgb) (LOBYTE(rgb))
#define GetGValue(rgb) (LOBYTE(((WORD)(rgb)) >> 8))
#define GetBValue(rgb) (LOBYTE((rgb) >> 16))

// Resources named by number travel in the name pointer.
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEW
