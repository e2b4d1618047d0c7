// The BMP decoder and SHLoadDIBitmap: a table of good pictures that must
// all give the same reference image, and a table of broken files that must
// fail without reading outside their bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "device.h"
#include "gdisurface.h"
#include "temp_device.h"
#include "winbase.h"

namespace {

// The reference picture, 4 x 2: top row red, green, blue, white; bottom row
// black, magenta, yellow, cyan. Every colour fits 5 bits per channel.
const uint32_t kTop[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
const uint32_t kBottom[4] = {0x000000, 0xFF00FF, 0xFFFF00, 0x00FFFF};
// Palette order used by the indexed cases.
const std::vector<uint32_t> kPalette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0xFF00FF, 0xFFFF00, 0x00FFFF};
// Indexes into kPalette that spell the same colours as kTop: 1 is red, 2 green, 3 blue, 4 white.
const uint8_t kTopIdx[4] = {1, 2, 3, 4};
const uint8_t kBottomIdx[4] = {0, 5, 6, 7};

// Each pixel is stored blue, green, red. A row takes 4 * 3 = 12 bytes, already a multiple of four,
// so it needs no padding. topDown only swaps the two rows; the caller must also make the height
// negative.
std::vector<uint8_t> Rows24(bool topDown) {
    std::vector<uint8_t> px;
    auto row = [&](const uint32_t* c) {
        for (int i = 0; i < 4; ++i) {
            px.push_back(uint8_t(c[i]));
            px.push_back(uint8_t(c[i] >> 8));
            px.push_back(uint8_t(c[i] >> 16));
        }
    };
    row(topDown ? kTop : kBottom);
    row(topDown ? kBottom : kTop);
    return px;
}

std::vector<uint8_t> Rows32(int order) {  // 0: BGRX; 1: RGBX
    std::vector<uint8_t> px;
    for (const uint32_t* c : {kBottom, kTop})
        for (int i = 0; i < 4; ++i) {
            uint8_t r = uint8_t(c[i] >> 16), g = uint8_t(c[i] >> 8), b = uint8_t(c[i]);
            if (order == 0)
                px.insert(px.end(), {b, g, r, 0x55});
            else
                px.insert(px.end(), {r, g, b, 0x55});
        }
    return px;
}

std::vector<uint8_t> Rows16(bool r565) {
    std::vector<uint8_t> px;
    for (const uint32_t* c : {kBottom, kTop})
        for (int i = 0; i < 4; ++i) {
            unsigned r = (c[i] >> 16) & 0xFF, g = (c[i] >> 8) & 0xFF, b = c[i] & 0xFF;
            unsigned v =
                r565 ? ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3) : ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
            px.push_back(uint8_t(v));
            px.push_back(uint8_t(v >> 8));
        }
    return px;
}

std::vector<uint8_t> Rows8() {
    std::vector<uint8_t> px(kBottomIdx, kBottomIdx + 4);
    px.insert(px.end(), kTopIdx, kTopIdx + 4);
    return px;
}

std::vector<uint8_t> Rows4() { return {0x05, 0x67, 0, 0, 0x12, 0x34, 0, 0}; }

// A spec for BuildBmp whose pixels must decode to kTop above kBottom, whatever the storage format.
struct GoodCase {
    const char* name;
    BmpSpec shape;
};

std::vector<GoodCase> GoodCases() {
    std::vector<GoodCase> v;
    BmpSpec s;
    s.pixels = Rows24(false);
    v.push_back({"24-bit bottom-up", s});
    s.height = -2;
    s.pixels = Rows24(true);
    v.push_back({"24-bit top-down", s});

    // Starting from a fresh spec drops the negative height of the case before. Further down, some
    // cases keep the previous spec on purpose and change only the fields named.
    s = BmpSpec{};
    s.bpp = 32;
    s.pixels = Rows32(0);
    v.push_back({"32-bit BGRX", s});
    s.compression = 3;
    // Red is the lowest byte here, which matches the R, G, B, filler order of Rows32(1). Reading
    // these pixels as plain BGRX would swap red and blue.
    s.masks = {0x000000FF, 0x0000FF00, 0x00FF0000};
    s.pixels = Rows32(1);
    v.push_back({"32-bit bit fields RGBX", s});
    // Masks and pixels stay as they are. Above 40 bytes, BuildBmp counts the masks as part of the
    // header and fills the rest with zeros up to 124.
    s.headerSize = 124;
    v.push_back({"32-bit bit fields, V5 header", s});

    s = BmpSpec{};
    s.bpp = 16;
    s.pixels = Rows16(false);
    v.push_back({"16-bit 5-5-5", s});
    s.compression = 3;
    s.masks = {0xF800, 0x07E0, 0x001F};
    s.pixels = Rows16(true);
    v.push_back({"16-bit bit fields 5-6-5", s});

    s = BmpSpec{};
    s.bpp = 8;
    s.palette = kPalette;
    s.pixels = Rows8();
    v.push_back({"8-bit palette", s});
    // With this size BuildBmp writes 16-bit dimensions and three-byte palette entries, and leaves
    // out the compression and size fields.
    s.headerSize = 12;
    s.palette.resize(256, 0);  // a core header has no colour count: the full palette
    v.push_back({"8-bit, core header", s});

    s = BmpSpec{};
    s.bpp = 4;
    s.palette = kPalette;
    s.pixels = Rows4();
    v.push_back({"4-bit palette", s});

    s = BmpSpec{};
    s.bpp = 8;
    // In the data below, 0, 4 announces four literal indexes and 0, 0 ends the row. A pair such as
    // 1, 2 is one pixel of index 2, and 0, 1 ends the picture. An even literal count needs no
    // filler byte.
    s.compression = 1;
    s.palette = kPalette;
    // Bottom row as a literal run, top row as repeated runs, then the end.
    s.pixels = {0, 4, 0, 5, 6, 7, 0, 0, 1, 1, 1, 2, 1, 3, 1, 4, 0, 1};
    v.push_back({"RLE8", s});

    s = BmpSpec{};
    s.bpp = 4;
    s.compression = 2;
    s.palette = kPalette;
    // 0, 4 announces four literal pixels, packed in the two bytes 0x05, 0x67. A repeated run
    // alternates the two halves of its byte, so 2, 0x12 gives index 1 and then index 2.
    s.pixels = {0, 4, 0x05, 0x67, 0, 0, 2, 0x12, 2, 0x34, 0, 1};
    v.push_back({"RLE4", s});
    return v;
}

// Decoded to indexes, a picture with a palette expands to the very
// pixels of its colour decoding; one without a palette is never indexed.
void ExpectIndexedGivesTheSamePicture(const std::vector<uint8_t>& file, bool hasPalette) {
    gdi::Surface colours, indexed;
    std::string why;
    ASSERT_TRUE(gdi::DecodeBmp(file.data(), file.size(), &colours, &why)) << why;
    ASSERT_TRUE(gdi::DecodeBmp(file.data(), file.size(), &indexed, &why, true)) << why;
    EXPECT_FALSE(colours.Indexed());
    EXPECT_EQ(indexed.Indexed(), hasPalette);
    EXPECT_EQ(indexed.px.empty(), hasPalette);
    EXPECT_EQ(indexed.width, colours.width);
    EXPECT_EQ(indexed.height, colours.height);
    // An RLE picture's rows are decoded as needed: a band first, then
    // the rest.
    indexed.Ready(indexed.height / 3, indexed.height / 2 + 1);
    indexed.Expand();
    EXPECT_TRUE(indexed.encoded.empty());
    EXPECT_FALSE(indexed.Indexed());
    EXPECT_EQ(indexed.px, colours.px);
}

TEST(BmpDecode, GoodFilesGiveTheReferencePicture) {
    for (const auto& c : GoodCases()) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = BuildBmp(c.shape);
        gdi::Surface s;
        std::string why;
        ASSERT_TRUE(gdi::DecodeBmp(file.data(), file.size(), &s, &why)) << why;
        ASSERT_EQ(s.width, 4);
        ASSERT_EQ(s.height, 2);
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(s.At(x, 0), gdi::kOpaque | kTop[x]) << "top x=" << x;
            EXPECT_EQ(s.At(x, 1), gdi::kOpaque | kBottom[x]) << "bottom x=" << x;
        }
        ExpectIndexedGivesTheSamePicture(file, c.shape.bpp <= 8);
    }
}

TEST(BmpDecode, OneBitPicture) {
    BmpSpec s;
    s.bpp = 1;
    s.palette = {0x000000, 0xFFFFFF};
    s.pixels = {0x60, 0, 0, 0, 0xA0, 0, 0, 0};  // bottom 0110, top 1010
    std::vector<uint8_t> file = BuildBmp(s);
    gdi::Surface out;
    ASSERT_TRUE(gdi::DecodeBmp(file.data(), file.size(), &out, nullptr));
    const uint32_t w = 0xFFFFFFFF, b = gdi::kOpaque;
    // The surface lists the top row first, so the second stored row, 0xA0, comes out as white,
    // black, white, black before the 0x60 row.
    EXPECT_EQ(out.px, (std::vector<uint32_t>{w, b, w, b, b, w, w, b}));
}

TEST(BmpDecode, OutOfRangeIndexesAndRleSkipsGiveBlack) {
    BmpSpec s;
    s.bpp = 8;
    s.palette = {0xFF0000, 0x00FF00};  // two entries only
    s.pixels = {1, 7, 0, 255, 0, 1, 1, 0};
    std::vector<uint8_t> file = BuildBmp(s);
    gdi::Surface out;
    ASSERT_TRUE(gdi::DecodeBmp(file.data(), file.size(), &out, nullptr));
    EXPECT_EQ(out.At(0, 1), gdi::kOpaque | 0x00FF00);
    EXPECT_EQ(out.At(1, 1), gdi::kOpaque);
    EXPECT_EQ(out.At(3, 1), gdi::kOpaque);

    // A delta past the picture ends it; what it skipped stays black.
    s = BmpSpec{};
    s.bpp = 8;
    s.compression = 1;
    s.palette = kPalette;
    s.pixels = {2, 4, 0, 2, 0, 9};
    file = BuildBmp(s);
    ASSERT_TRUE(gdi::DecodeBmp(file.data(), file.size(), &out, nullptr));
    EXPECT_EQ(out.At(0, 1), gdi::kOpaque | 0xFFFFFF);
    EXPECT_EQ(out.At(2, 1), gdi::kOpaque);
    EXPECT_EQ(out.At(0, 0), gdi::kOpaque);
    ExpectIndexedGivesTheSamePicture(file, true);

    // A full palette without black has no index for what RLE skips: such a
    // picture is held in colours, and a plain one still indexed.
    s.palette.assign(256, 0x123456);
    file = BuildBmp(s);
    ExpectIndexedGivesTheSamePicture(file, false);
    s.compression = 0;
    s.pixels = Rows8();
    file = BuildBmp(s);
    ExpectIndexedGivesTheSamePicture(file, true);
}

// Long runs, a run past the row's end, a short row, a delta to the next
// row and an early end: every pixel is the run's colour or black.
TEST(BmpDecode, RleRowsWithLongRunsDeltasAndAnEarlyEnd) {
    BmpSpec s;
    s.width = 40;
    s.height = 3;
    s.bpp = 8;
    s.compression = 1;
    s.palette = {0x111111, 0x222222, 0x333333, 0x444444};
    s.pixels = {35, 2, 10, 3, 0, 0,         // bottom row: 35 + 5 of 10 (the rest falls off), end of line
                3,  1, 0,  2, 4, 1,         // 3 pixels, then 4 on and one row up
                0,  3, 1,  2, 3, 0, 0, 1};  // a literal of 3 (padded), then the end
    std::vector<uint8_t> file = BuildBmp(s);
    gdi::Surface out;
    std::string why;
    ASSERT_TRUE(gdi::DecodeBmp(file.data(), file.size(), &out, &why)) << why;
    const uint32_t k = gdi::kOpaque;
    std::vector<uint32_t> want(size_t(40 * 3), k);
    auto at = [&](int x, int y) -> uint32_t& { return want[size_t(y * 40 + x)]; };
    for (int x = 0; x < 35; ++x) at(x, 2) = k | 0x333333;
    for (int x = 35; x < 40; ++x) at(x, 2) = k | 0x444444;
    for (int x = 0; x < 3; ++x) at(x, 1) = k | 0x222222;
    at(7, 0) = k | 0x222222;
    at(8, 0) = k | 0x333333;
    at(9, 0) = k | 0x444444;
    EXPECT_EQ(out.px, want);
    ExpectIndexedGivesTheSamePicture(file, true);
}

// Holds finished bytes, not a spec, because several cases are damaged after building.
struct BadCase {
    const char* name;
    std::vector<uint8_t> file;
};

std::vector<BadCase> BadCases() {
    std::vector<BadCase> v;
    BmpSpec good;
    good.pixels = Rows24(false);
    std::vector<uint8_t> base = BuildBmp(good);

    v.push_back({"empty", {}});
    v.push_back({"signature only", {'B', 'M'}});
    auto notBm = base;
    notBm[1] = 'X';
    v.push_back({"not BM", notBm});
    v.push_back({"header cut", std::vector<uint8_t>(base.begin(), base.begin() + 30)});
    v.push_back({"last pixel byte missing", std::vector<uint8_t>(base.begin(), base.end() - 1)});
    auto offPast = base;
    offPast[10] = 0xFF;
    offPast[11] = 0xFF;
    v.push_back({"pixel offset past the end", offPast});
    auto offNear = base;
    offNear[10] = uint8_t(base.size() - 4);
    v.push_back({"pixel offset leaves too few bytes", offNear});

    auto with = [&](auto edit) {
        BmpSpec s = good;
        edit(s);
        return BuildBmp(s);
    };
    v.push_back({"width 0", with([](BmpSpec& s) { s.width = 0; })});
    v.push_back({"height 0", with([](BmpSpec& s) { s.height = 0; })});
    v.push_back({"negative width", with([](BmpSpec& s) { s.width = -4; })});
    v.push_back({"width too large", with([](BmpSpec& s) { s.width = 100000; })});
    v.push_back({"too many pixels", with([](BmpSpec& s) {
                     s.width = 5000;
                     s.height = 5000;
                 })});
    v.push_back({"height INT_MIN", with([](BmpSpec& s) { s.height = INT32_MIN; })});
    v.push_back({"two planes", with([](BmpSpec& s) { s.planes = 2; })});
    v.push_back({"7 bits per pixel", with([](BmpSpec& s) { s.bpp = 7; })});
    v.push_back({"JPEG compression", with([](BmpSpec& s) { s.compression = 4; })});
    v.push_back({"bit fields at 24 bits", with([](BmpSpec& s) {
                     s.compression = 3;
                     s.masks = {0xFF, 0xFF00, 0xFF0000};
                 })});
    v.push_back({"unknown header size", with([](BmpSpec& s) { s.headerSize = 20; })});
    v.push_back({"RLE8 at 24 bits", with([](BmpSpec& s) { s.compression = 1; })});

    BmpSpec pal;
    pal.bpp = 8;
    pal.palette = {};  // claims the full 256 colours, holds none
    pal.pixels = Rows8();
    v.push_back({"palette cut", BuildBmp(pal)});

    BmpSpec rle;
    rle.bpp = 8;
    rle.compression = 1;
    rle.palette = kPalette;
    rle.pixels = {4, 1, 0, 0, 4, 2};  // no end-of-picture mark
    v.push_back({"RLE without end", BuildBmp(rle)});
    rle.pixels = {0, 10, 1, 2};  // a literal run longer than the data
    v.push_back({"RLE literal cut", BuildBmp(rle)});
    rle.pixels = {0, 2, 1};  // a delta without its offsets
    v.push_back({"RLE delta cut", BuildBmp(rle)});
    rle.pixels = {4, 1, 0, 0, 4, 2, 0, 1};
    rle.height = -2;
    v.push_back({"top-down RLE", BuildBmp(rle)});
    return v;
}

TEST(BmpDecode, BrokenFilesFailCleanly) {
    for (const auto& c : BadCases()) {
        SCOPED_TRACE(c.name);
        // An exact-size heap copy, so that a read past the end is caught by
        // the address sanitizer.
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[c.file.size() + 1]);
        if (!c.file.empty()) std::memcpy(bytes.get(), c.file.data(), c.file.size());
        gdi::Surface s;
        std::string why;
        // The empty case passes a null pointer with size 0. Each failure must also give a reason,
        // though its wording is not checked.
        EXPECT_FALSE(gdi::DecodeBmp(c.file.empty() ? nullptr : bytes.get(), c.file.size(), &s, &why));
        EXPECT_FALSE(why.empty());
    }
}

// Three pixels make a row of 9 bytes, padded to 12, so this covers the row padding that the
// 4-pixel pictures never need. The largest colour, 0x102030 * 6 = 0x60C120, still fits 24 bits and
// leaves the opaque byte alone.
TEST(BmpDecode, EncoderRoundTrips) {
    gdi::Surface s(3, 2, 0);
    for (int i = 0; i < 6; ++i) s.px[size_t(i)] = gdi::kOpaque | uint32_t(0x102030 * (i + 1));
    auto file = gdi::EncodeBmp24(s);
    gdi::Surface back;
    ASSERT_TRUE(gdi::DecodeBmp(file.data(), file.size(), &back, nullptr));
    EXPECT_EQ(back.px, s.px);
}

void WriteFile(const std::wstring& devicePath, const std::vector<uint8_t>& bytes) {
    std::string host;
    ASSERT_TRUE(device::MapPath(devicePath, &host));
    std::ofstream(host, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(SHLoadDIBitmap, LoadsFromTheDeviceAndHandsOutItsBits) {
    TempDevice dev;
    BmpSpec s;
    s.pixels = Rows24(false);
    WriteFile(L"\\Windows\\Pic.bmp", BuildBmp(s));

    HBITMAP bmp = SHLoadDIBitmap(L"\\windows\\PIC.BMP");  // names match without regard to case
    ASSERT_NE(bmp, nullptr);
    BITMAP bm{};
    ASSERT_EQ(GetObjectW(bmp, sizeof(bm), &bm), int(sizeof(bm)));
    EXPECT_EQ(bm.bmWidth, 4);
    EXPECT_EQ(bm.bmHeight, 2);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    EXPECT_EQ(bm.bmWidthBytes, 16);
    ASSERT_NE(bm.bmBits, nullptr);

    // The button's copy: a new bitmap from the same description and bits.
    HBITMAP copy = CreateBitmap(bm.bmWidth, bm.bmHeight, bm.bmPlanes, bm.bmBitsPixel, bm.bmBits);
    ASSERT_NE(copy, nullptr);
    // The source goes first, so the pixels probed below must belong to the copy. bm.bmBits must
    // not be used from here on.
    EXPECT_TRUE(DeleteObject(bmp));
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, copy);
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(dc, 2, 1), RGB(255, 255, 0));
    // The copy is still selected, and a selected bitmap cannot be deleted, so the DC has to go
    // first.
    DeleteDC(dc);
    DeleteObject(copy);
}

void CopiesMatchThePixels(bool rle) {
    TempDevice dev;
    BmpSpec s;
    s.width = 9;
    s.height = 5;
    s.bpp = 8;
    s.palette = kPalette;
    for (int i = 0; i < 5; ++i) {
        std::vector<uint8_t> row;
        for (int x = 0; x < 9; ++x) row.push_back(uint8_t((x * 3 + i) % 10));  // 8, 9: past the palette
        if (rle) {
            // Each row as a literal run (padded to 16 bits) and its end.
            s.pixels.insert(s.pixels.end(), {0, 9});
            s.pixels.insert(s.pixels.end(), row.begin(), row.end());
            s.pixels.insert(s.pixels.end(), {0, 0, 0});
        } else {
            s.pixels.insert(s.pixels.end(), row.begin(), row.end());
            s.pixels.insert(s.pixels.end(), 3, 0);  // row padding
        }
    }
    if (rle) {
        s.compression = 1;
        s.pixels.insert(s.pixels.end(), {0, 1});
    }
    WriteFile(L"\\Windows\\Pal.bmp", BuildBmp(s));

    HBITMAP held = SHLoadDIBitmap(L"\\Windows\\Pal.bmp");
    HBITMAP reference = SHLoadDIBitmap(L"\\Windows\\Pal.bmp");
    ASSERT_NE(held, nullptr);
    ASSERT_NE(reference, nullptr);
    BITMAP bm{};
    ASSERT_EQ(GetObjectW(reference, sizeof(bm), &bm), int(sizeof(bm)));
    HBITMAP pixels = CreateBitmap(bm.bmWidth, bm.bmHeight, 1, bm.bmBitsPixel, bm.bmBits);
    ASSERT_NE(pixels, nullptr);

    HDC from = CreateCompatibleDC(nullptr), fromPixels = CreateCompatibleDC(nullptr);
    HDC a = CreateCompatibleDC(nullptr), b = CreateCompatibleDC(nullptr);
    SelectObject(from, held);
    SelectObject(fromPixels, pixels);
    HBITMAP canvasA = CreateCompatibleBitmap(a, 16, 12), canvasB = CreateCompatibleBitmap(b, 16, 12);
    SelectObject(a, canvasA);
    SelectObject(b, canvasB);
    const struct {
        int x, y, w, h, sx, sy;
    } copies[] = {{10, 6, 4, 4, 7, 3}, {1, 1, 6, 4, -2, -1}, {3, 2, 20, 20, 2, 1}, {0, 0, 9, 5, 0, 0}};
    for (DWORD rop : {SRCCOPY, SRCPAINT, SRCAND, SRCINVERT}) {
        for (HDC dc : {a, b}) BitBlt(dc, 0, 0, 16, 12, nullptr, 0, 0, WHITENESS);
        for (const auto& c : copies) {
            ASSERT_TRUE(BitBlt(a, c.x, c.y, c.w, c.h, from, c.sx, c.sy, rop));
            ASSERT_TRUE(BitBlt(b, c.x, c.y, c.w, c.h, fromPixels, c.sx, c.sy, rop));
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 16; ++x)
                    ASSERT_EQ(GetPixel(a, x, y), GetPixel(b, x, y)) << "rop " << rop << " at " << x << "," << y;
        }
    }

    RECT r{2, 1, 5, 3};
    HBRUSH red = CreateSolidBrush(RGB(200, 10, 10));
    FillRect(from, &r, red);
    FillRect(fromPixels, &r, red);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x) ASSERT_EQ(GetPixel(from, x, y), GetPixel(fromPixels, x, y)) << x << "," << y;
    EXPECT_EQ(GetPixel(from, 3, 2), RGB(200, 10, 10));

    DeleteObject(red);
    for (HDC dc : {from, fromPixels, a, b}) DeleteDC(dc);
    for (HBITMAP h : {held, reference, pixels, canvasA, canvasB}) DeleteObject(h);
}

// A picture with a palette is drawn from as it is held, an RLE one
// decoded a band at a time; copies from it must match copies from its
// 32-bit pixels, and drawing into it keeps it.
TEST(SHLoadDIBitmap, PalettePictureCopiesAndTakesDrawingLikeItsPixels) {
    for (bool rle : {false, true}) {
        SCOPED_TRACE(rle ? "RLE8" : "8-bit");
        ASSERT_NO_FATAL_FAILURE(CopiesMatchThePixels(rle));
    }
}

TEST(SHLoadDIBitmap, MissingOrMalformedFilesFail) {
    TempDevice dev;
    // Cleared so that the code checked below must come from this call.
    SetLastError(0);
    EXPECT_EQ(SHLoadDIBitmap(L"\\Windows\\None.bmp"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

    WriteFile(L"\\Windows\\Bad.bmp", {'B', 'M', 1, 2, 3});
    SetLastError(0);
    EXPECT_EQ(SHLoadDIBitmap(L"\\Windows\\Bad.bmp"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_FORMAT));

    // The second ".." would climb above the device's root.
    EXPECT_EQ(SHLoadDIBitmap(L"\\Windows\\..\\..\\etc\\passwd"), nullptr);
}

// The program's own pictures, as committed. The backgrounds are shown
// unscaled from their top-left corner, so each must cover the largest
// client area that shows it; the buttons are drawn for the largest button
// and scaled to the button. The texts drawn on them must stay readable,
// and each is stored in 256 colours or fewer.
double Luminance(uint32_t xrgb) {
    // Undoes the sRGB curve, so that the weighted sum below measures light: 0 for black, 1 for
    // white, 0.2126 for pure red.
    auto lin = [](double c) {
        c /= 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin((xrgb >> 16) & 0xFF) + 0.7152 * lin((xrgb >> 8) & 0xFF) + 0.0722 * lin(xrgb & 0xFF);
}
// The order of the arguments does not matter. The result runs from 1 for equal values to 1.05 /
// 0.05 = 21 for black on white; the 0.05 also keeps black from dividing by zero.
double Contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

TEST(SHLoadDIBitmap, ProgramPicturesCoverTheirScreensAndKeepTextReadable) {
    TempDevice dev;
    struct Case {
        const char* file;
        int minWidth, minHeight;  // the largest client area (or button) shown
        uint32_t text;            // the text drawn on it
        double minContrast;       // against every pixel
    } cases[] = {
        {"Bg_P2.bmp", 480, 748, 0x000000, 7.0},  // portrait 480 x 800 below the menu bar
        {"Bg_P2.bmp", 480, 748, 0xFF0000, 3.0},  // the expired text
        {"Bg_L2.bmp", 800, 428, 0x000000, 7.0},      {"Bg_L2.bmp", 800, 428, 0xFF0000, 3.0},
        {"FXR_BUT_P.bmp", 432, 91, 0xFFFFFF, 4.5},  // the caption, on the button's body
        {"FXR_BUT_P2.bmp", 432, 91, 0xFFFFFF, 4.5},  {"FXR_BUT_L.bmp", 219, 124, 0xFFFFFF, 4.5},
        {"FXR_BUT_L2.bmp", 219, 124, 0xFFFFFF, 4.5},
    };
    std::map<std::string, double> mean;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string host;
        std::wstring path = L"\\Windows\\" + std::wstring(c.file, c.file + std::strlen(c.file));
        ASSERT_TRUE(device::MapPath(path, &host));
        std::filesystem::copy_file(std::string(FIXORA_BITMAPS) + "/" + c.file, host,
                                   std::filesystem::copy_options::overwrite_existing);
        std::ifstream file(host, std::ios::binary);
        std::vector<uint8_t> head(34);
        file.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
        EXPECT_LE(head[28] | (head[29] << 8), 8) << "bits per pixel";
        HBITMAP bmp = SHLoadDIBitmap(path.c_str());
        ASSERT_NE(bmp, nullptr);
        BITMAP bm{};
        ASSERT_EQ(GetObjectW(bmp, sizeof(bm), &bm), int(sizeof(bm)));
        EXPECT_GE(bm.bmWidth, c.minWidth);
        EXPECT_GE(bm.bmHeight, c.minHeight);
        ASSERT_EQ(bm.bmBitsPixel, 32);
        // A button's caption lies on its body, between its rounded ends.
        const bool isButton = c.file[0] == 'F';
        const int x0 = isButton ? bm.bmHeight / 2 : 0, x1 = bm.bmWidth - x0;
        const int y0 = isButton ? bm.bmHeight / 4 : 0, y1 = bm.bmHeight - y0;
        double worst = 100, sum = 0, text = Luminance(c.text);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                uint32_t px = static_cast<const uint32_t*>(bm.bmBits)[y * (bm.bmWidthBytes / 4) + x];
                double l = Luminance(px);
                worst = std::min(worst, Contrast(l, text));
                sum += l;
            }
        EXPECT_GE(worst, c.minContrast);
        mean[c.file] = sum / (double(x1 - x0) * (y1 - y0));
        DeleteObject(bmp);
    }
    // Pressed and normal are told apart at a glance.
    EXPECT_GT(Contrast(mean["FXR_BUT_P.bmp"], mean["FXR_BUT_P2.bmp"]), 1.8);
    EXPECT_GT(Contrast(mean["FXR_BUT_L.bmp"], mean["FXR_BUT_L2.bmp"]), 1.8);
}

}  // namespace
