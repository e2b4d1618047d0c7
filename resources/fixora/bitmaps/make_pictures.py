#!/usr/bin/env python3
"""Draws the program's pictures and writes them as 256-colour BMP files,
run-length encoded where that is smaller: the two view backgrounds and the
four update-button pictures. Plain Python, no drawing library. The BMPs
are committed; run this again only to change a picture:
    python3 make_pictures.py [OUTPUT_FOLDER]

The view copies its background to the screen unscaled from its top-left
corner, and a screen of twice the size shows the same layout at twice the
size. So the background is made alike to itself at twice the size: a
light fan of colour turning about that corner, with faint arcs whose radii
double every second ring. Cropped to its top-left quarter it shows the
same picture at half the size.

The button is drawn at its size on the larger screens and the button
scales it down to its own size. Its ends are rounded; what shows beyond
them is the background as it lies behind the button, drawn in, which
thanks to the rule above is also right at half the size.
"""
import math
import os
import struct
import sys

# Largest client areas each background serves (below the 52-pixel menu bar
# of 480 x 800 and 800 x 480); the smaller screens see their top-left part.
PORTRAIT = (480, 748)
LANDSCAPE = (800, 428)

SKY = (212, 228, 246)     # along the top edge
MIST = (246, 249, 253)    # along the left edge
ARC = (255, 255, 255)     # the faint arcs

# The buttons where the forms put them on the larger screens, in pixels:
# portrait x 8..152, y 92..120 and landscape x 132..205, y 38..76 dialog
# units at 3 x 3.25 pixels each.
BUTTON_P = (24, 299, 432, 91)
BUTTON_L = (396, 123, 219, 124)

# Top and bottom of the fill. White text on every fill colour keeps a
# contrast of 4.5 : 1 or better (normal: 4.6 at the lightest; pressed: 10).
NORMAL = ((20, 114, 204), (0, 84, 168))
NORMAL_RIM = (0, 58, 122)
NORMAL_SHINE = (120, 178, 236)
PRESSED = ((0, 38, 88), (0, 62, 128))  # darker, and lit from below: pushed in
PRESSED_RIM = (0, 28, 66)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def smooth(t):
    t = min(1.0, max(0.0, t))
    return t * t * (3 - 2 * t)


RINGS = [36 * 2 ** (k / 2) for k in range(2, 18)]


def background_colour(x, y):
    """The background at pixel (x, y), the same at (2x, 2y) as at (x, y)."""
    fx, fy = x + 0.5, y + 0.5
    c = mix(SKY, MIST, smooth(math.atan2(fy, fx) / (math.pi / 2) * 1.2 - 0.1))
    r = math.hypot(fx, fy)
    # The distance to the nearest ring, measured in a unit that grows with
    # the radius, so that the arcs also thicken at twice the size.
    scale = r / 180.0
    d = min(abs(r - ring) for ring in RINGS) / max(scale, 0.4)
    if d < 1.4:
        c = mix(c, ARC, 0.6 * (1 - d / 1.4))
    return c


def background(width, height):
    return [[background_colour(x, y) for x in range(width)] for y in range(height)]


def button(place, fill, rim, shine, pressed):
    bx, by, w, h = place
    radius = (h - 2) / 2.0
    # The rounded rectangle, one pixel in from the edges.
    left, right, top, bottom = 1 + radius, w - 1 - radius, 1 + radius, h - 1 - radius
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            fx, fy = x + 0.5, y + 0.5
            dx = max(left - fx, 0, fx - right)
            dy = max(top - fy, 0, fy - bottom)
            inside = radius - math.hypot(dx, dy)  # > 0 within the shape
            behind = background_colour(bx + x, by + y)
            if inside <= -0.5:
                row.append(behind)
                continue
            t = (fy - 1) / (h - 2)
            c = mix(fill[0], fill[1], smooth(t))
            depth = fy - 1  # from the top edge inwards
            if pressed:
                # A soft shadow under the top edge.
                c = mix(c, rim, 0.5 * max(0.0, 1 - depth / (h * 0.12)))
            elif shine is not None and depth < h * 0.08:
                c = mix(c, shine, 0.35 * (1 - depth / (h * 0.08)))
            # The rim, one and a half pixels wide, darker.
            if inside < 1.5:
                c = mix(c, rim, 0.8 * (1 - max(inside, 0) / 1.5))
            # Edge smoothing against what lies behind.
            a = min(1.0, inside + 0.5)
            row.append(mix(behind, c, a))
        rows.append(row)
    return rows


def quantise(rows, colours=256):
    """Median cut over the picture's colours, weighted by how often each
    appears; every pixel then takes its nearest palette entry."""
    counts = {}
    for row in rows:
        for c in row:
            k = tuple(int(round(v)) for v in c)
            counts[k] = counts.get(k, 0) + 1
    boxes = [list(counts.items())]
    while len(boxes) < colours:
        # Split the box with the widest channel, weighted by its pixels.
        best, best_score = None, -1
        for i, box in enumerate(boxes):
            if len(box) < 2:
                continue
            spread = max(max(c[0][ch] for c in box) - min(c[0][ch] for c in box) for ch in range(3))
            score = spread * sum(n for _, n in box)
            if score > best_score:
                best, best_score = i, score
        if best is None:
            break
        box = boxes.pop(best)
        ch = max(range(3), key=lambda k: max(c[0][k] for c in box) - min(c[0][k] for c in box))
        box.sort(key=lambda c: c[0][ch])
        total, half, acc, cut = sum(n for _, n in box), 0, 0, 1
        half = total / 2
        for i, (_, n) in enumerate(box):
            acc += n
            if acc >= half:
                cut = min(max(i + 1, 1), len(box) - 1)
                break
        boxes += [box[:cut], box[cut:]]
    palette = []
    for box in boxes:
        total = sum(n for _, n in box)
        palette.append(tuple(int(round(sum(c[ch] * n for c, n in box) / total)) for ch in range(3)))
    nearest = {}
    for k in counts:
        nearest[k] = min(range(len(palette)),
                         key=lambda i: sum((palette[i][ch] - k[ch]) ** 2 for ch in range(3)))
    indices = [[nearest[tuple(int(round(v)) for v in c)] for c in row] for row in rows]
    return palette, indices


def rle8_row(row):
    """One row in the run-length form: runs of a colour as (count, index),
    other stretches as literal runs of three or more, padded to 16 bits."""
    out = bytearray()
    i, n = 0, len(row)
    literal = []

    def flush():
        while literal:
            part = literal[:255]
            del literal[:255]
            if len(part) < 3:
                for v in part:
                    out.extend((1, v))
            else:
                out.extend((0, len(part)))
                out.extend(part)
                if len(part) % 2:
                    out.append(0)

    while i < n:
        j = i
        while j < n and j - i < 255 and row[j] == row[i]:
            j += 1
        if j - i >= 3:
            flush()
            out.extend((j - i, row[i]))
        else:
            literal.extend(row[i:j])
        i = j
    flush()
    out.extend((0, 0))
    return bytes(out)


def write_bmp(path, rows):
    height, width = len(rows), len(rows[0])
    palette, indices = quantise(rows)
    pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    bottom_up = list(reversed(indices))
    stride = (width + 3) // 4 * 4
    raw = b"".join(bytes(row) + b"\0" * (stride - width) for row in bottom_up)
    rle = b"".join(rle8_row(row) for row in bottom_up)[:-2] + b"\0\1"
    compression, image = (1, rle) if len(rle) < len(raw) else (0, raw)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, compression, len(image), 2835, 2835,
                       len(palette), len(palette))
    offset = 14 + len(info) + len(pal)
    header = struct.pack("<2sIHHI", b"BM", offset + len(image), 0, 0, offset)
    with open(path, "wb") as f:
        f.write(header + info + pal + image)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    write_bmp(os.path.join(out, "Bg_P2.bmp"), background(*PORTRAIT))
    write_bmp(os.path.join(out, "Bg_L2.bmp"), background(*LANDSCAPE))
    write_bmp(os.path.join(out, "FXR_BUT_P.bmp"), button(BUTTON_P, NORMAL, NORMAL_RIM, NORMAL_SHINE, False))
    write_bmp(os.path.join(out, "FXR_BUT_P2.bmp"), button(BUTTON_P, PRESSED, PRESSED_RIM, None, True))
    write_bmp(os.path.join(out, "FXR_BUT_L.bmp"), button(BUTTON_L, NORMAL, NORMAL_RIM, NORMAL_SHINE, False))
    write_bmp(os.path.join(out, "FXR_BUT_L2.bmp"), button(BUTTON_L, PRESSED, PRESSED_RIM, None, True))


if __name__ == "__main__":
    main()
