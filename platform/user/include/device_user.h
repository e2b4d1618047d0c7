// The window runtime as the other device areas and the tools see it: the
// device's window list, painting state and hooks. Not platform calls; the
// system's code never includes this header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "winuser.h"

namespace device::user {

// One window of the device as the window table records it.
struct WindowInfo {
    HWND hwnd = nullptr;
    HWND parent = nullptr;  // null for a top-level window
    HWND owner = nullptr;
    DWORD pid = 0;
    DWORD tid = 0;
    std::wstring className;
    std::wstring text;   // the window's own text (at most 399 bytes of UTF-8)
    std::wstring image;  // device path of the owning process's program
    int id = 0;          // control id of a child window
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect{};           // screen coordinates
    bool visible = false;  // WS_VISIBLE on it and on every ancestor
    uint64_t z = 0;        // top-level windows: larger is nearer the top
};

// Every window of every running process: top-level windows from the top of
// the order down, each followed by its descendants.
std::vector<WindowInfo> ListWindows();
bool GetWindowInfo(HWND hwnd, WindowInfo* info);

// The window area that CW_USEDEFAULT gives a top-level window (240 x 320
// at 0, 0 until the screen says otherwise).
void SetWorkArea(const RECT& rect);
RECT GetWorkArea();

// The windows of this process, for drawing: top-level from the top down.
std::vector<HWND> LocalTopLevelWindows();
// Children of a local window, top of the sibling order first.
std::vector<HWND> LocalChildren(HWND hwnd);

// Takes the pending update of a window for painting: its rectangle (client
// coordinates) and whether the background wants erasing; the window counts
// as validated afterwards. False when nothing is pending.
bool TakeUpdate(HWND hwnd, RECT* rect, bool* erase);

// A hook DefWindowProcW asks first, for the messages that need drawing
// (WM_ERASEBKGND, WM_CTLCOLOR*, ...); it returns true when it handled the
// message and sets *result.
typedef bool (*DefProcExtension)(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
void SetDefProcExtension(DefProcExtension ext);

// Called for every new window after it exists and before WM_CREATE, on the
// creating thread; the framework attaches its objects here.
typedef void (*CreateHook)(HWND hwnd, const CREATESTRUCTW* cs);
void SetCreateHook(CreateHook hook);

// The one hook of the screen: drawing, and a window shown, hidden, moved,
// made, destroyed or brought to the front, marks that the screen may have
// changed; the next thread of the process to wait for messages (GetMessageW,
// WaitMessage, MsgWaitForMultipleObjects) calls the hook, once for all
// marks since. Without a change a mark costs a flag.
void MarkScreenChanged();
typedef void (*ScreenChangedHook)();
void SetScreenChangedHook(ScreenChangedHook hook);

// Dialog base units (pixels for 4 horizontal and 8 vertical dialog units);
// 6 x 13 unless the screen says otherwise.
void SetDialogBaseUnits(int x, int y);

// A menu as data: what a menu handle holds, for processes that cannot use
// the handle (the tray keeps the menus of notifications this way).
struct MenuNode {
    UINT id = 0;  // command of an item that is neither separator nor sub-menu
    std::wstring text;
    UINT flags = 0;  // MF_GRAYED, MF_DISABLED, MF_CHECKED
    bool separator = false;
    bool popup = false;
    std::vector<MenuNode> items;  // of a sub-menu, or of the menu itself at the root
};
bool DescribeMenu(HMENU menu, MenuNode* out);
HMENU MenuFromNode(const MenuNode& root);

// A tap on a top-level window that is not the active one: it comes to the
// front and is activated with WA_CLICKACTIVE (the old one gets
// WA_INACTIVE). FALSE, with nothing done, for a window that is active
// already, cannot be activated (WS_EX_NOACTIVATE, disabled, hidden) or is
// none.
BOOL ClickActivate(HWND hwnd);

// The device-wide capture: the window that takes the stylus whatever lies
// under it; null when none.
HWND DeviceCapture();

}  // namespace device::user
