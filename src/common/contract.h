// What the program and the service must agree on. Each side names these
// from here only, so that they cannot drift apart.
#pragma once

#include <windows.h>

// The settings key: the program's settings, read by the service too.
#define FIXORA_SETTINGS_KEY L"\\Software\\Vessik\\Fixora"

// The program's installed path: the scheduler starts it, the service too.
#define FIXORA_PROGRAM_PATH L"\\Windows\\Fixora.exe"

// The service's hidden window, which the program finds by both names.
#define CORVEL_WND_CLASS L"CorvelWinclass"
#define CORVEL_WND_TITLE L"Corvel"

// The notification class of the program's and the service's notifications:
// its text as the registry holds it, and the same value as a CLSID
// initializer.
#define FIXORA_NOTIFICATION_CLASS L"{3c9a1f60-2b7e-4d15-9a0c-5e61b8d2f407}"
#define FIXORA_NOTIFICATION_CLSID                                                      \
    {                                                                                  \
        0x3c9a1f60, 0x2b7e, 0x4d15, { 0x9a, 0x0c, 0x5e, 0x61, 0xb8, 0xd2, 0xf4, 0x07 } \
    }

// WM_USER_SET_REMIND's packing of a UTC time: wParam year (low 8 bits),
// month, day, hour from the top byte down; lParam minute and second. Each
// field keeps its low 8 bits only.
inline void PackRemindTime(const SYSTEMTIME& st, WPARAM* wParam, LPARAM* lParam) {
    *wParam = (WPARAM(st.wYear & 0xFF) << 24) | (WPARAM(st.wMonth & 0xFF) << 16) | (WPARAM(st.wDay & 0xFF) << 8) |
              WPARAM(st.wHour & 0xFF);
    *lParam = (LPARAM(st.wMinute & 0xFF) << 8) | LPARAM(st.wSecond & 0xFF);
}

// The service's reading of it. The year comes back as its low 8 bits; the
// schedule check restores the full year.
inline SYSTEMTIME UnpackRemindTime(WPARAM wParam, LPARAM lParam) {
    const DWORD packedDate = static_cast<DWORD>(wParam);
    const DWORD packedTime = static_cast<DWORD>(lParam);
    SYSTEMTIME st = {};
    st.wYear = static_cast<WORD>((packedDate >> 24) & 0xFF);
    st.wMonth = static_cast<WORD>((packedDate >> 16) & 0xFF);
    st.wDay = static_cast<WORD>((packedDate >> 8) & 0xFF);
    st.wHour = static_cast<WORD>(packedDate & 0xFF);
    st.wMinute = static_cast<WORD>((packedTime >> 8) & 0xFF);
    st.wSecond = static_cast<WORD>(packedTime & 0xFF);
    return st;
}
