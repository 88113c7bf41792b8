// Shapes: geometry for bounds, overlap, raycast and culling, mass properties, and the
// public shape classes.

#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <BulletCollision/CollisionShapes/btTriangleCallback.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpa2.h>

#include <algorithm>

#include "platform/physics/internal.h"

namespace phys::detail {

// ---- materials ---------------------------------------------------------------------

bool MaterialImpl::valid(const MaterialDesc& d)
{
    // isfinite() comes first so that NaN and infinity are refused along with negative values.
    auto ok = [](float f) { return std::isfinite(f) && f >= 0; };
    // Friction has no upper limit, but restitution must lie in 0..1. The anisotropy direction has
    // to be finite in any case, while its length matters only with MATERIAL_ANISOTROPIC set: it
    // must then exceed about 1e-6, since the limit is on the squared length.
    return ok(d.dynamicFriction) && ok(d.staticFriction) && ok(d.restitution) && d.restitution <= 1 &&
           ok(d.dynamicFrictionV) && ok(d.staticFrictionV) && d.dirOfAnisotropy.isFinite() &&
           (!(d.flags & MATERIAL_ANISOTROPIC) || d.dirOfAnisotropy.lengthSq() > 1e-12f);
}

// All or nothing: a refused description is reported and leaves the current desc as it was.
void MaterialImpl::loadFromDesc(const MaterialDesc& d)
{
    if (!valid(d)) {
        PHYS_ERROR(scene->out(), ERR_INVALID_PARAMETER, "Material::loadFromDesc: refused description");
        return;
    }
    desc = d;
}

// Like the two setters below, it edits a copy and hands it to loadFromDesc(), so a single changed
// value passes the same checks as a whole description and a bad one changes nothing.
void MaterialImpl::setDynamicFriction(float f)
{
    MaterialDesc d = desc;
    d.dynamicFriction = f;
    loadFromDesc(d);
}

void MaterialImpl::setStaticFriction(float f)
{
    MaterialDesc d = desc;
    d.staticFriction = f;
    loadFromDesc(d);
}

void MaterialImpl::setRestitution(float r)
{
    MaterialDesc d = desc;
    d.restitution = r;
    loadFromDesc(d);
}

// ---- geometry helpers --------------------------------------------------------------

static void boundsOfBox(const btTransform& t, const btVector3& half, Bounds3& out)
{
    const btMatrix3x3& b = t.getBasis();
    // The world half extent on an axis is the sum of the absolute basis row times the local half
    // extents. For half = (1, 2, 3) turned 90 degrees about z the rows are (0, -1, 0), (1, 0, 0),
    // (0, 0, 1), which gives e = (2, 1, 3).
    btVector3 e(b[0].absolute().dot(half), b[1].absolute().dot(half), b[2].absolute().dot(half));
    out.min = vec(t.getOrigin() - e);
    out.max = vec(t.getOrigin() + e);
}

// Box of a local box [lo, hi] under t.
static void boundsOfLocal(const btTransform& t, const btVector3& lo, const btVector3& hi, Bounds3& out)
{
    // The local box need not be centred on the origin, so its centre is moved through the full
    // transform and only the half size goes through the rotation.
    btVector3 centre = (lo + hi) * 0.5f, half = (hi - lo) * 0.5f;
    boundsOfBox(btTransform(t.getBasis(), t * centre), half, out);
}

// Finds which feature of the triangle is nearest to p by testing corner and edge regions in turn;
// what remains projects inside the face. With a = (0,0,0), b = (1,0,0), c = (0,1,0) and p = (0.25,
// 0.25, 1), no region matches, va = 0.5, vb = 0.25, vc = 0.25, and the result is (0.25, 0.25, 0).
static btVector3 closestOnTriangle(const btVector3& p, const btVector3& a, const btVector3& b, const btVector3& c)
{
    btVector3 ab = b - a, ac = c - a, ap = p - a;
    btScalar d1 = ab.dot(ap), d2 = ac.dot(ap);
    // p lies behind a along both edges, so corner a is nearest.
    if (d1 <= 0 && d2 <= 0)
        return a;
    btVector3 bp = p - b;
    btScalar d3 = ab.dot(bp), d4 = ac.dot(bp);
    if (d3 >= 0 && d4 <= d3)
        return b;
    btScalar vc = d1 * d4 - d3 * d2;
    // vc <= 0 puts p on the outer side of edge ab. The divisor d1 - d3 equals the squared length
    // of ab, so the quotient is the fraction of the way from a to b.
    if (vc <= 0 && d1 >= 0 && d3 <= 0)
        return a + ab * (d1 / (d1 - d3));
    btVector3 cp = p - c;
    btScalar d5 = ab.dot(cp), d6 = ac.dot(cp);
    if (d6 >= 0 && d5 <= d6)
        return c;
    btScalar vb = d5 * d2 - d1 * d6;
    // The same test for edge ac, where d2 - d6 is the squared length of ac.
    if (vb <= 0 && d2 >= 0 && d6 <= 0)
        return a + ac * (d2 / (d2 - d6));
    btScalar va = d3 * d6 - d5 * d4;
    // The same test for edge bc; the two differences add up to the squared length of c - b.
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    // Inside the face, va, vb and vc are the unnormalised barycentric weights of a, b and c. Only
    // those of b and c are needed, because the point is built as an offset from a.
    btScalar denom = 1 / (va + vb + vc);
    return a + ab * (vb * denom) + ac * (vc * denom);
}

namespace {
// Fed by processAllTriangles(), which the callback cannot stop early, so once hit is set the
// remaining triangles skip the distance computation.
struct SphereTriangleTest : btTriangleCallback {
    btVector3 centre;
    // Squared radius, compared with length2() to avoid a square root per triangle.
    btScalar r2;
    bool hit = false;
    void processTriangle(btVector3* t, int, int) override
    {
        if (!hit && (closestOnTriangle(centre, t[0], t[1], t[2]) - centre).length2() <= r2)
            hit = true;
    }
};

// Adds the triangle index to Bullet's closest-hit callback. Bullet reports a result only if it is
// no farther than the best so far, so the index stored last belongs to the closest hit.
struct RayResult : btCollisionWorld::ClosestRayResultCallback {
    RayResult(const btVector3& a, const btVector3& b) : ClosestRayResultCallback(a, b) {}
    int triangle = 0;
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override
    {
        if (r.m_localShapeInfo)
            triangle = r.m_localShapeInfo->m_triangleIndex;
        return ClosestRayResultCallback::addSingleResult(r, normalInWorldSpace);
    }
};
}  // namespace

// ---- ShapeCore ---------------------------------------------------------------------

ShapeCore::~ShapeCore()
{
    // Gives back the reference that makeShape() took with addRef(). The pointers stay null for
    // shape types that use no shared data.
    if (convex)
        dropRef(convex->refs, convex);
    if (mesh)
        dropRef(mesh->refs, mesh);
    if (field)
        dropRef(field->refs, field);
}

OutputStream* ShapeCore::out() const { return actor->out(); }

// World pose of the shape's own frame, worked out anew on each call. It leaves out centring, so
// code that hands btShape to Bullet must multiply that in itself.
btTransform ShapeCore::globalBt() const { return actor->poseBt() * localBt; }

// Pose of btShape inside the actor's compound, not in the world. centring is the offset from the
// shape's frame to the origin Bullet uses for btShape; makeShape() sets it for height fields.
btTransform ShapeCore::childTransform() const { return actor->cmassInverse * localBt * centring; }

// The wheel centre hangs centreDistance below the shape origin along the shape's own -Y axis. With
// the origin at y = 1, no rotation and a distance of 0.3, the centre is at y = 0.7.
static btVector3 wheelCentre(const ShapeCore& s, const btTransform& g)
{
    return g.getOrigin() - g.getBasis().getColumn(1) * s.wheel->centreDistance;
}

// World-space box around the shape's geometry; skinWidth is not added.
void ShapeCore::worldBounds(Bounds3& out) const
{
    btTransform g = globalBt();
    switch (type) {
    case ShapeType::Sphere:
        boundsOfBox(g, btVector3(radius, radius, radius), out);
        break;
    case ShapeType::Box:
        boundsOfBox(g, halfExtents, out);
        break;
    case ShapeType::Capsule: {
        // height is the distance between the cap centres, so the radius comes on top. An upright
        // capsule with radius 0.5 and height 2 gets half extents (0.5, 1.5, 0.5).
        btVector3 axis = g.getBasis().getColumn(1) * (height * 0.5f);
        btVector3 e = axis.absolute() + btVector3(radius, radius, radius);
        out.min = vec(g.getOrigin() - e);
        out.max = vec(g.getOrigin() + e);
        break;
    }
    case ShapeType::Convex:
        // The box must start empty, or include() would merge the points with whatever the caller
        // passed in. Going through the points gives a tight box, at a cost that grows with their
        // number.
        out.setEmpty();
        for (const Vec3& p : convex->points)
            out.include(vec(g * bt(p)));
        break;
    case ShapeType::TriangleMesh:
        // Turns the stored local box instead of visiting vertices. The result can be larger than
        // the mesh under rotation but does not depend on its size.
        boundsOfLocal(g, bt(mesh->localBounds.min), bt(mesh->localBounds.max), out);
        break;
    case ShapeType::HeightField:
        // The field's frame has its origin at the corner of row 0 and column 0, with rows along x
        // and columns along z. N samples span N - 1 cells: 5 rows at rowScale 2 reach x = 8.
        // centring plays no part because this is the shape's own frame.
        boundsOfLocal(g, btVector3(0, field->minHeight * heightScale, 0),
                      btVector3((field->rows - 1) * rowScale, field->maxHeight * heightScale,
                                (field->columns - 1) * columnScale),
                      out);
        break;
    case ShapeType::Wheel: {
        btVector3 c = wheelCentre(*this, g), e(wheel->desc.radius, wheel->desc.radius, wheel->desc.radius);
        out.min = vec(c - e);
        out.max = vec(c + e);
        break;
    }
    }
}

// True when a world-space sphere touches or cuts the shape; exact contact counts as overlap. The
// centre is taken into the shape's frame, where each simple type reduces to the distance from its
// nearest point.
bool ShapeCore::overlapsSphere(const btVector3& centre, btScalar r) const
{
    btTransform g = globalBt();
    btVector3 local = g.invXform(centre);
    switch (type) {
    case ShapeType::Sphere:
        return local.length() <= r + radius;
    case ShapeType::Box: {
        // Clamping gives the point of the box nearest to the centre. A centre inside the box is
        // its own nearest point, so the distance is 0 and the test passes.
        btVector3 q(btClamped(local.x(), -halfExtents.x(), halfExtents.x()),
                    btClamped(local.y(), -halfExtents.y(), halfExtents.y()),
                    btClamped(local.z(), -halfExtents.z(), halfExtents.z()));
        return (local - q).length() <= r;
    }
    case ShapeType::Capsule: {
        // Nearest point on the segment between the cap centres; from there the capsule behaves
        // like a sphere.
        btScalar y = btClamped(local.y(), -height * 0.5f, height * 0.5f);
        return (local - btVector3(0, y, 0)).length() <= r + radius;
    }
    case ShapeType::Convex: {
        // The plane normals point outwards, so a positive value on one plane puts the centre
        // outside the hull. A centre behind them all is an overlap already and needs no GJK query.
        bool inside = true;
        for (const Plane& p : convex->planes)
            if (bt(p.normal).dot(local) + p.d > 0)
                inside = false;
        if (inside)
            return true;
        btGjkEpaSolver2::sResults res;
        // r goes in as the margin of the query sphere, so the distance returned is measured from
        // its surface and zero or less means contact. This call takes the world-space centre, not
        // the local one.
        btScalar d = btGjkEpaSolver2::SignedDistance(centre, r, static_cast<btConvexShape*>(btShape.get()), g, res);
        return d <= 0;
    }
    case ShapeType::TriangleMesh:
    case ShapeType::HeightField: {
        // The triangles are in btShape's frame, so centring has to be included; without it a
        // height field would be tested half its size out of place.
        btTransform t = g * centring;
        SphereTriangleTest test;
        test.centre = t.invXform(centre);
        test.r2 = r * r;
        btVector3 e(r, r, r);
        // The box of half size r around the centre limits which triangles are visited; the
        // callback then does the exact distance test.
        static_cast<btConcaveShape*>(btShape.get())->processAllTriangles(&test, test.centre - e, test.centre + e);
        return test.hit;
    }
    case ShapeType::Wheel:
        return false;
    }
    return false;
}

// Entry of a ray into a box; false when it starts inside or misses.
static bool rayBox(const btVector3& o, const btVector3& d, const btVector3& h, btScalar maxDist, btScalar& t,
                   btVector3& n)
{
    // Slab test: enter is the latest entry over the three axes and exit the earliest leave. For o
    // = (-5,0,0), d = (1,0,0), h = (1,1,1), x gives 4 and 6, y and z are parallel and inside, so t
    // = 4 with normal (-1,0,0).
    btScalar enter = -BT_LARGE_FLOAT, exit = BT_LARGE_FLOAT;
    int axis = -1;
    btScalar sign = 0;
    bool inside = true;
    for (int i = 0; i < 3; ++i) {
        if (o[i] < -h[i] || o[i] > h[i])
            inside = false;
        // Dividing by a nearly zero component is avoided here. A ray parallel to a slab misses if
        // it starts outside it; otherwise that axis sets no limit.
        if (std::fabs(d[i]) < 1e-12f) {
            if (o[i] < -h[i] || o[i] > h[i])
                return false;
            continue;
        }
        btScalar t1 = (-h[i] - o[i]) / d[i], t2 = (h[i] - o[i]) / d[i];
        // The -h face is met first when the ray runs in the positive direction. For a negative
        // direction t1 and t2 swap, and the face entered is +h with a normal of +1.
        btScalar s = -1;
        if (t1 > t2) {
            std::swap(t1, t2);
            s = 1;
        }
        if (t1 > enter) {
            enter = t1;
            axis = i;
            sign = s;
        }
        exit = std::min(exit, t2);
    }
    // enter > exit means the slabs are not all crossed at once, and enter < 0 that the box lies
    // behind the ray.
    if (inside || axis < 0 || enter > exit || enter < 0 || enter > maxDist)
        return false;
    t = enter;
    n = btVector3(0, 0, 0);
    n[axis] = sign;
    return true;
}

// d must be of unit length, because the quadratic is solved with a leading coefficient of 1. For o
// = (0,0,-5), d = (0,0,1), r = 1: b = -5, c = 24, disc = 1 and t = 5 - 1 = 4.
static bool raySphere(const btVector3& o, const btVector3& d, btScalar r, btScalar maxDist, btScalar& t)
{
    btScalar b = o.dot(d), c = o.length2() - r * r;
    if (c <= 0)
        return false;  // starts inside
    btScalar disc = b * b - c;
    if (disc < 0)
        return false;
    t = -b - std::sqrt(disc);
    // A negative t means the sphere lies behind the start point.
    return t >= 0 && t <= maxDist;
}

static bool rayCapsule(const btVector3& o, const btVector3& d, btScalar r, btScalar halfH, btScalar maxDist,
                       btScalar& t, btVector3& n)
{
    // Distance to the segment between the cap centres decides whether the start is inside.
    // Rejecting that here lets the side and cap tests below look for entry points alone.
    btScalar y = btClamped(o.y(), -halfH, halfH);
    if ((o - btVector3(0, y, 0)).length2() <= r * r)
        return false;  // starts inside
    bool found = false;
    btScalar best = maxDist;
    // side of the cylinder
    btScalar a = d.x() * d.x() + d.z() * d.z();
    // a is nearly zero when the ray runs along the capsule axis; the side can then not be entered
    // and just the caps are tried.
    if (a > 1e-12f) {
        btScalar b = o.x() * d.x() + o.z() * d.z(), c = o.x() * o.x() + o.z() * o.z() - r * r;
        btScalar disc = b * b - a * c;
        if (disc >= 0) {
            btScalar tc = (-b - std::sqrt(disc)) / a;
            btScalar yc = o.y() + d.y() * tc;
            // The quadratic describes an endless cylinder, so a hit counts only between the cap
            // centres. With r = 0.5, halfH = 1, o = (5, 1.2, 0), d = (-1, 0, 0), tc is 4.5 but yc
            // = 1.2 is refused, and the upper cap gives the hit at about 4.54.
            if (tc >= 0 && tc <= best && yc >= -halfH && yc <= halfH) {
                best = tc;
                btVector3 p = o + d * tc;
                n = btVector3(p.x(), 0, p.z()) / r;
                found = true;
            }
        }
    }
    // Whole spheres stand in for the half caps. A hit on the half buried in the cylinder cannot
    // win, since the ray must have entered through the side or the other cap earlier. Passing best
    // as the limit keeps the nearest hit.
    for (btScalar cy : {-halfH, halfH}) {
        btVector3 c(0, cy, 0);
        btScalar ts;
        if (raySphere(o - c, d, r, best, ts) && ts <= best) {
            best = ts;
            n = (o + d * ts - c) / r;
            found = true;
        }
    }
    t = best;
    return found;
}

// dir is a world-space unit vector; dist is measured along it. A ray that starts inside a sphere,
// box, capsule or convex shape reports no hit. dist may have been written even when the result is
// false, so callers must look at the return value first. face stays 0 except for convex shapes,
// where it is a plane index, and triangle shapes, where it is a triangle index.
bool ShapeCore::raycast(const btVector3& from, const btVector3& dir, btScalar maxDist, btScalar& dist,
                        btVector3& normal, uint32_t& face) const
{
    btTransform g = globalBt();
    // A direction is rotated but not moved; for a pure rotation the transpose is the inverse.
    btVector3 o = g.invXform(from), d = g.getBasis().transpose() * dir;
    face = 0;
    btVector3 n;
    switch (type) {
    case ShapeType::Sphere:
        if (!raySphere(o, d, radius, maxDist, dist))
            return false;
        n = (o + d * dist) / radius;
        break;
    case ShapeType::Box:
        if (!rayBox(o, d, halfExtents, maxDist, dist, n))
            return false;
        break;
    case ShapeType::Capsule:
        if (!rayCapsule(o, d, radius, height * 0.5f, maxDist, dist, n))
            return false;
        break;
    case ShapeType::Convex: {
        // Clips the ray against each plane: facing planes raise enter, the others lower exit. For
        // a cube of half size 1 and a ray from (-5,0,0) along +x, the -x plane gives side = 4,
        // denom = -1 and enter = 4, the +x plane exit = 6.
        btScalar enter = 0, exit = maxDist;
        bool outside = false;
        for (size_t i = 0; i < convex->planes.size(); ++i) {
            const Plane& p = convex->planes[i];
            btVector3 pn = bt(p.normal);
            btScalar side = pn.dot(o) + p.d, denom = pn.dot(d);
            // A start that is in front of no plane is inside the hull and counts as a miss. When
            // outside is set and the clip succeeds, some facing plane has set n and face, so
            // neither is left unset on return.
            if (side > 0)
                outside = true;
            if (std::fabs(denom) < 1e-12f) {
                if (side > 0)
                    return false;
                continue;
            }
            // The sign of denom tells the two cases apart: negative runs against the outward
            // normal and enters the half space, positive leaves it.
            btScalar t = -side / denom;
            if (denom < 0) {
                if (t >= enter) {
                    enter = t;
                    n = pn;
                    face = uint32_t(i);
                }
            } else {
                exit = std::min(exit, t);
            }
        }
        if (!outside || enter > exit || enter > maxDist)
            return false;
        dist = enter;
        break;
    }
    case ShapeType::TriangleMesh:
    case ShapeType::HeightField: {
        btVector3 to = from + dir * maxDist;
        RayResult cb(from, to);
        // Bullet casts between two world transforms. A ray has no extent, so the rotations are
        // plain identity.
        btTransform f(btMatrix3x3::getIdentity(), from), t(btMatrix3x3::getIdentity(), to);
        btCollisionWorld::rayTestSingle(f, t, actor->body.get(), btShape.get(), g * centring, cb);
        if (!cb.hasHit())
            return false;
        // Bullet's hit is a fraction of the segment from..to, which is maxDist long.
        dist = cb.m_closestHitFraction * maxDist;
        normal = cb.m_hitNormalWorld.normalized();
        // Makes the normal face back along the ray whichever side of the triangle was hit.
        if (normal.dot(dir) > 0)
            normal = -normal;
        // face is unsigned, so a negative triangle index is turned into 0.
        face = uint32_t(std::max(cb.triangle, 0));
        return true;
    }
    case ShapeType::Wheel:
        return false;
    }
    // n is still in the shape's frame here. The triangle shapes returned earlier with a normal
    // already in world space.
    normal = (g.getBasis() * n).normalized();
    return true;
}

// False once the shape lies wholly on the positive side of one plane, true otherwise, including
// for an empty span. True therefore means "not ruled out": the shape may straddle a plane, or miss
// the enclosed region near a corner. For plane x <= 10 and a sphere of radius 2, a centre at x =
// 11 gives -1 and stays, one at 13 gives 1 and is rejected.
bool ShapeCore::insidePlanes(std::span<const Plane> planes) const
{
    btTransform g = globalBt();
    switch (type) {
    case ShapeType::Sphere:
    case ShapeType::Wheel: {
        btVector3 c = type == ShapeType::Wheel ? wheelCentre(*this, g) : g.getOrigin();
        btScalar r = type == ShapeType::Wheel ? btScalar(wheel->desc.radius) : btScalar(radius);
        for (const Plane& p : planes)
            if (bt(p.normal).dot(c) + p.d - r > 0)
                return false;
        return true;
    }
    case ShapeType::Box:
        for (const Plane& p : planes) {
            btVector3 n = bt(p.normal);
            const btMatrix3x3& b = g.getBasis();
            // Half the width of the box as seen along n, so subtracting it gives the signed
            // distance of the corner deepest behind the plane.
            btScalar reach = std::fabs(n.dot(b.getColumn(0))) * halfExtents.x() +
                             std::fabs(n.dot(b.getColumn(1))) * halfExtents.y() +
                             std::fabs(n.dot(b.getColumn(2))) * halfExtents.z();
            if (n.dot(g.getOrigin()) + p.d - reach > 0)
                return false;
        }
        return true;
    case ShapeType::Capsule: {
        btVector3 axis = g.getBasis().getColumn(1) * (height * 0.5f);
        btVector3 e0 = g.getOrigin() - axis, e1 = g.getOrigin() + axis;
        for (const Plane& p : planes) {
            btVector3 n = bt(p.normal);
            // The lower of the two cap centres, less the radius, is the capsule's deepest point
            // behind the plane.
            if (std::min(n.dot(e0), n.dot(e1)) + p.d - radius > 0)
                return false;
        }
        return true;
    }
    case ShapeType::Convex: {
        for (const Plane& p : planes) {
            btVector3 n = bt(p.normal);
            btScalar lowest = BT_LARGE_FLOAT;
            for (const Vec3& v : convex->points)
                lowest = std::min(lowest, n.dot(g * bt(v)));
            if (lowest + p.d > 0)
                return false;
        }
        return true;
    }
    case ShapeType::TriangleMesh:
    case ShapeType::HeightField: {
        // Tests the world box instead of the triangles, which may keep a mesh that a tighter test
        // would reject.
        Bounds3 b;
        worldBounds(b);
        btVector3 c = bt(b.center()), e = bt(b.extents());
        for (const Plane& p : planes) {
            btVector3 n = bt(p.normal);
            if (n.dot(c) + p.d - n.absolute().dot(e) > 0)
                return false;
        }
        return true;
    }
    }
    return false;
}

// Gives volume, centroid and inertia at density 1, in the actor's frame. The inertia is about the
// shape's own centroid, not the actor's origin, and must still be scaled by density and shifted
// when shapes are combined. Types without a solid volume return false and leave centre and inertia
// untouched.
bool ShapeCore::volumeProperties(btScalar& volume, btVector3& centre, btMatrix3x3& inertia) const
{
    btMatrix3x3 local(0, 0, 0, 0, 0, 0, 0, 0, 0);
    btVector3 c(0, 0, 0);
    switch (type) {
    case ShapeType::Sphere: {
        volume = 4.0f / 3.0f * SIMD_PI * radius * radius * radius;
        btScalar i = 0.4f * volume * radius * radius;
        local = btMatrix3x3(i, 0, 0, 0, i, 0, 0, 0, i);
        break;
    }
    case ShapeType::Box: {
        btVector3 h = halfExtents;
        volume = 8 * h.x() * h.y() * h.z();
        // The usual m/12 * (width^2 + depth^2), written for half extents. With half extents of 1
        // the volume is 8, k is 8/3 and each diagonal entry 16/3.
        btScalar k = volume / 3;
        local = btMatrix3x3(k * (h.y() * h.y() + h.z() * h.z()), 0, 0, 0, k * (h.x() * h.x() + h.z() * h.z()), 0, 0,
                            0, k * (h.x() * h.x() + h.y() * h.y()));
        break;
    }
    case ShapeType::Capsule: {
        btScalar r = radius, hh = height;
        btScalar cyl = SIMD_PI * r * r * hh, caps = 4.0f / 3.0f * SIMD_PI * r * r * r;
        volume = cyl + caps;
        btScalar iy = cyl * r * r / 2 + caps * 0.4f * r * r;
        // The two caps together have the mass and spin inertia of one sphere. About a sideways
        // axis each half is also shifted from the centre; hh^2/4 + 3*hh*r/8 is that shift,
        // allowing for a half ball's centroid lying 3r/8 from its flat face.
        btScalar ix = cyl * (r * r / 4 + hh * hh / 12) + caps * (0.4f * r * r + hh * hh / 4 + 3 * hh * r / 8);
        local = btMatrix3x3(ix, 0, 0, 0, iy, 0, 0, 0, ix);
        break;
    }
    case ShapeType::Convex:
        volume = convex->volume;
        c = convex->centroid;
        local = convex->inertia;
        break;
    default:
        volume = 0;
        return false;
    }
    const btMatrix3x3& r = localBt.getBasis();
    // Turns the tensor from the shape's axes to the actor's.
    inertia = r * local * r.transpose();
    centre = localBt * c;
    return volume > 0;
}

// Has to follow a change of size or local pose, once the new values are stored, because
// childTransform() reads them.
void ShapeCore::rebuildCollisionShape()
{
    ActorImpl& a = *actor;
    // A shape that is not in a compound has no child entry to update. The last argument makes the
    // compound recompute its own bounds as well.
    if (childIndex >= 0 && a.compound)
        a.compound->updateChildTransform(childIndex, childTransform(), true);
    // Refreshes the broadphase box at once, so queries made before the next step find the shape at
    // its new extent.
    if (a.inWorld)
        a.scene->world->updateSingleAabb(a.body.get());
    // cachedBounds() recomputes on a change of the actor's pose stamp, so new geometry under an
    // old stamp would keep serving the old box.
    a.touchPose();
}

// ---- shape classes -----------------------------------------------------------------

template <class I>
class ShapeBase : public I, public ShapeCore {
public:
    Actor& getActor() const override { return *actor; }
    ShapeType getType() const override { return type; }
    void setGroup(uint16_t g) override
    {
        if (g >= MAX_GROUPS) {
            PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "Shape::setGroup: group %u is beyond 31; refused", g);
            return;
        }
        // Setting the same group again skips the mask update and pair refresh below.
        if (g == group)
            return;
        group = g;
        actor->updateGroupMask();
        actor->refreshPairs();
    }
    uint16_t getGroup() const override { return group; }
    void setMaterial(uint16_t index) override
    {
        if (index >= actor->scene->materials.size()) {
            PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "Shape::setMaterial: no material %u; refused", index);
            return;
        }
        material = index;
    }
    uint16_t getMaterial() const override { return material; }
    void setSkinWidth(float w) override
    {
        // Negative is an error here, unlike in makeShape(), where a negative skin width selects
        // the SDK default.
        if (!std::isfinite(w) || w < 0) {
            PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "Shape::setSkinWidth: refused %g", double(w));
            return;
        }
        skinWidth = w;
    }
    float getSkinWidth() const override { return skinWidth; }
    void setFlag(ShapeFlag f, bool on) override { flags = on ? (flags | f) : (flags & ~uint32_t(f)); }
    bool getFlag(ShapeFlag f) const override { return (flags & f) != 0; }
    void setLocalPose(const Mat34& p) override
    {
        if (!validRotation(p)) {
            PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "Shape::setLocalPose: not a finite rigid pose; refused");
            return;
        }
        // localPose and localBt hold the same pose in two forms and must change together, before
        // the rebuild that reads localBt.
        localPose = p;
        localBt = bt(p);
        rebuildCollisionShape();
    }
    Mat34 getLocalPose() const override { return localPose; }
    Mat34 getGlobalPose() const override { return mat(globalBt()); }
    Vec3 getGlobalPosition() const override { return vec(globalBt().getOrigin()); }
    void getWorldBounds(Bounds3& b) const override { worldBounds(b); }
    bool checkOverlapSphere(const Sphere& s) const override
    {
        // A malformed sphere simply overlaps nothing; no error is reported.
        if (!s.center.isFinite() || !std::isfinite(s.radius) || s.radius < 0)
            return false;
        return overlapsSphere(bt(s.center), s.radius);
    }
};

class SphereShapeImpl final : public ShapeBase<SphereShape> {
public:
    SphereShape* isSphere() override { return this; }
    void setRadius(float r) override
    {
        if (!std::isfinite(r) || !(r > 0)) {
            PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "SphereShape::setRadius: refused %g", double(r));
            return;
        }
        // The radius is held twice: queries and mass use this one, contacts use Bullet's. Both
        // must change together.
        radius = r;
        static_cast<btSphereShape*>(btShape.get())->setUnscaledRadius(r);
        rebuildCollisionShape();
    }
    float getRadius() const override { return radius; }
};

// Collision margin of a box: 0.04, or half the smallest half extent if that is less. Half extents
// (1, 1, 0.05) give 0.025, which leaves a thin box a core of positive thickness once the margin is
// taken off.
static btScalar boxMargin(const btVector3& h)
{
    return std::min(btScalar(0.04), btScalar(0.5) * std::min({h.x(), h.y(), h.z()}));
}

class BoxShapeImpl final : public ShapeBase<BoxShape> {
public:
    BoxShape* isBox() override { return this; }
    // h holds half extents, not full edge lengths.
    void setDimensions(const Vec3& h) override
    {
        if (!h.isFinite() || !(h.x > 0 && h.y > 0 && h.z > 0)) {
            PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "BoxShape::setDimensions: refused");
            return;
        }
        halfExtents = bt(h);
        auto* box = static_cast<btBoxShape*>(btShape.get());
        btScalar m = boxMargin(halfExtents);
        box->setMargin(m);
        // Bullet stores the box without its margin and adds it back around the core. This must
        // follow setMargin(), which itself adjusts the stored size to keep the old outer size; in
        // the reverse order it would alter the new dimensions.
        box->setImplicitShapeDimensions(halfExtents - btVector3(m, m, m));
        rebuildCollisionShape();
    }
    Vec3 getDimensions() const override { return vec(halfExtents); }
};

class CapsuleShapeImpl final : public ShapeBase<CapsuleShape> {
public:
    CapsuleShape* isCapsule() override { return this; }
    float getRadius() const override { return radius; }
    float getHeight() const override { return height; }
};

class ConvexShapeImpl final : public ShapeBase<ConvexShape> {
public:
    ConvexShape* isConvexMesh() override { return this; }
    ConvexMesh& getConvexMesh() const override { return *convex; }
};

class TriangleMeshShapeImpl final : public ShapeBase<TriangleMeshShape> {
public:
    TriangleMeshShape* isTriangleMesh() override { return this; }
    TriangleMesh& getTriangleMesh() const override { return *mesh; }
};

class HeightFieldShapeImpl final : public ShapeBase<HeightFieldShape> {
public:
    HeightFieldShape* isHeightField() override { return this; }
    HeightField& getHeightField() const override { return *field; }
    float getHeightScale() const override { return heightScale; }
    float getRowScale() const override { return rowScale; }
    float getColumnScale() const override { return columnScale; }
};

// Strength and damping may be zero but not negative; targetValue may have either sign.
static bool validSpring(const SpringDesc& s)
{
    return std::isfinite(s.spring) && std::isfinite(s.damper) && std::isfinite(s.targetValue) && s.spring >= 0 &&
           s.damper >= 0;
}

// Keeps the two points of the curve in order: the extremum at a positive slip, the asymptote at
// the same slip or beyond.
static bool validTire(const TireFunctionDesc& f)
{
    return std::isfinite(f.extremumSlip) && std::isfinite(f.extremumValue) && std::isfinite(f.asymptoteSlip) &&
           std::isfinite(f.asymptoteValue) && std::isfinite(f.stiffnessFactor) && f.extremumSlip > 0 &&
           f.asymptoteSlip >= f.extremumSlip && f.extremumValue >= 0 && f.asymptoteValue >= 0 &&
           f.stiffnessFactor >= 0;
}

// A wheel has no btShape; its state lives in WheelState. The setters therefore do not call
// rebuildCollisionShape(), and bounds follow a new radius because cachedBounds() recomputes wheels
// on each call.
class WheelShapeImpl final : public ShapeBase<WheelShape> {
public:
    WheelShape* isWheel() override { return this; }
    void setRadius(float r) override
    {
        if (check(std::isfinite(r) && r > 0, "setRadius"))
            wheel->desc.radius = r;
    }
    float getRadius() const override { return wheel->desc.radius; }
    void setSuspensionTravel(float t) override
    {
        if (check(std::isfinite(t) && t >= 0, "setSuspensionTravel"))
            wheel->desc.suspensionTravel = t;
    }
    float getSuspensionTravel() const override { return wheel->desc.suspensionTravel; }
    void setSuspension(const SpringDesc& s) override
    {
        if (check(validSpring(s), "setSuspension"))
            wheel->desc.suspension = s;
    }
    SpringDesc getSuspension() const override { return wheel->desc.suspension; }
    void setLongitudinalTireForceFunction(const TireFunctionDesc& f) override
    {
        if (check(validTire(f), "setLongitudinalTireForceFunction"))
            wheel->desc.longitudinalTireForceFunction = f;
    }
    TireFunctionDesc getLongitudinalTireForceFunction() const override
    {
        return wheel->desc.longitudinalTireForceFunction;
    }
    void setLateralTireForceFunction(const TireFunctionDesc& f) override
    {
        if (check(validTire(f), "setLateralTireForceFunction"))
            wheel->desc.lateralTireForceFunction = f;
    }
    TireFunctionDesc getLateralTireForceFunction() const override { return wheel->desc.lateralTireForceFunction; }
    void setInverseWheelMass(float m) override
    {
        // Zero is refused too, so a wheel of infinite mass cannot be set.
        if (check(std::isfinite(m) && m > 0, "setInverseWheelMass"))
            wheel->desc.inverseWheelMass = m;
    }
    float getInverseWheelMass() const override { return wheel->desc.inverseWheelMass; }
    void setWheelFlags(uint32_t f) override { wheel->desc.wheelFlags = f; }
    uint32_t getWheelFlags() const override { return wheel->desc.wheelFlags; }
    void setMotorTorque(float t) override
    {
        if (!check(std::isfinite(t), "setMotorTorque"))
            return;
        // Wakes the actor only when the torque changes, so a caller that sets the same value every
        // step does not keep a resting vehicle awake.
        if (t != wheel->desc.motorTorque)
            actor->wakeUp(0.4f);
        wheel->desc.motorTorque = t;
    }
    float getMotorTorque() const override { return wheel->desc.motorTorque; }
    void setBrakeTorque(float t) override
    {
        if (!check(std::isfinite(t) && t >= 0, "setBrakeTorque"))
            return;
        if (t != wheel->desc.brakeTorque)
            actor->wakeUp(0.4f);
        wheel->desc.brakeTorque = t;
    }
    float getBrakeTorque() const override { return wheel->desc.brakeTorque; }
    void setSteerAngle(float a) override
    {
        if (check(std::isfinite(a), "setSteerAngle"))
            wheel->desc.steerAngle = a;
    }
    float getSteerAngle() const override { return wheel->desc.steerAngle; }
    void setAxleSpeed(float s) override
    {
        // The axle speed is running state, kept beside the description rather than in it.
        if (check(std::isfinite(s), "setAxleSpeed"))
            wheel->axleSpeed = s;
    }
    float getAxleSpeed() const override { return wheel->axleSpeed; }
    Shape* getContact(WheelContactData& data) const override
    {
        // Without a contact the caller gets default data and a null shape, not the values of an
        // earlier contact.
        data = wheel->contactShape ? wheel->contact : WheelContactData();
        return wheel->contactShape;
    }

private:
    bool check(bool ok, const char* what)
    {
        if (!ok)
            PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "WheelShape::%s: refused value", what);
        return ok;
    }
};

// ---- making shapes -----------------------------------------------------------------

static bool finitePositive(float f) { return std::isfinite(f) && f > 0; }

std::unique_ptr<ShapeCore> makeShape(ActorImpl& actor, const ShapeDesc& desc, bool forDynamic)
{
    OutputStream* o = actor.out();
    SceneImpl& scene = *actor.scene;
    auto refuse = [&](const char* why) {
        PHYS_ERROR(o, ERR_INVALID_PARAMETER, "createShape: %s", why);
        return std::unique_ptr<ShapeCore>();
    };
    if (!validRotation(desc.localPose))
        return refuse("local pose is not a finite rigid pose");
    if (desc.group >= MAX_GROUPS)
        return refuse("collision group beyond 31");
    if (desc.materialIndex >= scene.materials.size())
        return refuse("unknown material index");
    // The skin width may be negative, which asks for the SDK default further down. The sign of
    // mass is not checked here.
    if (!std::isfinite(desc.mass) || !std::isfinite(desc.density) || desc.density < 0 ||
        !std::isfinite(desc.skinWidth))
        return refuse("mass, density or skin width not valid");

    std::unique_ptr<ShapeCore> s;
    switch (desc.type) {
    case ShapeType::Sphere: {
        auto& d = static_cast<const SphereShapeDesc&>(desc);
        if (!finitePositive(d.radius))
            return refuse("sphere radius must be positive");
        auto shape = std::make_unique<SphereShapeImpl>();
        shape->radius = d.radius;
        shape->btShape = std::make_unique<btSphereShape>(d.radius);
        s = std::move(shape);
        break;
    }
    case ShapeType::Box: {
        auto& d = static_cast<const BoxShapeDesc&>(desc);
        if (!d.dimensions.isFinite() || !(d.dimensions.x > 0 && d.dimensions.y > 0 && d.dimensions.z > 0))
            return refuse("box dimensions must be positive");
        auto shape = std::make_unique<BoxShapeImpl>();
        shape->halfExtents = bt(d.dimensions);
        auto box = std::make_unique<btBoxShape>(shape->halfExtents);
        // The box is built at full size with Bullet's default margin; setMargin() then changes the
        // margin while keeping the outer size.
        box->setMargin(boxMargin(shape->halfExtents));
        shape->btShape = std::move(box);
        s = std::move(shape);
        break;
    }
    case ShapeType::Capsule: {
        auto& d = static_cast<const CapsuleShapeDesc&>(desc);
        if (!finitePositive(d.radius) || !std::isfinite(d.height) || d.height < 0)
            return refuse("capsule radius must be positive and height not negative");
        auto shape = std::make_unique<CapsuleShapeImpl>();
        shape->radius = d.radius;
        shape->height = d.height;
        shape->btShape = std::make_unique<btCapsuleShape>(d.radius, d.height);
        s = std::move(shape);
        break;
    }
    case ShapeType::Convex: {
        auto& d = static_cast<const ConvexShapeDesc&>(desc);
        auto* m = static_cast<ConvexMeshImpl*>(d.meshData);
        if (!m || m->refs.released)
            return refuse("convex shape without a mesh");
        auto shape = std::make_unique<ConvexShapeImpl>();
        shape->convex = m;
        // Paired with dropRef() in ~ShapeCore(), which acts on the stored pointer. Pointer and
        // reference must therefore be set together, after the checks that can refuse.
        addRef(m->refs);
        // The stride is sizeof(btVector3) because each point carries a fourth, unused scalar.
        // Bullet adds the margin around these points, while the overlap, ray and culling code
        // works from the mesh's planes and points.
        auto hull = std::make_unique<btConvexHullShape>(&m->shrunk[0].x(), int(m->shrunk.size()), int(sizeof(btVector3)));
        hull->setMargin(m->margin);
        shape->btShape = std::move(hull);
        s = std::move(shape);
        break;
    }
    case ShapeType::TriangleMesh: {
        auto& d = static_cast<const TriangleMeshShapeDesc&>(desc);
        auto* m = static_cast<TriangleMeshImpl*>(d.meshData);
        if (!m || m->refs.released)
            return refuse("triangle mesh shape without a mesh");
        if (forDynamic)
            return refuse("triangle meshes collide only on static or kinematic actors");
        auto shape = std::make_unique<TriangleMeshShapeImpl>();
        shape->mesh = m;
        addRef(m->refs);
        // A thin wrapper at scale 1 around the mesh's shared Bullet shape. Each shape gets its own
        // object, so the user pointer set at the end does not overwrite that of another shape
        // using the same mesh.
        shape->btShape = std::make_unique<btScaledBvhTriangleMeshShape>(m->shape.get(), btVector3(1, 1, 1));
        s = std::move(shape);
        break;
    }
    case ShapeType::HeightField: {
        auto& d = static_cast<const HeightFieldShapeDesc&>(desc);
        auto* f = static_cast<HeightFieldImpl*>(d.heightField);
        if (!f || f->refs.released)
            return refuse("heightfield shape without a heightfield");
        if (!finitePositive(d.heightScale) || !finitePositive(d.rowScale) || !finitePositive(d.columnScale))
            return refuse("heightfield scales must be positive");
        if (forDynamic)
            return refuse("heightfields collide only on static or kinematic actors");
        auto shape = std::make_unique<HeightFieldShapeImpl>();
        shape->field = f;
        addRef(f->refs);
        shape->heightScale = d.heightScale;
        shape->rowScale = d.rowScale;
        shape->columnScale = d.columnScale;
        btScalar lo = f->minHeight * d.heightScale, hi = f->maxHeight * d.heightScale;
        // Bullet keeps a pointer to the samples and does not copy them, so the reference taken
        // above must last as long as this shape.
        auto hf = std::make_unique<btHeightfieldTerrainShape>(int(f->rows), int(f->columns), f->data.data(),
                                                              d.heightScale, lo, hi, 1, false);
        // Heights are already scaled through the constructor, hence 1 for y; scaling there too
        // would apply heightScale twice.
        hf->setLocalScaling(btVector3(d.rowScale, 1, d.columnScale));
        // Bullet centres a height field on the middle of its box, while this shape starts at a
        // corner. With 5 rows at scale 2, x moves by 4; heights from 0 to 10 move y by 5.
        shape->centring.setOrigin(btVector3((f->rows - 1) * 0.5f * d.rowScale, (lo + hi) * 0.5f,
                                            (f->columns - 1) * 0.5f * d.columnScale));
        shape->btShape = std::move(hf);
        s = std::move(shape);
        break;
    }
    case ShapeType::Wheel: {
        auto& d = static_cast<const WheelShapeDesc&>(desc);
        if (!finitePositive(d.radius) || !std::isfinite(d.suspensionTravel) || d.suspensionTravel < 0 ||
            !validSpring(d.suspension) || !validTire(d.longitudinalTireForceFunction) ||
            !validTire(d.lateralTireForceFunction) || !finitePositive(d.inverseWheelMass) ||
            !std::isfinite(d.motorTorque) || !std::isfinite(d.brakeTorque) || d.brakeTorque < 0 ||
            !std::isfinite(d.steerAngle))
            return refuse("wheel description not valid");
        auto shape = std::make_unique<WheelShapeImpl>();
        shape->wheel = std::make_unique<WheelState>();
        shape->wheel->desc = d;
        // The wheel starts at the full length of its suspension.
        shape->wheel->centreDistance = d.suspensionTravel;
        s = std::move(shape);
        break;
    }
    }
    s->actor = &actor;
    // ShapeCore and the public Shape are separate bases of the same object, so getting from one to
    // the other needs a dynamic_cast.
    s->self = dynamic_cast<Shape*>(s.get());
    s->type = desc.type;
    s->localPose = desc.localPose;
    s->localBt = bt(desc.localPose);
    s->group = desc.group;
    s->material = desc.materialIndex;
    s->skinWidth = desc.skinWidth >= 0 ? desc.skinWidth : scene.sdk->skinWidth;
    s->flags = desc.shapeFlags;
    s->massOverride = desc.mass;
    s->density = desc.density;
    s->self->userData = desc.userData;
    s->self->setName(desc.name);
    // Lets code that gets a btShape back from Bullet find its ShapeCore. Wheels have none to mark.
    if (s->btShape)
        s->btShape->setUserPointer(s.get());
    return s;
}

}  // namespace phys::detail

namespace phys::detail {

// Recomputes the box only when the actor's pose stamp has moved on since the last call. The
// reference points at the shape's own cache, so a later call may change what it shows; copy it to
// keep it.
const Bounds3& ShapeCore::cachedBounds() const
{
    // Wheels move along their suspension every step: never cached.
    if (type == ShapeType::Wheel || boundsStamp != actor->poseStamp) {
        worldBounds(boundsCache);
        boundsStamp = actor->poseStamp;
    }
    return boundsCache;
}

}  // namespace phys::detail
