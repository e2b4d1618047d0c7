// Bitmaps, brushes, filling and copying pixels, system colours.
#include <algorithm>
#include <cstring>
#include <vector>

#include "objects.h"
#include "winbase.h"

using namespace gdi;

namespace {

// Wraps a surface in a bitmap object and enters it in the handle table. The pixels are 32-bit
// whatever bpp says; that value is just kept as the depth to report. Both callers hold Lock()
// here.
HBITMAP NewBitmap(std::shared_ptr<Surface> s, WORD bpp, bool expose) {
    Entry e;
    e.kind = Kind::Bitmap;
    e.bitmap = std::make_unique<BitmapObj>();
    e.bitmap->surface = std::move(s);
    e.bitmap->reportedBpp = bpp;
    e.bitmap->exposeBits = expose;
    return static_cast<HBITMAP>(Add(std::move(e)));
}

// Clips a destination rectangle (DC coordinates) to the target; returns the
// surface rectangle to touch.
bool ClipToTarget(const Target& t, int x, int y, int w, int h, RECT* out) {
    // The DC origin moves the rectangle into surface coordinates before clipping. With origin 10,
    // x = -5 and w = 20 it spans 5 to 25, and a clip starting at 10 leaves 10 to 25.
    RECT r{t.origin.x + x, t.origin.y + y, t.origin.x + x + w, t.origin.y + y + h};
    out->left = std::max(r.left, t.clip.left);
    out->top = std::max(r.top, t.clip.top);
    out->right = std::min(r.right, t.clip.right);
    out->bottom = std::min(r.bottom, t.clip.bottom);
    // Right and bottom are exclusive, so equal edges mean that nothing is left to draw. A negative
    // size ends up here too.
    return out->left < out->right && out->top < out->bottom;
}

// Does no clipping of its own: r must come from ClipToTarget, or the writes would leave the
// surface.
void Fill(const Target& t, const RECT& r, uint32_t px) {
    for (int y = r.top; y < r.bottom; ++y) {
        uint32_t* row = t.surface->Row(y);
        std::fill(row + r.left, row + r.right, px);
    }
}

// The position in the table is the COLOR_ index, so entries must keep their order: COLOR_WINDOW is
// index 5, the sixth entry.
const COLORREF kSysColors[] = {
    RGB(200, 200, 200),  // COLOR_SCROLLBAR
    RGB(0, 0, 0),        // COLOR_BACKGROUND
    RGB(0, 64, 160),     // COLOR_ACTIVECAPTION
    RGB(128, 128, 128),  // COLOR_INACTIVECAPTION
    RGB(255, 255, 255),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(0, 0, 0),        // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGB(192, 192, 192),  // COLOR_ACTIVEBORDER
    RGB(192, 192, 192),  // COLOR_INACTIVEBORDER
    RGB(128, 128, 128),  // COLOR_APPWORKSPACE
    RGB(0, 64, 160),     // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(212, 208, 200),  // COLOR_BTNFACE
    RGB(128, 128, 128),  // COLOR_BTNSHADOW
    RGB(128, 128, 128),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(212, 208, 200),  // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
    RGB(64, 64, 64),     // COLOR_3DDKSHADOW
    RGB(224, 224, 224),  // COLOR_3DLIGHT
    RGB(0, 0, 0),        // COLOR_INFOTEXT
    RGB(255, 255, 225),  // COLOR_INFOBK
    RGB(255, 255, 255),  // COLOR_STATIC
    RGB(0, 0, 0),        // COLOR_STATICTEXT
};
// Bounds the index checks, sizes the cache in GetSysColorBrush and sets the range of small values
// that FillRect takes for colour indexes.
constexpr int kSysColorCount = int(sizeof(kSysColors) / sizeof(kSysColors[0]));

}  // namespace

/***********************************************************************
 *           CreateBitmap
 *
 * Converts the given bits (top-down rows, each padded to a WORD) to the
 * device's 32-bit pixels. 1-bit pictures are black on white; 16-bit ones
 * are 5-6-5. Other depths fail with ERROR_INVALID_PARAMETER.
 */
HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits) {
    if (nWidth <= 0 || nHeight <= 0 || nWidth > kMaxBmpSide || nHeight > kMaxBmpSide || nPlanes != 1 ||
        size_t(nWidth) * size_t(nHeight) > kMaxBmpPixels ||
        (nBitCount != 1 && nBitCount != 16 && nBitCount != 24 && nBitCount != 32)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto s = std::make_shared<Surface>(nWidth, nHeight, kOpaque);
    if (lpBits != nullptr) {
        const auto* src = static_cast<const uint8_t*>(lpBits);
        size_t stride = ((size_t(nWidth) * nBitCount + 15) / 16) * 2;
        for (int y = 0; y < nHeight; ++y) {
            const uint8_t* row = src + stride * size_t(y);
            uint32_t* out = s->Row(y);
            for (int x = 0; x < nWidth; ++x) {
                switch (nBitCount) {
                    case 1: out[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 0xFFFFFFFFu : kOpaque; break;
                    case 16: {
                        unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
                        unsigned r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
                        out[x] = kOpaque | ((r * 255 / 31) << 16) | ((g * 255 / 63) << 8) | (b * 255 / 31);
                        break;
                    }
                    case 24:
                        out[x] =
                            kOpaque | (uint32_t(row[3 * x + 2]) << 16) | (uint32_t(row[3 * x + 1]) << 8) | row[3 * x];
                        break;
                    default: {
                        uint32_t v;
                        std::memcpy(&v, row + 4 * x, 4);
                        out[x] = kOpaque | (v & 0xFFFFFF);
                    }
                }
            }
        }
    }
    std::lock_guard<std::recursive_mutex> g(Lock());
    return NewBitmap(std::move(s), WORD(nBitCount), false);
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    // The DC is checked for existence and nothing more: the result has 32 bits per pixel whatever
    // is selected into it.
    if (FindDC(hdc) == nullptr) return nullptr;
    if (cx <= 0 || cy <= 0 || cx > kMaxBmpSide || cy > kMaxBmpSide || size_t(cx) * size_t(cy) > kMaxBmpPixels) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return NewBitmap(std::make_shared<Surface>(cx, cy, kOpaque), 32, false);
}

/***********************************************************************
 *           BitBlt
 *
 * SRCCOPY and the common raster operations that need no pattern other
 * than the DC's solid brush. Parts of the source outside its picture are
 * left out of the copy.
 */
BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    DCObj* dst = FindDC(hdc);
    if (dst == nullptr) return FALSE;
    Target td;
    if (!ResolveTarget(dst, &td)) return TRUE;  // a DC with nothing to draw on draws nothing
    bool needsSource = rop == SRCCOPY || rop == SRCPAINT || rop == SRCAND || rop == SRCINVERT;
    if (cx < 0 || cy < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RECT dr;
    if (!needsSource) {
        if (!ClipToTarget(td, x, y, cx, cy, &dr)) return TRUE;
        uint32_t brushPx = 0;
        if (rop == PATCOPY) {
            BrushObj* b = FindBrush(dst->brush);
            if (b == nullptr || b->hollow) return TRUE;
            brushPx = ToPixel(b->color);
        }
        for (int yy = dr.top; yy < dr.bottom; ++yy) {
            uint32_t* row = td.surface->Row(yy);
            for (int xx = dr.left; xx < dr.right; ++xx) {
                switch (rop) {
                    case BLACKNESS: row[xx] = kOpaque; break;
                    case WHITENESS: row[xx] = 0xFFFFFFFFu; break;
                    case DSTINVERT: row[xx] = kOpaque | (~row[xx] & 0xFFFFFF); break;
                    case PATCOPY: row[xx] = brushPx; break;
                    default: break;
                }
            }
        }
        return TRUE;
    }
    DCObj* src = FindDC(hdcSrc);
    if (src == nullptr) return FALSE;
    Target ts;
    if (!ResolveSource(src, &ts)) return TRUE;
    // Trim the source rectangle to the source picture, then move the
    // destination by the same amount.
    int sx = ts.origin.x + x1, sy = ts.origin.y + y1;
    int w = cx, h = cy;
    if (sx < ts.clip.left) {
        x += ts.clip.left - sx;
        w -= ts.clip.left - sx;
        sx = ts.clip.left;
    }
    if (sy < ts.clip.top) {
        y += ts.clip.top - sy;
        h -= ts.clip.top - sy;
        sy = ts.clip.top;
    }
    w = std::min(w, int(ts.clip.right) - sx);
    h = std::min(h, int(ts.clip.bottom) - sy);
    if (w <= 0 || h <= 0) return TRUE;
    if (!ClipToTarget(td, x, y, w, h, &dr)) return TRUE;
    int dx0 = td.origin.x + x, dy0 = td.origin.y + y;
    // Only the rows copied need to be decoded.
    ts.surface->Ready(sy + (dr.top - dy0), sy + (dr.bottom - dy0));
    // Same surface, overlapping: go through a copy. The destination was
    // expanded when it was resolved, so the copy is never indexed.
    Surface copy;
    const Surface* from = ts.surface;
    if (ts.surface == td.surface) {
        copy = *ts.surface;
        from = &copy;
    }
    const int n = dr.right - dr.left;
    // An indexed source is looked up a row at a time.
    std::vector<uint32_t> looked(from->Indexed() ? size_t(n) : 0);
    for (int yy = dr.top; yy < dr.bottom; ++yy) {
        uint32_t* out = td.surface->Row(yy) + dr.left;
        const int row = sy + (yy - dy0), col = dr.left + (sx - dx0);
        const uint32_t* in;
        if (from->Indexed()) {
            const uint8_t* idx = from->IndexRow(row) + col;
            for (int i = 0; i < n; ++i) looked[size_t(i)] = from->palette[idx[i]];
            in = looked.data();
        } else {
            in = from->Row(row) + col;
        }
        switch (rop) {
            case SRCCOPY: std::memcpy(out, in, size_t(n) * 4); break;
            case SRCPAINT:
                for (int i = 0; i < n; ++i) out[i] = kOpaque | out[i] | in[i];
                break;
            case SRCAND:
                for (int i = 0; i < n; ++i) out[i] = kOpaque | (out[i] & in[i]);
                break;
            default:
                for (int i = 0; i < n; ++i) out[i] = kOpaque | (out[i] ^ in[i]);
                break;
        }
    }
    return TRUE;
}

// Accepts just the operations without a source and leaves the locking and drawing to BitBlt.
BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
    if (rop != PATCOPY && rop != BLACKNESS && rop != WHITENESS && rop != DSTINVERT) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return BitBlt(hdc, x, y, w, h, nullptr, 0, 0, rop);
}

COLORREF GetPixel(HDC hdc, int x, int y) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    DCObj* dc = FindDC(hdc);
    Target t;
    if (dc == nullptr || !ResolveTarget(dc, &t)) return CLR_INVALID;
    int sx = t.origin.x + x, sy = t.origin.y + y;
    // Right and bottom of the clip are exclusive. The check also keeps the read inside the clipped
    // part of the surface, and CLR_INVALID marks a point outside it.
    if (sx < t.clip.left || sy < t.clip.top || sx >= t.clip.right || sy >= t.clip.bottom) return CLR_INVALID;
    return ToColorRef(t.surface->At(sx, sy));
}

// Returns the colour without its top byte, or CLR_INVALID when there is no target or the point
// lies outside the clip.
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    DCObj* dc = FindDC(hdc);
    Target t;
    if (dc == nullptr || !ResolveTarget(dc, &t)) return CLR_INVALID;
    int sx = t.origin.x + x, sy = t.origin.y + y;
    if (sx < t.clip.left || sy < t.clip.top || sx >= t.clip.right || sy >= t.clip.bottom) return CLR_INVALID;
    t.surface->Row(sy)[sx] = ToPixel(color);
    return color & 0xFFFFFF;
}

HBRUSH CreateSolidBrush(COLORREF color) {
    Entry e;
    e.kind = Kind::Brush;
    e.brush = std::make_unique<BrushObj>();
    e.brush->color = color & 0xFFFFFF;
    // The object is built first; the lock is needed just for entering it in the table.
    std::lock_guard<std::recursive_mutex> g(Lock());
    return static_cast<HBRUSH>(Add(std::move(e)));
}

/***********************************************************************
 *           GetSysColor
 *
 * Takes the index with or without SYS_COLOR_INDEX_FLAG. An unknown index
 * gives black.
 */
DWORD GetSysColor(int nIndex) {
    int i = nIndex & ~SYS_COLOR_INDEX_FLAG;
    if (i < 0 || i >= kSysColorCount) return 0;
    return kSysColors[i];
}

/***********************************************************************
 *           GetSysColorBrush
 *
 * One brush per system colour, owned by the system: DeleteObject leaves it.
 */
HBRUSH GetSysColorBrush(int nIndex) {
    int i = nIndex & ~SYS_COLOR_INDEX_FLAG;
    if (i < 0 || i >= kSysColorCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> g(Lock());
    // Filled on first use, under the lock, so that repeated calls for one index give the same
    // handle. The stock mark sets these brushes apart from those of CreateSolidBrush.
    static HBRUSH brushes[kSysColorCount] = {};
    if (brushes[i] == nullptr) {
        Entry e;
        e.kind = Kind::Brush;
        e.stock = true;
        e.brush = std::make_unique<BrushObj>();
        e.brush->color = kSysColors[i];
        brushes[i] = static_cast<HBRUSH>(Add(std::move(e)));
    }
    return brushes[i];
}

/***********************************************************************
 *           FillRect
 *
 * The brush may also be a system colour index plus one, as on the
 * platform. The hollow brush fills nothing.
 */
int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
    if (lprc == nullptr) return 0;
    uintptr_t v = reinterpret_cast<uintptr_t>(hbr);
    // Values from 1 to kSysColorCount are read as an index plus one: 6 means index 5,
    // COLOR_WINDOW. The plus one keeps index 0 apart from a null handle. Handles of real brushes
    // therefore have to lie above this range.
    if (v > 0 && v <= uintptr_t(kSysColorCount)) hbr = GetSysColorBrush(int(v - 1));
    std::lock_guard<std::recursive_mutex> g(Lock());
    DCObj* dc = FindDC(hDC);
    if (dc == nullptr) return 0;
    BrushObj* b = FindBrush(hbr);
    if (b == nullptr) return 0;
    // A hollow brush, like a DC without a target, counts as success with nothing drawn; 0 is kept
    // for a null rectangle, an unknown DC or an unknown brush.
    if (b->hollow) return 1;
    Target t;
    if (!ResolveTarget(dc, &t)) return 1;
    RECT r;
    // A rectangle with swapped edges has a negative size, and ClipToTarget rejects it.
    if (ClipToTarget(t, lprc->left, lprc->top, lprc->right - lprc->left, lprc->bottom - lprc->top, &r))
        Fill(t, r, ToPixel(b->color));
    return 1;
}

// --- Rectangles ---

BOOL SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom) {
    if (lprc == nullptr) return FALSE;
    *lprc = {xLeft, yTop, xRight, yBottom};
    return TRUE;
}

BOOL SetRectEmpty(LPRECT lprc) { return SetRect(lprc, 0, 0, 0, 0); }

BOOL CopyRect(LPRECT lprcDst, const RECT* lprcSrc) {
    if (lprcDst == nullptr || lprcSrc == nullptr) return FALSE;
    *lprcDst = *lprcSrc;
    return TRUE;
}

BOOL IsRectEmpty(const RECT* lprc) { return lprc == nullptr || lprc->right <= lprc->left || lprc->bottom <= lprc->top; }

// Left and top belong to the rectangle, right and bottom do not: {0, 0, 10, 10} holds (9, 9) but
// not (10, 10). Neighbouring rectangles thus share no point.
BOOL PtInRect(const RECT* lprc, POINT pt) {
    return lprc != nullptr && pt.x >= lprc->left && pt.x < lprc->right && pt.y >= lprc->top && pt.y < lprc->bottom;
}

BOOL OffsetRect(LPRECT lprc, int dx, int dy) {
    if (lprc == nullptr) return FALSE;
    lprc->left += dx;
    lprc->right += dx;
    lprc->top += dy;
    lprc->bottom += dy;
    return TRUE;
}

// Moves both opposite edges, so the width changes by twice dx: 10 to 20 with dx = 2 becomes 8 to
// 22. Negative values shrink, and may swap the edges of a small rectangle.
BOOL InflateRect(LPRECT lprc, int dx, int dy) {
    if (lprc == nullptr) return FALSE;
    lprc->left -= dx;
    lprc->right += dx;
    lprc->top -= dy;
    lprc->bottom += dy;
    return TRUE;
}

BOOL IntersectRect(LPRECT lprcDst, const RECT* a, const RECT* b) {
    if (lprcDst == nullptr || a == nullptr || b == nullptr) return FALSE;
    // Built in a local before anything is written, so lprcDst may be the same rectangle as a or b.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    // Rectangles that merely touch do not intersect: 0 to 10 and 10 to 20 give left = right = 10.
    // The result is then zeroed and the answer is FALSE.
    if (r.left >= r.right || r.top >= r.bottom) {
        *lprcDst = {0, 0, 0, 0};
        return FALSE;
    }
    *lprcDst = r;
    return TRUE;
}

BOOL UnionRect(LPRECT lprcDst, const RECT* a, const RECT* b) {
    if (lprcDst == nullptr || a == nullptr || b == nullptr) return FALSE;
    bool ea = IsRectEmpty(a), eb = IsRectEmpty(b);
    if (ea && eb) {
        *lprcDst = {0, 0, 0, 0};
        return FALSE;
    }
    if (ea)
        *lprcDst = *b;
    else if (eb)
        *lprcDst = *a;
    else
        *lprcDst = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                    std::max(a->bottom, b->bottom)};
    return TRUE;
}

// Compares edges, so two empty rectangles with different edges are not equal. A null on either
// side gives FALSE.
BOOL EqualRect(const RECT* a, const RECT* b) {
    return a != nullptr && b != nullptr && a->left == b->left && a->top == b->top && a->right == b->right &&
           a->bottom == b->bottom;
}
