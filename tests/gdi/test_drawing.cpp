// Drawing on memory DCs: object rules, filling, copying and text, checked
// by probing pixels.
#include <gtest/gtest.h>

#include <string>

#include "gdisurface.h"
#include "winbase.h"

namespace {

// A memory DC with a bitmap of its own, filled white.
struct Canvas {
    HDC dc = nullptr;
    HBITMAP bmp = nullptr;
    HGDIOBJ old = nullptr;
    Canvas(int w, int h) {
        dc = CreateCompatibleDC(nullptr);
        bmp = CreateCompatibleBitmap(dc, w, h);
        old = SelectObject(dc, bmp);
        RECT r{0, 0, w, h};
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
    ~Canvas() {
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bmp);
    }
    COLORREF At(int x, int y) const { return GetPixel(dc, x, y); }
    // Pixels in r that are mostly the given colour.
    int Count(RECT r, bool (*pred)(COLORREF)) const {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                if (pred(At(x, y))) ++n;
        return n;
    }
};

bool Reddish(COLORREF c) { return GetRValue(c) > 200 && GetGValue(c) < 90 && GetBValue(c) < 90; }
bool Dark(COLORREF c) { return GetRValue(c) < 100 && GetGValue(c) < 100 && GetBValue(c) < 100; }
bool NotWhite(COLORREF c) { return c != RGB(255, 255, 255); }

// The bounding box of the pixels that are not white.
RECT Ink(const Canvas& c, RECT area) {
    RECT box{area.right, area.bottom, area.left, area.top};
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x)
            if (NotWhite(c.At(x, y))) {
                box.left = std::min<LONG>(box.left, x);
                box.top = std::min<LONG>(box.top, y);
                box.right = std::max<LONG>(box.right, x + 1);
                box.bottom = std::max<LONG>(box.bottom, y + 1);
            }
    return box;
}

TEST(GdiObjects, SelectionAndDeletionRules) {
    HDC a = CreateCompatibleDC(nullptr);
    HDC b = CreateCompatibleDC(a);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(a, 8, 8);
    HGDIOBJ oldA = SelectObject(a, bmp);
    EXPECT_NE(oldA, nullptr);
    // One bitmap, one DC at a time.
    EXPECT_EQ(SelectObject(b, bmp), nullptr);
    // Still selected: not freed.
    EXPECT_FALSE(DeleteObject(bmp));
    EXPECT_EQ(SelectObject(a, oldA), bmp);
    EXPECT_NE(SelectObject(b, bmp), nullptr);
    // Deleting the DC frees the bitmap for deletion.
    EXPECT_TRUE(DeleteDC(b));
    EXPECT_TRUE(DeleteObject(bmp));
    // Stale handles fail with ERROR_INVALID_HANDLE, also when a new object
    // reuses the slot.
    HBRUSH br = CreateSolidBrush(RGB(1, 2, 3));
    SetLastError(0);
    EXPECT_FALSE(DeleteObject(bmp));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(SelectObject(a, bmp), nullptr);
    EXPECT_FALSE(DeleteDC(b));
    // A brush is not a DC, a DC is not deleted with DeleteObject.
    EXPECT_FALSE(DeleteDC(reinterpret_cast<HDC>(br)));
    EXPECT_FALSE(DeleteObject(a));
    // Stock objects survive DeleteObject.
    HGDIOBJ hollow = GetStockObject(HOLLOW_BRUSH);
    EXPECT_TRUE(DeleteObject(hollow));
    EXPECT_EQ(GetObjectType(hollow), DWORD(OBJ_BRUSH));
    EXPECT_EQ(GetStockObject(99), nullptr);
    EXPECT_EQ(GetObjectType(a), DWORD(OBJ_MEMDC));
    DeleteObject(br);
    DeleteDC(a);
}

TEST(GdiObjects, CreateBitmapDepthsAndGetObject) {
    // 2 x 2 at 16 bits, 5-6-5, rows padded to a WORD: red, green / blue, white.
    const uint16_t px16[] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    HBITMAP b16 = CreateBitmap(2, 2, 1, 16, px16);
    ASSERT_NE(b16, nullptr);
    BITMAP bm{};
    ASSERT_EQ(GetObjectW(b16, sizeof(bm), &bm), int(sizeof(bm)));
    EXPECT_EQ(bm.bmBitsPixel, 16);
    EXPECT_EQ(bm.bmWidthBytes, 4);
    EXPECT_EQ(bm.bmBits, nullptr);  // a created bitmap keeps its bits to itself
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, b16);
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(dc, 1, 0), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(dc, 0, 1), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(dc, 2, 0), CLR_INVALID);  // outside

    // 1 bit: 3 pixels per row, each row padded to two bytes.
    const uint8_t px1[] = {0xA0, 0x00, 0x40, 0x00};
    HBITMAP b1 = CreateBitmap(3, 2, 1, 1, px1);
    SelectObject(dc, b1);
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dc, 1, 0), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(dc, 1, 1), RGB(255, 255, 255));

    EXPECT_EQ(CreateBitmap(2, 2, 1, 8, px1), nullptr);
    EXPECT_EQ(CreateBitmap(0, 2, 1, 32, nullptr), nullptr);
    EXPECT_EQ(CreateBitmap(2, 2, 2, 32, nullptr), nullptr);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(b16);
    DeleteObject(b1);
}

TEST(GdiFill, FillRectClipsAndHollowBrushDrawsNothing) {
    Canvas c(20, 20);
    RECT r{-5, -5, 4, 3};
    EXPECT_TRUE(FillRect(c.dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));
    EXPECT_EQ(c.At(0, 0), RGB(0, 0, 0));
    EXPECT_EQ(c.At(3, 2), RGB(0, 0, 0));
    EXPECT_EQ(c.At(4, 2), RGB(255, 255, 255));
    EXPECT_EQ(c.At(3, 3), RGB(255, 255, 255));
    RECT all{0, 0, 20, 20};
    FillRect(c.dc, &all, static_cast<HBRUSH>(GetStockObject(HOLLOW_BRUSH)));
    EXPECT_EQ(c.At(10, 10), RGB(255, 255, 255));
    // A system colour index plus one stands for its brush.
    RECT one{10, 10, 11, 11};
    FillRect(c.dc, &one, reinterpret_cast<HBRUSH>(COLOR_HIGHLIGHT + 1));
    EXPECT_EQ(c.At(10, 10), GetSysColor(COLOR_HIGHLIGHT));
    RECT box;
    EXPECT_EQ(GetClipBox(c.dc, &box), SIMPLEREGION);
    EXPECT_EQ(box.right, 20);
    EXPECT_EQ(box.bottom, 20);
}

TEST(GdiFill, SysColorTakesTheIndexFlag) {
    EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHT | SYS_COLOR_INDEX_FLAG), GetSysColor(COLOR_HIGHLIGHT));
    EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT | SYS_COLOR_INDEX_FLAG), RGB(0, 0, 0));
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
    EXPECT_NE(GetSysColor(COLOR_HIGHLIGHT), GetSysColor(COLOR_WINDOW));
}

TEST(GdiBlit, CopiesWhereAskedAndTrimsToTheSource) {
    Canvas dst(30, 30);
    // A 4 x 4 source: left half red, right half blue.
    HDC src = CreateCompatibleDC(nullptr);
    HBITMAP sb = CreateCompatibleBitmap(src, 4, 4);
    HGDIOBJ old = SelectObject(src, sb);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0)), blue = CreateSolidBrush(RGB(0, 0, 255));
    RECT l{0, 0, 2, 4}, r{2, 0, 4, 4};
    FillRect(src, &l, red);
    FillRect(src, &r, blue);

    ASSERT_TRUE(BitBlt(dst.dc, 10, 20, 4, 4, src, 0, 0, SRCCOPY));
    EXPECT_EQ(dst.At(10, 20), RGB(255, 0, 0));
    EXPECT_EQ(dst.At(13, 23), RGB(0, 0, 255));
    EXPECT_EQ(dst.At(14, 20), RGB(255, 255, 255));
    EXPECT_EQ(dst.At(9, 20), RGB(255, 255, 255));

    // A source rectangle that starts left of the picture and is larger than
    // it: only the picture's pixels arrive, at their own places.
    ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 10, 10, src, -2, 1, SRCCOPY));
    EXPECT_EQ(dst.At(1, 0), RGB(255, 255, 255));
    EXPECT_EQ(dst.At(2, 0), RGB(255, 0, 0));
    EXPECT_EQ(dst.At(5, 2), RGB(0, 0, 255));
    EXPECT_EQ(dst.At(6, 2), RGB(255, 255, 255));
    EXPECT_EQ(dst.At(2, 3), RGB(255, 255, 255));  // source row 4 does not exist

    // Off the destination: clipped, not an error.
    EXPECT_TRUE(BitBlt(dst.dc, 28, 28, 4, 4, src, 0, 0, SRCCOPY));
    EXPECT_EQ(dst.At(29, 29), RGB(255, 0, 0));
    EXPECT_TRUE(BitBlt(dst.dc, 0, 0, 5, 5, nullptr, 0, 0, BLACKNESS));
    EXPECT_EQ(dst.At(4, 4), RGB(0, 0, 0));
    EXPECT_FALSE(BitBlt(dst.dc, 0, 0, 5, 5, nullptr, 0, 0, SRCCOPY));

    SelectObject(src, old);
    DeleteDC(src);
    DeleteObject(sb);
    DeleteObject(red);
    DeleteObject(blue);
}

TEST(GdiText, FontHeightsAreCellPixels) {
    HDC dc = CreateCompatibleDC(nullptr);
    struct {
        int height, weight, expect;
    } cases[] = {{14, 400, 14}, {28, 400, 28}, {14, 700, 14}, {-12, 400, 14}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        HFONT f = CreateFontW(c.height, 0, 0, 0, c.weight, 0, 0, 0, 0, 0, 0, 0, 0, L"Tahoma");
        ASSERT_NE(f, nullptr);
        HGDIOBJ old = SelectObject(dc, f);
        TEXTMETRICW tm{};
        ASSERT_TRUE(GetTextMetricsW(dc, &tm));
        EXPECT_EQ(tm.tmHeight, c.expect);
        EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
        EXPECT_EQ(tm.tmWeight, c.weight);
        EXPECT_GT(tm.tmAveCharWidth, 0);
        SelectObject(dc, old);
        DeleteObject(f);
    }
    // Bold is the wider cut; 28 pixels is wider than 14.
    auto width = [&](int h, int weight) {
        HFONT f = CreateFontW(h, 0, 0, 0, weight, 0, 0, 0, 0, 0, 0, 0, 0, L"Tahoma");
        HGDIOBJ old = SelectObject(dc, f);
        SIZE sz{};
        GetTextExtentPoint32W(dc, L"Ephemeris data", 14, &sz);
        SelectObject(dc, old);
        DeleteObject(f);
        return sz.cx;
    };
    EXPECT_GT(width(14, 700), width(14, 400));
    EXPECT_GT(width(28, 400), width(14, 400) * 3 / 2);
    DeleteDC(dc);
}

TEST(GdiText, RedTextLandsInsideItsRectangle) {
    Canvas c(120, 60);
    HFONT f = CreateFontW(14, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 0, 0, L"Tahoma");
    HGDIOBJ oldFont = SelectObject(c.dc, f);
    SetTextColor(c.dc, RGB(255, 0, 0));
    SetBkMode(c.dc, TRANSPARENT);
    RECT r{20, 10, 100, 40};
    int h = DrawTextW(c.dc, L"Expired", -1, &r, DT_LEFT);
    EXPECT_EQ(h, 14);
    EXPECT_GT(c.Count(r, Reddish), 20);
    RECT outside{0, 0, 120, 10};
    EXPECT_EQ(c.Count(outside, NotWhite), 0);
    RECT ink = Ink(c, {0, 0, 120, 60});
    EXPECT_GE(ink.left, 20);
    EXPECT_LE(ink.left, 22);
    EXPECT_LE(ink.bottom, 10 + 14);
    EXPECT_EQ(c.Count({0, 0, 120, 60}, Dark), 0);  // no black anywhere: red was asked
    SelectObject(c.dc, oldFont);
    DeleteObject(f);
}

TEST(GdiText, AlignmentClippingAndOpaqueBackground) {
    HFONT f = CreateFontW(14, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, L"Tahoma");
    struct Case {
        const char* name;
        UINT format;
        // Where the ink's centre must lie, in fractions of the box.
        double cx, cy;
    } cases[] = {
        {"left top", DT_LEFT | DT_TOP, 0.2, 0.15},
        {"centred", DT_CENTER, 0.5, 0.15},
        {"right", DT_RIGHT, 0.8, 0.15},
        {"centred both", DT_CENTER | DT_VCENTER | DT_SINGLELINE, 0.5, 0.5},
        {"centred both, word break", DT_CENTER | DT_VCENTER | DT_WORDBREAK, 0.5, 0.5},
        {"bottom", DT_BOTTOM | DT_SINGLELINE, 0.2, 0.85},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Canvas c(200, 100);
        SelectObject(c.dc, f);
        SetBkMode(c.dc, TRANSPARENT);
        RECT r{0, 0, 200, 100};
        DrawTextW(c.dc, L"Update", -1, &r, k.format);
        RECT ink = Ink(c, r);
        ASSERT_LT(ink.left, ink.right);
        double cx = (ink.left + ink.right) / 2.0 / 200, cy = (ink.top + ink.bottom) / 2.0 / 100;
        EXPECT_NEAR(cx, k.cx, 0.12);
        EXPECT_NEAR(cy, k.cy, 0.12);
    }
    // Clipped to its rectangle unless DT_NOCLIP.
    Canvas c(200, 40);
    SelectObject(c.dc, f);
    SetBkMode(c.dc, TRANSPARENT);
    RECT narrow{10, 5, 30, 25};
    DrawTextW(c.dc, L"WWWWWWWW", -1, &narrow, DT_LEFT | DT_SINGLELINE);
    EXPECT_EQ(c.Count({30, 0, 200, 40}, NotWhite), 0);
    DrawTextW(c.dc, L"WWWWWWWW", -1, &narrow, DT_LEFT | DT_SINGLELINE | DT_NOCLIP);
    EXPECT_GT(c.Count({30, 0, 200, 40}, NotWhite), 0);

    // Opaque mode fills behind the text with the background colour.
    Canvas o(100, 30);
    SelectObject(o.dc, f);
    SetBkMode(o.dc, OPAQUE);
    SetBkColor(o.dc, RGB(0, 255, 0));
    RECT box{0, 0, 100, 30};
    DrawTextW(o.dc, L"Hi", -1, &box, DT_LEFT);
    EXPECT_EQ(o.At(0, 0), RGB(0, 255, 0));
    EXPECT_EQ(o.At(0, 20), RGB(255, 255, 255));
    SelectObject(o.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(f);
}

TEST(GdiText, WordBreakWrapsAtBlanksAndCalcRectMeasures) {
    Canvas c(100, 200);
    HFONT f = CreateFontW(14, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, L"Tahoma");
    SelectObject(c.dc, f);
    const wchar_t* text = L"Your satellite data expires in two days";
    RECT calc{0, 0, 100, 0};
    int h = DrawTextW(c.dc, text, -1, &calc, DT_WORDBREAK | DT_CALCRECT);
    EXPECT_GE(h, 3 * 14);
    EXPECT_EQ(calc.bottom, h);
    EXPECT_LE(calc.right, 100);
    EXPECT_EQ(c.Count({0, 0, 100, 200}, NotWhite), 0);  // measuring draws nothing

    RECT one{0, 0, 1000, 0};
    EXPECT_EQ(DrawTextW(c.dc, text, -1, &one, DT_SINGLELINE | DT_CALCRECT), 14);
    EXPECT_GT(one.right, 100);

    // Line feeds break lines; "&&" shows one ampersand, "&x" hides the mark.
    RECT lf{0, 0, 1000, 0};
    EXPECT_EQ(DrawTextW(c.dc, L"a\nb\r\nc", -1, &lf, DT_CALCRECT), 3 * 14);
    RECT p1{0, 0, 1000, 0}, p2{0, 0, 1000, 0}, p3{0, 0, 1000, 0};
    DrawTextW(c.dc, L"&Save", -1, &p1, DT_CALCRECT);
    DrawTextW(c.dc, L"Save", -1, &p2, DT_CALCRECT);
    DrawTextW(c.dc, L"&Save", -1, &p3, DT_CALCRECT | DT_NOPREFIX);
    EXPECT_EQ(p1.right, p2.right);
    EXPECT_GT(p3.right, p2.right);

    RECT draw{0, 0, 100, 200};
    DrawTextW(c.dc, text, -1, &draw, DT_WORDBREAK);
    RECT ink = Ink(c, draw);
    EXPECT_GE(ink.bottom - ink.top, 2 * 14);
    EXPECT_LE(ink.right, 100);
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(f);
}

}  // namespace
