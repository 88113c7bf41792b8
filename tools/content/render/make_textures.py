#!/usr/bin/env python3
"""Draws the textures that data/textures.mat names, the terrain colour image and
the sky box faces, into data/tex/ under the repository root.

Python 3 standard library only. The output is deterministic (fixed seeds), so
running it again leaves git clean. Run from anywhere:
    python3 tools/content/render/make_textures.py
"""
import math
import os
import random
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
OUT = os.path.join(ROOT, "data", "tex")


def write_png(name, width, height, pixel):
    """pixel(x, y) -> (r, g, b, a) floats 0..1, y = 0 the top row."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw += bytes(max(0, min(255, int(c * 255 + 0.5))) for c in pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(png)


class TileNoise:
    """Value noise on a lattice that wraps, so the images tile."""

    def __init__(self, seed, cells):
        rnd = random.Random(seed)
        self.cells = cells
        self.v = [[rnd.random() for _ in range(cells)] for _ in range(cells)]

    def at(self, u, v):
        n = self.cells
        x, y = u * n, v * n
        x0, y0 = int(math.floor(x)), int(math.floor(y))
        fx, fy = x - x0, y - y0
        fx, fy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)
        a = self.v[y0 % n][x0 % n]
        b = self.v[y0 % n][(x0 + 1) % n]
        c = self.v[(y0 + 1) % n][x0 % n]
        d = self.v[(y0 + 1) % n][(x0 + 1) % n]
        return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy


class Fbm:
    def __init__(self, seed, base=4, octaves=4):
        self.layers = [TileNoise(seed * 31 + i, base << i) for i in range(octaves)]

    def at(self, u, v):
        total, amp, norm = 0.0, 1.0, 0.0
        for layer in self.layers:
            total += layer.at(u, v) * amp
            norm += amp
            amp *= 0.5
        return total / norm


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def surface(name, size, seed, dark, light, contrast=1.0, base=4):
    f = Fbm(seed, base)

    def px(x, y):
        t = (f.at(x / size, y / size) - 0.5) * contrast + 0.5
        return mix(dark, light, max(0.0, min(1.0, t))) + (1.0,)

    write_png(name, size, size, px)


def blob(name, size, colour_of, falloff=2.0):
    """A round sprite: colour_of(r) -> (r, g, b) with r 0 at the centre, 1 at the edge."""

    def px(x, y):
        dx = (x + 0.5) / size * 2 - 1
        dy = (y + 0.5) / size * 2 - 1
        r = min(1.0, math.hypot(dx, dy))
        a = (1 - r) ** falloff
        return colour_of(r) + (a,)

    write_png(name, size, size, px)


def smoke():
    f = Fbm(7, 4, 3)
    size = 64

    def px(x, y):
        dx = (x + 0.5) / size * 2 - 1
        dy = (y + 0.5) / size * 2 - 1
        r = min(1.0, math.hypot(dx, dy))
        a = (1 - r) ** 1.5 * (0.6 + 0.4 * f.at(x / size, y / size))
        g = 0.8 + 0.2 * f.at(y / size, x / size)
        return (g, g, g, a)

    write_png("smoke.png", size, size, px)


def flash(name, points, colour):
    size = 64

    def px(x, y):
        dx = (x + 0.5) / size * 2 - 1
        dy = (y + 0.5) / size * 2 - 1
        r = math.hypot(dx, dy)
        ang = math.atan2(dy, dx)
        spikes = abs(math.cos(ang * points / 2)) ** 8
        a = max(0.0, 1 - r / (0.35 + 0.65 * spikes)) if points else max(0.0, 1 - abs(r - 0.6) / 0.3)
        core = max(0.0, 1 - r * 3)
        return mix(colour, (1, 1, 1), core) + (min(1.0, a + core),)

    write_png(name, size, size, px)


def tyre_track():
    size = 64

    def px(x, y):
        # Dark tread blocks across the strip, fading at its sides.
        side = 1 - abs((x + 0.5) / size * 2 - 1) ** 3
        tread = 0.55 + 0.45 * (1 if (y // 8) % 2 == 0 else 0.5)
        return (0.08, 0.07, 0.06, side * tread)

    write_png("tiretrack.png", size, size, px)


def hit_mark():
    f = Fbm(19, 4, 3)
    size = 64

    def px(x, y):
        dx = (x + 0.5) / size * 2 - 1
        dy = (y + 0.5) / size * 2 - 1
        r = min(1.0, math.hypot(dx, dy) * (0.8 + 0.4 * f.at(x / size, y / size)))
        return (0.05, 0.04, 0.03, max(0.0, 1 - r) ** 0.7)

    write_png("hitmark.png", size, size, px)


def crosshairs():
    def gun(x, y):
        dx, dy = x - 15.5, y - 15.5
        r = math.hypot(dx, dy)
        ring = max(0.0, 1 - abs(r - 11) / 1.2)
        dot = max(0.0, 1 - r / 1.8)
        return (1, 1, 1, min(1.0, ring + dot))

    def camera(x, y):
        dx, dy = abs(x - 15.5), abs(y - 15.5)
        bar = (dx < 1.0 and 4 < dy < 14) or (dy < 1.0 and 4 < dx < 14)
        return (0.7, 1, 0.7, 1.0 if bar else 0.0)

    write_png("crosshair_gun.png", 32, 32, gun)
    write_png("crosshair_camera.png", 32, 32, camera)

    size = 256

    def zoom(x, y):
        # A scope: clear round view with fine cross lines, black around it.
        dx = (x + 0.5) / size * 2 - 1
        dy = (y + 0.5) / size * 2 - 1
        r = math.hypot(dx, dy)
        if r > 0.9:
            return (0, 0, 0, 1)
        edge = max(0.0, (r - 0.84) / 0.06)
        line = (abs(dx) < 0.006 or abs(dy) < 0.006) and r > 0.08
        return (0, 0, 0, max(edge, 0.85 if line else 0.0))

    write_png("crosshair_zoom.png", size, size, zoom)


def sky():
    """Six faces of a cube around the viewer: a blue gradient with soft clouds."""
    size = 128
    clouds = Fbm(23, 4, 4)
    zenith, horizon, ground = (0.22, 0.40, 0.75), (0.72, 0.80, 0.90), (0.35, 0.35, 0.33)

    def direction(face, s, t):
        # The direction a texel of the face stands for, as seen from inside the box;
        # s, t in -1..1 across the image, t = -1 its top row. The images are loaded
        # bottom row first and the sky box looks them up with y negated, so the +Y
        # face is seen below and the -Y face above.
        if face == "px":
            return (1, -t, -s)
        if face == "nx":
            return (-1, -t, s)
        if face == "py":
            return (s, -1, -t)
        if face == "ny":
            return (s, 1, t)
        if face == "pz":
            return (s, -t, 1)
        return (-s, -t, -1)

    for face in ("px", "nx", "py", "ny", "pz", "nz"):

        def px(x, y, face=face):
            s = (x + 0.5) / size * 2 - 1
            t = (y + 0.5) / size * 2 - 1
            d = direction(face, s, t)
            n = math.sqrt(sum(c * c for c in d))
            up = d[1] / n
            if up < 0:
                return mix(horizon, ground, min(1.0, -up * 4)) + (1.0,)
            c = mix(horizon, zenith, up ** 0.6)
            # Clouds on a flat layer overhead, thinning toward the horizon.
            k = 0.35 / (up + 0.2)
            cl = max(0.0, clouds.at(d[0] / n * k, d[2] / n * k) - 0.55) * 2.5 * min(1.0, up * 6)
            return mix(c, (1, 1, 1), min(1.0, cl)) + (1.0,)

        write_png("sky_%s.png" % face, size, size, px)


def checker():
    def px(x, y):
        on = ((x // 8) + (y // 8)) % 2 == 0
        g = 0.75 if on else 0.45
        return (g, g, g, 1.0)

    write_png("checker.png", 64, 64, px)


def brushed_metal():
    rnd = random.Random(11)
    rows = [rnd.random() for _ in range(64)]

    def px(x, y):
        g = 0.55 + 0.15 * rows[y] + 0.05 * math.sin(x * 0.3 + rows[y] * 6)
        return (g, g, g * 1.03, 1.0)

    write_png("metal.png", 64, 64, px)


def camo():
    f = Fbm(29, 4, 3)
    g = Fbm(31, 4, 3)
    colours = [(0.30, 0.33, 0.20), (0.42, 0.40, 0.27), (0.20, 0.22, 0.15), (0.50, 0.46, 0.34)]

    def px(x, y):
        u, v = x / 128, y / 128
        i = (1 if f.at(u, v) > 0.5 else 0) + (2 if g.at(u, v) > 0.52 else 0)
        return colours[i] + (1.0,)

    write_png("camo.png", 128, 128, px)


def tyre():
    def px(x, y):
        groove = (x % 16) < 3 or (y % 16) < 2
        g = 0.08 if groove else 0.16
        return (g, g, g, 1.0)

    write_png("tyre.png", 64, 64, px)


def main():
    surface("grass.png", 128, 1, (0.20, 0.32, 0.10), (0.45, 0.58, 0.25), 1.6)
    surface("rock.png", 128, 2, (0.30, 0.29, 0.27), (0.65, 0.63, 0.60), 2.0, 8)
    surface("sand.png", 128, 4, (0.62, 0.55, 0.38), (0.82, 0.75, 0.55), 1.4, 8)
    surface("concrete.png", 128, 6, (0.48, 0.48, 0.46), (0.66, 0.66, 0.64), 1.2, 16)
    checker()
    brushed_metal()
    camo()
    tyre()
    smoke()
    # A full, hot ball that fades only near its rim, so that it still reads when small
    # and far away.
    blob("explosion.png", 64, lambda r: mix((1.0, 0.97, 0.75), (1.0, 0.35, 0.05), r ** 1.5), 0.6)
    blob("glow.png", 64, lambda r: (1.0, 1.0, 1.0), 2.5)
    flash("flash.png", 6, (1.0, 0.8, 0.3))
    flash("flash2.png", 0, (1.0, 0.7, 0.2))
    tyre_track()
    hit_mark()
    crosshairs()
    sky()


if __name__ == "__main__":
    main()
