// The device's keys: help, space, enter, the arrows and the two soft keys,
// delivered in the process of the foreground window.
#include <cstring>

#include "bubbles.h"
#include "device_screen.h"
#include "device_user.h"
#include "keys.h"
#include "winbase.h"
#include "winuser.h"

namespace device::screen {

namespace {

// The shell's menu bar: its control id in its window, and its class.
constexpr int kMenuBarId = 0xE800;
// The class name is compared as well as the control id, since a program may give one of its own
// controls the same number.
constexpr const wchar_t* kMenuBarClass = L"MenuBar";

// Returns null for a hidden bar too, so that the soft keys then go out as VK_F1 and VK_F2 instead
// of pressing a bar the user cannot see.
HWND MenuBarOf(HWND top) {
    HWND bar = GetDlgItem(top, kMenuBarId);
    WCHAR cls[16] = {0};
    if (bar == nullptr || GetClassNameW(bar, cls, 16) <= 0 || wcscmp(cls, kMenuBarClass) != 0) return nullptr;
    return IsWindowVisible(bar) ? bar : nullptr;
}

// The release follows the press through the window's queue, so that it
// comes after the character TranslateMessage makes of the press.
constexpr WPARAM kRelease = 0x10000;

// The second message comes back to KeyMessage through the default window procedure. For VK_SPACE,
// 0x20, its wParam is 0x10020; the high bit keeps it apart from the Key values, 0 to 8, that
// KeySend posts under the same message.
void PostKey(HWND to, UINT vk) {
    PostMessageW(to, WM_KEYDOWN, vk, 1);
    PostMessageW(to, UM_SCREEN_KEY, kRelease | vk, 0);
}

}  // namespace

bool ParseKey(const std::string& name, Key* key) {
    static const struct {
        const char* name;
        Key key;
    } kKeys[] = {{"help", Key::Help}, {"space", Key::Space},       {"enter", Key::Enter},
                 {"left", Key::Left}, {"right", Key::Right},       {"up", Key::Up},
                 {"down", Key::Down}, {"softkey1", Key::SoftKey1}, {"softkey2", Key::SoftKey2}};
    for (const auto& k : kKeys)
        if (name == k.name) {
            *key = k.key;
            return true;
        }
    return false;
}

void KeyLocal(Key key, HWND fallback) {
    // A bubble that is up takes the soft keys, the arrows and the action.
    if (BubbleKey(key)) return;
    HWND active = GetActiveWindow();
    if (active == nullptr && fallback != nullptr) {
        active = fallback;
        while (GetWindowLongW(active, GWL_STYLE) & WS_CHILD) {
            HWND p = GetParent(active);
            if (p == nullptr) break;
            active = p;
        }
    }
    if (active == nullptr) return;
    HWND focus = GetFocus();
    if (focus == nullptr || (focus != active && !IsChild(active, focus))) focus = active;
    switch (key) {
        case Key::Help: {
            HELPINFO info{};
            info.cbSize = sizeof info;
            info.iContextType = HELPINFO_WINDOW;
            info.iCtrlId = GetDlgCtrlID(focus);
            info.hItemHandle = focus;
            SendMessageW(active, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
            return;
        }
        case Key::Space: PostKey(focus, VK_SPACE); return;
        case Key::Enter: PostKey(focus, VK_RETURN); return;
        case Key::Left: PostKey(focus, VK_LEFT); return;
        case Key::Right: PostKey(focus, VK_RIGHT); return;
        case Key::Up: PostKey(focus, VK_UP); return;
        case Key::Down: PostKey(focus, VK_DOWN); return;
        case Key::SoftKey1:
        case Key::SoftKey2: {
            HWND bar = MenuBarOf(active);
            if (bar == nullptr) {
                PostKey(focus, key == Key::SoftKey1 ? VK_F1 : VK_F2);
                return;
            }
            // The key pressed is the stylus on that half of the bar.
            RECT rc;
            GetClientRect(bar, &rc);
            LPARAM at = MAKELPARAM(key == Key::SoftKey1 ? rc.right / 4 : rc.right * 3 / 4, rc.bottom / 2);
            SendMessageW(bar, WM_LBUTTONDOWN, MK_LBUTTON, at);
            SendMessageW(bar, WM_LBUTTONUP, 0, at);
            return;
        }
    }
}

// Without kRelease this is a fresh press, with hwnd as the fallback for a thread that has no
// active window. With it, the low 16 bits are the virtual key, and the lParam carries what Windows
// sets on a key-up: repeat count 1, previously down, now released.
void KeyMessage(HWND hwnd, WPARAM wParam) {
    if (wParam & kRelease)
        PostMessageW(hwnd, WM_KEYUP, wParam & 0xFFFF, LPARAM(0xC0000001));
    else
        KeyLocal(Key(wParam), hwnd);
}

bool KeySend(Key key, std::string* error) {
    HWND to = GetForegroundWindow();
    if (to == nullptr && BubbleKey(key)) return true;
    if (to == nullptr) {
        if (error) *error = "no program is in front";
        return false;
    }
    if (!PostMessageW(to, UM_SCREEN_KEY, WPARAM(key), 0)) {
        if (error) *error = "the program in front does not take input";
        return false;
    }
    return true;
}

}  // namespace device::screen
