#!/usr/bin/env python3
"""Writes the program's icons: Fixora32.bmp (icon 128, the program) and
FixoraNotify16.bmp (icon 151, the update-failure notification). 256-colour
bitmaps of a satellite dish over a green disc, on white: the version box
and the tray draw icons as they are, on white. Run again only to change
the pictures."""
import os
import struct
import sys

BG, DISC, RIM, DISH, MAST, WARN = 0, 1, 2, 3, 4, 5
palette = [(0, 0, 0)] * 256
palette[BG] = (255, 255, 255)
palette[DISC] = (24, 132, 72)
palette[RIM] = (12, 70, 40)
palette[DISH] = (255, 255, 255)
palette[MAST] = (40, 40, 40)
palette[WARN] = (230, 160, 20)


def picture(size, warning):
    s = size / 16.0
    c = (size - 1) / 2.0
    px = [[BG] * size for _ in range(size)]
    for y in range(size):
        for x in range(size):
            d2 = (x - c) ** 2 + (y - c) ** 2
            if d2 <= (7.6 * s) ** 2:
                px[y][x] = RIM
            if d2 <= (6.6 * s) ** 2:
                px[y][x] = WARN if warning else DISC
    # The dish: a bowl opening to the top right, and its feed.
    for y in range(size):
        for x in range(size):
            u, v = (x - c) / s, (y - c) / s
            r2 = (u + 1.5) ** 2 + (v - 1.5) ** 2
            if 3.0 ** 2 <= r2 <= 4.2 ** 2 and u - v < 2.5:
                px[y][x] = DISH
            if abs(u - v) < 0.7 and -2.2 <= u <= 1.8:
                px[y][x] = DISH
            if abs(u) < 0.8 and 3.0 <= v <= 5.5:
                px[y][x] = MAST
    return px


def write(path, px):
    size = len(px)
    image = b"".join(bytes(px[y]) for y in reversed(range(size)))  # bottom-up; sizes are multiples of 4
    pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    offset = 14 + 40 + len(pal)
    info = struct.pack("<IiiHHIIiiII", 40, size, size, 1, 8, 0, len(image), 2835, 2835, 256, 0)
    head = struct.pack("<2sIHHI", b"BM", offset + len(image), 0, 0, offset)
    with open(path, "wb") as f:
        f.write(head + info + pal + image)


out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
write(os.path.join(out, "Fixora32.bmp"), picture(32, False))
write(os.path.join(out, "FixoraNotify16.bmp"), picture(16, True))
