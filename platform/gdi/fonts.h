// Fonts behind HFONT: a FreeType face at a pixel size, with a glyph cache.
// Callers hold gdi::Lock(); FreeType faces are not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wingdi.h"

namespace gdi {

struct Glyph {
    int width = 0, height = 0;  // coverage bitmap
    int left = 0, top = 0;      // bitmap origin from the pen position, top above the baseline
    int advance = 0;            // pixels
    std::vector<uint8_t> coverage;
};

struct FontFace {
    int file = -1;  // index into the font files; -1 when no file could be opened
    int emPixels = 12;
    int ascent = 0, descent = 0;  // ascent + descent is the line height
    int weight = FW_NORMAL;
    bool italic = false, underline = false, strikeOut = false;
    int Height() const { return ascent + descent; }
};

// Resolves a logical font: "Tahoma" and every other face name map to
// DejaVu Sans, weights from 600 up to its bold cut.
std::shared_ptr<FontFace> ResolveFace(const LOGFONTW& lf);
// A glyph of the face; null when the face has no file. The pointer stays
// valid while the lock is held.
const Glyph* GetGlyph(const FontFace& face, uint32_t codepoint);
int MaxAdvance(const FontFace& face);

}  // namespace gdi
