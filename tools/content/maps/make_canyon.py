#!/usr/bin/env python3
"""Makes the map "canyon": a winding canyon between two plateaus, closed at both ends,
with the Cops' spawn points at the south end, the Scavengers' at the north end, and
rocks, crates, concrete barriers, ramps and swaying sign posts in between.

Writes, under the repository root:
    data/maps/canyon.sdf       the scene file: heightfield, prop meshes, actors, markers
    data/maps/canyon.cfg       the level's settings (scene file, fog, sun, distances)
    data/tex/terraincolor.png  the terrain colour image (square, RGBA)

Python 3 standard library only, deterministic (its own hash noise, no random module),
so running it again leaves git clean:
    python3 tools/content/maps/make_canyon.py
"""
import math
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

# Grid: 129 x 129 vertices (2 x 2 terrain blocks, 8 x 8 chunks) over 500 x 500 units.
RES = 129
HALF = 250.0    # dims.x and dims.z
HALF_Y = 50.0   # dims.y: heights stay within +-HALF_Y
COLOR_SIZE = 256
WALL = 45.0     # width of the canyon walls


# ---- noise ---------------------------------------------------------------------------

def hash01(ix, iz, seed):
    """A lattice value in 0..1 from integer coordinates (32-bit integer mixing)."""
    h = (ix * 374761393 + iz * 668265263 + seed * 2147483647) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    h ^= h >> 16
    return h / 4294967295.0


def value_noise(x, z, seed):
    ix, iz = math.floor(x), math.floor(z)
    fx, fz = x - ix, z - iz
    fx, fz = fx * fx * (3 - 2 * fx), fz * fz * (3 - 2 * fz)
    a, b = hash01(ix, iz, seed), hash01(ix + 1, iz, seed)
    c, d = hash01(ix, iz + 1, seed), hash01(ix + 1, iz + 1, seed)
    return (a * (1 - fx) + b * fx) * (1 - fz) + (c * (1 - fx) + d * fx) * fz


def fbm(x, z, seed, octaves=4):
    total, amp, norm = 0.0, 1.0, 0.0
    for o in range(octaves):
        total += amp * value_noise(x, z, seed + 17 * o)
        norm += amp
        amp *= 0.5
        x, z = x * 2.03, z * 2.03
    return total / norm


def smoothstep(e0, e1, v):
    t = max(0.0, min(1.0, (v - e0) / (e1 - e0)))
    return t * t * (3 - 2 * t)


# ---- the land ------------------------------------------------------------------------

def canyon_centre(z):
    return 55.0 * math.sin(z / 75.0)


def floor_half_width(z):
    return 36.0 + 8.0 * math.sin(z / 37.0 + 1.0)


def floor_height(z):
    return -22.0 + 3.0 * math.sin(z / 53.0)


def shape_of(x, z):
    """Height and what the ground is there (0 floor, 1 wall, 2 plateau)."""
    d = abs(x - canyon_centre(z)) - floor_half_width(z)
    floor = floor_height(z) + 1.2 * (fbm(x / 14.0, z / 14.0, 3) - 0.5)
    plateau = 10.0 + 8.0 * (fbm(x / 60.0, z / 60.0, 11) - 0.5) + 3.0 * (fbm(x / 9.0, z / 9.0, 5) - 0.5)
    # The walls rise over 45 units with a ledge halfway up.
    t = smoothstep(0.0, WALL, d)
    t = 0.55 * smoothstep(0.0, 0.45, t) + 0.45 * smoothstep(0.6, 1.0, t)
    h = floor + (plateau - floor) * t
    # Both ends of the canyon close with a slope up to the plateau.
    end = smoothstep(200.0, 246.0, abs(z))
    h = h + (max(h, plateau) - h) * end
    # A rim along the east and west edges keeps cars on the map.
    rim = smoothstep(228.0, 249.0, abs(x))
    h = h + (24.0 - h) * rim
    kind = 0 if t < 0.15 and end < 0.3 else (2 if t > 0.9 or end > 0.7 else 1)
    return max(-HALF_Y + 2, min(HALF_Y - 2, h)), kind


def grid_coord(i):
    return -HALF + i * (2 * HALF) / (RES - 1)


def build_grid():
    heights = [[shape_of(grid_coord(c), grid_coord(r))[0] for c in range(RES)] for r in range(RES)]
    step = (2 * HALF) / (RES - 1)
    normals = []
    for r in range(RES):
        row = []
        for c in range(RES):
            hl = heights[r][max(c - 1, 0)]
            hr = heights[r][min(c + 1, RES - 1)]
            hd = heights[max(r - 1, 0)][c]
            hu = heights[min(r + 1, RES - 1)][c]
            dx = (hr - hl) / (step * (min(c + 1, RES - 1) - max(c - 1, 0)))
            dz = (hu - hd) / (step * (min(r + 1, RES - 1) - max(r - 1, 0)))
            n = (-dx, 1.0, -dz)
            ln = math.sqrt(sum(v * v for v in n))
            row.append(tuple(v / ln for v in n))
        normals.append(row)
    return heights, normals


def height_at(heights, x, z):
    """The drawn ground's height at (x, z): the grid's triangles, split like the strips."""
    step = (2 * HALF) / (RES - 1)
    fc, fr = (x + HALF) / step, (z + HALF) / step
    c0, r0 = max(0, min(RES - 2, int(math.floor(fc)))), max(0, min(RES - 2, int(math.floor(fr))))
    u, v = fc - c0, fr - r0
    h00, h10 = heights[r0][c0], heights[r0][c0 + 1]
    h01, h11 = heights[r0 + 1][c0], heights[r0 + 1][c0 + 1]
    if u + v <= 1:
        return h00 + (h10 - h00) * u + (h01 - h00) * v
    return h11 + (h01 - h11) * (1 - u) + (h10 - h11) * (1 - v)


# ---- prop meshes ---------------------------------------------------------------------

def box_mesh(hx, hy, hz, uv_scale=1.0):
    """24 vertices with face normals and texture coordinates, outward counter-clockwise."""
    verts, normals, uvs, tris = [], [], [], []
    faces = [
        ((1, 0, 0), (0, 0, -1), (0, 1, 0)),
        ((-1, 0, 0), (0, 0, 1), (0, 1, 0)),
        ((0, 1, 0), (1, 0, 0), (0, 0, -1)),
        ((0, -1, 0), (1, 0, 0), (0, 0, 1)),
        ((0, 0, 1), (1, 0, 0), (0, 1, 0)),
        ((0, 0, -1), (-1, 0, 0), (0, 1, 0)),
    ]
    h = (hx, hy, hz)
    for n, u, v in faces:
        base = len(verts)
        for su, sv in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
            p = tuple((n[k] + su * u[k] + sv * v[k]) * h[k] for k in range(3))
            verts.append(p)
            normals.append(n)
            eu = sum(abs(u[k]) * h[k] for k in range(3))
            ev = sum(abs(v[k]) * h[k] for k in range(3))
            uvs.append(((su + 1) * 0.5 * eu * uv_scale, (sv + 1) * 0.5 * ev * uv_scale))
        tris += [(base, base + 1, base + 2), (base, base + 2, base + 3)]
    return verts, normals, uvs, tris


def flat_mesh(points, faces):
    """Separate vertices per face for flat shading; faces are outward CCW polygons."""
    verts, normals, uvs, tris = [], [], [], []
    for f in faces:
        p = [points[i] for i in f]
        a = [p[1][k] - p[0][k] for k in range(3)]
        b = [p[2][k] - p[0][k] for k in range(3)]
        n = (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])
        ln = math.sqrt(sum(v * v for v in n))
        n = tuple(v / ln for v in n)
        base = len(verts)
        for q in p:
            verts.append(q)
            normals.append(n)
            # Planar coordinates across the face's dominant axis.
            ax = max(range(3), key=lambda k: abs(n[k]))
            s, t = [k for k in range(3) if k != ax]
            uvs.append((q[s] * 0.25, q[t] * 0.25))
        for k in range(1, len(p) - 1):
            tris.append((base, base + k, base + k + 1))
    return verts, normals, uvs, tris


def ramp_mesh(hw, length, height):
    """A wedge rising along -z (the way cars face), from 0 at z = +length/2."""
    l2 = length / 2
    pts = [(-hw, 0, l2), (hw, 0, l2), (hw, 0, -l2), (-hw, 0, -l2), (hw, height, -l2), (-hw, height, -l2)]
    faces = [(0, 1, 4, 5), (3, 2, 1, 0), (2, 3, 5, 4), (1, 2, 4), (0, 5, 3)]
    return flat_mesh(pts, faces)


def rock_mesh(seed, radius):
    """An icosphere subdivided once, pushed in and out: 42 vertices, 80 triangles."""
    t = (1 + math.sqrt(5)) / 2
    pts = [(-1, t, 0), (1, t, 0), (-1, -t, 0), (1, -t, 0), (0, -1, t), (0, 1, t), (0, -1, -t), (0, 1, -t),
           (t, 0, -1), (t, 0, 1), (-t, 0, -1), (-t, 0, 1)]
    pts = [tuple(v / math.sqrt(1 + t * t) for v in p) for p in pts]
    faces = [(0, 11, 5), (0, 5, 1), (0, 1, 7), (0, 7, 10), (0, 10, 11), (1, 5, 9), (5, 11, 4), (11, 10, 2),
             (10, 7, 6), (7, 1, 8), (3, 9, 4), (3, 4, 2), (3, 2, 6), (3, 6, 8), (3, 8, 9), (4, 9, 5),
             (2, 4, 11), (6, 2, 10), (8, 6, 7), (9, 8, 1)]
    mids = {}

    def mid(a, b):
        key = (min(a, b), max(a, b))
        if key not in mids:
            m = [(pts[a][k] + pts[b][k]) / 2 for k in range(3)]
            ln = math.sqrt(sum(v * v for v in m))
            pts.append(tuple(v / ln for v in m))
            mids[key] = len(pts) - 1
        return mids[key]

    fine = []
    for a, b, c in faces:
        ab, bc, ca = mid(a, b), mid(b, c), mid(c, a)
        fine += [(a, ab, ca), (b, bc, ab), (c, ca, bc), (ab, bc, ca)]
    verts = []
    for i, p in enumerate(pts):
        s = radius * (0.8 + 0.4 * hash01(i, seed, 91))
        verts.append((p[0] * s * 1.3, p[1] * s * 0.8, p[2] * s))
    normals = [[0.0, 0.0, 0.0] for _ in verts]
    for a, b, c in fine:
        pa, pb, pc = verts[a], verts[b], verts[c]
        u = [pb[k] - pa[k] for k in range(3)]
        v = [pc[k] - pa[k] for k in range(3)]
        n = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
        for i in (a, b, c):
            for k in range(3):
                normals[i][k] += n[k]
    normals = [tuple(v / math.sqrt(sum(w * w for w in n)) for v in n) for n in normals]
    uvs = [(0.5 + math.atan2(p[2], p[0]) / (2 * math.pi), 0.5 - math.asin(max(-1, min(1, q[1]))) / math.pi)
           for p, q in zip(verts, pts)]
    # The lowest point, so a rock can be set into the ground.
    return verts, normals, uvs, fine, min(p[1] for p in verts)


# ---- writing -------------------------------------------------------------------------

def num(v):
    s = "%.3f" % v
    if "." in s:
        s = s.rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


def vec(v):
    return "{ " + " ".join(num(x) for x in v) + " }"


def vec_list(items):
    return "{ " + " ".join("{" + " ".join(num(x) for x in v) + "}" for v in items) + " }"


def int_list(items):
    return "{ " + " ".join("{" + " ".join(str(x) for x in t) + "}" for t in items) + " }"


def tri_mesh(name, verts, normals=None, uvs=None, tris=None):
    out = ["  TriMesh { Name { %s }" % name, "    Verts " + vec_list(verts)]
    if normals:
        out.append("    Normals " + vec_list(normals))
    if uvs:
        out.append("    UVCoords " + vec_list(uvs))
    if tris:
        out.append("    Tris " + int_list(tris))
    out.append("  }")
    return "\n".join(out)


def colour_at(x, z):
    """The terrain colour image: sand on the floor, banded red rock on the walls, dusty
    ochre with dark scrub on the plateaus."""
    h, kind = shape_of(x, z)
    grain = fbm(x / 3.0, z / 3.0, 41) - 0.5
    sand = (0.62 + 0.1 * grain, 0.50 + 0.08 * grain, 0.30 + 0.05 * grain)
    band = 0.5 + 0.5 * math.sin(h * 0.9 + 2.0 * fbm(x / 25.0, z / 25.0, 7))
    rock = (0.58 + 0.12 * band, 0.28 + 0.08 * band, 0.16 + 0.05 * band)
    scrub = smoothstep(0.64, 0.72, fbm(x / 6.0, z / 6.0, 23))
    red = smoothstep(0.45, 0.65, fbm(x / 40.0, z / 40.0, 29))
    top = (0.60 + 0.08 * red - 0.25 * scrub + 0.06 * grain, 0.44 - 0.1 * red - 0.12 * scrub + 0.05 * grain,
           0.25 - 0.06 * red - 0.08 * scrub)
    # A track of lighter sand down the middle of the canyon floor.
    track = 1.0 - smoothstep(3.0, 7.0, abs(x - canyon_centre(z)))
    sand = tuple(s + (0.78 - s) * 0.5 * track for s in sand)
    wall_t = smoothstep(0.0, WALL, abs(x - canyon_centre(z)) - floor_half_width(z))
    end = smoothstep(200.0, 246.0, abs(z))
    w = max(wall_t, end)
    c = tuple(sand[k] + (rock[k] - sand[k]) * smoothstep(0.02, 0.2, w) for k in range(3))
    c = tuple(c[k] + (top[k] - c[k]) * smoothstep(0.9, 1.0, w) for k in range(3))
    del kind
    return c


def write_png(path, size, pixel):
    """pixel(x, y) -> (r, g, b) floats 0..1, y = 0 the top row; alpha 1."""
    raw = bytearray()
    for y in range(size):
        raw.append(0)
        for x in range(size):
            raw += bytes(max(0, min(255, int(v * 255 + 0.5))) for v in pixel(x, y)) + b"\xff"

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def terrain_colour_image(path):
    # Rows are loaded bottom row first, and the terrain maps x and z from -HALF to HALF
    # across the image: the top row is the north edge (z = +HALF), columns run east.
    def pixel(px, py):
        x = -HALF + (px + 0.5) * 2 * HALF / COLOR_SIZE
        z = HALF - (py + 0.5) * 2 * HALF / COLOR_SIZE
        return colour_at(x, z)

    write_png(path, COLOR_SIZE, pixel)


def main():
    heights, normals = build_grid()
    ground = [(grid_coord(c), heights[r][c], grid_coord(r)) for r in range(RES) for c in range(RES)]
    ground_n = [normals[r][c] for r in range(RES) for c in range(RES)]

    crate = box_mesh(1.0, 1.0, 1.0, 0.5)
    barrier = box_mesh(4.0, 0.8, 0.6, 0.5)
    post = box_mesh(0.25, 3.0, 0.25, 0.5)
    ramp = ramp_mesh(4.0, 14.0, 3.0)
    rocks = [rock_mesh(1, 3.0), rock_mesh(2, 4.5), rock_mesh(3, 2.2)]

    meshes = [tri_mesh("ground", ground, ground_n)]
    meshes.append(tri_mesh("crate", *crate))
    meshes.append(tri_mesh("barrier", *barrier))
    meshes.append(tri_mesh("post", *post))
    meshes.append(tri_mesh("ramp", *ramp))
    for i, (v, n, uv, t, _low) in enumerate(rocks):
        meshes.append(tri_mesh("rock%d" % i, v, n, uv, t))
        meshes.append("  ConvexMesh { Name { rockHull%d } Verts %s }" % (i, vec_list(v)))

    static, dynamic, visible, special = [], [], [], []

    def ground_y(x, z):
        return height_at(heights, x, z)

    static.append("    HMap { Name { ground } Mesh { ground } Dims %s Resolution { %d } }" %
                  (vec((HALF, HALF_Y, HALF)), RES))
    visible.append("    HMap { Name { groundVisual } Parent { ground } Mesh { ground } Material { canyonGround } }")

    # Rocks along the canyon walls and a few in the middle for cover.
    rock_spots = [(-150, 0.8, 0), (-95, -0.7, 1), (-40, 0.3, 2), (-10, -0.85, 0), (30, 0.75, 1), (70, -0.2, 2),
                  (110, 0.9, 0), (150, -0.6, 1), (-120, 0.1, 2), (95, 0.05, 0)]
    for i, (z, side, kind) in enumerate(rock_spots):
        x = canyon_centre(z) + side * floor_half_width(z)
        low = rocks[kind][4]
        y = ground_y(x, z) - low * 0.7
        name = "rock%02d" % (i + 1)
        static.append("    Convex { Name { %s } Pos %s Euler %s Mesh { rockHull%d } }" %
                      (name, vec((x, y, z)), vec((0, (i * 47) % 360, 0)), kind))
        visible.append("    TriMesh { Name { %sVisual } Parent { %s } Mesh { rock%d } Material { rock } }" %
                       (name, name, kind))

    # Concrete barriers in front of both teams' spawn points.
    for i, (z, dx, yaw) in enumerate([(-178, -8, 10), (-178, 8, -10), (178, -8, -10), (178, 8, 10)]):
        x = canyon_centre(z) + dx
        name = "barrier%d" % (i + 1)
        static.append("    Box { Name { %s } Pos %s Euler %s Dims { 4 0.8 0.6 } }" %
                      (name, vec((x, ground_y(x, z) + 0.6, z)), vec((0, yaw, 0))))
        visible.append("    TriMesh { Name { %sVisual } Parent { %s } Mesh { barrier } Material { concrete } }" %
                       (name, name))

    # Two ramps in the middle of the canyon, facing each other's team.
    for i, (z, dx, yaw) in enumerate([(-60, -9, 0), (60, 9, 180)]):
        x = canyon_centre(z) + dx
        name = "ramp%d" % (i + 1)
        static.append("    TriMesh { Name { %s } Pos %s Euler %s Mesh { ramp } }" %
                      (name, vec((x, ground_y(x, z) - 0.3, z)), vec((0, yaw, 0))))
        visible.append("    TriMesh { Name { %sVisual } Parent { %s } Mesh { ramp } Material { concrete } }" %
                       (name, name))

    # Stacks of crates that cars can push around.
    crates = []
    for (z, dx) in [(-5, -6), (0, 10), (120, -4)]:
        x0 = canyon_centre(z) + dx
        base = ground_y(x0, z)
        crates += [(x0 - 1.05, base + 1.05, z), (x0 + 1.05, base + 1.05, z), (x0, base + 3.15, z)]
    for i, p in enumerate(crates):
        name = "crate%02d" % (i + 1)
        dynamic.append("    Box { Name { %s } Pos %s Dims { 1 1 1 } }" % (name, vec(p)))
        visible.append("    TriMesh { Name { %sVisual } Parent { %s } Mesh { crate } Material { metal } }" %
                       (name, name))

    # Sign posts on joints: hit, they lean (up to about 30 degrees) and stay standing.
    for i, (z, side) in enumerate([(-100, 0.55), (100, -0.55)]):
        x = canyon_centre(z) + side * floor_half_width(z)
        name = "post%d" % (i + 1)
        dynamic.append("    Box { Name { %s } Pos %s Dims { 0.25 3 0.25 } Property { Int Jointed 1 } }" %
                       (name, vec((x, ground_y(x, z) + 3.0, z))))
        visible.append("    TriMesh { Name { %sVisual } Parent { %s } Mesh { post } Material { metal } }" %
                       (name, name))

    # Spawn points: Cops at the south end facing north (+z), Scavengers at the north
    # end facing south; cars face their -z axis.
    for team, z0, yaw in (("Cop", -195.0, 180), ("Scav", 195.0, 0)):
        for i, dx in enumerate((-12.0, -4.0, 4.0, 12.0)):
            z = z0 + (4.0 if i % 2 else 0.0) * (1 if z0 < 0 else -1)
            x = canyon_centre(z) + dx
            special.append("    Meta { Name { MetaSpawn%s%d } Pos %s Euler %s }" %
                           (team, i + 1, vec((x, ground_y(x, z) + 2.0, z)), vec((0, yaw, 0))))

    sdf = ["Scene {", "  Property { String Title Canyon }"]
    sdf += meshes
    sdf += ["  Static {"] + static + ["  }"]
    sdf += ["  Dynamic {"] + dynamic + ["  }"]
    sdf += ["  Visible {"] + visible + ["  }"]
    sdf += ["  Special {"] + special + ["  }"]
    sdf.append("}")

    maps = os.path.join(ROOT, "data", "maps")
    os.makedirs(maps, exist_ok=True)
    with open(os.path.join(maps, "canyon.sdf"), "w", newline="\n") as f:
        f.write("\n".join(sdf) + "\n")
    with open(os.path.join(maps, "canyon.cfg"), "w", newline="\n") as f:
        f.write(CFG)
    tex = os.path.join(ROOT, "data", "tex")
    os.makedirs(tex, exist_ok=True)
    terrain_colour_image(os.path.join(tex, "terraincolor.png"))


CFG = """# Canyon: a winding canyon between two plateaus. Cops start at the south end,
# Scavengers at the north end. Made by tools/content/maps/make_canyon.py.
levelFile = "maps/canyon.sdf"

drawDistance = 420
fogStart = 150
fogColor = (0.78, 0.66, 0.52)
sunColor = (0.95, 0.88, 0.75)
sunAmbientColor = (0.35, 0.32, 0.3)

# Shadow bounds: the land lies between -26 and 25.
minShadowHeight = -30
maxShadowHeight = 50

# Cars beyond this distance from the centre take radiation damage.
radiationRadius = 240
"""


if __name__ == "__main__":
    main()
