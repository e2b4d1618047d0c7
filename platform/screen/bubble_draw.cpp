// Drawing notification bubbles: a framed box under the top of the screen
// with the title, the text and the two soft keys.
#include <atomic>
#include <cwctype>

#include "bubbles.h"
#include "device_screen.h"
#include "winscreen.h"

namespace device::screen {

// Draws notification bubbles over a finished screen picture, first reducing their HTML to plain
// text. DrawBubbles asks the registered source for the current bubbles and hands them to
// DrawBubbleList, which paints them in order so that the last one ends up on top. Each bubble is
// drawn with GDI calls into a surface of its own, which is then copied to the screen pixel by
// pixel. Without a source, nothing is drawn.
std::wstring HtmlToText(const std::wstring& html) {
    std::wstring out;
    size_t i = 0;
    auto lower = [](std::wstring s) {
        for (auto& c : s) c = wchar_t(std::towlower(wint_t(c)));
        return s;
    };
    while (i < html.size()) {
        wchar_t c = html[i];
        if (c == L'<') {
            size_t end = html.find(L'>', i);
            // A tag that is never closed ends the conversion; the text gathered so far is kept.
            if (end == std::wstring::npos) break;
            std::wstring tag = lower(html.substr(i + 1, end - i - 1));
            size_t n = 0;
            while (n < tag.size() && (tag[n] == L'/' || std::iswalnum(wint_t(tag[n])))) ++n;
            std::wstring name = tag.substr(0, n);
            if (name == L"br" || name == L"/p" || name == L"p" || name == L"/div" || name == L"/tr" ||
                name == L"/h1" || name == L"/h2" || name == L"/h3") {
                // Runs of breaks collapse to one newline and leading ones vanish, so "a</p><p>b"
                // gives two lines with no blank line between them.
                if (!out.empty() && out.back() != L'\n') out.push_back(L'\n');
            }
            i = end + 1;
            continue;
        }
        if (c == L'&') {
            size_t end = html.find(L';', i);
            // The limit keeps a lone ampersand from pairing with a distant semicolon. For "&nbsp;"
            // the distance is 5. An unknown entity falls through and is copied literally, starting
            // with its ampersand.
            if (end != std::wstring::npos && end - i <= 8) {
                std::wstring ent = lower(html.substr(i + 1, end - i - 1));
                wchar_t rep = 0;
                if (ent == L"amp") rep = L'&';
                else if (ent == L"lt") rep = L'<';
                else if (ent == L"gt") rep = L'>';
                else if (ent == L"quot") rep = L'"';
                else if (ent == L"apos") rep = L'\'';
                else if (ent == L"nbsp") rep = L' ';
                if (rep != 0) {
                    // Pushed directly, past the space folding below, so two nbsp entities in a row
                    // stay two spaces.
                    out.push_back(rep);
                    i = end + 1;
                    continue;
                }
            }
        }
        if (c == L'\r' || c == L'\n' || c == L'\t') c = L' ';
        if (c == L' ' && (out.empty() || out.back() == L' ' || out.back() == L'\n')) {
            ++i;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    while (!out.empty() && (out.back() == L' ' || out.back() == L'\n')) out.pop_back();
    return out;
}

namespace {

void DrawOne(gdi::Surface* screen, const Bubble& b, int offset) {
    int w = screen->width - 8;
    // Scales with the screen: 14 pixels at 96 dpi, 28 at 192. At 96 dpi a box is 8 * 14 = 112
    // pixels high, unless half the screen is less.
    int line = 14 * Dpi() / 96;
    int h = std::min(screen->height / 2, line * 8);
    auto surface = std::make_shared<gdi::Surface>(w, h, gdi::kOpaque);
    HBITMAP bmp = gdi::WrapSurface(surface);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ oldBmp = SelectObject(dc, bmp);
    RECT all{0, 0, w, h};
    HBRUSH frame = CreateSolidBrush(GetSysColor(COLOR_WINDOWFRAME));
    FillRect(dc, &all, frame);
    RECT inner{1, 1, w - 1, h - 1};
    FillRect(dc, &inner, GetSysColorBrush(COLOR_INFOBK));
    RECT titleBar{1, 1, w - 1, 1 + line + 4};
    FillRect(dc, &titleBar, GetSysColorBrush(COLOR_ACTIVECAPTION));
    SetBkMode(dc, TRANSPARENT);
    HFONT bold = CreateFontW(line, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, L"Tahoma");
    HFONT normal = CreateFontW(line, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, L"Tahoma");
    HGDIOBJ oldFont = SelectObject(dc, bold);
    SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
    RECT t{5, 3, w - 5, 1 + line + 4};
    DrawTextW(dc, b.title.c_str(), -1, &t, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, normal);
    SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
    std::wstring text = HtmlToText(b.html);
    // The body stops two pixels above the key row. With h = 112 and line = 14 it runs from 22 to
    // 92, and the keys start at 94.
    RECT body{5, titleBar.bottom + 3, w - 5, h - line - 6};
    DrawTextW(dc, text.c_str(), -1, &body, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
    RECT keys{5, h - line - 4, w - 5, h - 2};
    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHT));
    DrawTextW(dc, b.leftKey.c_str(), -1, &keys, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    DrawTextW(dc, b.rightKey.c_str(), -1, &keys, DT_RIGHT | DT_SINGLELINE | DT_NOPREFIX);
    // The old font and bitmap go back first, because GDI objects must not be deleted while
    // selected into a device context.
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBmp);
    DeleteObject(bold);
    DeleteObject(normal);
    DeleteObject(frame);
    DeleteDC(dc);
    DeleteObject(bmp);
    int top = 4 + offset;
    // The shared pointer keeps the pixels readable after the bitmap is deleted. Rows and columns
    // beyond the screen's bottom and right edges are dropped.
    for (int y = 0; y < h && top + y < screen->height; ++y)
        for (int x = 0; x < w && 4 + x < screen->width; ++x) screen->Row(top + y)[4 + x] = surface->At(x, y);
}

}  // namespace

void DrawBubbleList(gdi::Surface* screen, const std::vector<Bubble>& bubbles) {
    // Older bubbles peek out below the newest.
    int n = int(bubbles.size());
    // With three bubbles the offsets are 12, 6 and 0, so the newest sits highest and covers all
    // but the lower rim of the others.
    for (int i = 0; i < n; ++i) DrawOne(screen, bubbles[size_t(i)], (n - 1 - i) * 6);
}

}  // namespace device::screen

namespace device::screen {

namespace {
std::atomic<BubbleSource> g_source{nullptr};
}

void SetBubbleSource(BubbleSource source) { g_source = source; }

void DrawBubbles(gdi::Surface* screen) {
    // The pointer is loaded once, so the one tested is also the one called even if the source is
    // replaced meanwhile.
    if (BubbleSource source = g_source.load()) DrawBubbleList(screen, source());
}

}  // namespace device::screen
