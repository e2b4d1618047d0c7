// The version box: a modal box over the program that shows the names it
// was given, the build date and time and the icon, and closes with its OK
// soft key (or Enter).
//
// What the calls mean here:
// - SetAppName: each new text adds a line under the box's title, in order. A
//   text that begins with "<<" is the edition year of the extended mode
//   (HKLM\Software\Vessik\Relmark, RelmarkCapability 1), shown as a
//   copyright line without the marks.
// - SetBuildTime: shown as one line.
// - SetOptions: accepted and kept; the box looks the same whatever they are.
// - SetIcon: drawn beside the names; an icon of a resource module.
// - ShowBox: returns when the box is closed; a parent that is no window
//   shows nothing.
#include <algorithm>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "device_res.h"
#include "device_screen.h"
#include "device_user.h"
#include "relmarku.h"
#include "shmenubar.h"
#include "windows.h"
#include "wingdi.h"
#include "winscreen.h"

namespace {

constexpr const wchar_t* kBoxClass = L"RelmarkBox";
constexpr UINT kMenuBarId = 100;
constexpr COLORREF kTransparent = RGB(255, 0, 255);
constexpr UINT kTitleString = 100, kBuiltString = 101, kOkString = 102, kEditionString = 103;

HMODULE g_module = nullptr;  // for the library's own resources

std::wstring Resource(UINT id, const wchar_t* fallback) {
    const wchar_t* p = nullptr;
    int n = LoadStringW(g_module, id, reinterpret_cast<LPWSTR>(&p), 0);
    return n > 0 && p != nullptr ? std::wstring(p, size_t(n)) : std::wstring(fallback);
}

// "%s" in a format, filled in order; nothing else in it is special.
std::wstring Fill(const std::wstring& format, const std::vector<std::wstring>& args) {
    std::wstring out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == L'%' && i + 1 < format.size() && format[i + 1] == L's') {
            if (next < args.size()) out += args[next++];
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

int Scaled(int px) { return px * device::screen::Dpi() / 96; }

class Relmark final : public IVessikRelmark {
public:
    void SetAppName(const WCHAR* name) override {
        // The same text again adds nothing: programs pass their title once
        // more when the extended mode is off.
        if (name != nullptr && std::find(names_.begin(), names_.end(), name) == names_.end()) names_.emplace_back(name);
    }
    void SetBuildTime(const WCHAR* date, const WCHAR* time) override {
        date_ = date != nullptr ? date : L"";
        time_ = time != nullptr ? time : L"";
    }
    void SetOptions(int first, int second) override {
        first_ = first;
        second_ = second;
    }
    void SetIcon(HICON icon) override { icon_ = icon; }
    void Reserved() override {}
    void ShowBox(HWND parent) override;

    // What the box shows, line by line.
    std::wstring title;
    std::vector<std::wstring> lines;  // the first is the program's name
    std::wstring built;
    HBITMAP picture = nullptr;

private:
    std::vector<std::wstring> names_;
    std::wstring date_, time_;
    int first_ = 0, second_ = 0;
    HICON icon_ = nullptr;
};

Relmark* BoxOf(HWND h) { return reinterpret_cast<Relmark*>(GetWindowLongPtrW(h, GWLP_USERDATA)); }

HFONT Font(int px, int weight) { return CreateFontW(Scaled(px), 0, 0, 0, weight, 0, 0, 0, 0, 0, 0, 0, 0, L"Tahoma"); }

void Paint(HWND h) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    if (dc == nullptr) return;
    Relmark* box = BoxOf(h);
    RECT rc;
    GetClientRect(h, &rc);
    if (HWND bar = GetDlgItem(h, SHMENUBAR_ID)) {
        RECT br;
        GetWindowRect(bar, &br);
        rc.bottom -= br.bottom - br.top;
    }
    FillRect(dc, &rc, GetSysColorBrush(COLOR_WINDOW));
    SetBkMode(dc, TRANSPARENT);
    if (box == nullptr) {
        EndPaint(h, &ps);
        return;
    }
    int pad = Scaled(8);
    // The title strip.
    RECT strip{rc.left, rc.top, rc.right, rc.top + Scaled(26)};
    FillRect(dc, &strip, GetSysColorBrush(COLOR_ACTIVECAPTION));
    HFONT bold = Font(14, FW_BOLD), normal = Font(13, FW_NORMAL);
    HGDIOBJ old = SelectObject(dc, bold);
    SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
    RECT titleRect{strip.left + pad, strip.top, strip.right - pad, strip.bottom};
    DrawTextW(dc, box->title.c_str(), -1, &titleRect, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);

    int y = strip.bottom + pad;
    int textLeft = rc.left + pad;
    if (box->picture != nullptr) {
        BITMAP bm{};
        GetObjectW(box->picture, sizeof bm, &bm);
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ oldPic = SelectObject(mem, box->picture);
        // Icons are pictures whose magenta is their transparent background.
        // The box shows them at the screen's icon size, so that a doubled
        // screen doubles the icon with the text; a picture of another size
        // is scaled, pixel by pixel, to it.
        int w = GetSystemMetrics(SM_CXICON), hgt = GetSystemMetrics(SM_CYICON);
        if (bm.bmWidth > 0 && bm.bmHeight > 0)
            for (int py = 0; py < hgt; ++py)
                for (int px = 0; px < w; ++px) {
                    COLORREF c = GetPixel(mem, px * bm.bmWidth / w, py * bm.bmHeight / hgt);
                    if (c != kTransparent && c != CLR_INVALID) SetPixel(dc, rc.left + pad + px, y + py, c);
                }
        SelectObject(mem, oldPic);
        DeleteDC(mem);
        textLeft += w + pad;
    }
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    for (size_t i = 0; i < box->lines.size(); ++i) {
        SelectObject(dc, i == 0 ? bold : normal);
        RECT r{textLeft, y, rc.right - pad, rc.bottom};
        int used = DrawTextW(dc, box->lines[i].c_str(), -1, &r, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
        y += used + Scaled(2);
    }
    if (!box->built.empty()) {
        SelectObject(dc, normal);
        y += Scaled(4);
        RECT r{textLeft, y, rc.right - pad, rc.bottom};
        y += DrawTextW(dc, box->built.c_str(), -1, &r, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
    }
    SelectObject(dc, old);
    DeleteObject(bold);
    DeleteObject(normal);
    EndPaint(h, &ps);
}

// The box takes the whole work area, as the device's dialogs do, with its
// menu bar along the bottom.
void Place(HWND h) {
    device::screen::PlaceOverWorkArea(h, SHMENUBAR_ID);
    InvalidateRect(h, nullptr, TRUE);
}

LRESULT CALLBACK BoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_PAINT: Paint(h); return 0;
        case WM_ERASEBKGND: return 1;
        case WM_COMMAND:
            if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) DestroyWindow(h);
            return 0;
        case WM_KEYDOWN:
            if (wp == VK_RETURN || wp == VK_ESCAPE) DestroyWindow(h);
            return 0;
        case WM_SETTINGCHANGE: Place(h); return 0;
        default: return DefWindowProcW(h, msg, wp, lp);
    }
}

void RegisterBoxClass() {
    WNDCLASSW wc{};
    if (GetClassInfoW(nullptr, kBoxClass, &wc)) return;
    wc.lpfnWndProc = BoxProc;
    wc.lpszClassName = kBoxClass;
    RegisterClassW(&wc);
}

HWND TopLevel(HWND h) {
    for (int depth = 0; h != nullptr && depth < 64 && (GetWindowLongW(h, GWL_STYLE) & WS_CHILD); ++depth) {
        HWND p = GetParent(h);
        if (p == nullptr) break;
        h = p;
    }
    return h;
}

void Relmark::ShowBox(HWND parent) {
    if (parent == nullptr || !IsWindow(parent)) return;
    HWND owner = TopLevel(parent);

    lines.clear();
    for (const auto& n : names_) {
        if (n.compare(0, 2, L"<<") == 0)
            lines.push_back(Fill(Resource(kEditionString, L"\u00A9 %s"), {n.substr(2)}));
        else
            lines.push_back(n);
    }
    title = Resource(kTitleString, L"About");
    if (!lines.empty()) title += L" " + lines.front();
    built = date_.empty() && time_.empty() ? L"" : Fill(Resource(kBuiltString, L"Built %s at %s"), {date_, time_});
    device::res::ImageInfo info;
    if (icon_ != nullptr && device::res::IconOf(icon_, &info) && !info.file.empty())
        picture = SHLoadDIBitmap(info.file.c_str());

    RegisterBoxClass();
    RECT area = device::user::GetWorkArea();
    HWND box = CreateWindowExW(0, kBoxClass, title.c_str(), WS_POPUP, area.left, area.top, area.right - area.left,
                               area.bottom - area.top, owner, nullptr, g_module, nullptr);
    if (box == nullptr) return;
    SetWindowLongPtrW(box, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SHMENUBARINFO mbi{};
    mbi.cbSize = sizeof mbi;
    mbi.hwndParent = box;
    mbi.nToolBarId = kMenuBarId;
    mbi.hInstRes = g_module;
    if (!SHCreateMenuBar(&mbi)) OutputDebugStringW(L"Relmarku: no menu bar; Enter closes the box");
    Place(box);

    bool ownerWasEnabled = owner != nullptr && IsWindowEnabled(owner);
    if (ownerWasEnabled) EnableWindow(owner, FALSE);
    ShowWindow(box, SW_SHOW);
    UpdateWindow(box);
    MSG m;
    bool quit = false;
    int quitCode = 0;
    while (IsWindow(box)) {
        BOOL r = GetMessageW(&m, nullptr, 0, 0);
        if (r == 0) {
            quit = true;
            quitCode = int(m.wParam);
            break;
        }
        if (r < 0) break;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    // The owner takes activation back when the box goes.
    if (ownerWasEnabled && IsWindow(owner)) EnableWindow(owner, TRUE);
    if (IsWindow(box)) DestroyWindow(box);
    if (owner != nullptr && IsWindow(owner) && IsWindowVisible(owner)) SetForegroundWindow(owner);
    if (picture != nullptr) {
        DeleteObject(picture);
        picture = nullptr;
    }
    if (quit) PostQuitMessage(quitCode);
}

}  // namespace

extern "C" BOOL DllMain(HANDLE hModule, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) g_module = static_cast<HMODULE>(hModule);
    // The class's procedure lives in this library: it must not outlive it,
    // or the next load (at another address) would call into the old one.
    if (reason == DLL_PROCESS_DETACH) UnregisterClassW(kBoxClass, nullptr);
    return TRUE;
}

/***********************************************************************
 *           GetIVessikRelmark
 * A new box description; give it back with ReleaseIVessikRelmark.
 */
extern "C" IVessikRelmark* GetIVessikRelmark() { return new (std::nothrow) Relmark(); }

/***********************************************************************
 *           ReleaseIVessikRelmark
 */
extern "C" void ReleaseIVessikRelmark(IVessikRelmark* relmark) { delete static_cast<Relmark*>(relmark); }
