// Drawing notification bubbles: a framed box under the top of the screen
// with the title, the text with its links and radio buttons, and the
// bubble's soft keys in the menu bar's place.
#include <algorithm>
#include <cmath>
#include <cwctype>
#include <memory>

#include "bubbles.h"
#include "device_screen.h"
#include "winscreen.h"

namespace device::screen {

// Walks the markup once and appends to out, whose last character decides whether a space or line
// break is still wanted. "<p>A &amp; B<br>C</p>" gives "A & B", a line break and "C": the first
// tag adds nothing to an empty text, and the break from the closing tag is trimmed at the end.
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
            // A tag that is never closed ends the text; everything from its < on is dropped.
            if (end == std::wstring::npos) break;
            std::wstring tag = lower(html.substr(i + 1, end - i - 1));
            // The name ends at the first character that is neither a slash nor alphanumeric, so
            // attributes don't matter: "p class=x" yields "p". A closing tag keeps its slash and
            // is told apart by it.
            size_t n = 0;
            while (n < tag.size() && (tag[n] == L'/' || std::iswalnum(wint_t(tag[n])))) ++n;
            std::wstring name = tag.substr(0, n);
            if (name == L"br" || name == L"/p" || name == L"p" || name == L"/div" || name == L"/tr" || name == L"/h1" ||
                name == L"/h2" || name == L"/h3") {
                // Adjacent block tags, such as a closing and an opening p, give one line break
                // between them and not a blank line.
                if (!out.empty() && out.back() != L'\n') out.push_back(L'\n');
            }
            i = end + 1;
            continue;
        }
        if (c == L'&') {
            size_t end = html.find(L';', i);
            // The semicolon must come within 8 characters of the ampersand, which leaves up to 7
            // for the name. Otherwise an ampersand in plain prose would search far ahead for an
            // unrelated semicolon.
            if (end != std::wstring::npos && end - i <= 8) {
                std::wstring ent = lower(html.substr(i + 1, end - i - 1));
                wchar_t rep = 0;
                if (ent == L"amp")
                    rep = L'&';
                else if (ent == L"lt")
                    rep = L'<';
                else if (ent == L"gt")
                    rep = L'>';
                else if (ent == L"quot")
                    rep = L'"';
                else if (ent == L"apos")
                    rep = L'\'';
                else if (ent == L"nbsp")
                    rep = L' ';
                // An unknown name leaves rep at 0 and falls through, so the ampersand is copied as
                // written and the rest follows as ordinary text. A known one is appended directly
                // and skips the whitespace rules below.
                if (rep != 0) {
                    out.push_back(rep);
                    i = end + 1;
                    continue;
                }
            }
        }
        if (c == L'\r' || c == L'\n' || c == L'\t') c = L' ';
        // Runs of white space shrink to one space, with none at the start of the text or of a
        // line.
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

// The right and bottom edges of r are left out, as FillRect does; Frame and the underlines count
// on that for lines exactly one pixel thick.
void Fill(HDC dc, const RECT& r, COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

// The four strips lie inside r, so a framed box covers no more pixels than a filled one.
void Frame(HDC dc, const RECT& r, COLORREF c) {
    Fill(dc, {r.left, r.top, r.right, r.top + 1}, c);
    Fill(dc, {r.left, r.bottom - 1, r.right, r.bottom}, c);
    Fill(dc, {r.left, r.top, r.left + 1, r.bottom}, c);
    Fill(dc, {r.right - 1, r.top, r.right, r.bottom}, c);
}

// A radio button: a ring round a white disc, with a dot when checked,
// smoothed by sampling each pixel four by four.
void DrawRadio(gdi::Surface* s, const RECT& box, bool checked, const RECT& clip) {
    double cx = (box.left + box.right) / 2.0, cy = (box.top + box.bottom) / 2.0;
    // The sizes follow the box: one 12 pixels wide has an outer radius of 6, a ring 1 thick and a
    // dot of radius 2.7. The ring never gets thinner than one pixel.
    double outer = (box.right - box.left) / 2.0, ring = std::max(1.0, outer / 6.0), dot = outer * 0.45;
    COLORREF ringColour = GetSysColor(COLOR_BTNSHADOW), disc = GetSysColor(COLOR_WINDOW),
             dotColour = GetSysColor(COLOR_WINDOWTEXT);
    // The loops cover only where box and clip meet. This function writes to the pixels directly,
    // so no device context clips for it and clip has to lie within the surface.
    for (int y = std::max<int>(box.top, clip.top); y < std::min<int>(box.bottom, clip.bottom); ++y)
        for (int x = std::max<int>(box.left, clip.left); x < std::min<int>(box.right, clip.right); ++x) {
            int inRing = 0, inDisc = 0, inDot = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    // The samples sit at the centres of a four by four grid, at 0.125, 0.375,
                    // 0.625 and 0.875 of the pixel.
                    double dx = x + (sx + 0.5) / 4 - cx, dy = y + (sy + 0.5) / 4 - cy;
                    double d = std::sqrt(dx * dx + dy * dy);
                    if (d > outer) continue;
                    if (d > outer - ring)
                        ++inRing;
                    else if (checked && d <= dot)
                        ++inDot;
                    else
                        ++inDisc;
                }
            uint32_t& p = s->Row(y)[x];
            // Samples outside the circle keep the colour already there, so the edge blends into
            // the background. With all 16 outside, a channel v gives (16v + 8) / 16, which is v
            // again.
            int rest = 16 - inRing - inDisc - inDot;
            auto ch = [&](int sh, int r, int d, int t) {
                int v = (int((p >> sh) & 0xFF) * rest + r * inRing + d * inDisc + t * inDot + 8) / 16;
                return uint32_t(v) << sh;
            };
            // The surface keeps red in bits 16 to 23 and blue in the lowest byte, the reverse of a
            // COLORREF, so each channel is taken out by its macro and put in place separately.
            p = gdi::kOpaque | ch(16, GetRValue(ringColour), GetRValue(disc), GetRValue(dotColour)) |
                ch(8, GetGValue(ringColour), GetGValue(disc), GetGValue(dotColour)) |
                ch(0, GetBValue(ringColour), GetBValue(disc), GetBValue(dotColour));
        }
}

void DrawKeys(HDC dc, const BubbleLayout& L, HFONT bold) {
    Fill(dc, L.bar, GetSysColor(COLOR_ACTIVECAPTION));
    SelectObject(dc, bold);
    SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
    for (int k = 0; k < 2; ++k) {
        if (!L.keyView[k].present) continue;
        // A copy, because DrawTextW takes a rectangle it may write to and the layout is const
        // here.
        RECT r = L.keys[k];
        // 1000 + k is the value the stylus code keeps in pressed for soft key k, its kKey, and the
        // two must stay equal. A key also stays lit while its own menu is open.
        if (L.state.pressed == 1000 + k || L.state.menu == k) Fill(dc, r, GetSysColor(COLOR_HIGHLIGHT));
        std::wstring label = L.keyView[k].title;
        DrawTextW(dc, label.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
}

void DrawMenu(HDC dc, const BubbleLayout& L, HFONT normal) {
    // LayoutMenu adds rows only for an open menu, so no rows means that there is nothing to draw.
    if (L.rows.empty()) return;
    Fill(dc, L.menuBox, GetSysColor(COLOR_MENU));
    SelectObject(dc, normal);
    int pad = 14 * Dpi() / 96;
    for (size_t i = 0; i < L.rows.size(); ++i) {
        const auto& row = L.rows[i];
        if (row.separator) {
            int mid = (row.r.top + row.r.bottom) / 2;
            Fill(dc, {row.r.left + 3, mid, row.r.right - 3, mid + 1}, GetSysColor(COLOR_BTNSHADOW));
            continue;
        }
        // hot counts every row, separators included, and is -1 when none is reached. The test for
        // selectable keeps a greyed row from being lit.
        bool hot = int(i) == L.state.hot && row.selectable;
        if (hot) Fill(dc, row.r, GetSysColor(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(!row.selectable ? COLOR_GRAYTEXT : hot ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
        // At 96 dpi the insets take 14 on the left and 7 on the right. LayoutMenu allows 26 beyond
        // the text for them and the frame, so changing one means checking the other.
        RECT t{row.r.left + pad, row.r.top, row.r.right - pad / 2, row.r.bottom};
        DrawTextW(dc, row.text.c_str(), -1, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    Frame(dc, L.menuBox, GetSysColor(COLOR_WINDOWFRAME));
}

}  // namespace

void DrawBubbles(gdi::Surface* screen) {
    BubbleLayout L = LayoutBubbles(screen->width, screen->height);
    if (!L.shown) return;
    // Drawn straight onto the screen's pixels; the screen stays the caller's.
    std::shared_ptr<gdi::Surface> view(std::shared_ptr<gdi::Surface>(), screen);
    HBITMAP bmp = gdi::WrapSurface(view);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ oldBmp = SelectObject(dc, bmp);
    int line = 14 * Dpi() / 96;
    // Height and face must match the Fonts class of the layout, which measured the words with
    // them; otherwise the text would no longer fit its rectangles.
    HFONT bold = CreateFontW(line, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, L"Tahoma");
    HFONT normal = CreateFontW(line, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, L"Tahoma");
    HGDIOBJ oldFont = SelectObject(dc, normal);
    // Without this each text would paint a background block over the fills beneath it.
    SetBkMode(dc, TRANSPARENT);

    // The older boxes come first, the lowest leading, so each later box covers all but the bottom
    // strip of the one before and the current bubble ends up on top.
    for (const RECT& r : L.older) {
        Fill(dc, r, GetSysColor(COLOR_INFOBK));
        Frame(dc, r, GetSysColor(COLOR_WINDOWFRAME));
    }
    Fill(dc, L.box, GetSysColor(COLOR_INFOBK));
    Frame(dc, L.box, GetSysColor(COLOR_WINDOWFRAME));
    Fill(dc, L.titleBar, GetSysColor(COLOR_ACTIVECAPTION));
    SelectObject(dc, bold);
    SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
    RECT t{L.titleBar.left + 4, L.titleBar.top, L.titleBar.right - 4, L.titleBar.bottom};
    DrawTextW(dc, L.n.title.c_str(), -1, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);

    // The same rectangle to which LayoutBubbles cuts the choices, so what can be tapped and what
    // is painted end at the same edge.
    RECT inner{L.box.left + 1, L.titleBar.bottom, L.box.right - 1, L.box.bottom - 1};
    COLORREF link = GetSysColor(COLOR_HIGHLIGHT);
    for (const auto& w : L.words) {
        if (w.r.top >= inner.bottom) continue;
        // A word that crosses the lower or right edge is cut there, as DrawTextW clips to the
        // rectangle it is given.
        RECT r{w.r.left, w.r.top, std::min(w.r.right, inner.right), std::min(w.r.bottom, inner.bottom)};
        SelectObject(dc, w.bold ? bold : normal);
        SetTextColor(dc, w.link ? link : GetSysColor(COLOR_INFOTEXT));
        DrawTextW(dc, w.text.c_str(), -1, &r, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
        if (w.link && w.r.bottom <= inner.bottom) Fill(dc, {w.r.left, w.r.bottom - 1, w.r.right, w.r.bottom}, link);
    }
    // The gap between the words of one link is underlined too.
    for (size_t i = 0; i + 1 < L.words.size(); ++i) {
        const auto& a = L.words[i];
        const auto& b = L.words[i + 1];
        // Both words must be on the same line. Where a link wraps, the next word has another top
        // and no line is drawn between the two.
        if (a.link && b.link && a.r.top == b.r.top && b.r.left > a.r.right && a.r.bottom <= inner.bottom)
            Fill(dc, {a.r.right, a.r.bottom - 1, b.r.left, a.r.bottom}, link);
    }
    for (size_t i = 0; i < L.choices.size(); ++i) {
        const auto& c = L.choices[i];
        // Goes to the screen's pixels directly and not through the device context, but both reach
        // the same memory.
        if (c.kind == BubbleTarget::Radio) DrawRadio(screen, c.mark, c.checked, inner);
        // The focus frame disappears while a menu is open, since the arrows then move through the
        // rows. A choice cut away by the box has an empty hit and gets none.
        if (int(i) == L.focus && L.rows.empty() && c.hit.right > c.hit.left && c.hit.bottom > c.hit.top) {
            // Clear of the first and last letters.
            RECT f{std::max(c.hit.left - 2, inner.left), c.hit.top, std::min(c.hit.right + 2, inner.right),
                   c.hit.bottom};
            Frame(dc, f, GetSysColor(COLOR_HIGHLIGHT));
        }
    }
    DrawKeys(dc, L, bold);
    DrawMenu(dc, L, normal);

    // The fonts and the bitmap have to be out of the device context before they are deleted, so
    // the old objects go back first.
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBmp);
    DeleteObject(bold);
    DeleteObject(normal);
    DeleteDC(dc);
    DeleteObject(bmp);
}

}  // namespace device::screen
