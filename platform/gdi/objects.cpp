// The drawing-object table, stock objects, selection and deletion.
#include "objects.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "winbase.h"

namespace gdi {

namespace {

// Holds bitmaps, brushes, pens, fonts and device contexts in one process-wide table and implements
// the GDI calls that create, select, query and delete them. Add stores an Entry in a slot and
// returns a handle made of slot index and generation; Find and FindAny turn a handle back into its
// entry and refuse stale ones; Remove empties the slot for reuse. A DC keeps the handles of its
// selected objects, not pointers, so they are looked up again when needed. Public GDI calls take
// Lock() first, while the lookup, Remove and Resolve helpers rely on their caller holding it.
struct Table {
    // Slots stay at their index for good, since handles carry it. Growth can move the entries in
    // memory, so an Entry* must not be kept across an Add; the objects behind its unique_ptrs do
    // not move.
    std::vector<Entry> entries;
    // Indices of emptied slots; Add takes the last one freed before it grows entries.
    std::vector<uint32_t> freeList;
};

Table& TheTable() {
    static Table* t = new Table;  // lives until exit: objects may be freed by static destructors
    return *t;
}

// A handle is (generation << 24) | (index + 1): slot 4 at generation 2 gives 0x2000005.
constexpr uintptr_t kIndexBits = 24;
constexpr uintptr_t kIndexMask = (uintptr_t(1) << kIndexBits) - 1;

bool Decode(const void* handle, uint32_t* index, uint32_t* generation) {
    uintptr_t v = reinterpret_cast<uintptr_t>(handle);
    if (v == 0) return false;
    uintptr_t i = v & kIndexMask;
    // Add stores index + 1, so zero in the low bits means the value was not made by Add; without
    // this test i - 1 would wrap around.
    if (i == 0) return false;
    *index = uint32_t(i - 1);
    *generation = uint32_t(v >> kIndexBits);
    return true;
}

}  // namespace

// Recursive because locked functions call each other: CreateCompatibleDC calls GetStockObject and
// Add, and all three lock. Never destroyed, like the table it guards.
std::recursive_mutex& Lock() {
    static std::recursive_mutex* m = new std::recursive_mutex;
    return *m;
}

// Takes over the objects the entry owns and returns their handle, or null when the table is full.
// The caller fills in kind and stock; the generation is set here.
void* Add(Entry entry) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    Table& t = TheTable();
    uint32_t index;
    if (!t.freeList.empty()) {
        index = t.freeList.back();
        t.freeList.pop_back();
    } else {
        // The last index handed out is kIndexMask - 2, so index + 1 still fits in the low 24 bits
        // and cannot spill into the generation.
        if (t.entries.size() >= kIndexMask - 1) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        index = uint32_t(t.entries.size());
        t.entries.emplace_back();
    }
    Entry& slot = t.entries[index];
    // Each reuse of a slot moves its generation on, which makes handles to the former occupant
    // stale. After 0xFFFFFF it wraps to 1, leaving 0 to slots that were never filled.
    uint32_t generation = (slot.generation + 1) & 0xFFFFFF;
    if (generation == 0) generation = 1;
    entry.generation = generation;
    slot = std::move(entry);
    return reinterpret_cast<void*>((uintptr_t(generation) << kIndexBits) | uintptr_t(index + 1));
}

// Accepts a handle of whatever kind. The pointer is good only while the lock is held and until the
// next Add or the Remove of this handle.
Entry* FindAny(const void* handle) {
    uint32_t index, generation;
    Table& t = TheTable();
    // The Kind::None test is needed besides the generation: Remove leaves the generation in the
    // emptied slot, so until the slot is refilled an old handle still matches it.
    if (!Decode(handle, &index, &generation) || index >= t.entries.size() || t.entries[index].kind == Kind::None ||
        t.entries[index].generation != generation) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return &t.entries[index];
}

// A live handle of another kind fails with the same error as a stale one, so callers need not tell
// the two apart.
Entry* Find(const void* handle, Kind kind) {
    Entry* e = FindAny(handle);
    if (e == nullptr) return nullptr;
    if (e->kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return e;
}

// Assigning an empty Entry destroys the object the slot owned, so pointers such as a DCObj* from
// FindDC dangle afterwards. A handle that does not match is ignored without setting an error.
void Remove(const void* handle) {
    uint32_t index, generation;
    if (!Decode(handle, &index, &generation)) return;
    Table& t = TheTable();
    if (index >= t.entries.size() || t.entries[index].generation != generation) return;
    Entry& e = t.entries[index];
    // The generation must survive the reset. If it fell back to 0, the next Add would give out
    // generation 1 again and an old handle could name the new object.
    uint32_t keep = e.generation;
    e = Entry();
    e.generation = keep;
    t.freeList.push_back(index);
}

// For drawing: Expand brings the surface to 32-bit pixels, which the drawing code writes directly
// through Row(). Read-only users call ResolveSource and skip that conversion.
bool ResolveTarget(DCObj* dc, Target* t) {
    if (!ResolveSource(dc, t)) return false;
    t->surface->Expand();
    return true;
}

// Target gets a plain pointer; the bitmap or the DC keeps owning the surface, so the result must
// be used under the same lock.
bool ResolveSource(DCObj* dc, Target* t) {
    if (dc->memory) {
        BitmapObj* b = FindBitmap(dc->bitmap);
        if (b == nullptr || !b->surface) return false;
        t->surface = b->surface.get();
        t->origin = {0, 0};
        // A memory DC has no offset and may draw on its whole bitmap.
        t->clip = {0, 0, b->surface->width, b->surface->height};
        return true;
    }
    if (!dc->target) return false;
    t->surface = dc->target.get();
    t->origin = dc->origin;
    // Cuts the window clip down to the surface, so that drawing limited to t->clip stays inside
    // the pixels: left -5, right 300 on a surface 200 wide becomes 0 to 200. A clip wholly outside
    // comes out with right not above left, which GetClipBox reports as empty.
    t->clip.left = std::max<LONG>(dc->clip.left, 0);
    t->clip.top = std::max<LONG>(dc->clip.top, 0);
    t->clip.right = std::min<LONG>(dc->clip.right, dc->target->width);
    t->clip.bottom = std::min<LONG>(dc->clip.bottom, dc->target->height);
    return true;
}

namespace {

HGDIOBJ MakeStockBrush(bool hollow, COLORREF c) {
    Entry e;
    e.kind = Kind::Brush;
    // The stock flag makes DeleteObject leave the entry alone, so these handles stay valid until
    // exit.
    e.stock = true;
    e.brush = std::make_unique<BrushObj>();
    e.brush->hollow = hollow;
    e.brush->color = c;
    return Add(std::move(e));
}

HGDIOBJ MakeStockPen(bool null, COLORREF c) {
    Entry e;
    e.kind = Kind::Pen;
    e.stock = true;
    e.pen = std::make_unique<PenObj>();
    e.pen->null = null;
    e.pen->color = c;
    return Add(std::move(e));
}

HGDIOBJ MakeStockFont() {
    LOGFONTW lf{};
    // A negative height asks for the em size, without internal leading. The face is left unset
    // here and is resolved when text first uses the font.
    lf.lfHeight = -12;
    lf.lfWeight = FW_NORMAL;
    std::wcscpy(lf.lfFaceName, L"Tahoma");
    Entry e;
    e.kind = Kind::Font;
    e.stock = true;
    e.font = std::make_unique<FontObj>();
    e.font->lf = lf;
    return Add(std::move(e));
}

struct Stock {
    // Indexed by the platform's stock numbers. Slots not filled by TheStock stay null, and
    // GetStockObject refuses them.
    HGDIOBJ objects[18] = {};
    HBITMAP bitmap = nullptr;
};

// Builds the whole set on first use, once. Callers here already hold Lock(), so the lock is taken
// before the one-time initialiser; Add locks again inside it, which the recursive mutex allows.
Stock& TheStock() {
    static Stock* s = [] {
        auto* st = new Stock;
        st->objects[WHITE_BRUSH] = MakeStockBrush(false, RGB(255, 255, 255));
        st->objects[LTGRAY_BRUSH] = MakeStockBrush(false, RGB(192, 192, 192));
        st->objects[GRAY_BRUSH] = MakeStockBrush(false, RGB(128, 128, 128));
        st->objects[DKGRAY_BRUSH] = MakeStockBrush(false, RGB(64, 64, 64));
        st->objects[BLACK_BRUSH] = MakeStockBrush(false, RGB(0, 0, 0));
        st->objects[NULL_BRUSH] = MakeStockBrush(true, 0);
        st->objects[WHITE_PEN] = MakeStockPen(false, RGB(255, 255, 255));
        st->objects[BLACK_PEN] = MakeStockPen(false, RGB(0, 0, 0));
        st->objects[NULL_PEN] = MakeStockPen(true, 0);
        st->objects[SYSTEM_FONT] = MakeStockFont();
        st->objects[DEFAULT_GUI_FONT] = st->objects[SYSTEM_FONT];
        // A fresh memory DC holds a 1 x 1 picture, as on the platform.
        Entry e;
        e.kind = Kind::Bitmap;
        e.stock = true;
        e.bitmap = std::make_unique<BitmapObj>();
        e.bitmap->surface = std::make_shared<Surface>(1, 1, kOpaque);
        // GetObjectW reports this bitmap as monochrome although its surface is an ordinary one.
        // With exposeBits off, no pixel pointer is given out.
        e.bitmap->reportedBpp = 1;
        st->bitmap = static_cast<HBITMAP>(Add(std::move(e)));
        return st;
    }();
    return *s;
}

}  // namespace

HFONT StockFont() { return static_cast<HFONT>(TheStock().objects[SYSTEM_FONT]); }
HBITMAP StockBitmap() { return TheStock().bitmap; }

// Shares ownership, so the pixels outlive the bitmap handle if the caller keeps the pointer.
// Expanded first, since the caller may touch the pixels directly.
std::shared_ptr<Surface> BitmapSurface(HBITMAP bmp) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    BitmapObj* b = FindBitmap(bmp);
    if (b == nullptr) return nullptr;
    if (b->surface) b->surface->Expand();
    return b->surface;
}

// The bitmap shares the given surface rather than copying it, so changes to the pixels show on
// both sides. Returns null for a null surface or a full table.
HBITMAP WrapSurface(std::shared_ptr<Surface> surface) {
    if (!surface) return nullptr;
    Entry e;
    e.kind = Kind::Bitmap;
    e.bitmap = std::make_unique<BitmapObj>();
    e.bitmap->surface = std::move(surface);
    e.bitmap->exposeBits = true;
    return static_cast<HBITMAP>(Add(std::move(e)));
}

}  // namespace gdi

using namespace gdi;

/***********************************************************************
 *           GetStockObject
 *
 * The hollow brush draws nothing; SYSTEM_FONT and DEFAULT_GUI_FONT are one
 * font, "Tahoma" 12 pixels.
 */
HGDIOBJ GetStockObject(int i) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    Stock& s = TheStock();
    // Refuses numbers outside the array as well as gaps inside it.
    if (i < 0 || i >= int(sizeof(s.objects) / sizeof(s.objects[0])) || s.objects[i] == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return s.objects[i];
}

/***********************************************************************
 *           CreateCompatibleDC
 *
 * Every DC is 32 bits per pixel, so the reference DC only has to be valid
 * (or null).
 */
HDC CreateCompatibleDC(HDC hdc) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    // FindDC has already set the error for a bad reference DC.
    if (hdc != nullptr && FindDC(hdc) == nullptr) return nullptr;
    Entry e;
    e.kind = Kind::DC;
    e.dc = std::make_unique<DCObj>();
    e.dc->memory = true;
    // Starting with stock objects means the first SelectObject of each kind returns a real handle,
    // which the program can select back later. Colours and background mode come from the DCObj
    // defaults.
    e.dc->bitmap = StockBitmap();
    e.dc->brush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    e.dc->pen = static_cast<HPEN>(GetStockObject(BLACK_PEN));
    e.dc->font = StockFont();
    return static_cast<HDC>(Add(std::move(e)));
}

/***********************************************************************
 *           DeleteDC
 *
 * Frees the DC; the bitmap selected into it becomes free for another DC.
 * Window DCs go back with ReleaseDC or EndPaint instead.
 */
BOOL DeleteDC(HDC hdc) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    DCObj* dc = FindDC(hdc);
    if (dc == nullptr) return FALSE;
    // A window DC is left intact here; only memory DCs are freed by this call.
    if (!dc->memory) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Has to come before Remove, which destroys the DCObj that dc points to. A stock bitmap never
    // records a DC, so nothing changes for it.
    if (BitmapObj* b = FindBitmap(dc->bitmap)) {
        if (b->selectedIn == hdc) b->selectedIn = nullptr;
    }
    // FindBitmap sets an error if the bitmap no longer resolves; that must not show after a
    // successful call.
    SetLastError(ERROR_SUCCESS);
    Remove(hdc);
    return TRUE;
}

/***********************************************************************
 *           SelectObject
 *
 * Bitmaps go only into memory DCs, and into one DC at a time. Returns the
 * object of that kind the DC held before.
 */
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    DCObj* dc = FindDC(hdc);
    if (dc == nullptr) return nullptr;
    Entry* e = FindAny(h);
    if (e == nullptr) return nullptr;
    HGDIOBJ old = nullptr;
    switch (e->kind) {
        case Kind::Bitmap: {
            if (!dc->memory) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
            BitmapObj* b = e->bitmap.get();
            // The stock bitmap is exempt: it sits in every fresh memory DC at once and its
            // selectedIn stays null.
            if (b->selectedIn != nullptr && b->selectedIn != hdc && !e->stock) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
            old = dc->bitmap;
            // Release the old bitmap before marking the new one. When the same bitmap is selected
            // again both are one object, and the opposite order would leave it marked free while
            // still in the DC.
            if (BitmapObj* ob = FindBitmap(dc->bitmap)) {
                if (ob->selectedIn == hdc) ob->selectedIn = nullptr;
            }
            if (!e->stock) b->selectedIn = hdc;
            dc->bitmap = static_cast<HBITMAP>(h);
            break;
        }
        case Kind::Brush:
            old = dc->brush;
            dc->brush = static_cast<HBRUSH>(h);
            break;
        case Kind::Font:
            old = dc->font;
            dc->font = static_cast<HFONT>(h);
            break;
        case Kind::Pen:
            old = dc->pen;
            dc->pen = static_cast<HPEN>(h);
            break;
        // Reached with a DC handle, which cannot be selected into another DC.
        default: SetLastError(ERROR_INVALID_HANDLE); return nullptr;
    }
    return old;
}

namespace {

// A bitmap still in a DC must not go: the DC draws into its pixels. A
// deleted brush, pen or font is harmless, drawing falls back to the stock one.
bool IsSelected(const Entry& e) {
    // The recorded DC is looked up again, so a handle to a DC that is gone does not block
    // deletion.
    return e.kind == Kind::Bitmap && e.bitmap->selectedIn != nullptr && FindDC(e.bitmap->selectedIn) != nullptr;
}

}  // namespace

/***********************************************************************
 *           DeleteObject
 *
 * Stock objects are never freed (TRUE all the same). A bitmap still
 * selected into a DC is not freed and the call fails.
 */
BOOL DeleteObject(HGDIOBJ ho) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    Entry* e = FindAny(ho);
    if (e == nullptr) return FALSE;
    // DCs are refused because DeleteDC must also release the selected bitmap.
    if (e->kind == Kind::DC) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Tested before IsSelected: stock objects report success whether in use or not.
    if (e->stock) return TRUE;
    if (IsSelected(*e)) {
        SetLastError(ERROR_BUSY);
        return FALSE;
    }
    Remove(ho);
    return TRUE;
}

DWORD GetObjectType(HGDIOBJ h) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    Entry* e = FindAny(h);
    if (e == nullptr) return 0;
    switch (e->kind) {
        case Kind::DC: return e->dc->memory ? OBJ_MEMDC : OBJ_DC;
        case Kind::Bitmap: return OBJ_BITMAP;
        case Kind::Brush: return OBJ_BRUSH;
        case Kind::Font: return OBJ_FONT;
        case Kind::Pen: return OBJ_PEN;
        default: return 0;
    }
}

/***********************************************************************
 *           GetObjectW
 *
 * Bitmaps give a BITMAP record: a loaded picture hands out its pixel bits
 * (32 bits per pixel, top-down), a created one reports no bits. Fonts give
 * their LOGFONTW. A null buffer asks for the size.
 */
int GetObjectW(HGDIOBJ h, int c, LPVOID pv) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    Entry* e = FindAny(h);
    if (e == nullptr) return 0;
    if (e->kind == Kind::Bitmap) {
        if (pv == nullptr) return int(sizeof(BITMAP));
        // A bitmap record is given whole or not at all, unlike fonts and brushes below, which are
        // cut to the buffer size.
        if (c < int(sizeof(BITMAP))) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        const BitmapObj& b = *e->bitmap;
        // The bits handed out are 32-bit, whatever the picture is held as.
        if (b.exposeBits) b.surface->Expand();
        BITMAP bm{};
        bm.bmType = 0;
        bm.bmWidth = b.surface->width;
        bm.bmHeight = b.surface->height;
        bm.bmPlanes = 1;
        bm.bmBitsPixel = b.reportedBpp;
        // Rows are counted in whole 16-bit words: 17 pixels at 1 bit give (17 + 15) / 16 * 2 = 4
        // bytes, 10 pixels at 32 bits give 40.
        bm.bmWidthBytes = ((b.surface->width * b.reportedBpp + 15) / 16) * 2;
        // Points into the live surface, not at a copy, so it is valid only as long as the surface
        // keeps that storage.
        bm.bmBits = b.exposeBits ? b.surface->px.data() : nullptr;
        std::memcpy(pv, &bm, sizeof(bm));
        return int(sizeof(BITMAP));
    }
    if (e->kind == Kind::Font) {
        if (pv == nullptr) return int(sizeof(LOGFONTW));
        // A shorter buffer receives the first n bytes, and n is returned.
        int n = std::min<int>(c, int(sizeof(LOGFONTW)));
        std::memcpy(pv, &e->font->lf, size_t(n));
        return n;
    }
    if (e->kind == Kind::Brush) {
        // LOGBRUSH: style, colour, hatch.
        struct {
            UINT style;
            COLORREF color;
            ULONG_PTR hatch;
        } lb{e->brush->hollow ? 1u : 0u, e->brush->color, 0};
        if (pv == nullptr) return int(sizeof(lb));
        int n = std::min<int>(c, int(sizeof(lb)));
        std::memcpy(pv, &lb, size_t(n));
        return n;
    }
    // Pens and DCs end here; no record is offered for them.
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

// Returns the handle as stored, without checking it, so a brush, font or pen deleted while
// selected is still reported.
HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    DCObj* dc = FindDC(hdc);
    if (dc == nullptr) return nullptr;
    switch (type) {
        case OBJ_BITMAP: return dc->bitmap;
        case OBJ_BRUSH: return dc->brush;
        case OBJ_FONT: return dc->font;
        case OBJ_PEN: return dc->pen;
        default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
    }
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    DCObj* dc = FindDC(hdc);
    if (dc == nullptr) return CLR_INVALID;
    COLORREF old = dc->textColor;
    // Only the low 24 bits are kept, so 0x02FF0000 is stored as 0xFF0000. A colour stored this way
    // can never equal CLR_INVALID, the failure result.
    dc->textColor = color & 0xFFFFFF;
    return old;
}

COLORREF GetTextColor(HDC hdc) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    DCObj* dc = FindDC(hdc);
    return dc ? dc->textColor : CLR_INVALID;
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    DCObj* dc = FindDC(hdc);
    if (dc == nullptr) return CLR_INVALID;
    COLORREF old = dc->bkColor;
    // Masked as in SetTextColor. Text fills its background with this colour.
    dc->bkColor = color & 0xFFFFFF;
    return old;
}

COLORREF GetBkColor(HDC hdc) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    DCObj* dc = FindDC(hdc);
    return dc ? dc->bkColor : CLR_INVALID;
}

/***********************************************************************
 *           SetBkMode
 *
 * Returns the previous mode, 0 for a bad DC or a mode other than
 * TRANSPARENT and OPAQUE.
 */
int SetBkMode(HDC hdc, int mode) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    DCObj* dc = FindDC(hdc);
    if (dc == nullptr) return 0;
    if (mode != TRANSPARENT && mode != OPAQUE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int old = dc->bkMode;
    dc->bkMode = mode;
    return old;
}

int GetBkMode(HDC hdc) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    DCObj* dc = FindDC(hdc);
    // A bad DC gives 0, which is neither TRANSPARENT nor OPAQUE.
    return dc ? dc->bkMode : 0;
}

/***********************************************************************
 *           GetClipBox
 *
 * The rectangle the DC may draw in, in its own coordinates. A paint DC
 * clips to the part of the window that needs painting.
 */
int GetClipBox(HDC hdc, LPRECT lprect) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    DCObj* dc = FindDC(hdc);
    if (dc == nullptr || lprect == nullptr) return ERROR;
    Target t;
    // A memory DC whose bitmap cannot be resolved counts as having nowhere to draw, not as an
    // error.
    if (!ResolveTarget(dc, &t)) {
        *lprect = {0, 0, 0, 0};
        return NULLREGION;
    }
    // From surface to DC coordinates: clip 40 to 140 with origin 30 becomes 10 to 110.
    RECT r{t.clip.left - t.origin.x, t.clip.top - t.origin.y, t.clip.right - t.origin.x, t.clip.bottom - t.origin.y};
    if (r.right <= r.left || r.bottom <= r.top) {
        *lprect = {0, 0, 0, 0};
        return NULLREGION;
    }
    *lprect = r;
    return SIMPLEREGION;
}
