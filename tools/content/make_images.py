#!/usr/bin/env python3
"""Draws the client's start-up images: the window icon and the loading screen.

Run from anywhere; writes data/icon.png and data/tex/presents.png under the
repository root. Output is deterministic, so re-running leaves git clean.
"""
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# 5x7 capitals, one string of five bits per row.
FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    ".": ["00000", "00000", "00000", "00000", "00000", "01100", "01100"],
    " ": ["00000"] * 7,
}


def write_png(path, width, height, pixels):
    """pixels: list of rows (top first), each a list of (r, g, b, a)."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # no filter
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(png)


def lerp(a, b, t):
    return int(round(a + (b - a) * t))


def mix(c0, c1, t):
    return tuple(lerp(x, y, t) for x, y in zip(c0, c1))


def draw_text(img, text, x0, y0, scale, colour):
    x = x0
    for ch in text:
        glyph = FONT[ch]
        for gy, bits in enumerate(glyph):
            for gx, bit in enumerate(bits):
                if bit == "1":
                    for dy in range(scale):
                        for dx in range(scale):
                            img[y0 + gy * scale + dy][x + gx * scale + dx] = colour
        x += 6 * scale


def text_width(text, scale):
    return (6 * len(text) - 1) * scale


def presents():
    """512x128: an ember band on top (dark red on the left to amber on the right),
    the name in the middle, a dark band with "LOADING..." below. Top and bottom,
    left and right all differ, so a flipped or mirrored draw is easy to see."""
    w, h = 512, 128
    top, bottom = 24, 104
    img = []
    for y in range(h):
        row = []
        for x in range(w):
            if y < top:
                c = mix((150, 30, 10), (250, 180, 40), x / (w - 1))
            elif y < bottom:
                t = (y - top) / (bottom - top - 1)
                c = mix((40, 36, 44), (16, 14, 20), t)
            else:
                c = (24, 24, 28)
            row.append(c + (255,))
        img.append(row)
    name = "CINDERVALE"
    scale = 7
    draw_text(img, name, (w - text_width(name, scale)) // 2, top + 16, scale, (240, 200, 120, 255))
    sub = "LOADING..."
    draw_text(img, sub, (w - text_width(sub, 2)) // 2, bottom + 5, 2, (150, 150, 160, 255))
    write_png(os.path.join(ROOT, "data", "tex", "presents.png"), w, h, img)


def icon():
    """32x32: an ember (amber core, red rim) on a transparent background."""
    n = 32
    img = []
    c = (n - 1) / 2.0
    for y in range(n):
        row = []
        for x in range(n):
            d = ((x - c) ** 2 + (y - c) ** 2) ** 0.5 / (n / 2.0)
            if d > 1.0:
                row.append((0, 0, 0, 0))
            elif d > 0.8:
                row.append((120, 20, 10, 255))
            else:
                row.append(mix((255, 210, 80), (220, 70, 20), d / 0.8) + (255,))
        img.append(row)
    write_png(os.path.join(ROOT, "data", "icon.png"), n, n, img)


if __name__ == "__main__":
    presents()
    icon()
