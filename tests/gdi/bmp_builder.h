// Builds BMP files byte by byte, so that tests can make good and broken
// pictures of every kind the loader meets.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

struct BmpSpec {
    int32_t width = 4;
    int32_t height = 2;  // negative: top-down
    uint16_t bpp = 24;
    uint32_t compression = 0;
    uint32_t headerSize = 40;
    uint16_t planes = 1;
    std::vector<uint32_t> palette;  // 0x00RRGGBB
    std::vector<uint32_t> masks;    // BI_BITFIELDS: red, green, blue
    std::vector<uint8_t> pixels;    // exactly as stored in the file
};

inline void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
inline void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

inline std::vector<uint8_t> BuildBmp(const BmpSpec& s) {
    std::vector<uint8_t> info;
    if (s.headerSize == 12) {
        Put32(info, 12);
        Put16(info, uint16_t(s.width));
        Put16(info, uint16_t(s.height));
        Put16(info, s.planes);
        Put16(info, s.bpp);
        for (uint32_t c : s.palette) {
            info.push_back(uint8_t(c));
            info.push_back(uint8_t(c >> 8));
            info.push_back(uint8_t(c >> 16));
        }
    } else {
        Put32(info, s.headerSize);
        Put32(info, uint32_t(s.width));
        Put32(info, uint32_t(s.height));
        Put16(info, s.planes);
        Put16(info, s.bpp);
        Put32(info, s.compression);
        Put32(info, uint32_t(s.pixels.size()));
        Put32(info, 2835);
        Put32(info, 2835);
        Put32(info, uint32_t(s.palette.size()));
        Put32(info, 0);
        // Masks of a larger header sit inside it; a 40-byte one has them after.
        std::vector<uint32_t> masks = s.masks;
        masks.resize(3, 0);
        if (s.headerSize > 40) {
            for (uint32_t m : masks) Put32(info, m);
            while (info.size() < s.headerSize) info.push_back(0);
        } else if (!s.masks.empty()) {
            for (uint32_t m : masks) Put32(info, m);
        }
        for (uint32_t c : s.palette) Put32(info, c);
    }
    std::vector<uint8_t> out{'B', 'M'};
    Put32(out, uint32_t(14 + info.size() + s.pixels.size()));
    Put32(out, 0);
    Put32(out, uint32_t(14 + info.size()));
    out.insert(out.end(), info.begin(), info.end());
    out.insert(out.end(), s.pixels.begin(), s.pixels.end());
    return out;
}
