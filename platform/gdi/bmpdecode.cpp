// The BMP decoder behind SHLoadDIBitmap. A pure function of its bytes, so
// that a fuzzer can drive it; every read is checked against the size.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "gdisurface.h"

namespace gdi {

namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3;

// Little-endian reads at byte offsets, put together byte by byte so that alignment does not
// matter. U16 and U32 do no checking: a call to Has must cover the range first.
struct Reader {
    const uint8_t* data;
    size_t size;
    // Subtracts instead of adding off and n, since the sum could wrap round. With size 100, off 98
    // and n 4 the test is 4 <= 2, which fails.
    bool Has(size_t off, size_t n) const { return off <= size && n <= size - off; }
    uint16_t U16(size_t off) const { return uint16_t(data[off] | (data[off + 1] << 8)); }
    uint32_t U32(size_t off) const {
        return uint32_t(data[off]) | (uint32_t(data[off + 1]) << 8) | (uint32_t(data[off + 2]) << 16) |
               (uint32_t(data[off + 3]) << 24);
    }
};

// One colour channel of a 16- or 32-bit pixel: where its bits lie and how many there are.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    uint32_t Get(uint32_t v) const {
        // An absent channel reads as 0. Without this, zero bits would give max = 0 and a division
        // by zero.
        if (mask == 0) return 0;
        uint32_t c = (v & mask) >> shift;
        if (bits >= 8) return c >> (bits - 8);
        uint32_t max = (1u << bits) - 1;
        // Scales to 0..255 with rounding: for 5 bits, 31 gives 255 and 16 gives (4080 + 15) / 31 =
        // 132. Channels of 8 bits or more keep their top 8 instead.
        return (c * 255 + max / 2) / max;
    }
};

// Finds the lowest set bit and counts the run above it: 0x03E0 gives shift 5 and 5 bits.
Channel MakeChannel(uint32_t mask) {
    Channel c;
    c.mask = mask;
    // The search for the lowest set bit below would not end on an empty mask.
    if (mask == 0) return c;
    while (!((mask >> c.shift) & 1)) ++c.shift;
    uint32_t m = mask >> c.shift;
    // Stops at the first gap, so 0x0F0F counts 4 bits and is cut down to 0x000F. A run of 32 bits
    // is treated apart afterwards, because shifting a 32-bit value by 32 is undefined.
    while (m & 1) {
        ++c.bits;
        m >>= 1;
    }
    // Holes in a mask make it meaningless; keep the low run only.
    c.mask = ((c.bits >= 32 ? 0xFFFFFFFFu : ((1u << c.bits) - 1))) << c.shift;
    return c;
}

// One colour over n pixels. The compiler leaves a plain loop of 32-bit
// stores unrolled at best; copying what is already filled, doubling each
// time, goes through the library's wide copies.
void FillPixels(uint32_t* p, size_t n, uint32_t v) {
    if (n < 32) {
        for (size_t i = 0; i < n; ++i) p[i] = v;
        return;
    }
    for (size_t i = 0; i < 16; ++i) p[i] = v;
    size_t done = 16;
    while (done < n) {
        const size_t step = std::min(done, n - done);
        std::memcpy(p + done, p, step * sizeof *p);
        done += step;
    }
}

void FillPixels(uint8_t* p, size_t n, uint8_t v) { std::memset(p, v, n); }

// Returns false so that a caller can record the reason and leave in one statement; why may be
// null.
bool Fail(std::string* why, const char* reason) {
    if (why) *why = reason;
    return false;
}

// What the headers say of the picture, checked for what the decoder takes.
struct BmpHeader {
    uint32_t offBits = 0;
    int64_t width = 0, height = 0;
    bool topDown = false;
    uint32_t bpp = 0, compression = kRgb, clrUsed = 0;
    size_t paletteOffset = 0, paletteEntrySize = 0;
    uint32_t masks[3] = {0, 0, 0};

    // The picture's row for a row of the file, which is bottom-up unless
    // the height was negative.
    int OutRow(int64_t fileRow) const { return int(topDown ? fileRow : height - 1 - fileRow); }
};

// Only the entries that exist in the file are used; an index past them
// gives black.
struct Palette {
    uint32_t colours[256] = {};
    size_t count = 0;
    uint32_t operator()(unsigned index) const { return index < count ? colours[index] : kOpaque; }
};

// Where decoded pixels go: their colours into px, or, for a picture with a
// palette, their indexes into index. black is what a skipped pixel gets.
struct ColourSink {
    using Pixel = uint32_t;
    const Palette& palette;
    Pixel black = kOpaque;
    Pixel operator()(unsigned i) const { return palette(i); }
    static Pixel* Row(Surface& s, int y) { return s.Row(y); }
    bool Writes(int64_t) const { return true; }
    bool Past(int64_t) const { return false; }
};

// An RLE picture may be decoded a band at a time: only the file's rows
// from `from` to `to` (exclusive) are written, and with `stop` the reading
// ends after them. With an empty band the file is only checked.
struct IndexSink {
    using Pixel = uint8_t;
    Pixel black = 0;
    int64_t from = 0, to = INT64_MAX;
    bool stop = false;
    Pixel operator()(unsigned i) const { return Pixel(i); }
    static Pixel* Row(Surface& s, int y) { return s.index.data() + size_t(y) * size_t(s.width); }
    bool Writes(int64_t fileRow) const { return fileRow >= from && fileRow < to; }
    bool Past(int64_t fileRow) const { return stop && fileRow >= to; }
};

bool ReadHeader(const Reader& r, BmpHeader* out, std::string* why) {
    if (r.data == nullptr || !r.Has(0, 18)) return Fail(why, "file too short for a BMP header");
    if (r.data[0] != 'B' || r.data[1] != 'M') return Fail(why, "not a BMP file");
    BmpHeader h;
    h.offBits = r.U32(10);
    uint32_t headerSize = r.U32(14);
    const size_t hdr = 14;
    if (headerSize == 12) {
        if (!r.Has(hdr, 12)) return Fail(why, "truncated header");
        h.width = r.U16(hdr + 4);
        h.height = r.U16(hdr + 6);
        if (r.U16(hdr + 8) != 1) return Fail(why, "planes must be 1");
        h.bpp = r.U16(hdr + 10);
        h.paletteOffset = hdr + 12;
        h.paletteEntrySize = 3;
    } else if (headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 || headerSize == 124) {
        if (!r.Has(hdr, headerSize)) return Fail(why, "truncated header");
        h.width = int32_t(r.U32(hdr + 4));
        h.height = int32_t(r.U32(hdr + 8));
        if (r.U16(hdr + 12) != 1) return Fail(why, "planes must be 1");
        h.bpp = r.U16(hdr + 14);
        h.compression = r.U32(hdr + 16);
        h.clrUsed = r.U32(hdr + 32);
        h.paletteOffset = hdr + headerSize;
        h.paletteEntrySize = 4;
        if (h.compression == kBitfields) {
            size_t at = hdr + 40;
            if (headerSize == 40) {
                if (!r.Has(at, 12)) return Fail(why, "truncated colour masks");
                h.paletteOffset += 12;
            }
            h.masks[0] = r.U32(at);
            h.masks[1] = r.U32(at + 4);
            h.masks[2] = r.U32(at + 8);
        }
    } else {
        return Fail(why, "unsupported BMP header");
    }

    h.topDown = h.height < 0;
    if (h.topDown) h.height = -h.height;
    if (h.width <= 0 || h.height <= 0) return Fail(why, "empty picture");
    if (h.width > kMaxBmpSide || h.height > kMaxBmpSide || size_t(h.width) * size_t(h.height) > kMaxBmpPixels)
        return Fail(why, "picture too large");

    const uint32_t bpp = h.bpp;
    switch (h.compression) {
        case kRgb:
            if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
                return Fail(why, "unsupported bits per pixel");
            break;
        case kRle8:
            if (bpp != 8) return Fail(why, "RLE8 needs 8 bits per pixel");
            break;
        case kRle4:
            if (bpp != 4) return Fail(why, "RLE4 needs 4 bits per pixel");
            break;
        case kBitfields:
            if (bpp != 16 && bpp != 32) return Fail(why, "bit fields need 16 or 32 bits per pixel");
            break;
        default: return Fail(why, "unsupported compression");
    }
    if (h.topDown && (h.compression == kRle8 || h.compression == kRle4)) return Fail(why, "top-down RLE picture");
    *out = h;
    return true;
}

bool ReadPalette(const Reader& r, const BmpHeader& h, Palette* palette, std::string* why) {
    if (h.bpp > 8) return true;
    size_t full = size_t(1) << h.bpp;
    palette->count = h.clrUsed != 0 && h.clrUsed < full ? h.clrUsed : full;
    if (!r.Has(h.paletteOffset, palette->count * h.paletteEntrySize)) return Fail(why, "truncated palette");
    for (size_t i = 0; i < palette->count; ++i) {
        const uint8_t* p = r.data + h.paletteOffset + i * h.paletteEntrySize;
        palette->colours[i] = kOpaque | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
    return true;
}

template <typename Sink>
bool DecodeRle(const Reader& r, const BmpHeader& h, const Palette& palette, const Sink& colour, Surface& s,
               std::string* why) {
    using Pixel = typename Sink::Pixel;
    if (palette.count == 0) return Fail(why, "RLE picture without palette");
    const bool rle8 = h.compression == kRle8;
    const int64_t width = h.width, height = h.height;
    const uint8_t* p = r.data + h.offBits;
    const uint8_t* end = r.data + r.size;
    int64_t x = 0, y = 0;
    // Pixels an RLE picture skips are black: those from the position
    // to (toX, toY) in the file's order, as the position only moves on.
    auto skipTo = [&](int64_t toX, int64_t toY) {
        for (int64_t row = y; row <= std::min<int64_t>(toY, height - 1); ++row) {
            const int64_t from = row == y ? std::min<int64_t>(x, width) : 0;
            const int64_t stop = row == toY ? std::min<int64_t>(toX, width) : width;
            if (from < stop && colour.Writes(row))
                FillPixels(Sink::Row(s, h.OutRow(row)) + from, size_t(stop - from), colour.black);
        }
    };
    auto put = [&](unsigned index) {
        if (x < width && y < height && colour.Writes(y)) Sink::Row(s, h.OutRow(y))[x] = colour(index);
        ++x;
    };
    bool done = false;
    while (!done) {
        if (end - p < 2) return Fail(why, "truncated RLE data");
        unsigned count = p[0], value = p[1];
        p += 2;
        if (count > 0) {
            // A run: filled straight into the row, up to its end; the
            // pixels past it are dropped but still counted.
            if (y < height && x < width && colour.Writes(y)) {
                Pixel* row = Sink::Row(s, h.OutRow(y));
                const int64_t stop = std::min<int64_t>(width, x + count);
                if (rle8) {
                    FillPixels(row + x, size_t(stop - x), colour(value));
                } else {
                    const Pixel two[2] = {colour(value >> 4), colour(value & 0x0F)};
                    for (int64_t i = 0; x + i < stop; ++i) row[x + i] = two[i & 1];
                }
            }
            x += count;
            continue;
        }
        switch (value) {
            case 0:  // end of line
                skipTo(width, y);
                x = 0;
                ++y;
                break;
            case 1: done = true; break;
            case 2:  // delta
                if (end - p < 2) return Fail(why, "truncated RLE delta");
                skipTo(x + p[0], y + p[1]);
                x += p[0];
                y += p[1];
                p += 2;
                break;
            default: {  // a literal run, padded to 16 bits
                unsigned n = value;
                size_t bytes = rle8 ? n : (n + 1) / 2;
                size_t padded = (bytes + 1) & ~size_t(1);
                if (size_t(end - p) < padded) return Fail(why, "truncated RLE run");
                if (rle8 && y < height) {
                    if (colour.Writes(y)) {
                        Pixel* row = Sink::Row(s, h.OutRow(y));
                        for (unsigned i = 0; i < n && x + i < width; ++i) row[x + i] = colour(p[i]);
                    }
                    x += n;
                } else {
                    for (unsigned i = 0; i < n; ++i) put(rle8 ? p[i] : ((i & 1) ? (p[i / 2] & 0x0F) : (p[i / 2] >> 4)));
                }
                p += padded;
            }
        }
        if (y >= height) done = true;
        if (colour.Past(y)) return true;
    }
    skipTo(width, height - 1);
    return true;
}

// A row of 16, 24 or 32 bits a pixel, which has no palette.
void DecodeWideRow(const uint8_t* row, int64_t w, uint32_t bpp, bool bitfields, const Channel (&mask)[3], uint32_t* o) {
    switch (bpp) {
        case 16:
            for (int64_t x = 0; x < w; ++x) {
                uint32_t v = uint32_t(row[2 * x]) | (uint32_t(row[2 * x + 1]) << 8);
                o[x] = kOpaque | (mask[0].Get(v) << 16) | (mask[1].Get(v) << 8) | mask[2].Get(v);
            }
            break;
        case 24:
            for (int64_t x = 0; x < w; ++x, row += 3)
                o[x] = kOpaque | (uint32_t(row[2]) << 16) | (uint32_t(row[1]) << 8) | row[0];
            break;
        default:
            for (int64_t x = 0; x < w; ++x) {
                uint32_t v = uint32_t(row[4 * x]) | (uint32_t(row[4 * x + 1]) << 8) | (uint32_t(row[4 * x + 2]) << 16) |
                             (uint32_t(row[4 * x + 3]) << 24);
                o[x] = bitfields ? kOpaque | (mask[0].Get(v) << 16) | (mask[1].Get(v) << 8) | mask[2].Get(v)
                                 : kOpaque | (v & 0xFFFFFF);
            }
            break;
    }
}

template <typename Sink>
bool DecodeRows(const Reader& r, const BmpHeader& h, const Sink& indexed, Surface& s, std::string* why) {
    using Pixel = typename Sink::Pixel;
    const uint32_t bpp = h.bpp;
    const bool bitfields = h.compression == kBitfields;
    size_t stride = ((size_t(h.width) * bpp + 31) / 32) * 4;
    if (!r.Has(h.offBits, stride * size_t(h.height))) return Fail(why, "truncated pixel data");
    Channel mask[3];
    if (bitfields) {
        for (int i = 0; i < 3; ++i) mask[i] = MakeChannel(h.masks[i]);
    } else if (bpp == 16) {
        mask[0] = MakeChannel(0x7C00);
        mask[1] = MakeChannel(0x03E0);
        mask[2] = MakeChannel(0x001F);
    }
    const int64_t w = h.width;
    for (int64_t y = 0; y < h.height; ++y) {
        const uint8_t* row = r.data + h.offBits + stride * size_t(y);
        Pixel* o = Sink::Row(s, h.OutRow(y));
        // One loop per depth: the depth is the same for every pixel.
        switch (bpp) {
            case 1:
                for (int64_t x = 0; x < w; ++x) o[x] = indexed((row[x >> 3] >> (7 - (x & 7))) & 1);
                break;
            case 4:
                for (int64_t x = 0; x < w; ++x) o[x] = indexed((x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4));
                break;
            case 8:
                for (int64_t x = 0; x < w; ++x) o[x] = indexed(row[x]);
                break;
            default:
                // Only a picture with a palette is decoded to indexes.
                if constexpr (std::is_same_v<Pixel, uint32_t>)
                    DecodeWideRow(row, w, bpp, bitfields, mask, o);
                else
                    return Fail(why, "no palette to index");
        }
    }
    return true;
}

}  // namespace

bool DecodeBmp(const uint8_t* data, size_t size, Surface* out, std::string* why, bool keepIndexed) {
    Reader r{data, size};
    BmpHeader h;
    if (!ReadHeader(r, &h, why)) return false;
    Palette palette;
    if (!ReadPalette(r, h, &palette, why)) return false;
    if (h.offBits >= size) return Fail(why, "pixel data outside the file");
    const bool rle = h.compression == kRle8 || h.compression == kRle4;

    if (keepIndexed && h.bpp <= 8 && palette.count > 0) {
        // All 256 entries, black past the file's own as an index there
        // gives; an RLE picture also needs one for what it skips.
        std::vector<uint32_t> colours(256, kOpaque);
        std::copy(palette.colours, palette.colours + palette.count, colours.begin());
        auto black = std::find(colours.begin(), colours.end(), kOpaque);
        if (!rle || black != colours.end()) {
            Surface s;
            s.width = int(h.width);
            s.height = int(h.height);
            s.index.resize(size_t(h.width) * size_t(h.height));
            IndexSink sink;
            sink.black = black == colours.end() ? 0 : uint8_t(black - colours.begin());
            if (rle) {
                // Checked whole now, so that a broken file fails here;
                // decoded as its rows are needed.
                sink.to = 0;
                if (!DecodeRle(r, h, palette, sink, s, why)) return false;
                s.encoded.assign(data, data + size);
                s.ready.assign(size_t(h.height), false);
            } else if (!DecodeRows(r, h, sink, s, why)) {
                return false;
            }
            s.palette = std::move(colours);
            *out = std::move(s);
            return true;
        }
    }

    // Every pixel is written once, so the picture starts cleared, not
    // filled: for a large picture the fill costs as much as the decoding.
    Surface s{int(h.width), int(h.height)};
    ColourSink sink{palette};
    if (!(rle ? DecodeRle(r, h, palette, sink, s, why) : DecodeRows(r, h, sink, s, why))) return false;
    *out = std::move(s);
    return true;
}

void Surface::Ready(int top, int bottom) {
    if (encoded.empty()) return;
    top = std::clamp(top, 0, height);
    bottom = std::clamp(bottom, top, height);
    while (top < bottom && ready[size_t(top)]) ++top;
    while (bottom > top && ready[size_t(bottom) - 1]) --bottom;
    if (top < bottom) {
        // The file was checked whole when it was loaded, and has not
        // changed since: this reading of it cannot fail.
        Reader r{encoded.data(), encoded.size()};
        BmpHeader h;
        Palette colours;
        ReadHeader(r, &h, nullptr);
        ReadPalette(r, h, &colours, nullptr);
        IndexSink sink;
        sink.black = uint8_t(std::find(palette.begin(), palette.end(), kOpaque) - palette.begin());
        sink.from = height - bottom;
        sink.to = height - top;
        sink.stop = true;
        DecodeRle(r, h, colours, sink, *this, nullptr);
        std::fill(ready.begin() + top, ready.begin() + bottom, true);
        if (std::find(ready.begin(), ready.end(), false) == ready.end()) {
            std::vector<uint8_t>().swap(encoded);
            std::vector<bool>().swap(ready);
        }
    }
}

// Writes a 24-bit bottom-up BMP with a 40-byte header, a form that DecodeBmp reads back. The top
// byte of each pixel is lost.
std::vector<uint8_t> EncodeBmp24(const Surface& s) {
    // Pads rows to 4 bytes: a width of 5 takes 15 bytes, stored as 16.
    size_t stride = ((size_t(s.width) * 3 + 3) / 4) * 4;
    size_t imageSize = stride * size_t(s.height);
    // 54 is the 14-byte file header plus the 40-byte one. The zero fill supplies the row padding
    // and the fields not set below, among them the compression, where 0 is kRgb.
    std::vector<uint8_t> out(54 + imageSize, 0);
    auto put16 = [&](size_t off, uint16_t v) {
        out[off] = uint8_t(v);
        out[off + 1] = uint8_t(v >> 8);
    };
    auto put32 = [&](size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[off + size_t(i)] = uint8_t(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, uint32_t(out.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(s.width));
    // A positive height declares the rows bottom-up, which the row order in the loop below must
    // match.
    put32(22, uint32_t(s.height));
    put16(26, 1);
    put16(28, 24);
    put32(34, uint32_t(imageSize));
    for (int y = 0; y < s.height; ++y) {
        // Picture row 0 goes last in the file: with height 10 it is written as file row 9.
        uint8_t* row = out.data() + 54 + stride * size_t(s.height - 1 - y);
        for (int x = 0; x < s.width; ++x) {
            uint32_t p = s.At(x, y);
            row[3 * x] = uint8_t(p);
            row[3 * x + 1] = uint8_t(p >> 8);
            row[3 * x + 2] = uint8_t(p >> 16);
        }
    }
    return out;
}

}  // namespace gdi
