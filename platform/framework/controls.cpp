// The device's controls: buttons and check boxes, static text, pictures
// and lines, and the progress bar; the framework's classes around them.
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "afxcmn.h"
#include "afxcore.h"
#include "afxwin.h"
#include "device_res.h"
#include "device_screen.h"

namespace {

// Per-window state of a control, kept beside the window and dropped with
// it, so that the window's user data stays the program's.
template <typename T>
class StateMap {
public:
    // Returns a copy, so a paint works from one consistent snapshot without holding the lock. A
    // window not seen before gets a default T, so no message has to create the state first.
    T Get(HWND h) {
        std::lock_guard<std::mutex> g(mutex_);
        return map_[h];
    }
    // Runs fn on the stored state under the lock and hands back its result by value, so no
    // reference into the map gets out. The mutex is not recursive: fn must not touch the same map
    // again, nor send a message whose handler does, or the thread blocks on itself. For that
    // reason the window procedures invalidate and send only after Update has returned.
    template <typename F>
    auto Update(HWND h, F fn) {
        std::lock_guard<std::mutex> g(mutex_);
        return fn(map_[h]);
    }
    // Belongs to WM_NCDESTROY, the last message of a window. Handles can be reused, and an entry
    // left behind would give a new control the old one's state.
    void Drop(HWND h) {
        std::lock_guard<std::mutex> g(mutex_);
        map_.erase(h);
    }

private:
    std::mutex mutex_;
    std::unordered_map<HWND, T> map_;
};

// Null means that no font was set with WM_SETFONT. The stock font needs no deletion.
HFONT ControlFont(HFONT own) { return own != nullptr ? own : static_cast<HFONT>(GetStockObject(SYSTEM_FONT)); }

// The brush and colours the parent chooses through WM_CTLCOLOR*.
HBRUSH AskParent(HWND h, HDC dc, UINT msg) {
    // The message carries the DC, so the parent can set text colour and background mode on it as
    // well as return a brush. The result can be null; callers test it before filling.
    HWND parent = GetParent(h);
    if (parent == nullptr) return GetSysColorBrush(msg == WM_CTLCOLORBTN ? COLOR_BTNFACE : COLOR_STATIC);
    return reinterpret_cast<HBRUSH>(
        SendMessageW(parent, msg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(h)));
}

void Fill(HDC dc, RECT r, int sysColor) { FillRect(dc, &r, GetSysColorBrush(sysColor)); }

void Frame(HDC dc, RECT r, int sysColor, int width = 1) {
    // The brush belongs to the system and must not be deleted. The strips lie inside r, whose
    // right and bottom edges are exclusive: in a rectangle from row 0 to 6 with a width of 2, the
    // lower strip covers rows 4 and 5.
    HBRUSH b = GetSysColorBrush(sysColor);
    RECT t{r.left, r.top, r.right, r.top + width}, bo{r.left, r.bottom - width, r.right, r.bottom};
    RECT l{r.left, r.top, r.left + width, r.bottom}, ri{r.right - width, r.top, r.right, r.bottom};
    FillRect(dc, &t, b);
    FillRect(dc, &bo, b);
    FillRect(dc, &l, b);
    FillRect(dc, &ri, b);
}

std::wstring TextOf(HWND h) {
    int n = GetWindowTextLengthW(h);
    // The extra character makes room for the terminator that GetWindowTextW writes; the resize
    // below takes it off again.
    std::wstring s(size_t(n) + 1, L'\0');
    GetWindowTextW(h, s.data(), n + 1);
    s.resize(size_t(n));
    return s;
}

// Turns a size given for 96 dpi into device pixels, rounding down: 13 becomes 26 at 192 dpi and 19
// at 144.
int Scaled(int px) { return px * device::screen::Dpi() / 96; }

// --- BUTTON ---

struct ButtonState {
    // A BST_ value, as BM_GETCHECK returns it: 0 is unchecked, 1 checked, 2 indeterminate.
    int check = 0;
    bool pressed = false;   // drawn pushed
    // Stays set while the stylus is dragged off the button and pressed goes false. A release
    // counts as a click only if both are set.
    bool tracking = false;  // the stylus went down on it
    // Borrowed from the sender of WM_SETFONT; the button does not delete it.
    HFONT font = nullptr;
};
StateMap<ButtonState> g_buttons;

// The type is a number in the low style bits, not a set of flags, so it is compared for equality
// and not tested bit by bit.
DWORD ButtonType(HWND h) { return DWORD(GetWindowLongW(h, GWL_STYLE)) & BS_TYPEMASK; }
bool IsCheckType(DWORD t) {
    return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_RADIOBUTTON || t == BS_3STATE || t == BS_AUTO3STATE ||
           t == BS_AUTORADIOBUTTON;
}

void PaintButton(HWND h, HDC dc) {
    ButtonState st = g_buttons.Get(h);
    DWORD style = DWORD(GetWindowLongW(h, GWL_STYLE));
    DWORD type = style & BS_TYPEMASK;
    RECT rc;
    GetClientRect(h, &rc);
    HGDIOBJ oldFont = SelectObject(dc, ControlFont(st.font));
    std::wstring text = TextOf(h);
    bool enabled = IsWindowEnabled(h);
    if (IsCheckType(type) || type == BS_GROUPBOX) {
        // Asked before the grey is set, since the parent may choose a text colour in the DC while
        // it handles the message, and the grey of a disabled control has to win.
        HBRUSH br = AskParent(h, dc, WM_CTLCOLORSTATIC);
        if (br != nullptr) FillRect(dc, &rc, br);
        if (!enabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
        if (type == BS_GROUPBOX) {
            TEXTMETRICW tm{};
            GetTextMetricsW(dc, &tm);
            // The frame starts halfway down the caption line: with a text height of 16 its top
            // edge is at row 8, level with the middle of the letters.
            RECT f{rc.left, rc.top + tm.tmHeight / 2, rc.right, rc.bottom};
            Frame(dc, f, COLOR_BTNSHADOW);
            RECT t{rc.left + 6, rc.top, rc.right - 6, rc.top + tm.tmHeight};
            DrawTextW(dc, text.c_str(), -1, &t, DT_LEFT | DT_SINGLELINE);
        } else {
            // 13 pixels at 96 dpi, but no taller than the control itself.
            int s = std::min<int>(Scaled(13), rc.bottom - rc.top);
            bool leftText = (style & BS_LEFTTEXT) != 0;
            int bx = leftText ? rc.right - s : rc.left;
            // Centred vertically: in a control 20 pixels high a box of 13 starts at (20 - 13) / 2
            // = 3 and ends at 16. The bottom is filled in afterwards because it depends on the
            // computed top.
            RECT box{bx, rc.top + (rc.bottom - rc.top - s) / 2, bx + s, 0};
            box.bottom = box.top + s;
            Fill(dc, box, COLOR_WINDOW);
            Frame(dc, box, COLOR_WINDOWFRAME);
            if (st.check == BST_INDETERMINATE) {
                RECT in = box;
                // Three pixels off each side leave a block of 7 in a box of 13.
                InflateRect(&in, -3, -3);
                Fill(dc, in, COLOR_BTNSHADOW);
            } else if (st.check == BST_CHECKED) {
                RECT in = box;
                InflateRect(&in, -2, -2);
                // Radio buttons show a filled square, 9 pixels wide in a box of 13; the other
                // types get a check mark glyph.
                if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
                    Fill(dc, in, COLOR_WINDOWTEXT);
                } else {
                    // The font's height follows the box, so it is made for this paint and deleted
                    // after it. The previous font has to be selected back first, as a font must
                    // not be deleted while a DC holds it.
                    HFONT mark = CreateFontW(s, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, L"Tahoma");
                    HGDIOBJ prev = SelectObject(dc, mark);
                    int oldMode = SetBkMode(dc, TRANSPARENT);
                    // The mark keeps the window text colour even on a disabled control. Colour and
                    // mode are put back afterwards so that the label below is drawn in the grey or
                    // the parent's choice.
                    COLORREF oldColor = SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
                    DrawTextW(dc, L"\x2713", 1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP);
                    SetTextColor(dc, oldColor);
                    SetBkMode(dc, oldMode);
                    SelectObject(dc, prev);
                    DeleteObject(mark);
                }
            }
            if (st.pressed) Frame(dc, box, COLOR_HIGHLIGHT, 2);
            // The label gets what the box leaves, with a gap of 4 pixels: beside a box of 13 at
            // the left edge the text starts at 17.
            RECT t = rc;
            if (leftText)
                t.right = bx - 4;
            else
                t.left = bx + s + 4;
            // DT_VCENTER takes effect only together with DT_SINGLELINE, so a BS_MULTILINE label
            // wraps from the top instead.
            UINT fmt = DT_LEFT | DT_VCENTER | ((style & BS_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE);
            DrawTextW(dc, text.c_str(), -1, &t, fmt);
        }
    } else {
        // Through this call the parent can still set the text colour in the DC. The face is
        // painted from system colours whatever brush comes back, so that the pressed state shows.
        HBRUSH br = AskParent(h, dc, WM_CTLCOLORBTN);
        if (br != nullptr) FillRect(dc, &rc, br);
        Fill(dc, rc, st.pressed ? COLOR_BTNSHADOW : COLOR_BTNFACE);
        Frame(dc, rc, COLOR_WINDOWFRAME, type == BS_DEFPUSHBUTTON ? 2 : 1);
        if (!enabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
        SetBkMode(dc, TRANSPARENT);
        RECT t = rc;
        // The caption moves one pixel right and down with the darker face, which gives the pushed
        // look.
        if (st.pressed) OffsetRect(&t, 1, 1);
        UINT fmt = DT_CENTER | DT_VCENTER | ((style & BS_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE);
        DrawTextW(dc, text.c_str(), -1, &t, fmt);
    }
    SelectObject(dc, oldFont);
}

void Click(HWND h) {
    // Reached from a completed stylus press, the space key and BM_CLICK. Automatic types change
    // their check before the parent hears of the click, so a handler that sends BM_GETCHECK reads
    // the new value. BS_CHECKBOX, BS_3STATE and BS_RADIOBUTTON are left alone here: the parent has
    // to set them with BM_SETCHECK.
    DWORD type = ButtonType(h);
    if (type == BS_AUTOCHECKBOX || type == BS_AUTO3STATE) {
        g_buttons.Update(h, [&](ButtonState& s) {
            // BS_AUTO3STATE runs through 0, 1, 2 and back to 0, as (2 + 1) % 3 is 0. A two-state
            // box goes to 0 from any other value.
            s.check = type == BS_AUTOCHECKBOX ? !s.check : (s.check + 1) % 3;
            return 0;
        });
    } else if (type == BS_AUTORADIOBUTTON) {
        // The other automatic radio buttons of the parent go off.
        if (HWND parent = GetParent(h)) {
            for (HWND sib : device::user::LocalChildren(parent)) {
                // The low style bits mean something else in other window classes, so a matching
                // number is not enough. The class name is compared as well, without regard to
                // case, before the message goes out.
                if (sib == h || ButtonType(sib) != BS_AUTORADIOBUTTON) continue;
                WCHAR cls[16];
                if (GetClassNameW(sib, cls, 16) > 0 && wcscasecmp(cls, L"BUTTON") == 0)
                    SendMessageW(sib, BM_SETCHECK, 0, 0);
            }
        }
        // Set and not toggled: a click on the selected radio button leaves it selected.
        g_buttons.Update(h, [](ButtonState& s) { return s.check = 1; });
    }
    // The repaint is requested before the parent is told. WM_COMMAND is sent and handled at once,
    // and its handler may destroy this button, so nothing here uses h after it.
    InvalidateRect(h, nullptr, TRUE);
    if (HWND parent = GetParent(h))
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), BN_CLICKED), reinterpret_cast<LPARAM>(h));
}

LRESULT CALLBACK ButtonProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            if (dc != nullptr) {
                PaintButton(h, dc);
                EndPaint(h, &ps);
            }
            return 0;
        }
        case WM_ERASEBKGND: return 1;  // the paint covers it all
        case WM_LBUTTONDOWN:
            if (!IsWindowEnabled(h)) return 0;
            g_buttons.Update(h, [](ButtonState& s) { return s.pressed = s.tracking = true; });
            // With the capture, moves and the release reach the button even outside its rectangle;
            // without it a press that ends elsewhere would leave tracking set.
            SetCapture(h);
            SetFocus(h);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_MOUSEMOVE: {
            RECT rc;
            GetClientRect(h, &rc);
            // The coordinates are signed 16-bit values. With the capture held the stylus may be
            // left of or above the button, and 0xFFFB then reads as -5.
            bool inside = PtInRect(&rc, POINT{SHORT(LOWORD(lp)), SHORT(HIWORD(lp))});
            bool changed = g_buttons.Update(h, [&](ButtonState& s) {
                // Only crossing the edge during a press changes the look; other moves cause no
                // repaint.
                if (!s.tracking || s.pressed == inside) return false;
                s.pressed = inside;
                return true;
            });
            if (changed) InvalidateRect(h, nullptr, TRUE);
            return 0;
        }
        case WM_LBUTTONUP: {
            // The click is decided and the flags are cleared before the capture is released.
            // ReleaseCapture brings WM_CAPTURECHANGED to this window, which clears both flags;
            // read after that, they would be false and the click would be lost.
            bool click = g_buttons.Update(h, [](ButtonState& s) {
                bool c = s.tracking && s.pressed;
                s.tracking = s.pressed = false;
                return c;
            });
            if (GetCapture() == h) ReleaseCapture();
            InvalidateRect(h, nullptr, TRUE);
            if (click) Click(h);
            return 0;
        }
        case WM_CAPTURECHANGED:
            // Another window taking the capture cancels the press without a click. When the button
            // takes the capture itself, lp names h and the press stands.
            if (reinterpret_cast<HWND>(lp) != h) {
                g_buttons.Update(h, [](ButtonState& s) { return s.tracking = s.pressed = false; });
                InvalidateRect(h, nullptr, TRUE);
            }
            return 0;
        case WM_KEYDOWN:
            if (wp == VK_SPACE && IsWindowEnabled(h)) Click(h);
            return 0;
        case BM_CLICK:
            if (IsWindowEnabled(h)) Click(h);
            return 0;
        case BM_GETCHECK: return g_buttons.Get(h).check;
        case BM_SETCHECK:
            // Push buttons and group boxes ignore the message. No BN_CLICKED goes to the parent,
            // so setting a check does not set off the click handler; Click relies on this when it
            // turns the other radio buttons off.
            if (IsCheckType(ButtonType(h))) {
                g_buttons.Update(h, [&](ButtonState& s) { return s.check = int(wp) & 3; });
                InvalidateRect(h, nullptr, TRUE);
            }
            return 0;
        case BM_GETSTATE: {
            ButtonState s = g_buttons.Get(h);
            // The check value sits in the low bits and the flags above it: checked, pushed and
            // focused gives 1 | 4 | 8 = 13.
            return s.check | (s.pressed ? BST_PUSHED : 0) | (GetFocus() == h ? BST_FOCUS : 0);
        }
        case BM_SETSTATE:
            // Changes only the look; tracking is untouched, so this alone leads to no click.
            g_buttons.Update(h, [&](ButtonState& s) { return s.pressed = wp != 0; });
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case BM_SETSTYLE: {
            DWORD style = DWORD(GetWindowLongW(h, GWL_STYLE));
            // Only the low 16 bits, which hold the BS_ styles, are replaced. The window styles in
            // the upper half, such as WS_VISIBLE, stay as they are.
            SetWindowLongW(h, GWL_STYLE, LONG((style & ~0xFFFFu) | (DWORD(wp) & 0xFFFF)));
            if (lp) InvalidateRect(h, nullptr, TRUE);
            return 0;
        }
        case WM_SETFONT:
            g_buttons.Update(h, [&](ButtonState& s) { return s.font = reinterpret_cast<HFONT>(wp); });
            if (lp) InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(g_buttons.Get(h).font);
        case WM_SETTEXT: {
            // The default procedure stores the text first; the paint that follows reads it back
            // with TextOf.
            LRESULT r = DefWindowProcW(h, msg, wp, lp);
            InvalidateRect(h, nullptr, TRUE);
            return r;
        }
        case WM_ENABLE: InvalidateRect(h, nullptr, TRUE); return 0;
        case WM_NCDESTROY: g_buttons.Drop(h); return DefWindowProcW(h, msg, wp, lp);
        default: return DefWindowProcW(h, msg, wp, lp);
    }
}

// --- STATIC ---

struct StaticState {
    HFONT font = nullptr;
    // Kept so that STM_GETICON can return it; painting uses image.
    HICON icon = nullptr;
    HBITMAP image = nullptr;  // what is drawn (SS_BITMAP, or the icon's picture)
    // Decides who frees the image. When true, the control deletes it on replacement and in
    // WM_NCDESTROY; when false, it stays the property of whoever set it.
    bool ownsImage = false;   // loaded by the control itself
};
StateMap<StaticState> g_statics;

void SetImage(HWND h, HBITMAP bmp, bool owned) {
    // The old bitmap is noted under the lock and deleted after it. If the same bitmap is set again
    // it is not deleted, since the control still draws it.
    HBITMAP drop = nullptr;
    g_statics.Update(h, [&](StaticState& s) {
        if (s.ownsImage) drop = s.image;
        s.image = bmp;
        s.ownsImage = owned;
        return 0;
    });
    if (drop != nullptr && drop != bmp) DeleteObject(drop);
    InvalidateRect(h, nullptr, TRUE);
}

HBITMAP PictureOfIcon(HICON icon) {
    device::res::ImageInfo info;
    // Null for a missing icon, an unknown one or one without a picture file; the control then
    // shows just its background. Otherwise the bitmap is newly loaded and callers pass it to
    // SetImage as owned.
    if (icon == nullptr || !device::res::IconOf(icon, &info) || info.file.empty()) return nullptr;
    return SHLoadDIBitmap(info.file.c_str());
}

void PaintStatic(HWND h, HDC dc) {
    StaticState st = g_statics.Get(h);
    DWORD style = DWORD(GetWindowLongW(h, GWL_STYLE));
    DWORD type = style & SS_TYPEMASK;
    RECT rc;
    GetClientRect(h, &rc);
    // Rectangles, frames and etched lines are drawn from system colours alone and return early;
    // the parent is asked for colours only for text and pictures.
    switch (type) {
        case SS_BLACKRECT: Fill(dc, rc, COLOR_WINDOWFRAME); return;
        case SS_GRAYRECT: Fill(dc, rc, COLOR_BTNSHADOW); return;
        case SS_WHITERECT: Fill(dc, rc, COLOR_WINDOW); return;
        case SS_BLACKFRAME: Frame(dc, rc, COLOR_WINDOWFRAME); return;
        case SS_GRAYFRAME: Frame(dc, rc, COLOR_BTNSHADOW); return;
        case SS_WHITEFRAME: Frame(dc, rc, COLOR_WINDOW); return;
        case SS_ETCHEDHORZ: {
            RECT line{rc.left, rc.top, rc.right, rc.top + 1};
            Fill(dc, line, COLOR_BTNSHADOW);
            // The etched look is a dark row above a light one. A control one pixel high has room
            // for the dark row only.
            if (rc.bottom - rc.top > 1) {
                OffsetRect(&line, 0, 1);
                Fill(dc, line, COLOR_BTNHIGHLIGHT);
            }
            return;
        }
        case SS_ETCHEDVERT: {
            RECT line{rc.left, rc.top, rc.left + 1, rc.bottom};
            Fill(dc, line, COLOR_BTNSHADOW);
            return;
        }
        case SS_ETCHEDFRAME: Frame(dc, rc, COLOR_BTNSHADOW); return;
        default: break;
    }
    HBRUSH br = AskParent(h, dc, WM_CTLCOLORSTATIC);
    if (br != nullptr) FillRect(dc, &rc, br);
    if (type == SS_ICON || type == SS_BITMAP) {
        if (st.image == nullptr) return;
        BITMAP bm{};
        GetObjectW(st.image, sizeof bm, &bm);
        int x = 0, y = 0;
        // The client rectangle starts at 0, so its right edge is the width: a picture 32 wide in a
        // control of 100 starts at (100 - 32) / 2 = 34. A picture larger than the control gets a
        // negative offset and is cut on both sides.
        if (style & SS_CENTERIMAGE) {
            x = (rc.right - bm.bmWidth) / 2;
            y = (rc.bottom - bm.bmHeight) / 2;
        }
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, st.image);
        BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
        // The image outlives this paint, so it has to leave the memory DC before that is deleted;
        // a bitmap can be selected into only one DC at a time.
        SelectObject(mem, old);
        DeleteDC(mem);
        return;
    }
    HGDIOBJ oldFont = SelectObject(dc, ControlFont(st.font));
    if (!IsWindowEnabled(h)) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    // Centred and right-aligned text keeps the word wrap; the two types without wrapping replace
    // it with a single line.
    UINT fmt = DT_WORDBREAK;
    if (type == SS_CENTER)
        fmt |= DT_CENTER;
    else if (type == SS_RIGHT)
        fmt |= DT_RIGHT;
    else if (type == SS_LEFTNOWORDWRAP || type == SS_SIMPLE)
        fmt = DT_SINGLELINE;
    if (style & SS_NOPREFIX) fmt |= DT_NOPREFIX;
    // For text this style means vertical centring, which DrawTextW does only for a single line, so
    // word wrap is dropped.
    if (style & SS_CENTERIMAGE) fmt = (fmt & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
    std::wstring text = TextOf(h);
    DrawTextW(dc, text.c_str(), -1, &rc, fmt);
    SelectObject(dc, oldFont);
}

// "#151" or "151": a resource named by number.
UINT ResourceNumber(const std::wstring& text) {
    std::wstring t = !text.empty() && text[0] == L'#' ? text.substr(1) : text;
    // Anything but one to five digits gives 0, which callers take as no resource: "OK" and
    // "123456" are both plain text.
    if (t.empty() || t.size() > 5 || !std::all_of(t.begin(), t.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
        return 0;
    return UINT(std::wcstoul(t.c_str(), nullptr, 10));
}

LRESULT CALLBACK StaticProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_CREATE: {
            auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
            DWORD type = DWORD(cs->style) & SS_TYPEMASK;
            // The number matters only to the icon and bitmap types; a text control with the
            // caption "151" simply shows it.
            UINT id = cs->lpszName != nullptr ? ResourceNumber(cs->lpszName) : 0;
            if (id != 0 && type == SS_ICON) {
                HICON icon = LoadIconW(cs->hInstance, MAKEINTRESOURCEW(id));
                g_statics.Update(h, [&](StaticState& s) { return s.icon = icon; });
                // The picture was loaded for this control, so it is passed as owned. It may be
                // null, and creation goes on without a picture.
                SetImage(h, PictureOfIcon(icon), true);
            } else if (id != 0 && type == SS_BITMAP) {
                device::res::ImageInfo info;
                if (device::res::FindBitmap(cs->hInstance, id, &info) && !info.file.empty())
                    SetImage(h, SHLoadDIBitmap(info.file.c_str()), true);
            }
            return 0;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            if (dc != nullptr) {
                PaintStatic(h, dc);
                EndPaint(h, &ps);
            }
            return 0;
        }
        case WM_ERASEBKGND: return 1;
        case WM_LBUTTONUP:
            // Clicks are reported only for controls created with SS_NOTIFY.
            if ((GetWindowLongW(h, GWL_STYLE) & SS_NOTIFY) && GetParent(h) != nullptr)
                SendMessageW(GetParent(h), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), STN_CLICKED),
                             reinterpret_cast<LPARAM>(h));
            return 0;
        case STM_SETIMAGE: {
            if (wp == IMAGE_ICON) return SendMessageW(h, STM_SETICON, WPARAM(lp), 0);
            if (wp != IMAGE_BITMAP) return 0;
            // Read before SetImage, which overwrites the ownership flag that the return value
            // depends on.
            StaticState old = g_statics.Get(h);
            SetImage(h, reinterpret_cast<HBITMAP>(lp), false);
            // A picture the control loaded itself is freed here; one set
            // from outside goes back to its owner.
            return old.ownsImage ? 0 : reinterpret_cast<LRESULT>(old.image);
        }
        case STM_GETIMAGE:
            return wp == IMAGE_ICON ? reinterpret_cast<LRESULT>(g_statics.Get(h).icon)
                                    : reinterpret_cast<LRESULT>(g_statics.Get(h).image);
        case STM_SETICON: {
            HICON icon = reinterpret_cast<HICON>(wp);
            // The old handle is read and replaced in one locked step, then returned to the sender
            // as the previous icon.
            HICON old = g_statics.Update(h, [&](StaticState& s) {
                HICON o = s.icon;
                s.icon = icon;
                return o;
            });
            SetImage(h, PictureOfIcon(icon), true);
            return reinterpret_cast<LRESULT>(old);
        }
        case STM_GETICON: return reinterpret_cast<LRESULT>(g_statics.Get(h).icon);
        case WM_SETFONT:
            g_statics.Update(h, [&](StaticState& s) { return s.font = reinterpret_cast<HFONT>(wp); });
            if (lp) InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(g_statics.Get(h).font);
        case WM_SETTEXT: {
            LRESULT r = DefWindowProcW(h, msg, wp, lp);
            InvalidateRect(h, nullptr, TRUE);
            return r;
        }
        case WM_ENABLE: InvalidateRect(h, nullptr, TRUE); return 0;
        case WM_NCDESTROY: {
            // An owned bitmap has to be freed before Drop, which forgets that the control owns it.
            // One set from outside is left to its owner.
            StaticState s = g_statics.Get(h);
            if (s.ownsImage && s.image != nullptr) DeleteObject(s.image);
            g_statics.Drop(h);
            return DefWindowProcW(h, msg, wp, lp);
        }
        default: return DefWindowProcW(h, msg, wp, lp);
    }
}

// --- The progress bar ---

struct ProgressState {
    // A new bar runs from 0 to 100 in steps of 10 until the program says otherwise.
    int low = 0, high = 100, pos = 0, step = 10;
};
StateMap<ProgressState> g_progress;

void PaintProgress(HWND h, HDC dc) {
    ProgressState s = g_progress.Get(h);
    RECT rc;
    GetClientRect(h, &rc);
    Fill(dc, rc, COLOR_WINDOW);
    Frame(dc, rc, COLOR_WINDOWFRAME);
    RECT in = rc;
    // One pixel for the frame and one for a gap between frame and bar.
    InflateRect(&in, -2, -2);
    // An empty or reversed range shows only the frame, which also keeps the divisions below from
    // dividing by zero.
    if (s.high <= s.low || in.right <= in.left || in.bottom <= in.top) return;
    // Computed in 64 bits, as the distance between two int limits may not fit an int. With a range
    // of 0 to 200, position 50 and an inner width of 100, the bar is 100 * 50 / 200 = 25 pixels
    // long. A vertical bar grows upwards from the bottom edge.
    long long span = (long long)s.high - s.low;
    long long done = std::clamp<long long>((long long)s.pos - s.low, 0, span);
    RECT bar = in;
    if (GetWindowLongW(h, GWL_STYLE) & PBS_VERTICAL)
        bar.top = in.bottom - LONG((in.bottom - in.top) * done / span);
    else
        bar.right = in.left + LONG((in.right - in.left) * done / span);
    if (bar.right > bar.left && bar.bottom > bar.top) Fill(dc, bar, COLOR_HIGHLIGHT);
}

LRESULT CALLBACK ProgressProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    // Applies fn under the lock, then asks for a repaint once the lock is released, and returns
    // fn's result as the reply to the message.
    auto changed = [&](auto fn) {
        LRESULT r = g_progress.Update(h, fn);
        InvalidateRect(h, nullptr, TRUE);
        return r;
    };
    switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            if (dc != nullptr) {
                PaintProgress(h, dc);
                EndPaint(h, &ps);
            }
            return 0;
        }
        case WM_ERASEBKGND: return 1;
        case PBM_SETRANGE:
        case PBM_SETRANGE32:
            return changed([&](ProgressState& s) {
                // The old limits are packed as two 16-bit halves, low limit in the low word,
                // before either is overwritten.
                LRESULT old = MAKELONG(s.low, s.high);
                if (msg == PBM_SETRANGE) {
                    // The cast keeps the sign, so 0xFFF6 is a lower limit of -10. PBM_SETRANGE32
                    // carries full ints in the two parameters instead.
                    s.low = SHORT(LOWORD(lp));
                    s.high = SHORT(HIWORD(lp));
                } else {
                    s.low = int(wp);
                    s.high = int(lp);
                }
                // std::clamp needs its lower bound first, and a program may set the limits in
                // reverse, hence the min and max.
                s.pos = std::clamp(s.pos, std::min(s.low, s.high), std::max(s.low, s.high));
                return old;
            });
        case PBM_SETPOS:
        case PBM_DELTAPOS:
        case PBM_STEPIT:
            return changed([&](ProgressState& s) {
                LRESULT old = s.pos;
                // The sum is made in 64 bits so that it cannot overflow before it is clamped.
                long long next = msg == PBM_SETPOS     ? (long long)int(wp)
                                 : msg == PBM_DELTAPOS ? (long long)s.pos + int(wp)
                                                       : (long long)s.pos + s.step;
                // Stepping past the end wraps round and keeps the excess: with 0 to 100, position
                // 95 and step 10 give 105, which becomes 5. PBM_SETPOS and PBM_DELTAPOS stop at
                // the limits instead.
                if (msg == PBM_STEPIT && next > s.high) next = s.low + (next - s.high);
                // Still needed after a wrap: with a range of 0 to 10, position 10 and step 25 give
                // 35, then 25, and end at 10.
                s.pos = int(std::clamp<long long>(next, std::min(s.low, s.high), std::max(s.low, s.high)));
                return old;
            });
        case PBM_SETSTEP:
            // The step does not show in the bar, so there is no repaint.
            return g_progress.Update(h, [&](ProgressState& s) {
                LRESULT old = s.step;
                s.step = int(wp);
                return old;
            });
        case PBM_GETRANGE: {
            ProgressState s = g_progress.Get(h);
            // The structure is optional; the return value gives one limit alone, the lower when wp
            // is nonzero.
            if (auto* r = reinterpret_cast<PPBRANGE>(lp)) {
                r->iLow = s.low;
                r->iHigh = s.high;
            }
            return wp ? s.low : s.high;
        }
        case PBM_GETPOS: return g_progress.Get(h).pos;
        case WM_NCDESTROY: g_progress.Drop(h); return DefWindowProcW(h, msg, wp, lp);
        default: return DefWindowProcW(h, msg, wp, lp);
    }
}

std::once_flag g_controlsOnce;

}  // namespace

void afx::RegisterControlClasses() {
    // Runs once per process, so each Create function and both InitCommonControls calls can go
    // through here at no cost.
    std::call_once(g_controlsOnce, [] {
        struct {
            const wchar_t* name;
            WNDPROC proc;
        } classes[] = {{L"BUTTON", ButtonProc}, {L"STATIC", StaticProc}, {PROGRESS_CLASSW, ProgressProc}};
        for (const auto& c : classes) {
            WNDCLASSW wc{};
            // A class already registered under the name is kept.
            if (GetClassInfoW(nullptr, c.name, &wc)) continue;
            // A global class can be used by windows of other modules too, not just the one that
            // registered it.
            wc.style = CS_GLOBALCLASS;
            wc.lpfnWndProc = c.proc;
            wc.lpszClassName = c.name;
            RegisterClassW(&wc);
        }
    });
}

void InitCommonControls() { afx::RegisterControlClasses(); }

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
    // The size field must match exactly. The choice of classes in the structure is not read: one
    // call registers the whole set.
    if (picce == nullptr || picce->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    afx::RegisterControlClasses();
    return TRUE;
}

// --- Framework classes of the controls ---

IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CProgressCtrl, CWnd)

BOOL CButton::Create(LPCTSTR lpszCaption, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    // CreateEx finds the window class by its name, so the class has to be registered first; after
    // the first time this does nothing.
    afx::RegisterControlClasses();
    return CreateEx(0, L"BUTTON", lpszCaption, dwStyle | WS_CHILD, rect, pParentWnd, nID);
}

BOOL CStatic::Create(LPCTSTR lpszText, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    afx::RegisterControlClasses();
    return CreateEx(0, L"STATIC", lpszText, dwStyle | WS_CHILD, rect, pParentWnd, nID);
}

BOOL CProgressCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    afx::RegisterControlClasses();
    return CreateEx(0, PROGRESS_CLASSW, nullptr, dwStyle | WS_CHILD, rect, pParentWnd, nID);
}

void CProgressCtrl::GetRange(int& nLower, int& nUpper) const {
    // Starts at zero, so both limits come back as 0 if no window fills the structure in.
    PBRANGE r{0, 0};
    SendMessage(PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&r));
    nLower = r.iLow;
    nUpper = r.iHigh;
}
