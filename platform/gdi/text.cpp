// Text: DrawTextW, ExtTextOutW, measuring and metrics.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fonts.h"
#include "objects.h"
#include "winbase.h"

using namespace gdi;

namespace {

// Measures and draws text for a DC, blending glyph coverage into the surface that ResolveTarget
// gives. DCFace finds the selected font, or the stock one if that is gone, and Advance supplies
// the widths used for measuring, wrapping and alignment. DrawTextW strips prefixes, splits the
// text with BreakLines and draws line by line through DrawLine; ExtTextOutW calls DrawLine once.
// Layout is in DC coordinates and the target's origin is added just before drawing. The face
// reference belongs to the font object, so it is used only under Lock().
const FontFace& DCFace(DCObj* dc) {
    FontObj* f = FindFont(dc->font);
    if (f == nullptr) f = FindFont(StockFont());
    // Resolved once per font object and kept there for later calls.
    if (!f->face) f->face = ResolveFace(f->lf);
    return *f->face;
}

int Advance(const FontFace& face, wchar_t c) {
    // DrawLine makes the same swap, so a tab measures as wide as it is drawn.
    if (c == L'\t') c = L' ';
    const Glyph* g = GetGlyph(face, uint32_t(c));
    return g ? g->advance : 0;
}

// Sums the range [from, to), with no kerning between characters.
int Width(const FontFace& face, const std::wstring& s, size_t from, size_t to) {
    int w = 0;
    for (size_t i = from; i < to; ++i) w += Advance(face, s[i]);
    return w;
}

// Puts colour src with coverage a over dst; dst may be partly transparent
// (a control's own surface), so alpha is composed too.
uint32_t Blend(uint32_t dst, uint32_t src, unsigned a) {
    // Full coverage replaces the pixel, alpha included, so src must carry its own alpha.
    if (a >= 255) return src;
    unsigned da = dst >> 24;
    if (da == 255) {
        unsigned ia = 255 - a;
        // Adding 127 before dividing rounds to nearest: 200 over 100 at coverage 128 gives 38427 /
        // 255 = 150.
        unsigned r = (((src >> 16) & 0xFF) * a + ((dst >> 16) & 0xFF) * ia + 127) / 255;
        unsigned g = (((src >> 8) & 0xFF) * a + ((dst >> 8) & 0xFF) * ia + 127) / 255;
        unsigned b = ((src & 0xFF) * a + (dst & 0xFF) * ia + 127) / 255;
        return kOpaque | (r << 16) | (g << 8) | b;
    }
    // Over a fully transparent pixel the result keeps the pure text colour and takes the coverage
    // as its alpha: da 0 and a 128 give outA 128.
    unsigned outA = a + (da * (255 - a) + 127) / 255;
    // Also guards the division by outA below.
    if (outA == 0) return 0;
    auto mix = [&](int shift) {
        unsigned s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
        return (s * a * 255 + d * da * (255 - a) + outA * 255 / 2) / (outA * 255);
    };
    return (outA << 24) | (mix(16) << 16) | (mix(8) << 8) | mix(0);
}

// Both rectangles must be in the same coordinates: 0 to 100 with 40 to 200 gives 40 to 100.
RECT Intersect(const RECT& a, const RECT& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// r is in surface coordinates. Pixels are overwritten, not blended.
void FillSurface(const Target& t, RECT r, uint32_t px) {
    r = Intersect(r, t.clip);
    for (int y = r.top; y < r.bottom; ++y) std::fill(t.surface->Row(y) + r.left, t.surface->Row(y) + r.right, px);
}

// Draws one line with its top-left at (x, y) in surface coordinates, inside
// clip. dx, when given, holds each character's advance.
void DrawLine(const Target& t, const FontFace& face, const wchar_t* s, size_t n, int x, int y, const RECT& clip,
              uint32_t color, const INT* dx) {
    // Glyphs hang from the baseline: y 10 with ascent 12 puts it at 22, and a glyph with top 9
    // starts at row 13.
    int baseline = y + face.ascent;
    int penX = x;
    for (size_t i = 0; i < n; ++i) {
        wchar_t c = s[i] == L'\t' ? L' ' : s[i];
        const Glyph* g = GetGlyph(face, uint32_t(c));
        if (g == nullptr) return;
        int gx = penX + g->left, gy = baseline - g->top;
        for (int row = 0; row < g->height; ++row) {
            int sy = gy + row;
            if (sy < clip.top || sy >= clip.bottom) continue;
            uint32_t* out = t.surface->Row(sy);
            const uint8_t* cov = &g->coverage[size_t(row) * size_t(g->width)];
            // Glyph pixels are limited by clip alone, so callers must pass a clip that lies within
            // t.clip.
            int x0 = std::max<int>(gx, clip.left), x1 = std::min<int>(gx + g->width, clip.right);
            for (int sx = x0; sx < x1; ++sx) {
                unsigned a = cov[sx - gx];
                if (a != 0) out[sx] = Blend(out[sx], color, a);
            }
        }
        // Given advances replace the font's own, but each glyph keeps its left offset from the
        // pen.
        penX += dx ? dx[i] : g->advance;
    }
    // One pixel up to height 27, two from 28. The rules run from x to the final pen position, so
    // they follow dx as well.
    int thickness = std::max(1, face.Height() / 14);
    if (face.underline) FillSurface(t, Intersect({x, baseline + 1, penX, baseline + 1 + thickness}, clip), color);
    if (face.strikeOut) {
        int sy = baseline - face.ascent / 3;
        FillSurface(t, Intersect({x, sy, penX, sy + thickness}, clip), color);
    }
}

struct Line {
    // Half-open range into the text being laid out.
    size_t from, to;
    int width;
};

// Removes '&' prefixes: "&x" shows x, "&&" shows '&'.
std::wstring StripPrefixes(const std::wstring& in) {
    std::wstring out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == L'&') {
            // Takes the next character unseen, so the second '&' of a pair is kept and not read as
            // a new prefix. A lone '&' at the end is dropped.
            if (i + 1 < in.size()) out.push_back(in[++i]);
            continue;
        }
        out.push_back(in[i]);
    }
    return out;
}

// Breaks text into lines: at line feeds, and with word break where the
// next word would pass maxWidth. A word wider than the line keeps a line
// of its own.
std::vector<Line> BreakLines(const FontFace& face, const std::wstring& s, bool single, bool wordBreak, int maxWidth) {
    std::vector<Line> lines;
    size_t start = 0;
    auto paragraph = [&](size_t from, size_t to) {
        if (!wordBreak) {
            lines.push_back({from, to, Width(face, s, from, to)});
            return;
        }
        size_t lineFrom = from;
        size_t i = from;
        int width = 0;
        while (true) {
            // The next word and the blanks before it.
            size_t wordStart = i;
            while (wordStart < to && s[wordStart] == L' ') ++wordStart;
            size_t wordEnd = wordStart;
            while (wordEnd < to && s[wordEnd] != L' ') ++wordEnd;
            // Only blanks are left. i still stands before them, so trailing blanks count neither
            // in the line nor in its width.
            if (wordStart >= to) break;
            int add = Width(face, s, i, wordEnd);
            // With 10-pixel characters and maxWidth 50, "aa bb cc" reaches 50 after "bb"; "cc"
            // with its blank would make 80, so the line closes as [0, 5). The i > lineFrom test
            // keeps an overlong first word from leaving an empty line before it.
            if (width + add > maxWidth && i > lineFrom) {
                lines.push_back({lineFrom, i, width});
                // The new line starts at the word itself, dropping the blanks at the break.
                lineFrom = wordStart;
                width = Width(face, s, wordStart, wordEnd);
            } else {
                width += add;
            }
            i = wordEnd;
        }
        lines.push_back({lineFrom, std::max(lineFrom, std::min(i, to)), width});
    };
    if (single) {
        paragraph(0, s.size());
        return lines;
    }
    // Runs one past the end to close the last paragraph. "a\n" gives two lines, the second empty,
    // and empty text gives one empty line.
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == L'\n') {
            size_t end = i;
            // Drops the '\r' of a "\r\n" pair; end > start keeps the test inside this paragraph.
            if (end > start && s[end - 1] == L'\r') --end;
            paragraph(start, end);
            start = i + 1;
        }
    }
    return lines;
}

}  // namespace

/***********************************************************************
 *           DrawTextW
 *
 * Left, centred or right lines; DT_WORDBREAK wraps at blanks; DT_VCENTER
 * and DT_BOTTOM place the whole block, also when it has several lines
 * (the platform honours them only with DT_SINGLELINE). Clips to the
 * rectangle unless DT_NOCLIP. Opaque mode fills behind each line.
 */
int DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format) {
    if (lpchText == nullptr || lprc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::recursive_mutex> g(Lock());
    DCObj* dc = FindDC(hdc);
    if (dc == nullptr) return 0;
    // A negative count means the text is null-terminated.
    std::wstring text = cchText < 0 ? std::wstring(lpchText) : std::wstring(lpchText, size_t(cchText));
    // Stripped before measuring, so prefixes add no width and the line ranges index the stripped
    // text.
    if (!(format & DT_NOPREFIX)) text = StripPrefixes(text);
    bool single = (format & DT_SINGLELINE) != 0;
    if (single)
        for (auto& c : text)
            if (c == L'\r' || c == L'\n') c = L' ';
    const FontFace& face = DCFace(dc);
    int lineHeight = face.Height();
    int boxWidth = lprc->right - lprc->left;
    std::vector<Line> lines = BreakLines(face, text, single, (format & DT_WORDBREAK) && !single, boxWidth);
    int blockHeight = lineHeight * int(lines.size());
    int maxWidth = 0;
    for (const auto& l : lines) maxWidth = std::max(maxWidth, l.width);

    // Only right and bottom change and nothing is drawn. The width is that of the longest line,
    // which may exceed the box when one word does.
    if (format & DT_CALCRECT) {
        lprc->right = lprc->left + maxWidth;
        lprc->bottom = lprc->top + blockHeight;
        return blockHeight;
    }
    int top = lprc->top;
    // DT_VCENTER wins over DT_BOTTOM. A block taller than the box starts above it: box 20 and
    // block 42 give -11.
    if (format & DT_VCENTER)
        top = lprc->top + (lprc->bottom - lprc->top - blockHeight) / 2;
    else if (format & DT_BOTTOM)
        top = lprc->bottom - blockHeight;

    Target t;
    if (ResolveTarget(dc, &t)) {
        RECT clip = t.clip;
        // Even with DT_NOCLIP the target's own clip still applies.
        if (!(format & DT_NOCLIP)) {
            RECT box{lprc->left + t.origin.x, lprc->top + t.origin.y, lprc->right + t.origin.x,
                     lprc->bottom + t.origin.y};
            clip = Intersect(clip, box);
        }
        uint32_t color = ToPixel(dc->textColor);
        for (size_t i = 0; i < lines.size(); ++i) {
            const Line& l = lines[i];
            int x = lprc->left;
            if (format & DT_CENTER)
                x = lprc->left + (boxWidth - l.width) / 2;
            else if (format & DT_RIGHT)
                x = lprc->right - l.width;
            int y = top + int(i) * lineHeight;
            int sx = x + t.origin.x, sy = y + t.origin.y;
            // Fills only as wide as the line's text, not the whole box.
            if (dc->bkMode == OPAQUE)
                FillSurface(t, Intersect({sx, sy, sx + l.width, sy + lineHeight}, clip), ToPixel(dc->bkColor));
            DrawLine(t, face, text.data() + l.from, l.to - l.from, sx, sy, clip, color, nullptr);
        }
    }
    // Distance from the rectangle's top to the block's bottom: centring 42 in 100 returns 29 + 42
    // = 71.
    if (format & (DT_VCENTER | DT_BOTTOM)) return top - lprc->top + blockHeight;
    return blockHeight;
}

/***********************************************************************
 *           ExtTextOutW
 *
 * Text with its top-left at (x, y). ETO_OPAQUE fills the rectangle with
 * the background colour first; ETO_CLIPPED clips to it.
 */
BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCWSTR lpString, UINT c, const INT* lpDx) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    DCObj* dc = FindDC(hdc);
    if (dc == nullptr) return FALSE;
    // A null string is fine with c = 0, which lets a call just fill the rectangle.
    if (lpString == nullptr && c > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Target t;
    // Having no surface to draw on is not treated as a failure.
    if (!ResolveTarget(dc, &t)) return TRUE;
    const FontFace& face = DCFace(dc);
    RECT clip = t.clip;
    if (lprect != nullptr) {
        RECT r{lprect->left + t.origin.x, lprect->top + t.origin.y, lprect->right + t.origin.x,
               lprect->bottom + t.origin.y};
        // Must precede the text, which it would otherwise cover.
        if (options & ETO_OPAQUE) FillSurface(t, r, ToPixel(dc->bkColor));
        if (options & ETO_CLIPPED) clip = Intersect(clip, r);
    }
    int sx = x + t.origin.x, sy = y + t.origin.y;
    if (dc->bkMode == OPAQUE && !(options & ETO_OPAQUE) && c > 0) {
        int w = 0;
        // Same advances as DrawLine uses, so the background ends where the pen does.
        for (UINT i = 0; i < c; ++i) w += lpDx ? lpDx[i] : Advance(face, lpString[i]);
        FillSurface(t, Intersect({sx, sy, sx + w, sy + face.Height()}, clip), ToPixel(dc->bkColor));
    }
    if (c > 0) DrawLine(t, face, lpString, c, sx, sy, clip, ToPixel(dc->textColor), lpDx);
    return TRUE;
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl) {
    if (psizl == nullptr || c < 0 || (lpString == nullptr && c > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> g(Lock());
    DCObj* dc = FindDC(hdc);
    if (dc == nullptr) return FALSE;
    const FontFace& face = DCFace(dc);
    int w = 0;
    // Counts every character on one line; '&' and line feeds get no special handling, and c = 0
    // still reports the full height.
    for (int i = 0; i < c; ++i) w += Advance(face, lpString[i]);
    psizl->cx = w;
    psizl->cy = face.Height();
    return TRUE;
}

/***********************************************************************
 *           GetTextMetricsW
 *
 * The average character width is the width of 'x', as the platform's
 * fonts report it.
 */
BOOL GetTextMetricsW(HDC hdc, LPTEXTMETRICW lptm) {
    if (lptm == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> g(Lock());
    DCObj* dc = FindDC(hdc);
    if (dc == nullptr) return FALSE;
    const FontFace& face = DCFace(dc);
    // Zeroed first, so members not set below, such as tmExternalLeading, read as 0.
    TEXTMETRICW tm{};
    tm.tmHeight = face.Height();
    tm.tmAscent = face.ascent;
    tm.tmDescent = face.descent;
    // The part of the height beyond the em size: height 14 with em 12 gives 2, and never less than
    // 0.
    tm.tmInternalLeading = std::max(0, face.Height() - face.emPixels);
    tm.tmAveCharWidth = Advance(face, L'x');
    tm.tmMaxCharWidth = MaxAdvance(face);
    tm.tmWeight = face.weight;
    tm.tmDigitizedAspectX = 96;
    tm.tmDigitizedAspectY = 96;
    tm.tmFirstChar = L' ';
    tm.tmLastChar = 0xFFFF;
    tm.tmDefaultChar = L'?';
    tm.tmBreakChar = L' ';
    tm.tmItalic = face.italic;
    tm.tmUnderlined = face.underline;
    tm.tmStruckOut = face.strikeOut;
    *lptm = tm;
    return TRUE;
}
