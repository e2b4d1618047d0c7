// The drawing layer's own C++ interface for the screen, the framework and
// the tools: pixel surfaces behind bitmaps and DCs, and the pure BMP
// decoder. Not platform calls; the system's code never includes this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "wingdi.h"

namespace gdi {

// Leaves what it makes as it comes: memory that nothing has written yet is
// never even taken from the system.
template <typename T>
struct DefaultInit : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = DefaultInit<U>;
    };
    using std::allocator<T>::allocator;
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Pixels are 0xAARRGGBB, rows top-down, no padding. Drawing writes opaque
// pixels (alpha 0xFF); a window's surface starts transparent, so that a
// control that paints no background shows its parent through.
//
// A picture of 256 colours or fewer may be held indexed instead: a byte a
// pixel in `index` and 256 colours in `palette`, with `px` empty. It is a
// quarter of the memory, and a large background is mostly never drawn
// whole. Only a copy's source reads it so; anything else expands it first.
//
// An indexed RLE picture is decoded a band of rows at a time, as copies
// first need them: until every row is, its file stays in `encoded`, and
// `ready` tells the rows decoded. The rows a small screen never shows are
// never decoded, nor their memory taken.
struct Surface {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> px;
    std::vector<uint8_t, DefaultInit<uint8_t>> index;
    std::vector<uint32_t> palette;
    std::vector<uint8_t> encoded;
    std::vector<bool> ready;

    Surface() = default;
    Surface(int w, int h, uint32_t fill = 0) : width(w), height(h), px(size_t(w) * size_t(h), fill) {}
    uint32_t* Row(int y) { return px.data() + size_t(y) * size_t(width); }
    const uint32_t* Row(int y) const { return px.data() + size_t(y) * size_t(width); }
    uint32_t At(int x, int y) const { return px[size_t(y) * size_t(width) + size_t(x)]; }

    bool Indexed() const { return !index.empty(); }
    const uint8_t* IndexRow(int y) const { return index.data() + size_t(y) * size_t(width); }
    // Decodes the rows from top to bottom (exclusive) that are not yet.
    void Ready(int top, int bottom);
    void Expand() {
        if (!Indexed()) return;
        Ready(0, height);
        std::vector<uint32_t> full(index.size());
        for (size_t i = 0; i < index.size(); ++i) full[i] = palette[index[i]];
        px.swap(full);
        decltype(index)().swap(index);
        std::vector<uint32_t>().swap(palette);
    }
};

constexpr uint32_t kOpaque = 0xFF000000u;
inline uint32_t ToPixel(COLORREF c) {
    return kOpaque | (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}
inline COLORREF ToColorRef(uint32_t p) { return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF); }

// The surface behind a bitmap handle; null for anything else.
std::shared_ptr<Surface> BitmapSurface(HBITMAP bmp);
// A bitmap handle around an existing surface (the screen's frame buffer).
HBITMAP WrapSurface(std::shared_ptr<Surface> surface);

// The largest picture the decoder accepts, per side and in pixels.
constexpr int kMaxBmpSide = 8192;
constexpr size_t kMaxBmpPixels = size_t(4096) * 4096;

// Decodes a BMP file held in memory: 1, 4, 8, 16, 24 and 32 bits per pixel,
// uncompressed, bit fields, RLE8 and RLE4. Never reads outside data; on
// failure returns false with the reason. With keepIndexed a picture with a
// palette comes back indexed; expanded, it is the same picture.
bool DecodeBmp(const uint8_t* data, size_t size, Surface* out, std::string* why, bool keepIndexed = false);

// The surface a window of this process draws on, as large as its window
// rectangle; made or resized (and then cleared) to the window's current
// size. Null for a window that is not this process's.
std::shared_ptr<Surface> WindowSurface(HWND hwnd);
// The same without making or resizing; null when the window has none.
std::shared_ptr<Surface> PeekWindowSurface(HWND hwnd);
// Forgets the surfaces of windows that no longer exist.
void SweepWindowSurfaces();
// Where a window's client area starts on its surface (its border).
POINT ClientOrigin(HWND hwnd);

// Installs the drawing layer's part of DefWindowProcW: WM_ERASEBKGND with
// the class brush and the WM_CTLCOLOR* defaults. The screen chains to it.
bool DefProcDrawing(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);

// Encodes a surface as a 24-bit bottom-up BMP (for tests and tools).
std::vector<uint8_t> EncodeBmp24(const Surface& s);

}  // namespace gdi
