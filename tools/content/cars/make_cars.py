#!/usr/bin/env python3
"""Makes the game's cars: the eight team cars ("Cop" and "Scavenger" x Scout,
Interceptor, Vanguard, Reaper) and the pursuit car "RabbitCar".

Writes, under the repository root:
    data/cars/<Family><Model>.cfg     the car files (numbers tuned for gravity -16)
    data/cars/<Family><Model>.sdf     their bodies: collision box, proxy, visual, markers
    data/cars/wheel_small.sdf         wheels (visual template "MetaKinWheel")
    data/cars/wheel_large.sdf
    data/wheelaxis.sdf                the axle drawn from body to wheel (1 unit along x)
    data/bas.sdf                      the turret base with its two weapon hardpoints

Scene files take no comments (the reader would skip into the scene), so what they are
is said here. The turret's gun sits at the base plus the middle of the two hardpoints plus each
hardpoint again, so the hardpoints are low on the base. Frames: a car faces -z, y up, +x to its right; its file frame has the ground at y = 0
under the resting car. Body markers are given in that frame; the body mesh is written
relative to "MetaKinCar", which sits where "MetaCar" does (the proxy offset is zero).

Python 3 standard library only and deterministic, so running it again leaves git clean:
    python3 tools/content/cars/make_cars.py
"""
import math
import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
GRAVITY = 16.0

# ---- the kinds -----------------------------------------------------------------------
#
# Per kind: body size (half width, hull bottom and top, half length, cabin), wheels
# (radius, width, mount x, front and back z), mass and driving numbers. Every number that
# depends on the weight is derived from it below, so the kinds behave alike per unit of
# mass: the sag of the springs, the damping ratio, the grip bounds and the wheel mass.

KINDS = {
    "Scout": dict(
        half_width=0.72, bottom=0.36, top=0.92, half_length=1.85, cabin=(0.58, 1.16, -0.45, 0.85),
        nose=0.55, wheel="small", mount_x=0.95, front_z=-1.25, back_z=1.2,
        mass=1000, top_speed=40, engine=220, brake=4000, reverse=120, turn=32, turn_speed=5.0,
        turn_diminish=0.08, health=100, armour=0.2, air=0.5),
    "Interceptor": dict(
        half_width=0.76, bottom=0.34, top=0.82, half_length=2.05, cabin=(0.56, 1.04, -0.2, 1.0),
        nose=0.8, wheel="small", mount_x=0.98, front_z=-1.4, back_z=1.35,
        mass=1100, top_speed=48, engine=235, brake=4200, reverse=120, turn=28, turn_speed=5.0,
        turn_diminish=0.07, health=90, armour=0.15, air=0.45),
    "Vanguard": dict(
        half_width=0.85, bottom=0.42, top=1.05, half_length=2.1, cabin=(0.7, 1.32, -0.6, 1.1),
        nose=0.45, wheel="large", mount_x=1.1, front_z=-1.4, back_z=1.35,
        mass=1400, top_speed=36, engine=215, brake=3800, reverse=110, turn=30, turn_speed=4.5,
        turn_diminish=0.08, health=150, armour=0.35, air=0.5),
    "Reaper": dict(
        half_width=0.92, bottom=0.44, top=1.12, half_length=2.3, cabin=(0.78, 1.42, -0.4, 1.3),
        nose=0.4, wheel="large", mount_x=1.18, front_z=-1.55, back_z=1.5,
        mass=1800, top_speed=32, engine=210, brake=3600, reverse=100, turn=28, turn_speed=4.0,
        turn_diminish=0.09, health=200, armour=0.5, air=0.55),
    "RabbitCar": dict(
        half_width=0.7, bottom=0.34, top=0.8, half_length=1.9, cabin=(0.52, 1.02, -0.3, 0.9),
        nose=0.75, wheel="small", mount_x=0.93, front_z=-1.3, back_z=1.25,
        mass=900, top_speed=50, engine=240, brake=4200, reverse=130, turn=30, turn_speed=5.0,
        turn_diminish=0.07, health=120, armour=0.25, air=0.45),
}

WHEELS = {"small": dict(radius=0.42, width=0.16), "large": dict(radius=0.5, width=0.2)}

# Family: paint material (the same name with "Broken" is the wreck's), and an extra.
FAMILIES = {"Cop": dict(paint="carBody", extra="lightbar"), "Scavenger": dict(paint="turret", extra="ram")}

SAG = 0.05           # static spring compression
DAMPING_RATIO = 0.35  # of critical, per wheel
TURRET = dict(turretBaseMass=40, turretSpring=5000, turretDamping=200, turretMaxForce=4000, turretMinPitch=-10,
              turretMaxPitch=30, turretBreakForce=150000, turretBreakTorque=150000)


# ---- writing -------------------------------------------------------------------------

def num(v):
    s = "%.4f" % v
    if "." in s:
        s = s.rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


def vec(v):
    return "{ " + " ".join(num(x) for x in v) + " }"


def vec_list(items):
    return "{ " + " ".join("{" + " ".join(num(x) for x in v) + "}" for v in items) + " }"


def int_list(items):
    return "{ " + " ".join("{" + " ".join(str(x) for x in t) + "}" for t in items) + " }"


def tri_mesh(name, mesh):
    verts, normals, uvs, tris = mesh
    assert len(verts) < 65536
    return "\n".join([
        "  TriMesh { Name { %s }" % name,
        "    Verts " + vec_list(verts),
        "    Normals " + vec_list(normals),
        "    UVCoords " + vec_list(uvs),
        "    Tris " + int_list(tris),
        "  }"])


def write(path, text):
    full = os.path.join(ROOT, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", newline="\n") as f:
        f.write(text)


# ---- meshes --------------------------------------------------------------------------

def sub(a, b):
    return tuple(a[k] - b[k] for k in range(3))


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def unit(v):
    ln = math.sqrt(sum(x * x for x in v))
    return tuple(x / ln for x in v)


class Mesh:
    """Flat-shaded polygons: each face has vertices of its own, wound counter-clockwise
    seen from outside."""

    def __init__(self):
        self.verts, self.normals, self.uvs, self.tris = [], [], [], []

    def face(self, pts, centre):
        n = unit(cross(sub(pts[1], pts[0]), sub(pts[2], pts[0])))
        mid = tuple(sum(p[k] for p in pts) / len(pts) for k in range(3))
        if sum(n[k] * (mid[k] - centre[k]) for k in range(3)) < 0:
            pts = list(reversed(pts))
            n = tuple(-x for x in n)
        base = len(self.verts)
        ax = max(range(3), key=lambda k: abs(n[k]))
        s, t = [k for k in range(3) if k != ax]
        for p in pts:
            self.verts.append(p)
            self.normals.append(n)
            self.uvs.append((p[s] * 0.5, p[t] * 0.5))
        for k in range(1, len(pts) - 1):
            self.tris.append((base, base + k, base + k + 1))

    def block(self, bottom, top):
        """A hexahedron from four bottom and four top corners (same order around)."""
        pts = bottom + top
        centre = tuple(sum(p[k] for p in pts) / 8 for k in range(3))
        self.face(bottom, centre)
        self.face(top, centre)
        for i in range(4):
            j = (i + 1) % 4
            self.face([bottom[i], bottom[j], top[j], top[i]], centre)

    def box(self, lo, hi):
        x0, y0, z0 = lo
        x1, y1, z1 = hi
        self.block([(x0, y0, z0), (x1, y0, z0), (x1, y0, z1), (x0, y0, z1)],
                   [(x0, y1, z0), (x1, y1, z0), (x1, y1, z1), (x0, y1, z1)])

    def moved(self, d):
        m = Mesh()
        m.verts = [tuple(p[k] - d[k] for k in range(3)) for p in self.verts]
        m.normals, m.uvs, m.tris = list(self.normals), list(self.uvs), list(self.tris)
        return m

    def data(self):
        return self.verts, self.normals, self.uvs, self.tris


def body_mesh(k, extra):
    """Hull with a sloped nose and tail, a cabin, and the family's extra."""
    m = Mesh()
    w, b, t, l = k["half_width"], k["bottom"], k["top"], k["half_length"]
    nose = k["nose"]
    tw = w * 0.92
    # hull: the top is shorter than the bottom at the nose (a slope toward -z)
    m.block([(-w, b, -l), (w, b, -l), (w, b, l), (-w, b, l)],
            [(-tw, t, -l + nose), (tw, t, -l + nose), (tw, t, l - 0.15), (-tw, t, l - 0.15)])
    cw, ct, cz0, cz1 = k["cabin"]
    m.block([(-cw, t, cz0), (cw, t, cz0), (cw, t, cz1), (-cw, t, cz1)],
            [(-cw * 0.85, ct, cz0 + 0.3), (cw * 0.85, ct, cz0 + 0.3), (cw * 0.85, ct, cz1 - 0.1),
             (-cw * 0.85, ct, cz1 - 0.1)])
    # wheel guards over each wheel
    r = WHEELS[k["wheel"]]["radius"]
    for z in (k["front_z"], k["back_z"]):
        for s in (-1, 1):
            x0, x1 = sorted((s * (w - 0.02), s * (k["mount_x"] + WHEELS[k["wheel"]]["width"] + 0.04)))
            m.box((x0, t - 0.12, z - r - 0.12), (x1, t - 0.04, z + r + 0.12))
    if extra == "lightbar":
        m.box((-0.35, ct, cz0 + 0.45), (-0.05, ct + 0.08, cz0 + 0.6))
        m.box((0.05, ct, cz0 + 0.45), (0.35, ct + 0.08, cz0 + 0.6))
    else:
        m.block([(-w - 0.05, b + 0.05, -l - 0.35), (w + 0.05, b + 0.05, -l - 0.35), (w, b, -l + 0.05),
                 (-w, b, -l + 0.05)],
                [(-w * 0.8, t - 0.1, -l - 0.2), (w * 0.8, t - 0.1, -l - 0.2), (w * 0.8, t - 0.1, -l + 0.2),
                 (-w * 0.8, t - 0.1, -l + 0.2)])
    return m


def wheel_mesh(radius, width, segments=16):
    """A tyre along x, centred, with smooth tread and flat side walls."""
    verts, normals, uvs, tris = [], [], [], []
    hw = width
    for i in range(segments + 1):
        a = 2 * math.pi * i / segments
        y, z = math.sin(a), math.cos(a)
        for x in (-hw, hw):
            verts.append((x, radius * y, radius * z))
            normals.append((0, y, z))
            uvs.append((i / segments * 4, 0 if x < 0 else 1))
    for i in range(segments):
        a, b = 2 * i, 2 * i + 2
        tris += [(a, b + 1, b), (a, a + 1, b + 1)]
    for side in (-1, 1):
        centre = len(verts)
        verts.append((side * hw, 0, 0))
        normals.append((side, 0, 0))
        uvs.append((0.5, 0.5))
        ring = len(verts)
        for i in range(segments):
            a = 2 * math.pi * i / segments
            verts.append((side * hw, radius * math.sin(a), radius * math.cos(a)))
            normals.append((side, 0, 0))
            uvs.append((0.5 + 0.5 * math.sin(a), 0.5 + 0.5 * math.cos(a)))
        for i in range(segments):
            j = (i + 1) % segments
            tris.append((centre, ring + j, ring + i) if side > 0 else (centre, ring + i, ring + j))
    return verts, normals, uvs, tris


def fix_winding(mesh):
    """Turns every triangle so that its normal agrees with its vertices' normals."""
    verts, normals, uvs, tris = mesh
    out = []
    for a, b, c in tris:
        n = cross(sub(verts[b], verts[a]), sub(verts[c], verts[a]))
        avg = tuple(normals[a][k] + normals[b][k] + normals[c][k] for k in range(3))
        out.append((a, b, c) if sum(n[k] * avg[k] for k in range(3)) >= 0 else (a, c, b))
    return verts, normals, uvs, out


# ---- files ---------------------------------------------------------------------------

def body_scene(name, k, family):
    wheel = WHEELS[k["wheel"]]
    # The springs hold the wheel at its mount; at rest the load lifts it by SAG, so the
    # mount lies that much lower than the resting wheel centre (one radius up).
    mount_y = wheel["radius"] - SAG
    w, b, t, l = k["half_width"], k["bottom"], k["top"], k["half_length"]
    ref = (0.0, (b + t) / 2, 0.0)
    turret_y = k["cabin"][1]
    mesh = body_mesh(k, FAMILIES[family]["extra"] if family else "lightbar").moved(ref)
    markers = [
        ("MetaKinCar", ref),
        ("MetaFRWheel", (k["mount_x"], mount_y, k["front_z"])),
        ("MetaBRWheel", (k["mount_x"], mount_y, k["back_z"])),
        ("MetaTurret", (0.0, turret_y, (k["cabin"][2] + k["cabin"][3]) / 2 + 0.1)),
        ("MetaSmoke", (0.0, t, -l + k["nose"] * 0.5)),
    ]
    paint = FAMILIES[family]["paint"] if family else "carBody"
    lines = ["Scene {", "  Special {"]
    for mname, pos in markers:
        lines.append("    Meta { Name { %s } Pos %s }" % (mname, vec(pos)))
    lines.append("  }")
    lines.append(tri_mesh("body", mesh.data()))
    lines.append("  Dynamic {")
    lines.append("    Box { Name { MetaCar } Pos %s Dims %s }" % (vec(ref), vec((w, (t - b) / 2, l))))
    lines.append("  }")
    lines.append("  Visible {")
    lines.append("    TriMesh { Name { TriMesh } Parent { MetaKinCar } Mesh { body } Material { %s } }" % paint)
    lines.append("  }")
    lines.append("}")
    return "\n".join(lines) + "\n"


def wheel_scene(size):
    wh = WHEELS[size]
    mesh = fix_winding(wheel_mesh(wh["radius"], wh["width"]))
    return "\n".join([
        "Scene {",
        "  Special {",
        "    Meta { Name { MetaKinWheel } Pos { 0 0 0 } }",
        "  }",
        tri_mesh("tyre", mesh),
        "  Visible {",
        "    TriMesh { Name { TriMesh } Parent { MetaKinWheel } Mesh { tyre } Material { wheel } }",
        "  }",
        "}"]) + "\n"


def axle_scene():
    m = Mesh()
    m.box((-0.5, -0.03, -0.03), (0.5, 0.03, 0.03))
    return "\n".join([
        "Scene {",
        "  Special {",
        "    Meta { Name { MetaKinAxis } Pos { 0 0 0 } }",
        "  }",
        tri_mesh("axle", m.data()),
        "  Visible {",
        "    TriMesh { Name { TriMesh } Parent { MetaKinAxis } Mesh { axle } Material { metal } }",
        "  }",
        "}"]) + "\n"


def base_scene():
    m = Mesh()
    # an eight-sided ring, flat on its bottom at the base's centre
    n, r, h = 8, 0.42, 0.16
    bottom = [(r * math.cos(2 * math.pi * i / n), -h / 2, r * math.sin(2 * math.pi * i / n)) for i in range(n)]
    top = [(0.85 * x, h / 2, 0.85 * z) for x, _, z in bottom]
    centre = (0, 0, 0)
    m.face(bottom, centre)
    m.face(top, centre)
    for i in range(n):
        j = (i + 1) % n
        m.face([bottom[i], bottom[j], top[j], top[i]], centre)
    # the two cradles the guns sit in
    for x in (-0.25, 0.25):
        m.box((x - 0.07, h / 2, -0.12), (x + 0.07, h / 2 + 0.05, 0.12))
    return "\n".join([
        "Scene {",
        "  Special {",
        "    Meta { Name { MetaWeapon1 } Pos { -0.25 0.07 0 } }",
        "    Meta { Name { MetaWeapon2 } Pos { 0.25 0.07 0 } }",
        "  }",
        tri_mesh("base", m.data()),
        "  Dynamic {",
        "    Box { Name { BoxBase } Dims { 0.36 0.08 0.36 } }",
        "  }",
        "  Visible {",
        "    TriMesh { Name { TriMesh } Parent { BoxBase } Mesh { base } Material { turret } }",
        "  }",
        "}"]) + "\n"


def car_file(name, k, body_path):
    wheel = WHEELS[k["wheel"]]
    m = k["mass"]
    corner = m / 4.0
    load = corner * GRAVITY
    spring = load / SAG
    damper = DAMPING_RATIO * 2 * math.sqrt(spring * corner)
    wheel_mass = round(m / 16.0)
    turn_scale = wheel_mass / 60.0 * (wheel["radius"] / 0.42) ** 2
    values = [
        ("datafile", '"%s"' % body_path),
        ("wheeldatafile", '"data/cars/wheel_%s.sdf"' % k["wheel"]),
        ("mass", m),
        ("massOffset", "(0, %s, 0.1)" % num(-((k["bottom"] + k["top"]) / 2 - 0.3))),
        ("airResistance", k["air"]),
        ("expDampingFactor", 5),
        ("maxHealth", k["health"]),
        ("armour", k["armour"]),
        ("topSpeed", k["top_speed"]),
        ("engineTorque", k["engine"]),
        ("brakeTorque", k["brake"]),
        ("reverseTorque", k["reverse"]),
        ("maxTurn", k["turn"]),
        ("minTurn", k["turn"]),
        ("turnSpeed", k["turn_speed"]),
        ("turnDiminish", k["turn_diminish"]),
        ("metalStrength", 20),
        ("metalRadius", 0.4),
        ("metalFriction", 0.9),
        ("wheelRadius", wheel["radius"]),
        ("wheelWidth", wheel["width"]),
        ("wheelMass", wheel_mass),
        ("turnSpring", round(3000 * turn_scale)),
        ("turnDamping", round(120 * turn_scale)),
        ("turnMaxForce", round(2000 * turn_scale)),
    ]
    for side in ("Front", "Back"):
        values += [
            ("shock%sLength" % side, 0.5),
            ("shock%sSpringFactor" % side, round(spring)),
            ("shock%sDamperFactor" % side, round(damper)),
        ]
    for side, loose, slip in (("Front", 4, -0.2), ("Back", 3, -0.3)):
        values += [
            ("wheel%sLooseGripVelocity" % side, loose),
            ("wheel%sGainGripVelocity" % side, 1.5),
            ("wheel%sFrictionFactor" % side, 0.2),
            ("wheel%sSlipFrictionFactor" % side, slip),
            ("wheel%sTractionFactor" % side, 1),
            ("wheelMax%sFrictionForce" % side, round(0.875 * load)),
            ("wheelMax%sTractionForce" % side, round(1.25 * load)),
            ("wheelMax%sNormalForce" % side, round(3.75 * load)),
        ]
    values += sorted(TURRET.items(), key=lambda kv: list(TURRET).index(kv[0]))
    lines = ["# %s (made by tools/content/cars/make_cars.py), tuned for gravity -16." % name]
    for key, v in values:
        lines.append("%s = %s" % (key, v if isinstance(v, str) else num(v)))
    return "\n".join(lines) + "\n"


def main():
    for size in WHEELS:
        write("data/cars/wheel_%s.sdf" % size, wheel_scene(size))
    write("data/wheelaxis.sdf", axle_scene())
    write("data/bas.sdf", base_scene())
    for model in ("Scout", "Interceptor", "Vanguard", "Reaper"):
        for family in FAMILIES:
            name = family + model
            body = "data/cars/%s.sdf" % name
            write(body, body_scene(name, KINDS[model], family))
            write("data/cars/%s.cfg" % name, car_file(name, KINDS[model], body))
    write("data/cars/RabbitCar.sdf", body_scene("RabbitCar", KINDS["RabbitCar"], None))
    write("data/cars/RabbitCar.cfg", car_file("RabbitCar", KINDS["RabbitCar"], "data/cars/RabbitCar.sdf"))


if __name__ == "__main__":
    main()
