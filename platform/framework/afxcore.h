// The framework's internals shared by its files.
#pragma once

#include "afxwin.h"

namespace afx {

// The handle of a framework object that may be null.
inline HWND HwndOf(const CWnd* w) { return w != nullptr ? w->m_hWnd : nullptr; }
inline HDC HdcOf(const CDC* dc) { return dc != nullptr ? dc->m_hDC : nullptr; }
inline HGDIOBJ HandleOf(const CGdiObject* o) { return o != nullptr ? o->m_hObject : nullptr; }

// Classes the framework registers for its own windows.
constexpr const wchar_t* kWndClass = L"AfxWnd";
constexpr const wchar_t* kFrameClass = L"AfxFrame";
constexpr const wchar_t* kViewClass = L"AfxView";
constexpr const wchar_t* kDialogClass = L"Dialog";
void EnsureClasses();

// The message being handled on this thread (for CWnd::Default).
struct MsgFrame {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
const MsgFrame* CurrentMessage();
struct MessageScope {
    MessageScope(HWND h, UINT m, WPARAM w, LPARAM l);
    ~MessageScope();
    MessageScope(const MessageScope&) = delete;
    MessageScope& operator=(const MessageScope&) = delete;
};

// The object the next window made on this thread belongs to.
void SetWindowInit(CWnd* wnd);
// Maps the window to the object and routes its messages through it.
void HookWindow(CWnd* wnd, HWND hwnd);
void Unmap(HWND hwnd);
// After WM_NCDESTROY: the main window's end ends the thread's loop.
void WindowGone(CWnd* wnd);

// Temporary objects of the calling thread whose handles are gone.
void CleanTemporaryWindows();
void CleanTemporaryGdiObjects();

void TraceException(const wchar_t* where, CException* e);

// Sends the message up from the window to its top-level window for
// PreTranslateMessage; TRUE when one took it.
BOOL WalkPreTranslate(MSG* msg);

// The dialog font of a dialog window made by the framework.
HFONT DialogFont(HWND dialog);

// Full-screen dialogs: the size and the Done button.
void ApplyFullScreen(HWND dialog);
constexpr int kDoneButtonId = IDOK;

// Frames being made: true while the frame object still exists. Adding
// answers true; removing answers whether it was there.
bool TrackFrame(CFrameWnd* frame, bool add);

// Handles of ended auto-delete threads are closed a while after the end.
void ReapThreadHandles(bool all);

}  // namespace afx
