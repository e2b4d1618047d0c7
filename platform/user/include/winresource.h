// Resources as raw data, and the in-memory form of dialog templates.
//
// The modules are XML files (device_res.h); FindResourceW and LoadResource
// hand out a resource in the platform's binary form, built from the XML
// once and kept as long as the process runs. Only dialog templates have a
// binary form here.
#pragma once

#include "windef.h"
#include "wintypes.h"

struct HRSRC__;
typedef HRSRC__* HRSRC;
#ifndef FIXORA_HGLOBAL_DEFINED
#define FIXORA_HGLOBAL_DEFINED
typedef HANDLE HGLOBAL;
#endif

#define RT_DIALOG MAKEINTRESOURCEW(5)

// A dialog template in memory:
//   DLGTEMPLATE
//   menu, class, title: each a string of 16-bit units ending in 0, or
//     0xFFFF followed by a number (menu and class here are always 0: none)
//   with DS_SETFONT: a 16-bit point size and the face name
//   cdit items, each aligned to 4 bytes from the start of the template:
//     DLGITEMTEMPLATE
//     class: 0xFFFF and 0x0080 button, 0x0081 edit, 0x0082 static,
//       0x0083 list box, 0x0084 scroll bar, 0x0085 combo box; else a string
//     title: a string, or 0xFFFF and a resource number (an icon or bitmap
//       static whose text is "#N" or "N")
//     a 16-bit count of creation data bytes (always 0 here)
// Texts are 16-bit units (UTF-16), not WCHAR: WCHAR is 32 bits on this
// device. An item id of -1 is stored as 0xFFFF.
#pragma pack(push, 2)
typedef struct {
    DWORD style;
    DWORD dwExtendedStyle;
    WORD cdit;
    short x;
    short y;
    short cx;
    short cy;
} DLGTEMPLATE, *LPDLGTEMPLATE;
typedef const DLGTEMPLATE* LPCDLGTEMPLATE;

typedef struct {
    DWORD style;
    DWORD dwExtendedStyle;
    short x;
    short y;
    short cx;
    short cy;
    WORD id;
} DLGITEMTEMPLATE, *LPDLGITEMTEMPLATE;
#pragma pack(pop)

// The resource of that type and name (a number in the name pointer); null
// with ERROR_RESOURCE_TYPE_NOT_FOUND for a type without a binary form and
// ERROR_RESOURCE_NAME_NOT_FOUND for a missing one. A null module is the
// program's own, which finds its resources as LoadStringW does.
HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
#define FindResource FindResourceW
// The data stays valid for the life of the process; FreeResource changes
// nothing.
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
BOOL FreeResource(HGLOBAL hResData);
