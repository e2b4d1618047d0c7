// The version-box library's interface. The slot order is fixed: programs
// built against one copy of the library call into another.
#pragma once
#include "windef.h"

struct IVessikRelmark {
    virtual void SetAppName(const WCHAR* name) = 0;                       // slot 0
    virtual void SetBuildTime(const WCHAR* date, const WCHAR* time) = 0;  // slot 1
    virtual void SetOptions(int first, int second) = 0;                   // slot 2
    virtual void SetIcon(HICON icon) = 0;                                 // slot 3
    virtual void Reserved() = 0;                                          // slot 4, unused
    virtual void ShowBox(HWND parent) = 0;                                // slot 5
};

extern "C" IVessikRelmark* GetIVessikRelmark();
extern "C" void ReleaseIVessikRelmark(IVessikRelmark* relmark);
