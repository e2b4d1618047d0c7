// The BMP decoder on arbitrary bytes: it must fail cleanly or give a
// surface whose pixels match its size, held in colours or indexed alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "gdisurface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gdi::Surface s;
    std::string why;
    if (!gdi::DecodeBmp(data, size, &s, &why)) {
        if (why.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    if (s.width <= 0 || s.height <= 0 || s.width > gdi::kMaxBmpSide || s.height > gdi::kMaxBmpSide ||
        s.px.size() != size_t(s.width) * size_t(s.height) || s.px.size() > gdi::kMaxBmpPixels)
        std::abort();
    // Every pixel is read once, so that an uninitialised one shows.
    uint32_t sum = 0;
    for (uint32_t p : s.px) sum += p;
    volatile uint32_t sink = sum;
    (void)sink;
    // Held indexed, the same file must give the same picture.
    gdi::Surface indexed;
    if (!gdi::DecodeBmp(data, size, &indexed, &why, true)) std::abort();
    if (indexed.Indexed() && (indexed.index.size() != s.px.size() || indexed.palette.size() != 256)) std::abort();
    // An RLE picture is decoded a band at a time: one first, then the rest.
    const int top = int(size % size_t(indexed.height));
    indexed.Ready(top, top + 1 + int(size / 7 % size_t(indexed.height)));
    indexed.Expand();
    if (indexed.px != s.px) std::abort();
    return 0;
}
