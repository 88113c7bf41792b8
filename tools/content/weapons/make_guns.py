#!/usr/bin/env python3
"""Makes the gun scene files of the shipped weapons, one per weapon file in data/weapons/:

    data/weapons/m2.sdf              "M2 Machine Gun"
    data/weapons/m79.sdf             "M79"
    data/weapons/minigun.sdf         "Minigun"
    data/weapons/sniper50.sdf        "Sniper .50cal"
    data/weapons/grenade_sniper.sdf  "Grenade Sniper"

Each holds what a car's turret takes from a gun: the Dynamic box "BoxGun" (the gun's
collision box and mass), the visual "TriMesh" hung on it, and the marker
"MetaShootPoint" (the muzzle). Coordinates are relative to the hardpoint; a gun points
along -z. The minigun's barrels sit around the box's own z axis, about which the barrel
spins.

Python 3 standard library only, deterministic:
    python3 tools/content/weapons/make_guns.py
"""
import math
import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
OUT = os.path.join(ROOT, "data", "weapons")


class Mesh:
    def __init__(self):
        self.verts, self.normals, self.uvs, self.tris = [], [], [], []

    def quad(self, a, b, c, d, n):
        """Four corners in counter-clockwise order seen from the side n points to."""
        base = len(self.verts)
        for p, uv in zip((a, b, c, d), ((0, 0), (1, 0), (1, 1), (0, 1))):
            self.verts.append(p)
            self.normals.append(n)
            self.uvs.append(uv)
        self.tris += [(base, base + 1, base + 2), (base, base + 2, base + 3)]

    def box(self, cx, cy, cz, hx, hy, hz):
        x0, x1, y0, y1, z0, z1 = cx - hx, cx + hx, cy - hy, cy + hy, cz - hz, cz + hz
        self.quad((x1, y0, z1), (x1, y0, z0), (x1, y1, z0), (x1, y1, z1), (1, 0, 0))
        self.quad((x0, y0, z0), (x0, y0, z1), (x0, y1, z1), (x0, y1, z0), (-1, 0, 0))
        self.quad((x0, y1, z1), (x1, y1, z1), (x1, y1, z0), (x0, y1, z0), (0, 1, 0))
        self.quad((x0, y0, z0), (x1, y0, z0), (x1, y0, z1), (x0, y0, z1), (0, -1, 0))
        self.quad((x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1), (0, 0, 1))
        self.quad((x1, y0, z0), (x0, y0, z0), (x0, y1, z0), (x1, y1, z0), (0, 0, -1))

    def tube(self, cx, cy, r, z0, z1, sides=8):
        """A closed prism along z from z0 (front) to z1 (back), z0 < z1."""
        ring = [(cx + r * math.cos(2 * math.pi * i / sides), cy + r * math.sin(2 * math.pi * i / sides))
                for i in range(sides)]
        for i in range(sides):
            (ax, ay), (bx, by) = ring[i], ring[(i + 1) % sides]
            mid = 2 * math.pi * (i + 0.5) / sides
            n = (math.cos(mid), math.sin(mid), 0)
            self.quad((ax, ay, z0), (bx, by, z0), (bx, by, z1), (ax, ay, z1), n)
        # caps as fans
        for z, n in ((z0, (0, 0, -1)), (z1, (0, 0, 1))):
            base = len(self.verts)
            self.verts.append((cx, cy, z))
            self.normals.append(n)
            self.uvs.append((0.5, 0.5))
            for x, y in ring:
                self.verts.append((x, y, z))
                self.normals.append(n)
                self.uvs.append((0.5 + (x - cx) / (2 * r), 0.5 + (y - cy) / (2 * r)))
            for i in range(sides):
                a, b = base + 1 + i, base + 1 + (i + 1) % sides
                self.tris.append((base, a, b) if n[2] > 0 else (base, b, a))


def num(v):
    s = "%.4f" % v
    s = s.rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


def vec_list(vs):
    return "{ " + " ".join("{" + " ".join(num(c) for c in v) + "}" for v in vs) + " }"


def write_gun(file_name, mesh_name, mesh, box_pos, box_dims, shoot_point, material="turret"):
    lines = [
        "Scene {",
        "  Special {",
        "    Meta { Name { MetaShootPoint } Pos { %s } }" % " ".join(num(c) for c in shoot_point),
        "  }",
        "  TriMesh { Name { %s }" % mesh_name,
        "    Verts " + vec_list(mesh.verts),
        "    Normals " + vec_list(mesh.normals),
        "    UVCoords " + vec_list(mesh.uvs),
        "    Tris " + vec_list(mesh.tris),
        "  }",
        "  Dynamic {",
        "    Box { Name { BoxGun } Pos { %s } Dims { %s } }"
        % (" ".join(num(c) for c in box_pos), " ".join(num(c) for c in box_dims)),
        "  }",
        "  Visible {",
        "    TriMesh { Name { TriMesh } Parent { BoxGun } Mesh { %s } Material { %s } }" % (mesh_name, material),
        "  }",
        "}",
    ]
    with open(os.path.join(OUT, file_name), "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


def m2():
    m = Mesh()
    m.box(0, 0, 0.05, 0.08, 0.09, 0.2)        # receiver
    m.box(0, 0.11, 0.1, 0.02, 0.02, 0.08)     # rear sight and handle
    m.tube(0, 0, 0.025, -1.1, -0.15)          # barrel
    m.tube(0, 0, 0.045, -0.55, -0.15)         # barrel jacket
    m.tube(0, 0, 0.035, -1.18, -1.1)          # flash hider
    write_gun("m2.sdf", "m2gun", m, (0, 0, -0.45), (0.08, 0.09, 0.7), (0, 0, -1.2))


def m79():
    m = Mesh()
    m.box(0, -0.02, 0.1, 0.07, 0.08, 0.15)    # breech
    m.tube(0, 0, 0.085, -0.7, -0.05, 10)      # fat tube
    m.box(0, 0.1, -0.2, 0.015, 0.03, 0.1)     # leaf sight
    write_gun("m79.sdf", "m79gun", m, (0, 0, -0.3), (0.09, 0.09, 0.42), (0, 0, -0.75))


def minigun():
    m = Mesh()
    m.tube(0, 0, 0.12, -0.15, 0.25, 12)       # drive housing
    for i in range(6):
        a = 2 * math.pi * i / 6
        m.tube(0.065 * math.cos(a), 0.065 * math.sin(a), 0.02, -1.0, -0.15, 6)
    m.tube(0, 0, 0.1, -0.8, -0.74, 12)        # front clamp
    m.tube(0, 0, 0.1, -0.45, -0.4, 12)        # middle clamp
    write_gun("minigun.sdf", "minigun", m, (0, 0, -0.37), (0.12, 0.12, 0.63), (0, 0, -1.05))


def sniper50():
    m = Mesh()
    m.box(0, 0, 0.15, 0.06, 0.08, 0.25)       # receiver and stock
    m.tube(0, 0, 0.02, -1.55, -0.1)           # long thin barrel
    m.box(0, 0, -1.58, 0.05, 0.03, 0.05)      # muzzle brake
    m.tube(0, 0.13, 0.035, -0.15, 0.25)       # scope
    m.box(0, 0.09, 0.05, 0.015, 0.03, 0.06)   # scope mount
    write_gun("sniper50.sdf", "sniper50", m, (0, 0, -0.7), (0.06, 0.09, 0.95), (0, 0, -1.65))


def grenade_sniper():
    m = Mesh()
    m.box(0, 0, 0.12, 0.08, 0.09, 0.22)       # receiver
    m.tube(0, 0, 0.05, -1.3, -0.1, 10)        # heavy barrel
    m.box(0, 0, -1.34, 0.07, 0.05, 0.05)      # muzzle brake
    m.tube(0, 0.14, 0.04, -0.1, 0.25)         # scope
    m.box(0, 0.1, 0.08, 0.02, 0.03, 0.06)     # scope mount
    write_gun("grenade_sniper.sdf", "grenadesniper", m, (0, 0, -0.6), (0.08, 0.1, 0.82), (0, 0, -1.42))


def main():
    os.makedirs(OUT, exist_ok=True)
    m2()
    m79()
    minigun()
    sniper50()
    grenade_sniper()


if __name__ == "__main__":
    main()
