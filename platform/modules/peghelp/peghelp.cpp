// The help viewer: peghelp.exe "file:NAME.htm#anchor" shows the help file
// \Windows\NAME.htm as a page on the screen, scrolled to the anchor. The
// stylus drags the page; a tap on a link goes to its anchor; the arrows
// and space scroll; the soft key (or Escape) closes it. A second start
// hands its page to the viewer already running.
#include <algorithm>
#include <cwctype>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "device.h"
#include "device_screen.h"
#include "device_user.h"
#include "htmlpage.h"
#include "layout.h"
#include "shmenubar.h"
#include "windows.h"
#include "wingdi.h"
#include "winscreen.h"

namespace {

using namespace peghelp;

// Shows one help page in one window and keeps everything about it in g_viewer, which the window
// procedure and the helpers share. A request, from the command line or from a second start's
// WM_COPYDATA, goes through ParseRequest and Open, which replace the page only; Relayout must
// follow, since the old pieces and block tops describe the previous page. Paint and LinkAt convert
// between page and window coordinates with the same scroll value. Failures become pages too, built
// by Message, so they take the same path to the screen.
constexpr const wchar_t* kClass = L"PegHelp";
constexpr UINT kMenuBarId = 100;
constexpr ULONG_PTR kOpenPage = 0x50454748;  // WM_COPYDATA from a second start
constexpr COLORREF kLinkColor = RGB(0, 0, 192);

struct Request {
    std::wstring file;    // NAME.htm
    std::wstring anchor;  // may be empty
};

// "file:NAME.htm#anchor"; the "file:" is optional, and the name must be a
// plain file name: the viewer shows files of \Windows\ only.
bool ParseRequest(std::wstring line, Request* r) {
    while (!line.empty() && std::iswspace(wint_t(line.back()))) line.pop_back();
    size_t start = 0;
    while (start < line.size() && std::iswspace(wint_t(line[start]))) ++start;
    line.erase(0, start);
    // Quotes go before the prefix is tested, so that a quoted "file:GUIDE.htm#start" gives the
    // file GUIDE.htm and the anchor start.
    if (line.size() >= 2 && line.front() == L'"' && line.back() == L'"') line = line.substr(1, line.size() - 2);
    if (line.size() >= 5 && std::equal(line.begin(), line.begin() + 5, L"file:",
                                       [](wchar_t a, wchar_t b) { return std::towlower(wint_t(a)) == wint_t(b); }))
        line.erase(0, 5);
    // Only the first # divides: A.htm#b#c asks for the anchor b#c. Without one, substr up to npos
    // takes the whole line as the file.
    size_t hash = line.find(L'#');
    r->file = line.substr(0, hash);
    r->anchor = hash == std::wstring::npos ? L"" : line.substr(hash + 1);
    // The request is already filled in when a name is refused, so callers must go by the result
    // and not by the fields.
    if (r->file.empty() || r->file.size() > 100 || r->file == L"." || r->file == L"..") return false;
    for (wchar_t c : r->file)
        if (c == L'\\' || c == L'/' || c == L':' || c < 0x20) return false;
    return true;
}

// The page has no anchors, so a requested anchor is not found on it and Relayout shows it from the
// top.
Page Message(const std::wstring& title, const std::wstring& text) {
    Page p;
    p.title = L"Help";
    Block h;
    h.kind = BlockKind::Heading;
    h.level = 2;
    h.runs.push_back(Run{title, true, false, L"", false});
    Block b;
    b.runs.push_back(Run{text, false, false, L"", false});
    p.blocks = {h, b};
    return p;
}

struct Viewer {
    HWND hwnd = nullptr;
    Page page;
    std::wstring anchor;
    int dpi = 96;
    std::unique_ptr<Fonts> fonts;
    Laid laid;
    int width = 0;
    // The page coordinate shown at the top of the content area, 0 to MaxScroll(); it is -1 only
    // for a moment, to make ScrollTo see a change.
    int scroll = 0;
    bool down = false, dragging = false;
    int downY = 0, downScroll = 0;
};

Viewer g_viewer;

int Px(int v) { return v * g_viewer.dpi / 96; }

void Open(const Request& r) {
    Viewer& v = g_viewer;
    v.anchor = r.anchor;
    std::string host;
    std::ifstream in;
    if (device::MapPath(L"\\Windows\\" + r.file, &host)) in.open(host, std::ios::binary);
    if (!in) {
        v.page = Message(L"No help", L"The help file " + r.file + L" is not on this device.");
        return;
    }
    std::string bytes;
    char buf[65536];
    // A short last read sets the stream's fail state yet delivers data, which is why gcount is
    // asked too. A file of 70000 bytes comes as 65536, then 4464, then nothing.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        bytes.append(buf, size_t(in.gcount()));
        // Stopping just past the limit bounds the memory used and still leaves enough bytes for
        // ReadPage to refuse the file as too large.
        if (bytes.size() > kMaxFileBytes) break;
    }
    std::string error;
    if (!ReadPage(bytes, r.file, &v.page, &error))
        v.page =
            Message(L"No help", L"The help file " + r.file + L" cannot be shown: " + device::FromUtf8(error) + L".");
}

// The part of the client area between the title strip and the menu bar, in client coordinates. It
// is worked out anew at each call, and without a menu bar it reaches the bottom of the window.
RECT ContentArea() {
    RECT rc;
    GetClientRect(g_viewer.hwnd, &rc);
    rc.top += Px(26);
    if (HWND bar = GetDlgItem(g_viewer.hwnd, SHMENUBAR_ID)) {
        RECT br;
        GetWindowRect(bar, &br);
        rc.bottom -= br.bottom - br.top;
    }
    if (rc.bottom < rc.top) rc.bottom = rc.top;
    return rc;
}

int MaxScroll() {
    RECT c = ContentArea();
    // A page 900 high in a view of 300 scrolls to 600 at most; a page that fits gives 0.
    return std::max(0, g_viewer.laid.height - int(c.bottom - c.top));
}

void ScrollTo(int y) {
    int s = std::clamp(y, 0, MaxScroll());
    if (s == g_viewer.scroll) return;
    g_viewer.scroll = s;
    InvalidateRect(g_viewer.hwnd, nullptr, TRUE);
}

bool ScrollToAnchor(const std::wstring& name) {
    auto it = g_viewer.page.anchors.find(name);
    // An anchor may carry a block number past the last block laid out; it counts as not found.
    if (it == g_viewer.page.anchors.end() || it->second >= g_viewer.laid.blockTop.size()) return false;
    g_viewer.scroll = -1;  // always repaint
    ScrollTo(g_viewer.laid.blockTop[it->second] - Px(4));
    InvalidateRect(g_viewer.hwnd, nullptr, TRUE);
    return true;
}

// Lays the page out for the window's width, keeping the block at the top
// of the view where it was.
void Relayout(bool toAnchor) {
    Viewer& v = g_viewer;
    size_t topBlock = 0;
    // Finds the last block starting at or above the view's top. The margin matches the one
    // subtracted when scrolling to a block: a block at 200 gives scroll 196, and 196 + 4 finds it
    // again. This must run before dpi and laid change, as it reads the old layout at the old
    // scale.
    for (size_t i = 0; i < v.laid.blockTop.size(); ++i)
        if (v.laid.blockTop[i] <= v.scroll + Px(4)) topBlock = i;
    v.dpi = device::screen::Dpi();
    v.fonts = std::make_unique<Fonts>(v.dpi);
    RECT rc;
    GetClientRect(v.hwnd, &rc);
    // The strip left free at the right holds the position bar that Paint draws.
    v.width = rc.right - rc.left - Px(4);
    v.laid = Layout(v.page, v.width, *v.fonts, v.dpi);
    if (toAnchor) {
        // Set first, so that a missing or unknown anchor shows the top of the page.
        v.scroll = 0;
        if (!v.anchor.empty()) ScrollToAnchor(v.anchor);
    } else if (topBlock < v.laid.blockTop.size()) {
        v.scroll = -1;
        ScrollTo(v.laid.blockTop[topBlock] - Px(4));
    }
    // Covers the paths that did not go through ScrollTo, such as a page without blocks, whose old
    // scroll may now be too large.
    v.scroll = std::clamp(v.scroll, 0, MaxScroll());
    std::wstring title = v.page.title.empty() ? L"Help" : v.page.title;
    SetWindowTextW(v.hwnd, title.c_str());
    InvalidateRect(v.hwnd, nullptr, TRUE);
}

void Paint(HWND h) {
    Viewer& v = g_viewer;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    if (dc == nullptr) return;
    RECT rc;
    GetClientRect(h, &rc);
    RECT content = ContentArea();
    // The whole client area is filled here because WM_ERASEBKGND reports the background as done
    // without drawing it.
    FillRect(dc, &rc, GetSysColorBrush(COLOR_WINDOW));
    SetBkMode(dc, TRANSPARENT);
    // With content.top 26 and scroll 100 this is -74, so a piece at page position 120 is drawn at
    // 46.
    int dy = content.top - v.scroll;
    if (v.fonts) {
        HGDIOBJ old = SelectObject(dc, v.fonts->Get(0));
        for (const Piece& p : v.laid.pieces) {
            if (p.rect.bottom + dy <= content.top || p.rect.top + dy >= content.bottom) continue;
            // DrawTextW clips to its rectangle; the extra width leaves room for a last letter that
            // leans past its measured width.
            RECT r{p.rect.left, p.rect.top + dy, p.rect.right + Px(2), p.rect.bottom + dy};
            SelectObject(dc, v.fonts->Get(p.font));
            SetTextColor(dc, p.link ? kLinkColor : GetSysColor(COLOR_WINDOWTEXT));
            DrawTextW(dc, p.text.c_str(), int(p.text.size()), &r, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
            if (p.link) {
                RECT u{p.rect.left, p.rect.bottom + dy - 1, p.rect.right, p.rect.bottom + dy};
                HBRUSH b = CreateSolidBrush(kLinkColor);
                FillRect(dc, &u, b);
                DeleteObject(b);
            }
        }
        for (const auto& rule : v.laid.rules) {
            RECT r{rule.rect.left, rule.rect.top + dy, rule.rect.right, rule.rect.bottom + dy};
            if (r.bottom > content.top && r.top < content.bottom) FillRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
        }
        // Where the view is in the page.
        int viewH = content.bottom - content.top;
        if (v.laid.height > viewH && viewH > 0) {
            // For a view of 300 and a page of 900 the thumb is 100 high and has 200 to travel; at
            // the largest scroll, 600, it ends exactly at the bottom of the view.
            int thumb = std::max(Px(12), viewH * viewH / v.laid.height);
            int top = content.top + int((long long)(viewH - thumb) * v.scroll / std::max(1, MaxScroll()));
            RECT t{rc.right - Px(3), top, rc.right, top + thumb};
            FillRect(dc, &t, GetSysColorBrush(COLOR_BTNSHADOW));
        }
        // The title strip goes over anything scrolled under it.
        RECT strip{rc.left, rc.top, rc.right, content.top};
        FillRect(dc, &strip, GetSysColorBrush(COLOR_ACTIVECAPTION));
        SelectObject(dc, v.fonts->Get(Fonts::Heading(3)));
        SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
        RECT tr{strip.left + Px(8), strip.top, strip.right - Px(8), strip.bottom};
        std::wstring title = v.page.title.empty() ? L"Help" : v.page.title;
        DrawTextW(dc, title.c_str(), -1, &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        // The viewer's font must leave the DC, because Relayout later deletes the fonts and GDI
        // does not delete one that is still selected.
        SelectObject(dc, old);
    }
    EndPaint(h, &ps);
}

void Place(HWND h) { device::screen::PlaceOverWorkArea(h, SHMENUBAR_ID); }

// The result points into g_viewer.laid.pieces and is valid only until the next Relayout. Right and
// bottom edges are excluded, so pieces that touch do not both match.
const Piece* LinkAt(POINT pt) {
    RECT content = ContentArea();
    int py = pt.y - content.top + g_viewer.scroll;
    for (const Piece& p : g_viewer.laid.pieces)
        if (p.link && pt.x >= p.rect.left && pt.x < p.rect.right && py >= p.rect.top && py < p.rect.bottom) return &p;
    return nullptr;
}

LRESULT CALLBACK ViewerProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Viewer& v = g_viewer;
    switch (msg) {
        case WM_PAINT: Paint(h); return 0;
        case WM_ERASEBKGND: return 1;
        case WM_SIZE:
            // Messages sent while CreateWindowExW is still running arrive before hwnd is stored;
            // main does the first layout itself.
            if (v.hwnd == h) Relayout(false);
            return 0;
        case WM_SETTINGCHANGE: Place(h); return 0;
        case WM_COMMAND:
            if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) DestroyWindow(h);
            return 0;
        case WM_KEYDOWN: {
            RECT c = ContentArea();
            // A step keeps 20 scaled pixels of the old view in sight: a content height of 300
            // moves by 280.
            int page = std::max(Px(16), int(c.bottom - c.top) - Px(20));
            switch (wp) {
                case VK_UP: ScrollTo(v.scroll - Px(16)); break;
                case VK_DOWN: ScrollTo(v.scroll + Px(16)); break;
                case VK_LEFT: ScrollTo(v.scroll - page); break;
                case VK_RIGHT:
                case VK_SPACE: ScrollTo(v.scroll + page); break;
                case VK_ESCAPE: DestroyWindow(h); break;
                default: break;
            }
            return 0;
        }
        case WM_LBUTTONDOWN:
            v.down = true;
            v.dragging = false;
            // The cast keeps the sign: under capture the stylus can be above the window, where y
            // is negative.
            v.downY = SHORT(HIWORD(lp));
            v.downScroll = v.scroll;
            SetCapture(h);
            return 0;
        case WM_MOUSEMOVE:
            if (v.down) {
                int dy = SHORT(HIWORD(lp)) - v.downY;
                if (!v.dragging && std::abs(dy) > Px(4)) v.dragging = true;
                // Measured from the press and not from the last move, so nothing adds up: from
                // scroll 100, moving 30 up gives 130.
                if (v.dragging) ScrollTo(v.downScroll - dy);
            }
            return 0;
        case WM_LBUTTONUP: {
            // Must be read before ReleaseCapture, which sends WM_CAPTURECHANGED and so clears both
            // flags.
            bool tap = v.down && !v.dragging;
            v.down = v.dragging = false;
            if (GetCapture() == h) ReleaseCapture();
            if (tap) {
                POINT pt{SHORT(LOWORD(lp)), SHORT(HIWORD(lp))};
                if (const Piece* p = LinkAt(pt)) ScrollToAnchor(p->target);
            }
            return 0;
        }
        case WM_CAPTURECHANGED: v.down = v.dragging = false; return 0;
        case WM_COPYDATA: {
            auto* cds = reinterpret_cast<COPYDATASTRUCT*>(lp);
            if (cds == nullptr || cds->dwData != kOpenPage || cds->lpData == nullptr) return FALSE;
            // The sender's data is valid only during this message, so it is copied. The count
            // includes the terminator, and passing c_str() below cuts the text there, keeping it
            // out of the name and the anchor.
            std::wstring line(static_cast<const wchar_t*>(cds->lpData), cds->cbData / sizeof(wchar_t));
            Request r;
            if (ParseRequest(line.c_str(), &r))
                Open(r);
            else
                v.page = Message(L"No help", L"The help viewer was asked for something that is no help file.");
            Relayout(true);
            return TRUE;
        }
        case WM_DESTROY: PostQuitMessage(0); return 0;
        default: return DefWindowProcW(h, msg, wp, lp);
    }
}

}  // namespace

int main() {
    std::wstring line = device::CommandLine();
    // One viewer: a second start shows its page in the first.
    if (HWND running = FindWindowW(kClass, nullptr)) {
        COPYDATASTRUCT cds{kOpenPage, DWORD((line.size() + 1) * sizeof(wchar_t)), const_cast<wchar_t*>(line.c_str())};
        DWORD_PTR answer = 0;
        // Zero means the running viewer did not take the message within five seconds; this start
        // then goes on and opens a window of its own.
        if (SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL, 5000, &answer)) {
            SetForegroundWindow(running);
            return 0;
        }
    }
    Request r;
    if (ParseRequest(line, &r))
        Open(r);
    else
        g_viewer.page = Message(L"No help", L"Start the help viewer with file:NAME.htm#anchor.");
    g_viewer.dpi = device::screen::Dpi();

    WNDCLASSW wc{};
    wc.lpfnWndProc = ViewerProc;
    wc.lpszClassName = kClass;
    RegisterClassW(&wc);
    RECT area = device::user::GetWorkArea();
    HWND h = CreateWindowExW(0, kClass, L"Help", WS_POPUP, area.left, area.top, area.right - area.left,
                             area.bottom - area.top, nullptr, nullptr, nullptr, nullptr);
    if (h == nullptr) return 1;
    g_viewer.hwnd = h;
    SHMENUBARINFO mbi{};
    mbi.cbSize = sizeof mbi;
    mbi.hwndParent = h;
    mbi.nToolBarId = kMenuBarId;
    if (!SHCreateMenuBar(&mbi)) OutputDebugStringW(L"peghelp: no menu bar; Escape closes the viewer");
    // The menu bar and the final size have to be there first: Relayout reads the client width, and
    // its scroll limit depends on the bar's height.
    Place(h);
    Relayout(true);
    ShowWindow(h, SW_SHOW);
    UpdateWindow(h);
    MSG m;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop.
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}
