#!/usr/bin/env python3
"""Writes Corvel16.bmp, the reminder icon: a 16 x 16, 256-colour bitmap of
a clock face on a blue disc. Run again only to change the picture."""
import struct
import sys

W = H = 16
palette = [(0, 0, 0)] * 256
palette[0] = (255, 0, 255)    # background, shown as transparent by convention
palette[1] = (32, 80, 168)    # disc
palette[2] = (255, 255, 255)  # face
palette[3] = (24, 24, 24)     # hands
palette[4] = (240, 176, 32)   # rim

pixels = [[0] * W for _ in range(H)]
for y in range(H):
    for x in range(W):
        dx, dy = x - 7.5, y - 7.5
        d2 = dx * dx + dy * dy
        if d2 <= 7.6 ** 2:
            pixels[y][x] = 4
        if d2 <= 6.6 ** 2:
            pixels[y][x] = 1
        if d2 <= 4.8 ** 2:
            pixels[y][x] = 2
for y in range(4, 8):   # minute hand, up
    pixels[y][7] = 3
for x in range(8, 11):  # hour hand, right
    pixels[7][x] = 3
pixels[7][7] = 3

row_bytes = W  # 16 is a multiple of 4: no padding
image = b"".join(bytes(pixels[y]) for y in reversed(range(H)))  # bottom-up
pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
header_size = 14 + 40
offset = header_size + len(pal)
info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 8, 0, len(image), 2835, 2835, 256, 0)
file_header = struct.pack("<2sIHHI", b"BM", offset + len(image), 0, 0, offset)
out = sys.argv[1] if len(sys.argv) > 1 else "Corvel16.bmp"
with open(out, "wb") as f:
    f.write(file_header + info + pal + image)
