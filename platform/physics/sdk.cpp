// The SDK object, meshes, heightfields, cooking and the Bullet-wide hooks.

#include <BulletCollision/CollisionDispatch/btCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCompoundCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <LinearMath/btConvexHullComputer.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/physics/internal.h"

namespace phys {

// ---- small public helpers ----------------------------------------------------------

void Bounds3::include(const Vec3& p)
{
    min = {std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)};
    max = {std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)};
}

void Bounds3::combine(const Bounds3& b)
{
    // An empty box must add nothing, so its corners never reach include, which would take them for
    // real points.
    if (b.isEmpty())
        return;
    include(b.min);
    include(b.max);
}

bool Bounds3::contains(const Vec3& p) const
{
    // The faces count as inside, and a NaN coordinate gives false because its comparisons fail.
    return p.x >= min.x && p.y >= min.y && p.z >= min.z && p.x <= max.x && p.y <= max.y && p.z <= max.z;
}

bool Bounds3::intersects(const Bounds3& b) const
{
    // Two boxes are apart only when a gap separates them on some axis, so boxes that merely share
    // a face intersect.
    return !(b.min.x > max.x || b.max.x < min.x || b.min.y > max.y || b.max.y < min.y || b.min.z > max.z ||
             b.max.z < min.z);
}

// The curve has three pieces: a parabola up to the extremum, a smooth blend down to the asymptote,
// then a constant. With the default values a slip of 0.5 gives 0.02 * 0.5 * 1.5 = 0.015, a slip of
// 1.5 lies halfway down the blend and also gives 0.015, and 2 or more gives 0.01. The sign of the
// slip is dropped, so the caller has to apply the direction.
float TireFunctionDesc::evaluate(float slip) const
{
    float s = std::fabs(slip);
    // Written as a negated comparison so that a NaN extremumSlip is caught too; zero would divide
    // by zero just below.
    if (!(extremumSlip > 0) || !std::isfinite(s))
        return asymptoteValue;
    if (s <= extremumSlip) {
        float u = s / extremumSlip;  // eases out to the extremum with zero slope
        return extremumValue * u * (2 - u);
    }
    // The second test covers a curve whose asymptote does not lie beyond its extremum, where the
    // division below would be by zero or a negative width.
    if (s >= asymptoteSlip || asymptoteSlip <= extremumSlip)
        return asymptoteValue;
    float u = (s - extremumSlip) / (asymptoteSlip - extremumSlip);
    // This blend has zero slope at both ends, so the curve meets the peak and the flat tail
    // without a kink.
    float smooth = u * u * (3 - 2 * u);
    return extremumValue + (asymptoteValue - extremumValue) * smooth;
}

void normalToTangents(const Vec3& n, Vec3& t1, Vec3& t2)
{
    float len = n.length();
    // A zero, tiny or non-finite normal has no direction to build on; the x and z axes, the
    // tangents of a vertical normal, stand in so that callers still get unit vectors.
    if (!(len > 1e-12f) || !std::isfinite(len)) {
        t1 = {1, 0, 0};
        t2 = {0, 0, 1};
        return;
    }
    // btPlaneSpace1 expects a unit vector, hence the division by the length checked above.
    btVector3 u = detail::bt(n) / len, a, b;
    btPlaneSpace1(u, a, b);
    t1 = detail::vec(a.normalized());
    t2 = detail::vec(b.normalized());
}

// Writes out in every case: the truncated value on success, 0 for a non-finite input and the
// nearest limit for one out of range. The return value alone tells whether the sample was taken as
// given.
bool toHeightSample(float value, int16_t& out, OutputStream* errors)
{
    if (!std::isfinite(value)) {
        out = 0;
        PHYS_ERROR(errors, ERR_INVALID_PARAMETER, "height sample is not finite");
        return false;
    }
    // Truncation comes before the range test, so 32767.9 becomes 32767 and passes, while 32768 is
    // clamped to 32767 and refused. Negative values also move toward zero: -1.7 gives -1.
    float t = std::trunc(value);
    if (t < -32768.0f || t > 32767.0f) {
        out = t < 0 ? int16_t(-32768) : int16_t(32767);
        PHYS_ERROR(errors, ERR_INVALID_PARAMETER, "height sample %.1f is beyond the 16-bit range", double(value));
        return false;
    }
    out = int16_t(t);
    return true;
}

namespace detail {

// ---- conversions and errors --------------------------------------------------------

btTransform bt(const Mat34& m)
{
    btMatrix3x3 r(m.m[0][0], m.m[0][1], m.m[0][2], m.m[1][0], m.m[1][1], m.m[1][2], m.m[2][0], m.m[2][1], m.m[2][2]);
    return btTransform(r, bt(m.t));
}

Mat34 mat(const btTransform& t)
{
    Mat34 m;
    const btMatrix3x3& b = t.getBasis();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.m[r][c] = float(b[r][c]);
    m.t = vec(t.getOrigin());
    return m;
}

bool finite(const Mat34& m)
{
    for (auto& row : m.m)
        for (float f : row)
            if (!std::isfinite(f))
                return false;
    return m.t.isFinite();
}

bool finite(const btTransform& t)
{
    const btMatrix3x3& b = t.getBasis();
    return finite(b[0]) && finite(b[1]) && finite(b[2]) && finite(t.getOrigin());
}

// A rotation times its transpose is the identity, here within 0.01 per element. A uniform scale of
// 1.01 gives 1.0201 on the diagonal and is refused.
bool validRotation(const Mat34& m)
{
    if (!finite(m))
        return false;
    btMatrix3x3 b = bt(m).getBasis();
    btMatrix3x3 p = b * b.transpose();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (std::fabs(p[r][c] - (r == c ? 1 : 0)) > 0.01f)
                return false;
    // A mirror such as diag(-1, 1, 1) passes the test above but has determinant -1, so the sign
    // must be checked separately.
    return b.determinant() > 0;
}

void reportError(OutputStream* out, int code, const char* file, int line, const char* fmt, ...)
{
    if (!out)
        return;
    char text[512];
    va_list args;
    va_start(args, fmt);
    // vsnprintf cuts a longer message to 511 characters and still terminates it.
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    out->reportError(code, text, file, line);
}

// ---- Bullet-wide hooks -------------------------------------------------------------

ShapeCore* coreOf(Shape* s) { return dynamic_cast<ShapeCore*>(s); }
const ShapeCore* coreOf(const Shape* s) { return dynamic_cast<const ShapeCore*>(s); }
// The user pointer is a plain void*, so it must have been stored as a ShapeCore* for this cast to
// be valid. A shape without one gives null, which childWrapper uses to tell an inner Bullet shape
// from an actor's own shape.
ShapeCore* coreOf(const btCollisionShape* s) { return s ? static_cast<ShapeCore*>(s->getUserPointer()) : nullptr; }

// Decides by the collision groups of the two shapes, using the scene of the first one's actor, so
// both must belong to the same scene. A shape with no ShapeCore collides with nothing here.
static bool childPairCollides(const btCollisionShape* a, const btCollisionShape* b)
{
    const ShapeCore* sa = coreOf(a);
    const ShapeCore* sb = coreOf(b);
    if (!sa || !sb)
        return false;
    return sa->actor->scene->collidesGroups(sa->group, sb->group);
}

static bool compoundChildCollides(const btCollisionShape* other, const btCollisionShape* child)
{
    if (other && other->isCompound())
        return true;  // decided per child pair by the compound-compound hook
    return childPairCollides(other, child);
}

// The wrapper of the actor's child shape: the contact's own wrapper or one above it
// (a triangle of a mesh sits below its mesh's wrapper).
static const btCollisionObjectWrapper* childWrapper(const btCollisionObjectWrapper* w)
{
    while (w && !coreOf(w->getCollisionShape()))
        w = w->m_parent;
    return w;
}

// Bullet calls this for new contact points of objects flagged for custom material callbacks. It
// relabels the point with the child shapes that met and replaces Bullet's combined friction and
// restitution by values from the scene's materials.
static bool contactAdded(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int,
                         const btCollisionObjectWrapper* w1, int, int)
{
    const btCollisionObjectWrapper* c0 = childWrapper(w0);
    const btCollisionObjectWrapper* c1 = childWrapper(w1);
    if (!c0 || !c1)
        return true;
    // For a mesh, part and index would name a triangle. They are overwritten so that the index is
    // the child's index in its compound, whatever kind of shape was hit.
    cp.m_partId0 = -1;
    cp.m_partId1 = -1;
    cp.m_index0 = c0->m_index;
    cp.m_index1 = c1->m_index;
    const ShapeCore* s0 = coreOf(c0->getCollisionShape());
    const ShapeCore* s1 = coreOf(c1->getCollisionShape());
    // Material indices are relative to a scene, so both shapes are looked up in the first one's
    // scene.
    const SceneImpl& scene = *s0->actor->scene;
    const MaterialDesc& m0 = scene.materials[s0->material]->desc;
    const MaterialDesc& m1 = scene.materials[s1->material]->desc;
    bool noFriction = (m0.flags & MATERIAL_DISABLE_FRICTION) || (m1.flags & MATERIAL_DISABLE_FRICTION);
    // The two materials are averaged, so 0.4 and 0.8 give 0.6, but one material with friction
    // disabled is enough to make the contact frictionless.
    cp.m_combinedFriction = noFriction ? 0 : (m0.dynamicFriction + m1.dynamicFriction) * 0.5f;
    cp.m_combinedRestitution = (m0.restitution + m1.restitution) * 0.5f;
    return true;
}

static void installHooks()
{
    // These are global variables of Bullet, shared by every world in the process. Each successful
    // SDK creation sets them again to the same functions.
    gCompoundChildShapePairCallback = compoundChildCollides;
    gCompoundCompoundChildShapePairCallback = childPairCollides;
    gContactAddedCallback = contactAdded;
}

// ---- meshes ------------------------------------------------------------------------

void addRef(MeshRefs& r) { ++r.refs; }

// Gives back one use of a mesh. A mesh whose release was asked for while shapes still used it is
// freed here, when the last use goes; one that was not released stays in the SDK's list at zero
// uses.
void dropRef(MeshRefs& r, void* mesh)
{
    if (r.refs > 0)
        --r.refs;
    if (r.refs == 0 && r.released && r.sdk)
        r.sdk->freeMesh(mesh);
}

// Walks the half-edges around one face and collects their source vertices in order. The step limit
// ends the walk if the edges never lead back to the start.
static void faceLoop(const btConvexHullComputer& hull, int face, std::vector<int>& loop)
{
    loop.clear();
    const btConvexHullComputer::Edge* start = &hull.edges[hull.faces[face]];
    const btConvexHullComputer::Edge* e = start;
    int guard = 0;
    do {
        loop.push_back(e->getSourceVertex());
        e = e->getNextEdgeOfFace();
    } while (e != start && ++guard < 100000);
}

// Both cooking and createConvexMesh come through here. Fills the mesh with hull points, outward
// planes, a triangle fan per face, mass properties at unit density and a shrunk hull for
// collision. On false the mesh may be partly filled and must be discarded.
bool buildConvexHull(ConvexMeshImpl& mesh, const std::vector<Vec3>& input)
{
    if (input.size() < 4 || input.size() > MAX_HULL_POINTS)
        return false;
    btConvexHullComputer hull;
    hull.compute(&input[0].x, int(sizeof(Vec3)), int(input.size()), 0, 0);
    // A tetrahedron is the smallest solid, so fewer than four vertices or faces means the points
    // are flat, in line or coincident.
    if (hull.vertices.size() < 4 || hull.faces.size() < 4)
        return false;

    mesh.points.clear();
    for (int i = 0; i < hull.vertices.size(); ++i)
        mesh.points.push_back(vec(hull.vertices[i]));
    // The mean of the vertices lies inside the hull. It serves as the inner reference for
    // orienting faces and as the origin for the volume integrals.
    btVector3 mean(0, 0, 0);
    for (int i = 0; i < hull.vertices.size(); ++i)
        mean += hull.vertices[i];
    mean /= btScalar(hull.vertices.size());

    mesh.planes.clear();
    mesh.triangles.clear();
    std::vector<int> loop;
    for (int f = 0; f < hull.faces.size(); ++f) {
        faceLoop(hull, f, loop);
        if (loop.size() < 3)
            continue;
        btVector3 normal(0, 0, 0);  // Newell's normal of the polygon
        for (size_t i = 0; i < loop.size(); ++i) {
            const btVector3& a = hull.vertices[loop[i]];
            const btVector3& b = hull.vertices[loop[(i + 1) % loop.size()]];
            normal += btVector3((a.y() - b.y()) * (a.z() + b.z()), (a.z() - b.z()) * (a.x() + b.x()),
                                (a.x() - b.x()) * (a.y() + b.y()));
        }
        // A face with almost no area has no usable direction, and normalising it would yield
        // garbage.
        if (normal.length2() < 1e-20f)
            continue;
        normal.normalize();
        btScalar d = -normal.dot(hull.vertices[loop[0]]);
        // Planes satisfy normal . x + d = 0 with the inside negative. For a face at x = 1 whose
        // normal came out as (-1, 0, 0), d is 1 and a mean at the origin gives 1 > 0, so it
        // becomes (1, 0, 0) with d = -1. The loop is reversed as well, because the triangles below
        // must wind the same way for their signed volumes to be positive.
        bool flip = normal.dot(mean) + d > 0;
        if (flip) {
            normal = -normal;
            d = -d;
            std::reverse(loop.begin(), loop.end());
        }
        mesh.planes.push_back(Plane{vec(normal), float(d)});
        // A loop of n vertices becomes n - 2 triangles around its first vertex; five vertices give
        // (0, 1, 2), (0, 2, 3) and (0, 3, 4). The indices fit mesh.points, which has the order of
        // hull.vertices.
        for (size_t i = 1; i + 1 < loop.size(); ++i) {
            mesh.triangles.push_back(uint32_t(loop[0]));
            mesh.triangles.push_back(uint32_t(loop[i]));
            mesh.triangles.push_back(uint32_t(loop[i + 1]));
        }
    }
    // Faces skipped above may leave too few planes to enclose a solid.
    if (mesh.planes.size() < 4)
        return false;

    // Volume, centroid and inertia at unit density, from tetrahedra on the origin.
    btScalar volume = 0;
    btVector3 first(0, 0, 0);
    btMatrix3x3 cov(0, 0, 0, 0, 0, 0, 0, 0, 0);
    for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
        // Measuring from the mean keeps the products small for a hull that lies far from its own
        // origin, where float precision would suffer.
        btVector3 a = hull.vertices[int(mesh.triangles[t])] - mean;
        btVector3 b = hull.vertices[int(mesh.triangles[t + 1])] - mean;
        btVector3 c = hull.vertices[int(mesh.triangles[t + 2])] - mean;
        btScalar v = a.dot(b.cross(c)) / 6;
        volume += v;
        first += (a + b + c) * (v / 4);
        btVector3 s = a + b + c;
        // Adds the exact integral of x_i * x_j over the tetrahedron. For the unit corner
        // tetrahedron v is 1/6, and the xx term is 1/120 * (1 + 1) = 1/60.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                cov[i][j] += v / 20 * (a[i] * a[j] + b[i] * b[j] + c[i] * c[j] + s[i] * s[j]);
    }
    // The volume divides the first moment next; the negated test also stops a NaN.
    if (!(volume > 1e-12f))
        return false;
    btVector3 centre = first / volume;
    // The parallel axis rule moves the second moments from the mean to the centroid.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            cov[i][j] -= volume * centre[i] * centre[j];
    // Turns second moments into an inertia tensor: Ixx is the yy plus the zz moment. A cube with
    // half extents of 1 has moments of 8/3 each and a trace of 8, so Ixx is 8 - 8/3 = 16/3.
    btScalar trace = cov[0][0] + cov[1][1] + cov[2][2];
    btMatrix3x3 inertia;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            inertia[i][j] = (i == j ? trace : 0) - cov[i][j];
    mesh.volume = float(volume);
    // The centroid was computed relative to the mean, so the mean is added to return to mesh
    // coordinates.
    mesh.centroid = centre + mean;
    mesh.inertia = inertia;

    // The collision hull: shrunk by the margin Bullet adds back around it.
    btConvexHullComputer inner;
    // Asks for faces moved inward by 0.04, limited to a quarter of the hull's inner radius so that
    // small hulls survive: a radius of 0.1 allows 0.025. The return value is the distance really
    // used, and it must become the margin for the outer size to match.
    btScalar shrink = inner.compute(&input[0].x, int(sizeof(Vec3)), int(input.size()), 0.04f, 0.25f);
    mesh.shrunk.clear();
    if (shrink > 0 && inner.vertices.size() >= 4) {
        for (int i = 0; i < inner.vertices.size(); ++i)
            mesh.shrunk.push_back(inner.vertices[i]);
        mesh.margin = shrink;
    } else {
        // Without a usable shrunk hull the full one is taken, with a thin margin so that it grows
        // by very little.
        for (int i = 0; i < hull.vertices.size(); ++i)
            mesh.shrunk.push_back(hull.vertices[i]);
        mesh.margin = 0.001f;
    }
    return true;
}

// ---- the SDK -----------------------------------------------------------------------

static bool failNext = false;

SdkImpl::~SdkImpl() = default;

void SdkImpl::release()
{
    scenes.clear();  // scenes first: their shapes hold the meshes
    convexMeshes.clear();
    triangleMeshes.clear();
    heightFields.clear();
    // The object must come from new, as PhysicsSdk::create makes it, and no member may be used
    // after this.
    delete this;
}

bool SdkImpl::setParameter(SdkParameter p, float value)
{
    if (!std::isfinite(value) || (p == SdkParameter::SkinWidth && value < 0)) {
        PHYS_ERROR(output, ERR_INVALID_PARAMETER, "setParameter: refused value %g", double(value));
        return false;
    }
    // Every parameter other than SkinWidth lands in visualizationScale, here and in getParameter,
    // so a new enumerator needs its own branch in both.
    if (p == SdkParameter::SkinWidth)
        skinWidth = value;
    else
        visualizationScale = value;
    return true;
}

float SdkImpl::getParameter(SdkParameter p) const
{
    return p == SdkParameter::SkinWidth ? skinWidth : visualizationScale;
}

void SdkImpl::getInternalVersion(uint32_t& a, uint32_t& b, uint32_t& c) const
{
    a = BT_BULLET_VERSION / 100;
    b = BT_BULLET_VERSION % 100;
    c = 0;
}

Scene* SdkImpl::createScene(const SceneDesc& d)
{
    // The test on maxTimestep is negated so that NaN is refused along with zero and negative
    // steps.
    if (!d.gravity.isFinite() || !(d.maxTimestep > 0) || !std::isfinite(d.maxTimestep) || d.maxIter == 0) {
        PHYS_ERROR(output, ERR_INVALID_PARAMETER, "createScene: invalid scene description");
        return nullptr;
    }
    // Scenes are held by pointer, so the returned address stays valid when the list grows.
    scenes.push_back(std::make_unique<SceneImpl>(*this, d));
    return scenes.back().get();
}

void SdkImpl::releaseScene(Scene& s)
{
    for (auto it = scenes.begin(); it != scenes.end(); ++it)
        if (it->get() == &s) {
            // During a contact callback the scene's own code is still running further up the call
            // stack, and erasing it would destroy the object under it.
            if ((*it)->dispatching) {
                PHYS_ERROR(output, ERR_INVALID_OPERATION, "releaseScene: called from a contact callback; refused");
                return;
            }
            scenes.erase(it);
            return;
        }
    PHYS_ERROR(output, ERR_INVALID_PARAMETER, "releaseScene: not a scene of this SDK");
}

// Reads what cookConvexMesh writes: magic, version, point count, then the points. Planes, mass
// properties and the shrunk hull are not in the stream; they are computed again from the points.
ConvexMesh* SdkImpl::createConvexMesh(const Stream& stream)
{
    uint32_t magic = stream.readDword();
    uint32_t version = stream.readDword();
    uint32_t count = stream.readDword();
    // The count is bounded before it sizes an allocation, so a damaged header cannot ask for a
    // huge one.
    if (stream.readFailed() || magic != CONVEX_MAGIC || version != COOKED_VERSION || count < 4 ||
        count > MAX_HULL_POINTS) {
        PHYS_ERROR(output, ERR_INVALID_PARAMETER, "createConvexMesh: not a cooked convex mesh");
        return nullptr;
    }
    std::vector<Vec3> points(count);
    for (Vec3& p : points) {
        p.x = stream.readFloat();
        p.y = stream.readFloat();
        p.z = stream.readFloat();
        if (stream.readFailed())
            break;
    }
    if (stream.readFailed() ||
        !std::all_of(points.begin(), points.end(), [](const Vec3& p) { return p.isFinite(); })) {
        PHYS_ERROR(output, ERR_INVALID_PARAMETER, "createConvexMesh: short or damaged stream");
        return nullptr;
    }
    auto mesh = std::make_unique<ConvexMeshImpl>();
    // The back pointer lets dropRef hand the mesh to freeMesh once its last shape is gone.
    mesh->refs.sdk = this;
    if (!buildConvexHull(*mesh, points)) {
        PHYS_ERROR(output, ERR_INVALID_PARAMETER, "createConvexMesh: degenerate hull");
        return nullptr;
    }
    convexMeshes.push_back(std::move(mesh));
    return convexMeshes.back().get();
}

TriangleMesh* SdkImpl::createTriangleMesh(const Stream& stream)
{
    uint32_t magic = stream.readDword();
    uint32_t version = stream.readDword();
    uint32_t nv = stream.readDword();
    uint32_t nt = stream.readDword();
    if (stream.readFailed() || magic != MESH_MAGIC || version != COOKED_VERSION || nv < 3 ||
        nv > MAX_COOKED_VERTICES || nt < 1 || nt > MAX_COOKED_TRIANGLES) {
        PHYS_ERROR(output, ERR_INVALID_PARAMETER, "createTriangleMesh: not a cooked triangle mesh");
        return nullptr;
    }
    auto mesh = std::make_unique<TriangleMeshImpl>();
    mesh->refs.sdk = this;
    mesh->vertices.resize(size_t(nv) * 3);
    for (btScalar& f : mesh->vertices) {
        f = stream.readFloat();
        // Leaving early is enough here: a bad value stays in the array, and the check after the
        // indices finds it.
        if (stream.readFailed() || !std::isfinite(f))
            break;
    }
    mesh->indices.resize(size_t(nt) * 3);
    for (int& i : mesh->indices) {
        uint32_t v = stream.readDword();
        // An index at or beyond nv would make Bullet read outside the vertex array.
        if (stream.readFailed() || v >= nv) {
            PHYS_ERROR(output, ERR_INVALID_PARAMETER, "createTriangleMesh: short or damaged stream");
            return nullptr;
        }
        i = int(v);
    }
    if (stream.readFailed() || !std::all_of(mesh->vertices.begin(), mesh->vertices.end(),
                                            [](btScalar f) { return std::isfinite(f); })) {
        PHYS_ERROR(output, ERR_INVALID_PARAMETER, "createTriangleMesh: short or damaged stream");
        return nullptr;
    }
    for (size_t v = 0; v < nv; ++v)
        mesh->localBounds.include(Vec3(mesh->vertices[3 * v], mesh->vertices[3 * v + 1], mesh->vertices[3 * v + 2]));
    // Bullet's array keeps raw pointers into indices and vertices, and the shape below points to
    // the array. The vectors must not be resized from here on, and all three must live as long as
    // the shape.
    mesh->array = std::make_unique<btTriangleIndexVertexArray>(int(nt), mesh->indices.data(), int(3 * sizeof(int)),
                                                               int(nv), mesh->vertices.data(),
                                                               int(3 * sizeof(btScalar)));
    // The flags choose quantized box compression and build the tree now, so the vertices must be
    // complete by this point.
    mesh->shape = std::make_unique<btBvhTriangleMeshShape>(mesh->array.get(), true, true);
    triangleMeshes.push_back(std::move(mesh));
    return triangleMeshes.back().get();
}

HeightField* SdkImpl::createHeightField(const HeightFieldDesc& d)
{
    // Besides the limit per side, the total is capped at 2^24 samples: 4096 x 4096 just fits, 8193
    // x 8193 does not. The product is taken in 64 bits so that it cannot wrap before the test.
    if (d.nbRows < 2 || d.nbColumns < 2 || d.nbRows > 8193 || d.nbColumns > 8193 ||
        uint64_t(d.nbRows) * d.nbColumns > (1u << 24) || !d.samples || d.sampleStride < 4 ||
        d.format != HeightFieldFormat::S16_TM || !std::isfinite(d.verticalExtent)) {
        PHYS_ERROR(output, ERR_INVALID_PARAMETER, "createHeightField: invalid description (%u x %u)", d.nbRows,
                   d.nbColumns);
        return nullptr;
    }
    auto field = std::make_unique<HeightFieldImpl>();
    field->refs.sdk = this;
    field->rows = d.nbRows;
    field->columns = d.nbColumns;
    field->verticalExtent = d.verticalExtent;
    field->data.resize(size_t(d.nbRows) * d.nbColumns);
    const uint8_t* bytes = static_cast<const uint8_t*>(d.samples);
    // The limits start reversed so that the first sample sets both.
    int16_t lo = 32767, hi = -32768;
    for (uint32_t r = 0; r < d.nbRows; ++r)
        for (uint32_t c = 0; c < d.nbColumns; ++c) {
            const uint8_t* s = bytes + (size_t(r) * d.nbColumns + c) * d.sampleStride;
            // The height is put together from two bytes, low byte first, so neither the alignment
            // of the samples nor the machine's byte order matters. Bytes FF FF give 65535, which
            // becomes -1.
            int16_t h = int16_t(uint16_t(s[0] | (s[1] << 8)));
            // The source runs along columns first, the stored copy along rows first. With 3 rows
            // and 2 columns, the sample at row 1, column 1 is read from position 3 and stored at
            // position 4.
            field->data[size_t(c) * d.nbRows + r] = h;
            lo = std::min(lo, h);
            hi = std::max(hi, h);
        }
    field->minHeight = lo;
    field->maxHeight = hi;
    heightFields.push_back(std::move(field));
    return heightFields.back().get();
}

// Frees an unused mesh at once. One still in use is only marked, and dropRef frees it later; that
// counts as success, and so does a repeated release, which is silent.
template <class T>
static bool releaseFrom(std::vector<std::unique_ptr<T>>& list, T* mesh, OutputStream* out, const char* what)
{
    for (auto& m : list)
        if (m.get() == mesh) {
            if (m->refs.released)
                return true;
            m->refs.released = true;
            if (m->refs.refs > 0) {
                PHYS_ERROR(out, ERR_INVALID_OPERATION, "%s released while %u shapes use it; freed after the last", what,
                           m->refs.refs);
                return true;
            }
            // This erase destroys the element m refers to, so the function returns without using
            // it again.
            list.erase(std::find(list.begin(), list.end(), m));
            return true;
        }
    PHYS_ERROR(out, ERR_INVALID_PARAMETER, "%s: not an object of this SDK", what);
    return false;
}

void SdkImpl::releaseConvexMesh(ConvexMesh& m)
{
    // The cast is only used to compare addresses; a mesh of another SDK is reported without being
    // read.
    releaseFrom(convexMeshes, static_cast<ConvexMeshImpl*>(&m), output, "releaseConvexMesh");
}

void SdkImpl::releaseTriangleMesh(TriangleMesh& m)
{
    releaseFrom(triangleMeshes, static_cast<TriangleMeshImpl*>(&m), output, "releaseTriangleMesh");
}

void SdkImpl::releaseHeightField(HeightField& f)
{
    releaseFrom(heightFields, static_cast<HeightFieldImpl*>(&f), output, "releaseHeightField");
}

template <class T>
static bool eraseMesh(std::vector<std::unique_ptr<T>>& list, void* mesh)
{
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->get() == mesh) {
            list.erase(it);
            return true;
        }
    return false;
}

void SdkImpl::freeMesh(void* mesh)
{
    // The pointer carries no type, so each list is searched by address, and the chain stops at the
    // first that owned the mesh.
    eraseMesh(convexMeshes, mesh) || eraseMesh(triangleMeshes, mesh) || eraseMesh(heightFields, mesh);
}

// ---- cooking -----------------------------------------------------------------------

class CookingImpl final : public Cooking {
public:
    bool initCooking(OutputStream* o) override
    {
        out = o;
        started = true;
        return true;
    }
    // The stream pointer is kept, because a cook call after closing still reports its error there.
    void closeCooking() override { started = false; }
    bool cookConvexMesh(const ConvexMeshDesc& desc, Stream& stream) override;
    bool cookTriangleMesh(const TriangleMeshDesc& desc, Stream& stream) override;

    OutputStream* out = nullptr;
    bool started = false;
};

// Copies the first 12 bytes of each stride as three floats and stops at the first non-finite
// point. memcpy is used since a stride may place the floats at unaligned addresses.
static bool readPoints(const void* base, uint32_t count, uint32_t stride, std::vector<Vec3>& points)
{
    points.resize(count);
    const uint8_t* p = static_cast<const uint8_t*>(base);
    for (uint32_t i = 0; i < count; ++i) {
        float f[3];
        std::memcpy(f, p + size_t(i) * stride, sizeof f);
        points[i] = Vec3(f[0], f[1], f[2]);
        if (!points[i].isFinite())
            return false;
    }
    return true;
}

bool CookingImpl::cookConvexMesh(const ConvexMeshDesc& desc, Stream& stream)
{
    if (!started) {
        PHYS_ERROR(out, ERR_INVALID_OPERATION, "cookConvexMesh: cooking not started");
        return false;
    }
    std::vector<Vec3> points;
    // The order matters: readPoints comes last and runs only once the pointer, count and stride
    // have passed.
    if (!desc.points || desc.numVertices < 4 || desc.numVertices > MAX_HULL_POINTS || desc.pointStrideBytes < 12 ||
        !readPoints(desc.points, desc.numVertices, desc.pointStrideBytes, points)) {
        PHYS_ERROR(out, ERR_INVALID_PARAMETER, "cookConvexMesh: invalid description (%u points)", desc.numVertices);
        return false;
    }
    ConvexMeshImpl hull;
    if (!buildConvexHull(hull, points)) {
        PHYS_ERROR(out, ERR_INVALID_PARAMETER, "cookConvexMesh: the points span no volume");
        return false;
    }
    // The hull's vertices are stored, not the input, so interior points are dropped. The field
    // order must match createConvexMesh.
    stream.storeDword(CONVEX_MAGIC).storeDword(COOKED_VERSION).storeDword(uint32_t(hull.points.size()));
    for (const Vec3& p : hull.points)
        stream.storeFloat(p.x).storeFloat(p.y).storeFloat(p.z);
    return true;
}

bool CookingImpl::cookTriangleMesh(const TriangleMeshDesc& desc, Stream& stream)
{
    if (!started) {
        PHYS_ERROR(out, ERR_INVALID_OPERATION, "cookTriangleMesh: cooking not started");
        return false;
    }
    bool small = desc.flags & MESH_16_BIT_INDICES;
    // Three indices of 2 or 4 bytes each.
    uint32_t minStride = small ? 6 : 12;
    std::vector<Vec3> points;
    if (!desc.points || !desc.triangles || desc.numVertices < 3 || desc.numVertices > MAX_COOKED_VERTICES ||
        desc.numTriangles < 1 || desc.numTriangles > MAX_COOKED_TRIANGLES || desc.pointStrideBytes < 12 ||
        desc.triangleStrideBytes < minStride || desc.materialIndices ||
        !readPoints(desc.points, desc.numVertices, desc.pointStrideBytes, points)) {
        PHYS_ERROR(out, ERR_INVALID_PARAMETER, "cookTriangleMesh: invalid description (%u vertices, %u triangles)",
                   desc.numVertices, desc.numTriangles);
        return false;
    }
    std::vector<uint32_t> indices(size_t(desc.numTriangles) * 3);
    const uint8_t* t = static_cast<const uint8_t*>(desc.triangles);
    for (uint32_t i = 0; i < desc.numTriangles; ++i)
        for (int k = 0; k < 3; ++k) {
            uint32_t v;
            if (small) {
                uint16_t s;
                std::memcpy(&s, t + size_t(i) * desc.triangleStrideBytes + 2 * k, 2);
                v = s;
            } else {
                std::memcpy(&v, t + size_t(i) * desc.triangleStrideBytes + 4 * k, 4);
            }
            // Indices are all checked before the first store, so a refused mesh leaves the stream
            // untouched.
            if (v >= desc.numVertices) {
                PHYS_ERROR(out, ERR_INVALID_PARAMETER, "cookTriangleMesh: index %u of triangle %u out of range", v, i);
                return false;
            }
            indices[size_t(i) * 3 + k] = v;
        }
    // Swapping two corners reverses the winding: (0, 1, 2) becomes (0, 2, 1). The flip is baked
    // into the stream, so the loader needs no flag.
    if (desc.flags & MESH_FLIPNORMALS)
        for (size_t i = 0; i < indices.size(); i += 3)
            std::swap(indices[i + 1], indices[i + 2]);
    stream.storeDword(MESH_MAGIC).storeDword(COOKED_VERSION).storeDword(desc.numVertices).storeDword(desc.numTriangles);
    for (const Vec3& p : points)
        stream.storeFloat(p.x).storeFloat(p.y).storeFloat(p.z);
    for (uint32_t i : indices)
        stream.storeDword(i);
    return true;
}

// Only the upper 16 bits count: 0x02060001 and 0x02060400 both shift down to 0x0206 and are
// treated as the same version.
static bool versionAccepted(uint32_t version) { return (version >> 16) == (SDK_VERSION >> 16); }

}  // namespace detail

PhysicsSdk* PhysicsSdk::create(uint32_t version, OutputStream* out, const SdkDesc& desc, SdkCreateError* error)
{
    if (!detail::versionAccepted(version)) {
        PHYS_ERROR(out, ERR_INVALID_PARAMETER, "createPhysicsSdk: version 0x%08x is not 2.6", version);
        if (error)
            *error = SdkCreateError::WrongVersion;
        return nullptr;
    }
    // Checked after the version, so a call with a wrong version does not use up the requested
    // failure. The flag is cleared at once, and the following call can succeed.
    if (detail::failNext) {
        detail::failNext = false;
        PHYS_ERROR(out, ERR_INTERNAL_ERROR, "createPhysicsSdk: the SDK could not start");
        if (error)
            *error = SdkCreateError::Internal;
        return nullptr;
    }
    detail::installHooks();
    if (error)
        *error = SdkCreateError::NoError;
    return new detail::SdkImpl(out, desc);
}

void failNextSdkCreate() { detail::failNext = true; }

Cooking* getCookingLib(uint32_t sdkVersion)
{
    // One object serves every caller, so they share its error stream and started state: a
    // closeCooking by one stops cooking for all until initCooking is called again.
    static detail::CookingImpl cooking;
    return detail::versionAccepted(sdkVersion) ? &cooking : nullptr;
}

}  // namespace phys
