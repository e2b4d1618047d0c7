// The shell's menu bar: two soft keys along the bottom of a window, a
// pop-up menu for a key with a sub-menu, and the extra controls.
#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "commctrl.h"
#include "device_res.h"
#include "device_screen.h"
#include "device_user.h"
#include "shmenubar.h"
#include "winbase.h"
#include "wingdi.h"
#include "winscreen.h"

namespace {

// Draws a child window with up to two soft keys, follows the stylus over it, and turns a release
// on a key into a WM_COMMAND to the parent or a pop-up list of items. SHCreateMenuBar copies the
// resource data into a Bar and files it under the new window's handle; after that BarProc and
// PopupProc do the work from messages. OpenPopup links the two windows: the Bar holds the pop-up's
// handle and the Popup holds the bar's. Both records live in maps behind one mutex, and each
// window's WM_NCDESTROY erases its own record.
constexpr const wchar_t* kBarClass = L"MenuBar";
constexpr const wchar_t* kPopupClass = L"MenuPopup";

struct SoftKey {
    std::wstring label;
    UINT command = 0;
    bool hasMenu = false;
    device::user::MenuNode menu;  // the sub-menu it opens
};

// Keys fill from the front, so keys[0] is the left half and keys[1] the right; entries from count
// upward are unused.
struct Bar {
    SoftKey keys[2];
    int count = 0;
    // Stays set while the stylus slides off the key, so sliding back lights it again; -1 when no
    // key is held.
    int pressed = -1;     // the key the stylus went down on
    bool inside = false;  // and whether it is still over it
    COLORREF background = 0;
    bool customBackground = false;
    // Null while no menu is open. ClosePopup clears it only if it still names the pop-up being
    // closed.
    HWND popup = nullptr;
};

struct Popup {
    HWND bar = nullptr;
    device::user::MenuNode menu;
    // Index of the item under the stylus, or -1. It can name a separator or a grayed item;
    // PaintPopup checks Selectable before it highlights.
    int hot = -1;
};

// Guards both maps and is not recursive. ReleaseCapture, DestroyWindow and SendMessageW can run a
// window procedure here that takes it again, so they are called after the lock is dropped; holding
// it across them would hang the thread.
std::mutex g_mutex;
std::unordered_map<HWND, Bar> g_bars;
std::unordered_map<HWND, Popup> g_popups;

// Turns a size for 96 dpi into device pixels, rounding down: 20 gives 40 at 192 dpi and 27 at 131
// dpi.
int Scaled(int px) { return px * device::screen::Dpi() / 96; }

// Climbs only while the window has WS_CHILD. For a top-level window GetParent can return the
// owner, and the style test stops the climb before that.
HWND TopLevel(HWND h) {
    while (h != nullptr && (GetWindowLongW(h, GWL_STYLE) & WS_CHILD)) {
        HWND p = GetParent(h);
        if (p == nullptr) break;
        h = p;
    }
    return h;
}

// Gives the key at a client point, or -1. The halves split at rc.right / 2, as in PaintBar: in a
// bar 240 wide, x = 119 is key 0 and x = 120 is key 1. With a single key the right half belongs to
// no key.
int KeyAt(HWND bar, int count, POINT pt) {
    RECT rc;
    GetClientRect(bar, &rc);
    if (!PtInRect(&rc, pt) || count == 0) return -1;
    return pt.x < rc.right / 2 ? 0 : (count > 1 ? 1 : -1);
}

// The caller owns the font and has to delete it, after selecting the old one back into the device
// context.
HFONT MenuFont(int weight) { return CreateFontW(Scaled(14), 0, 0, 0, weight, 0, 0, 0, 0, 0, 0, 0, 0, L"Tahoma"); }

void PaintBar(HWND h) {
    Bar bar;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        // Copies the record so that the drawing below runs without the lock.
        bar = g_bars[h];
    }
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    if (dc == nullptr) return;
    RECT rc;
    GetClientRect(h, &rc);
    // This brush is created here and so is deleted after use; the ones from GetSysColorBrush
    // belong to the system and are not.
    HBRUSH back = CreateSolidBrush(bar.customBackground ? bar.background : GetSysColor(COLOR_ACTIVECAPTION));
    FillRect(dc, &rc, back);
    DeleteObject(back);
    HFONT font = MenuFont(FW_BOLD);
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
    for (int i = 0; i < bar.count; ++i) {
        RECT k{i == 0 ? rc.left : rc.right / 2, rc.top, i == 0 ? rc.right / 2 : rc.right, rc.bottom};
        // The highlight needs both: the key was pressed and the stylus is over it now. That shows
        // whether a release would count.
        if (bar.pressed == i && bar.inside) FillRect(dc, &k, GetSysColorBrush(COLOR_HIGHLIGHT));
        DrawTextW(dc, bar.keys[i].label.c_str(), -1, &k, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    SelectObject(dc, old);
    DeleteObject(font);
    EndPaint(h, &ps);
}

int RowHeight() { return Scaled(20); }
int SeparatorHeight() { return Scaled(5); }

// Drops the ampersand that marks a shortcut letter and keeps the character after it: "&File"
// becomes "File" and "A && B" becomes "A & B". An ampersand at the very end has nothing to mark
// and stays.
std::wstring WithoutPrefix(const std::wstring& s) {
    std::wstring out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == L'&' && i + 1 < s.size()) ++i;
        out += s[i];
    }
    return out;
}

// Walks the rows from y = 1, below the frame line, with the same heights as PaintPopup and
// OpenPopup; the three have to change together. At 96 dpi an item, a separator and an item cover y
// 1 to 20, 21 to 25 and 26 to 45. It ignores x, so callers test the client rectangle first, and it
// also returns separators and grayed items.
int ItemAt(const Popup& p, POINT pt) {
    int y = 1;
    for (size_t i = 0; i < p.menu.items.size(); ++i) {
        int h = p.menu.items[i].separator ? SeparatorHeight() : RowHeight();
        if (pt.y >= y && pt.y < y + h) return int(i);
        y += h;
    }
    return -1;
}

// An item with a sub-menu of its own cannot be chosen either; it is painted in the normal text
// colour with an arrow, not grayed.
bool Selectable(const device::user::MenuNode& item) {
    return !item.separator && !item.popup && !(item.flags & (MF_GRAYED | MF_DISABLED));
}

void PaintPopup(HWND h) {
    Popup p;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        p = g_popups[h];
    }
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    if (dc == nullptr) return;
    RECT rc;
    GetClientRect(h, &rc);
    FillRect(dc, &rc, GetSysColorBrush(COLOR_MENU));
    HFONT font = MenuFont(FW_NORMAL);
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    // Starts below the one-pixel frame; each branch of the loop has to add its own height, the
    // separator's before its continue.
    int y = 1;
    for (size_t i = 0; i < p.menu.items.size(); ++i) {
        const auto& item = p.menu.items[i];
        if (item.separator) {
            RECT line{rc.left + 4, y + SeparatorHeight() / 2, rc.right - 4, y + SeparatorHeight() / 2 + 1};
            FillRect(dc, &line, GetSysColorBrush(COLOR_BTNSHADOW));
            y += SeparatorHeight();
            continue;
        }
        RECT row{rc.left + 1, y, rc.right - 1, y + RowHeight()};
        bool hot = int(i) == p.hot && Selectable(item);
        if (hot) FillRect(dc, &row, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(!Selectable(item) && !item.popup ? COLOR_GRAYTEXT
                                     : hot                            ? COLOR_HIGHLIGHTTEXT
                                                                      : COLOR_MENUTEXT));
        RECT t{row.left + Scaled(14), row.top, row.right - Scaled(8), row.bottom};
        std::wstring text = WithoutPrefix(item.text) + (item.popup ? L" \x203A" : L"");
        DrawTextW(dc, text.c_str(), -1, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        if (item.flags & MF_CHECKED) {
            RECT c{row.left + 2, row.top, row.left + Scaled(14), row.bottom};
            DrawTextW(dc, L"\x2713", 1, &c, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        }
        y += RowHeight();
    }
    HBRUSH frame = GetSysColorBrush(COLOR_WINDOWFRAME);
    RECT edges[4] = {{rc.left, rc.top, rc.right, rc.top + 1},
                     {rc.left, rc.bottom - 1, rc.right, rc.bottom},
                     {rc.left, rc.top, rc.left + 1, rc.bottom},
                     {rc.right - 1, rc.top, rc.right, rc.bottom}};
    // The frame goes on last, as four filled strips one pixel thick, over whatever the rows have
    // drawn.
    for (const auto& e : edges) FillRect(dc, &e, frame);
    SelectObject(dc, old);
    DeleteObject(font);
    EndPaint(h, &ps);
}

// Does nothing for a pop-up that is no longer in the map. Releasing the capture sends
// WM_CAPTURECHANGED to PopupProc, which calls back in here, so the bar's link is cleared and the
// lock dropped before that. The map entry itself goes in WM_NCDESTROY.
void ClosePopup(HWND popup) {
    HWND bar = nullptr;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        auto it = g_popups.find(popup);
        if (it == g_popups.end()) return;
        bar = it->second.bar;
        auto b = g_bars.find(bar);
        if (b != g_bars.end() && b->second.popup == popup) b->second.popup = nullptr;
    }
    if (GetCapture() == popup) ReleaseCapture();
    DestroyWindow(popup);
}

// Opens the sub-menu of one key above the bar. It works on a copy of the Bar, so k stays valid
// while the parent handles WM_INITMENUPOPUP and while an older pop-up is being closed.
void OpenPopup(HWND bar, int key) {
    Bar b;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        b = g_bars[bar];
    }
    if (b.popup != nullptr) ClosePopup(b.popup);
    const SoftKey& k = b.keys[key];
    HWND parent = GetParent(bar);
    // The owner hears that its menu opens, as the platform tells it.
    if (parent != nullptr) SendMessageW(parent, WM_INITMENUPOPUP, 0, MAKELPARAM(key, FALSE));
    // The 2 is the frame's top and bottom line. Two items and a separator at 96 dpi make 2 + 20 +
    // 20 + 5 = 47 pixels.
    int height = 2;
    for (const auto& item : k.menu.items) height += item.separator ? SeparatorHeight() : RowHeight();
    int width = Scaled(60);
    HDC dc = GetDC(nullptr);
    HFONT font = MenuFont(FW_NORMAL);
    HGDIOBJ old = SelectObject(dc, font);
    for (const auto& item : k.menu.items) {
        SIZE sz{0, 0};
        // Each item is measured with the arrow, whether it has one or not, so the width covers
        // both cases.
        std::wstring t = WithoutPrefix(item.text) + L" \x203A";
        GetTextExtentPoint32W(dc, t.c_str(), int(t.size()), &sz);
        // Scaled(26) leaves room for the check mark column of Scaled(14), the right margin of
        // Scaled(8) and the frame. The explicit int is needed because sz.cx is a LONG.
        width = std::max<int>(width, sz.cx + Scaled(26));
    }
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
    RECT br;
    GetWindowRect(bar, &br);
    int screenW = GetSystemMetrics(SM_CXSCREEN);
    width = std::min(width, screenW);
    // The left key's menu lines up with the bar's left edge and the right key's with its right
    // edge: a menu 100 wide under a bar ending at 240 starts at x = 140.
    int x = key == 0 ? br.left : br.right - width;
    // The menu ends where the bar begins, and one taller than the space above starts at the top of
    // the screen.
    int y = std::max<int>(0, br.top - height);
    HWND popup = CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE, kPopupClass, L"", WS_POPUP, x, y, width, height,
                                 TopLevel(bar), nullptr, nullptr, nullptr);
    if (popup == nullptr) return;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        // Has to be filed before the window is shown, since PaintPopup and the stylus messages
        // read the items from here.
        g_popups[popup] = Popup{bar, k.menu, -1};
        g_bars[bar].popup = popup;
    }
    ShowWindow(popup, SW_SHOWNA);
    // With the capture the pop-up also gets a tap outside itself, which is how such a tap closes
    // it.
    SetCapture(popup);
}

LRESULT CALLBACK PopupProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    // The casts to SHORT keep the sign. Under capture the stylus can be left of or above the
    // window, where 0xFFFF has to read as -1 and not as 65535.
    POINT pt{SHORT(LOWORD(lp)), SHORT(HIWORD(lp))};
    switch (msg) {
        case WM_PAINT: PaintPopup(h); return 0;
        case WM_ERASEBKGND: return 1;
        case WM_LBUTTONDOWN:
        case WM_MOUSEMOVE: {
            RECT rc;
            GetClientRect(h, &rc);
            // -2 only means that the point is inside; ItemAt replaces it under the lock, where the
            // items can be read.
            int hot = PtInRect(&rc, pt) ? -2 : -1;
            {
                std::lock_guard<std::mutex> g(g_mutex);
                auto& p = g_popups[h];
                if (hot == -2) hot = ItemAt(p, pt);
                // Moves within one row change nothing, so they cause no repaint.
                if (p.hot == hot) return 0;
                p.hot = hot;
            }
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        }
        case WM_LBUTTONUP: {
            RECT rc;
            GetClientRect(h, &rc);
            UINT command = 0;
            HWND target = nullptr;
            {
                std::lock_guard<std::mutex> g(g_mutex);
                auto& p = g_popups[h];
                // A release outside the window or on the frame line gives -1, which closes the
                // menu without a command.
                int i = PtInRect(&rc, pt) ? ItemAt(p, pt) : -1;
                if (i >= 0 && Selectable(p.menu.items[size_t(i)])) {
                    command = p.menu.items[size_t(i)].id;
                    // Read before ClosePopup, because destroying the window erases the entry that
                    // p refers to.
                    target = GetParent(p.bar);
                }
                if (i >= 0 && !Selectable(p.menu.items[size_t(i)])) return 0;  // a grayed item keeps the menu up
            }
            ClosePopup(h);
            // Posted, not sent, so the parent handles the command after this procedure has
            // returned and the pop-up is gone.
            if (target != nullptr) PostMessageW(target, WM_COMMAND, MAKEWPARAM(command, 0), 0);
            return 0;
        }
        case WM_CAPTURECHANGED:
            // Another window has taken the capture, or it was released, so the menu could no
            // longer see outside taps and closes.
            if (reinterpret_cast<HWND>(lp) != h) ClosePopup(h);
            return 0;
        case WM_NCDESTROY: {
            std::lock_guard<std::mutex> g(g_mutex);
            g_popups.erase(h);
            return DefWindowProcW(h, msg, wp, lp);
        }
        default: return DefWindowProcW(h, msg, wp, lp);
    }
}

LRESULT CALLBACK BarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    POINT pt{SHORT(LOWORD(lp)), SHORT(HIWORD(lp))};
    switch (msg) {
        case WM_PAINT: PaintBar(h); return 0;
        case WM_ERASEBKGND: return 1;
        case WM_LBUTTONDOWN: {
            // A press is ignored while a modal dialog disables the top-level window. WM_LBUTTONUP
            // asks again, as the state can change in between.
            if (!IsWindowEnabled(TopLevel(h))) return 0;
            int key;
            {
                std::lock_guard<std::mutex> g(g_mutex);
                auto& b = g_bars[h];
                key = KeyAt(h, b.count, pt);
                b.pressed = key;
                b.inside = key >= 0;
            }
            if (key >= 0) {
                // Keeps the moves and the release coming here even when the stylus leaves the bar;
                // without it the key could stay pressed.
                SetCapture(h);
                InvalidateRect(h, nullptr, TRUE);
            }
            return 0;
        }
        case WM_MOUSEMOVE: {
            bool changed;
            {
                std::lock_guard<std::mutex> g(g_mutex);
                auto& b = g_bars[h];
                bool inside = b.pressed >= 0 && KeyAt(h, b.count, pt) == b.pressed;
                changed = inside != b.inside;
                b.inside = inside;
            }
            if (changed) InvalidateRect(h, nullptr, TRUE);
            return 0;
        }
        case WM_LBUTTONUP: {
            int key = -1;
            SoftKey k;
            {
                std::lock_guard<std::mutex> g(g_mutex);
                auto& b = g_bars[h];
                // A key fires only if the stylus is lifted over the key it went down on.
                if (b.pressed >= 0 && KeyAt(h, b.count, pt) == b.pressed) key = b.pressed;
                if (key >= 0) k = b.keys[key];
                // Cleared before ReleaseCapture below, whose WM_CAPTURECHANGED comes back into
                // this procedure; the key to run is already copied into k.
                b.pressed = -1;
                b.inside = false;
            }
            if (GetCapture() == h) ReleaseCapture();
            InvalidateRect(h, nullptr, TRUE);
            if (key < 0 || !IsWindowEnabled(TopLevel(h))) return 0;
            if (k.hasMenu)
                OpenPopup(h, key);
            else if (HWND parent = GetParent(h))
                PostMessageW(parent, WM_COMMAND, MAKEWPARAM(k.command, 0), 0);
            return 0;
        }
        case WM_CAPTURECHANGED:
            if (reinterpret_cast<HWND>(lp) != h) {
                std::lock_guard<std::mutex> g(g_mutex);
                // Losing the capture cancels the press, so a later release finds no key to fire.
                g_bars[h].pressed = -1;
            }
            return 0;
        case WM_NCDESTROY: {
            HWND popup;
            {
                std::lock_guard<std::mutex> g(g_mutex);
                popup = g_bars[h].popup;
                g_bars.erase(h);
            }
            // The pop-up is owned by the top-level window and not by the bar, so it does not go
            // away with the bar by itself.
            if (popup != nullptr) DestroyWindow(popup);
            return DefWindowProcW(h, msg, wp, lp);
        }
        default: return DefWindowProcW(h, msg, wp, lp);
    }
}

std::once_flag g_classes;

void RegisterClasses() {
    // Window classes last for the whole process and a second registration would fail, so later
    // menu bars skip this.
    std::call_once(g_classes, [] {
        WNDCLASSW bar{};
        bar.lpfnWndProc = BarProc;
        bar.lpszClassName = kBarClass;
        RegisterClassW(&bar);
        WNDCLASSW popup{};
        popup.lpfnWndProc = PopupProc;
        popup.lpszClassName = kPopupClass;
        RegisterClassW(&popup);
    });
}

std::wstring Label(HINSTANCE module, const device::res::MenuBarButton& b) {
    if (b.labelString == 0) return b.text;
    const wchar_t* p = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the resource text itself and
    // returns its length. That text need not end in a null, so the string is built from pointer
    // and length.
    int n = LoadStringW(module, b.labelString, reinterpret_cast<LPWSTR>(&p), 0);
    return n > 0 && p != nullptr ? std::wstring(p, size_t(n)) : b.text;
}

}  // namespace

/***********************************************************************
 *           SHCreateMenuBar
 *
 * The bar is a child of the parent (control id SHMENUBAR_ID) along the
 * bottom of its client area; the framework's frames keep their view above
 * it. Fails (FALSE, with the last error) for a bad record, a window of
 * another process or a missing menu bar resource.
 */
BOOL SHCreateMenuBar(SHMENUBARINFO* pmbi) {
    if (pmbi == nullptr || (pmbi->cbSize != sizeof(SHMENUBARINFO) && pmbi->cbSize != 36)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD pid = 0;
    // The comma expression first lets the call fill pid and then compares it; IsWindow comes
    // before it so that the handle is known to be a window.
    if (!IsWindow(pmbi->hwndParent) ||
        (GetWindowThreadProcessId(pmbi->hwndParent, &pid), pid != GetCurrentProcessId())) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Bar bar;
    if (!(pmbi->dwFlags & SHCMBF_EMPTYBAR)) {
        if (pmbi->dwFlags & SHCMBF_HMENU) {
            HMENU menu = LoadMenuW(pmbi->hInstRes, MAKEINTRESOURCEW(pmbi->nToolBarId));
            device::user::MenuNode root;
            if (menu == nullptr || !device::user::DescribeMenu(menu, &root)) {
                if (menu) DestroyMenu(menu);
                SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
                return FALSE;
            }
            // The menu is only needed for its description; the keys below take their data from
            // root.
            DestroyMenu(menu);
            for (const auto& item : root.items) {
                // Separators take no key, and items after the second key are dropped.
                if (bar.count == 2 || item.separator) continue;
                SoftKey& k = bar.keys[bar.count++];
                k.label = WithoutPrefix(item.text);
                k.command = item.id;
                k.hasMenu = item.popup;
                k.menu = item;
            }
        } else {
            device::res::MenuBarTemplate t;
            if (!device::res::FindMenuBar(pmbi->hInstRes, pmbi->nToolBarId, &t)) {
                SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
                return FALSE;
            }
            device::user::MenuNode root;
            bool haveMenu = false;
            if (t.menu != 0) {
                if (HMENU menu = LoadMenuW(pmbi->hInstRes, MAKEINTRESOURCEW(t.menu))) {
                    haveMenu = device::user::DescribeMenu(menu, &root);
                    DestroyMenu(menu);
                }
            }
            for (const auto& b : t.buttons) {
                if (bar.count == 2) break;
                SoftKey& k = bar.keys[bar.count++];
                k.label = WithoutPrefix(Label(pmbi->hInstRes, b));
                k.command = b.command;
                // Any failed test here, such as a negative or too large index or an item that is
                // no pop-up, leaves a plain key that sends b.command.
                if (b.subMenu >= 0 && haveMenu && size_t(b.subMenu) < root.items.size() &&
                    root.items[size_t(b.subMenu)].popup) {
                    k.hasMenu = true;
                    k.menu = root.items[size_t(b.subMenu)];
                }
            }
        }
    }
    if (pmbi->dwFlags & SHCMBF_COLORBK) {
        bar.customBackground = true;
        bar.background = pmbi->clrBk;
    }
    RegisterClasses();
    RECT rc;
    GetClientRect(pmbi->hwndParent, &rc);
    int h = GetSystemMetrics(SM_CYMENU);
    DWORD style = WS_CHILD | ((pmbi->dwFlags & SHCMBF_HIDDEN) ? 0 : WS_VISIBLE);
    // Places the bar at the bottom across the full width: in a client area 320 high with a menu
    // height of 26 its top is at 294.
    HWND hwnd = CreateWindowExW(0, kBarClass, L"", style, 0, rc.bottom - h, rc.right, h, pmbi->hwndParent,
                                reinterpret_cast<HMENU>(static_cast<UINT_PTR>(SHMENUBAR_ID)), pmbi->hInstRes, nullptr);
    if (hwnd == nullptr) return FALSE;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        // The handle is the key, so the record can only be filed once the window exists.
        g_bars[hwnd] = bar;
    }
    // The soft keys' labels, for the tools that list windows.
    std::wstring text = bar.count > 0 ? bar.keys[0].label : L"";
    if (bar.count > 1) text += L" | " + bar.keys[1].label;
    SetWindowTextW(hwnd, text.c_str());
    // Raises the bar above its sibling windows; the zeros are ignored because of SWP_NOMOVE and
    // SWP_NOSIZE.
    SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    pmbi->hwndMB = hwnd;
    return TRUE;
}

BOOL SHInitExtraControls() {
    InitCommonControls();
    return TRUE;
}
