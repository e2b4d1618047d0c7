// The device screen for the other device areas and the tools: its size and
// orientation, composing what it shows, screenshots, the stylus and the
// live window. Not platform calls; the system's code never includes this.
#pragma once

#include <string>
#include <vector>

#include "gdisurface.h"
#include "winuser.h"

namespace device::screen {

// The screen: 240 x 320 until set otherwise; kept in the device root.
struct Size {
    int width = 240;
    int height = 320;
};
Size Current();
// Sizes from 100 to 2048 pixels a side; false with a reason otherwise.
bool SetSize(Size size, std::string* error);
// Parses "WxH".
bool ParseSize(const std::string& text, Size* size);

// Pixels per inch of the screen and the height of the shell's menu bar.
int Dpi();
int MenuBarHeight();

// Lays a top-level window over the whole work area, as the device's own
// full-screen windows sit, with its child barId (its menu bar) along the
// bottom at the menu's height.
void PlaceOverWorkArea(HWND hwnd, int barId);

// Tells every process with windows that the screen changed: each sets its
// work area, sends WM_SETTINGCHANGE (SETTINGCHANGE_RESET) to its top-level
// windows and repaints. Waits for each (at most timeoutMs).
void Broadcast(DWORD timeoutMs);

// Composes this process's visible windows bottom-up, with the notification
// bubbles on top. Paints pending updates of the calling thread's windows
// first.
void ComposeLocal(gdi::Surface* screen);
// What the screen shows now: asks the process of the foreground window to
// compose (no foreground window: an empty screen). False with a reason
// when that process does not answer.
bool Capture(gdi::Surface* screen, std::string* error);

bool WritePng(const gdi::Surface& s, const std::string& path, std::string* error);
bool ReadPng(const std::string& path, gdi::Surface* s, std::string* error);

// The stylus. The process of the foreground window finds the window under
// the point, or the one holding the capture, and hands it the mouse
// message in client coordinates. Local: in this process, on the calling
// thread; Send: from any process, queued behind earlier input.
enum class Stylus { Press, Move, Release };
void StylusLocal(Stylus kind, POINT screenPoint);
bool StylusSend(Stylus kind, POINT screenPoint, std::string* error);

// The device's keys. Help sends WM_HELP (with a HELPINFO) to the active
// window; space, enter and the arrows reach the focused window (else the
// active one) as WM_KEYDOWN and WM_KEYUP through its queue; the soft keys
// press the left or right key of the active window's menu bar (without
// one, VK_F1 or VK_F2 goes to the focused window). Local: in the process
// of the foreground window, on the thread of fallback, the window that
// takes the keys when the thread has no active window; Send: from any
// process, queued behind earlier input.
enum class Key { Help, Space, Enter, Left, Right, Up, Down, SoftKey1, SoftKey2 };
// "help", "space", "enter", "left", "right", "up", "down", "softkey1",
// "softkey2".
bool ParseKey(const std::string& name, Key* key);
void KeyLocal(Key key, HWND fallback);
bool KeySend(Key key, std::string* error);

// The parts of the notification bubble on top that the stylus reaches,
// where they lie now: its choices (radio buttons and links), its soft
// keys, which take the menu bar's place while it is up, and the items of
// a soft key's open menu. Empty while no bubble is up. While one is up,
// its soft keys and the arrows, enter and space work on it, not on the
// program in front.
struct BubbleTarget {
    enum Kind { Radio, Link, SoftKey, MenuItem };
    Kind kind = Radio;
    RECT rect{};           // screen coordinates
    std::wstring label;    // what it shows
    std::wstring value;    // a radio's value, a link's target
    bool checked = false;  // a radio that is checked
    bool focused = false;  // the choice the keys have reached; the menu's item
};
std::vector<BubbleTarget> BubbleTargets();
// The text a bubble shows for its HTML: tags dropped, line breaks at <br>
// and block ends, the common entities decoded.
std::wstring HtmlToText(const std::wstring& html);

// The live window: shows the screen scaled up and turns the mouse into the
// stylus, until it is closed. False with a reason when there is no display.
bool RunLiveWindow(int scale, std::string* error);

// Watching the screen from another process, as the browser page's server
// does. While the watch is open, each process of the device whose windows
// changed sends one datagram to fd() once it has painted them; with no
// watch open they send nothing. One watch per device.
class Watch {
public:
    Watch() = default;
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    // Opens run/screen.watch (taking over one left by a watch that ended)
    // and tells the processes; false with a reason.
    bool Open(std::string* error);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Reads what came; true when anything did.
    bool Drain();

private:
    int fd_ = -1;
};
// The UM_SCREEN_WATCH a window's default procedure got: on or off.
void WatchMessage(WPARAM on);

// Private messages of the screen, answered by the default window procedure
// of every window (below the platform's WM_USER range).
constexpr UINT UM_SCREEN_COMPOSE = 0x03E0;  // wParam: request number; answers 1 when written
constexpr UINT UM_SCREEN_CHANGED = 0x03E1;
constexpr UINT UM_SCREEN_STYLUS = 0x03E2;  // wParam: Stylus; lParam: MAKELPARAM(x, y)
constexpr UINT UM_SCREEN_KEY = 0x03E3;     // wParam: Key
constexpr UINT UM_SCREEN_WATCH = 0x03E4;   // wParam: 1 when a watch opened, 0 when it closed

}  // namespace device::screen
