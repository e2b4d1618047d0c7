// Fonts: CreateFontW and CreateFontIndirectW over FreeType and the DejaVu
// faces that stand in for the platform's "Tahoma".
#include "fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "objects.h"
#include "winbase.h"

namespace gdi {

namespace {

// The order carries meaning: bit 0 of the index selects bold and bit 1 oblique, which is how
// ResolveFace computes it. Bold italic is 1 + 2 = 3, the last entry.
const char* const kFontFiles[] = {
    "DejaVuSans.ttf",
    "DejaVuSans-Bold.ttf",
    "DejaVuSans-Oblique.ttf",
    "DejaVuSans-BoldOblique.ttf",
};
constexpr int kFontFileCount = 4;

// Process-wide font state. The three arrays are indexed by file number, and glyphs are keyed by
// file, em size and code point. Nothing in here locks, so the caller must hold Lock().
struct FontLibrary {
    FT_Library library = nullptr;
    FT_Face faces[kFontFileCount] = {};
    bool tried[kFontFileCount] = {};
    // The size last set on each face, 0 before the first. Em sizes are clamped to at least 1, so
    // the first use always sets one.
    int currentEm[kFontFileCount] = {};
    std::map<std::tuple<int, int, uint32_t>, Glyph> glyphs;
};

// Allocated once and never freed, so it outlives static destructors. If FreeType fails to start,
// library stays null and Face returns null for every file.
FontLibrary& Fonts() {
    static FontLibrary* lib = [] {
        auto* l = new FontLibrary;
        if (FT_Init_FreeType(&l->library) != 0) l->library = nullptr;
        return l;
    }();
    return *lib;
}

// The font folder: DEVICE_FONT_DIR when set, else Debian's DejaVu folder.
std::string FontDir() {
    const char* env = std::getenv("DEVICE_FONT_DIR");
    if (env != nullptr && *env != '\0') return std::string(env) + "/";
    return "/usr/share/fonts/truetype/dejavu/";
}

// Opens a face on first use and keeps it. The file is marked as tried before the attempt, so a
// missing font costs one open and one debug message, and later calls just return null.
FT_Face Face(int file) {
    FontLibrary& f = Fonts();
    if (file < 0 || file >= kFontFileCount || f.library == nullptr) return nullptr;
    if (!f.tried[file]) {
        f.tried[file] = true;
        std::string path = FontDir() + kFontFiles[file];
        if (FT_New_Face(f.library, path.c_str(), 0, &f.faces[file]) != 0) {
            f.faces[file] = nullptr;
            std::wstring msg = L"gdi: cannot open font " + std::wstring(path.begin(), path.end());
            OutputDebugStringW(msg.c_str());
        }
    }
    return f.faces[file];
}

// All sizes of a file share one FT_Face, and the pixel size is state of that face, so it must be
// set again whenever the wanted size differs. The record changes only after success, so a failed
// size is attempted again next time.
FT_Face Sized(int file, int em) {
    FT_Face face = Face(file);
    if (face == nullptr) return nullptr;
    FontLibrary& f = Fonts();
    if (f.currentEm[file] != em) {
        if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(em)) != 0) return nullptr;
        f.currentEm[file] = em;
    }
    return face;
}

}  // namespace

// Always returns a face, even when no font file opens: the metrics then come from the fallback
// numbers and file is -1. The face name is not looked at.
std::shared_ptr<FontFace> ResolveFace(const LOGFONTW& lf) {
    auto ff = std::make_shared<FontFace>();
    ff->weight = lf.lfWeight == FW_DONTCARE ? FW_NORMAL : int(lf.lfWeight);
    ff->italic = lf.lfItalic != 0;
    ff->underline = lf.lfUnderline != 0;
    ff->strikeOut = lf.lfStrikeOut != 0;
    int file = (ff->weight >= FW_SEMIBOLD ? 1 : 0) + (ff->italic ? 2 : 0);
    FT_Face face = Face(file);
    // Design ascent and descent of the face decide how a cell height
    // splits; DejaVu's own numbers are the fallback without a file.
    double asc = 1901, desc = 483, upem = 2048;
    // FreeType gives the descender as a negative number below the baseline; the sign is turned so
    // that asc + desc is the full height.
    if (face != nullptr) {
        asc = face->ascender;
        desc = -face->descender;
        upem = face->units_per_EM;
    }
    int cell;
    // Cell height given, em derived. With the fallback numbers, 20 gives 20 * 2048 / 2384 = 17 em
    // pixels.
    if (lf.lfHeight > 0) {
        cell = int(lf.lfHeight);
        ff->emPixels = std::max(1, int(std::lround(cell * upem / (asc + desc))));
    } else {
        // Character height given, cell derived. With the fallback numbers, -12 gives em 12 and a
        // cell of 12 * 2384 / 2048 = 14.
        int em = lf.lfHeight < 0 ? int(-lf.lfHeight) : 12;
        ff->emPixels = std::min(em, 1000);
        cell = int(std::lround(ff->emPixels * (asc + desc) / upem));
    }
    cell = std::clamp(cell, 1, 2000);
    ff->emPixels = std::clamp(ff->emPixels, 1, 1000);
    ff->ascent = int(std::lround(cell * asc / (asc + desc)));
    // Taken as the remainder instead of being rounded by itself, so that ascent and descent add up
    // to the cell exactly: 14 splits into 11 and 3.
    ff->descent = cell - ff->ascent;
    ff->file = face != nullptr ? file : -1;
    return ff;
}

const Glyph* GetGlyph(const FontFace& ff, uint32_t cp) {
    if (ff.file < 0) return nullptr;
    FontLibrary& f = Fonts();
    auto key = std::make_tuple(ff.file, ff.emPixels, cp);
    auto it = f.glyphs.find(key);
    if (it != f.glyphs.end()) return &it->second;
    FT_Face face = Sized(ff.file, ff.emPixels);
    if (face == nullptr) return nullptr;
    Glyph g;
    // When loading fails, the glyph stays empty with advance 0 and is cached like any other, so
    // the load is not repeated on each draw.
    if (FT_Load_Char(face, cp, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) == 0) {
        FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bm = slot->bitmap;
        g.width = int(bm.width);
        g.height = int(bm.rows);
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        // Advances are in 1/64 pixel; adding 32 rounds to the nearest. 480 (7.5 pixels) becomes
        // 512 >> 6 = 8.
        g.advance = int((slot->advance.x + 32) >> 6);
        g.coverage.resize(size_t(g.width) * size_t(g.height));
        for (int y = 0; y < g.height; ++y) {
            // Rows are copied one by one because the pitch can be wider than the picture, while
            // coverage has no padding.
            const unsigned char* row = bm.buffer + ptrdiff_t(y) * bm.pitch;
            if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
                std::memcpy(&g.coverage[size_t(y) * size_t(g.width)], row, size_t(g.width));
            } else if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
                // One bit per pixel, leftmost in the high bit: x = 10 reads byte 1 with mask 0x20.
                // Set bits become full coverage.
                for (int x = 0; x < g.width; ++x)
                    g.coverage[size_t(y) * size_t(g.width) + size_t(x)] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            }
        }
    }
    // The glyph cache is bounded: a few sizes of one face are the usual load.
    if (f.glyphs.size() > 20000) f.glyphs.clear();
    return &f.glyphs.emplace(key, std::move(g)).first->second;
}

// Needs no check for file -1, since Face refuses it and the result is 0.
int MaxAdvance(const FontFace& ff) {
    FT_Face face = Sized(ff.file, ff.emPixels);
    if (face == nullptr) return 0;
    return int((face->size->metrics.max_advance + 32) >> 6);
}

}  // namespace gdi

using namespace gdi;

/***********************************************************************
 *           CreateFontIndirectW
 *
 * The height is in pixels: positive for the cell (line) height, negative
 * for the character height, 0 for 12. Width, escapement, orientation,
 * character set, precisions, quality and pitch are kept but not used.
 */
HFONT CreateFontIndirectW(const LOGFONTW* lplf) {
    if (lplf == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Held across ResolveFace, which uses the shared faces. Add takes the same recursive lock
    // again.
    std::lock_guard<std::recursive_mutex> g(Lock());
    Entry e;
    e.kind = Kind::Font;
    e.font = std::make_unique<FontObj>();
    e.font->lf = *lplf;
    // The caller's name may fill the whole array, so the copy is terminated here.
    e.font->lf.lfFaceName[LF_FACESIZE - 1] = L'\0';
    e.font->face = ResolveFace(e.font->lf);
    return static_cast<HFONT>(Add(std::move(e)));
}

HFONT CreateFontW(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                  DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                  DWORD iQuality, DWORD iPitchAndFamily, LPCWSTR pszFaceName) {
    LOGFONTW lf{};
    lf.lfHeight = cHeight;
    lf.lfWidth = cWidth;
    lf.lfEscapement = cEscapement;
    lf.lfOrientation = cOrientation;
    lf.lfWeight = cWeight;
    // Compared with 0 before narrowing: a flag of 256 would turn into 0 in a plain BYTE cast.
    lf.lfItalic = BYTE(bItalic != 0);
    lf.lfUnderline = BYTE(bUnderline != 0);
    lf.lfStrikeOut = BYTE(bStrikeOut != 0);
    lf.lfCharSet = BYTE(iCharSet);
    lf.lfOutPrecision = BYTE(iOutPrecision);
    lf.lfClipPrecision = BYTE(iClipPrecision);
    lf.lfQuality = BYTE(iQuality);
    lf.lfPitchAndFamily = BYTE(iPitchAndFamily);
    // Copies at most 31 characters; the zeroed structure supplies the terminator.
    if (pszFaceName != nullptr) std::wcsncpy(lf.lfFaceName, pszFaceName, LF_FACESIZE - 1);
    return CreateFontIndirectW(&lf);
}
