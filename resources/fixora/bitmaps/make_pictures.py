#!/usr/bin/env python3
"""Draws the program's pictures and writes them as 24-bit BMP files: the
two view backgrounds and the four update-button pictures. Plain Python, no
drawing library. The BMPs are committed; run this again only to change a
picture:  python3 make_pictures.py [OUTPUT_FOLDER]

The program copies a picture to the screen unscaled from its top-left
corner, and a 480 x 640 screen shows the same layout as a 240 x 320 one
at twice the size. So one picture must look right cropped to its top-left
quarter as well as whole. The backgrounds are therefore a slow gradient
with faint light arcs whose radii double every second ring, centred on that
corner: the quarter crop shows the same pattern. The buttons are flat.
"""
import math
import os
import struct
import sys

# Largest client areas each picture serves (below the 52-pixel menu bar of
# the 480 x 640 screen); the smaller screens see their top-left part.
PORTRAIT = (480, 588)
LANDSCAPE = (640, 428)

SKY = (216, 231, 247)     # top of the background
MIST = (248, 250, 253)    # where the gradient ends
ARC = (255, 255, 255)     # the faint arcs

BUTTON = (0, 104, 194)    # normal: white text has a contrast of 5.6 : 1
PRESSED = (0, 54, 118)    # pressed: darker, 11 : 1
BUTTON_P = (440, 120)
BUTTON_L = (320, 150)


def write_bmp(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b); rows are stored bottom-up, padded to 4."""
    pad = (4 - (width * 3) % 4) % 4
    rows = []
    for y in reversed(range(height)):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += b"\0" * pad
        rows.append(bytes(row))
    image = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(image), 2835, 2835, 0, 0)
    offset = 14 + len(info)
    header = struct.pack("<2sIHHI", b"BM", offset + len(image), 0, 0, offset)
    with open(path, "wb") as f:
        f.write(header + info + image)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def smooth(t):
    t = min(1.0, max(0.0, t))
    return t * t * (3 - 2 * t)


def background(width, height):
    fade = height * 0.85
    # Rings at 36 * 2^(k/2) pixels: the pattern at twice the size is itself
    # (but for the smallest rings, left out to keep the corner quiet).
    rings = [36 * 2 ** (k / 2) for k in range(2, 14)]

    def pixel(x, y):
        c = mix(SKY, MIST, smooth(y / fade))
        r = math.hypot(x + 0.5, y + 0.5)
        d = min(abs(r - ring) for ring in rings)
        if d < 1.4:
            c = mix(c, ARC, 0.6 * (1 - d / 1.4))
        return tuple(int(round(v)) for v in c)

    return pixel


def flat(colour):
    return lambda x, y: colour


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    write_bmp(os.path.join(out, "Bg_P2.bmp"), *PORTRAIT, background(*PORTRAIT))
    write_bmp(os.path.join(out, "Bg_L2.bmp"), *LANDSCAPE, background(*LANDSCAPE))
    write_bmp(os.path.join(out, "FXR_BUT_P.bmp"), *BUTTON_P, flat(BUTTON))
    write_bmp(os.path.join(out, "FXR_BUT_P2.bmp"), *BUTTON_P, flat(PRESSED))
    write_bmp(os.path.join(out, "FXR_BUT_L.bmp"), *BUTTON_L, flat(BUTTON))
    write_bmp(os.path.join(out, "FXR_BUT_L2.bmp"), *BUTTON_L, flat(PRESSED))


if __name__ == "__main__":
    main()
