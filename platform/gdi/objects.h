// The per-process table of drawing objects. Handles are index and
// generation packed into a number; every use checks both and the type.
#pragma once

#include <memory>
#include <mutex>

#include "gdisurface.h"

namespace gdi {

struct FontFace;  // fonts.cpp

enum class Kind : uint8_t { None = 0, DC, Bitmap, Brush, Font, Pen };

struct BitmapObj {
    std::shared_ptr<Surface> surface;
    WORD reportedBpp = 32;    // what GetObjectW says
    bool exposeBits = false;  // DIB-like: GetObjectW hands out the pixels
    HDC selectedIn = nullptr;
};

struct BrushObj {
    bool hollow = false;
    COLORREF color = 0;
};

struct PenObj {
    bool null = false;
    COLORREF color = 0;
};

struct FontObj {
    LOGFONTW lf{};
    std::shared_ptr<FontFace> face;  // resolved file and pixel size
};

// Where a DC draws: a surface, its origin in surface coordinates and the
// clip rectangle (surface coordinates). Window DCs point at the top-level
// window's surface.
struct DCObj {
    bool memory = true;
    HBITMAP bitmap = nullptr;  // memory DCs: the selected bitmap
    HBRUSH brush = nullptr;
    HFONT font = nullptr;
    HPEN pen = nullptr;
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF bkColor = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    // Window DCs.
    HWND hwnd = nullptr;
    std::shared_ptr<Surface> target;
    POINT origin{0, 0};
    RECT clip{0, 0, 0, 0};
};

struct Entry {
    Kind kind = Kind::None;
    uint32_t generation = 0;
    bool stock = false;
    std::unique_ptr<DCObj> dc;
    std::unique_ptr<BitmapObj> bitmap;
    std::unique_ptr<BrushObj> brush;
    std::unique_ptr<FontObj> font;
    std::unique_ptr<PenObj> pen;
};

// One lock for the table and for every drawing call: drawing objects are
// shared by the threads of a process.
std::recursive_mutex& Lock();

void* Add(Entry entry);
Entry* Find(const void* handle, Kind kind);  // null, with ERROR_INVALID_HANDLE, when stale
Entry* FindAny(const void* handle);
void Remove(const void* handle);

inline DCObj* FindDC(HDC h) {
    Entry* e = Find(h, Kind::DC);
    return e ? e->dc.get() : nullptr;
}
inline BitmapObj* FindBitmap(HBITMAP h) {
    Entry* e = Find(h, Kind::Bitmap);
    return e ? e->bitmap.get() : nullptr;
}
inline BrushObj* FindBrush(HBRUSH h) {
    Entry* e = Find(h, Kind::Brush);
    return e ? e->brush.get() : nullptr;
}
inline FontObj* FindFont(HFONT h) {
    Entry* e = Find(h, Kind::Font);
    return e ? e->font.get() : nullptr;
}

// The surface, origin and clip a DC draws with at this moment; false for a
// memory DC without a usable bitmap.
struct Target {
    Surface* surface = nullptr;
    POINT origin{0, 0};
    RECT clip{0, 0, 0, 0};  // surface coordinates, inside the surface
};
bool ResolveTarget(DCObj* dc, Target* t);
// The same for a DC that is only read from: its picture may stay indexed.
bool ResolveSource(DCObj* dc, Target* t);

HFONT StockFont();
HBITMAP StockBitmap();

}  // namespace gdi
