/*
 * Builds quads for particle nodes on the processor and draws them in batches from one streamed
 * buffer. begin takes the camera's axes and position from the two poses, a draw appends four
 * vertices per quad to the queue, and flush uploads and draws them; end flushes the rest, so draws
 * belong between the two. The derived renderers place their quads differently but share this
 * queue. Corners follow the order of the shared texture coordinates, which must be registered
 * before a renderer is constructed.
 */
#include "render/particle_renderers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/trace.h"
#include "physics/ageia_sim.h"
#include "physics/collision_groups.h"
#include "render/buffers.h"
#include "render/geom.h"
#include "render/node.h"
#include "render/scene_manager.h"
#include "render/view.h"

namespace {
constexpr int FIRST_TEXCOORD_SLOT = 8;
}  // namespace

int particleColorByte(float v)
{
    const float scaled = v * 255.0f;
    if (!(scaled > 0))
        return 0;  // also NaN
    // Tested before the cast, because converting a float that int cannot hold is undefined.
    // Fractions are cut off: 0.5 gives 127.5 and so 127.
    if (scaled >= 255.0f)
        return 255;
    return static_cast<int>(scaled);
}

uint32_t packParticleColor(int r, int g, int b, int a)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                    static_cast<unsigned char>(b), static_cast<unsigned char>(a)};
    uint32_t packed;
    // Copying bytes keeps red first in memory on any machine: (255, 0, 0, 128) is stored as FF 00
    // 00 80, read as 0x800000FF on a little-endian one.
    std::memcpy(&packed, bytes, sizeof packed);
    return packed;
}

// ---- ParticleRenderer ----

ParticleRenderer::ParticleRenderer(bool withColors, int unit, bool withNormals)
    : texUnit(std::clamp(unit, 0, 1)), floatsPerVertex(3 + (withColors ? 1 : 0) + (withNormals ? 3 : 0))
{
    buffer = new VertexBuffer(0, nullptr, VertexBuffer::STREAM);
    buffer->addRef();
    // The arrays' counts only bound writes through them; the draws give their own.
    const int vertices = TEX_COORD_QUADS * 4;
    // The last two arguments, stride and offset, must match the order in which push writes. With
    // colours and normals a vertex has 7 floats: position at 0, colour at 3, normal at 4; without
    // colours the normal moves to 3.
    positions = new AttribArray(buffer, vertices, 0, 3, floatsPerVertex, 0);
    positions->addRef();
    if (withColors) {
        colors = new AttribArray(buffer, vertices, 3, 1, floatsPerVertex, 3);
        colors->addRef();
    }
    if (withNormals) {
        normals = new AttribArray(buffer, vertices, 2, 3, floatsPerVertex, 3 + (withColors ? 1 : 0));
        normals->addRef();
    }
    if (Geom* g = GeomHandler::aquire("particleTexCoords")) {
        texCoords = g->attribs[FIRST_TEXCOORD_SLOT + texUnit];
        if (texCoords)
            texCoords->addRef();
    }
    // makeRoom lets 512 floats stand, so one more quad must fit on top without a reallocation: 512
    // + 4 * 4 = 528 floats when a vertex has 4.
    queue.reserve(FLUSH_FLOATS + 4 * floatsPerVertex);
}

ParticleRenderer::~ParticleRenderer()
{
    for (AttribArray* a : {positions, colors, normals, texCoords})
        if (a)
            a->dropRef();
    buffer->dropRef();
}

void ParticleRenderer::begin(const Pose& view, const Pose& camera)
{
    loadPoseMatrix(view);
    // The rows of the view's rotation are the camera's axes in the world.
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c)
            cameraAxes[3 * row + c] = view.m[3 * c + row];
    cameraPosition = camera.translation();
    Renderer::begin(view, camera);
    glDisable(GL_CULL_FACE);
    queue.clear();
}

void ParticleRenderer::end()
{
    // Has to come first: Renderer::end puts the blend function back, and the quads still queued
    // need this renderer's.
    flush();
    Renderer::end();
    glEnable(GL_CULL_FACE);
}

void ParticleRenderer::makeRoom()
{
    // Called before a quad's first vertex, so that a flush cannot split its four corners over two
    // batches.
    if (queue.size() > static_cast<size_t>(FLUSH_FLOATS))
        flush();
}

void ParticleRenderer::push(const Vec3& p, uint32_t color, const Vec3& normal)
{
    queue.insert(queue.end(), {p.x, p.y, p.z});
    if (colors) {
        float slot;
        std::memcpy(&slot, &color, sizeof slot);
        queue.push_back(slot);
    }
    if (normals)
        queue.insert(queue.end(), {normal.x, normal.y, normal.z});
}

void ParticleRenderer::flush()
{
    if (queue.empty())
        return;
    glColor4f(1, 1, 1, 1);
    buffer->setData(static_cast<int>(queue.size()), queue.data());
    const int vertices = static_cast<int>(queue.size()) / floatsPerVertex;
    AttribArray* arrays[4] = {positions, colors, normals, texCoords};
    for (AttribArray* a : arrays)
        if (a) {
            a->bind();
            a->enable();
        }
    glDrawArrays(GL_QUADS, 0, vertices);
    for (AttribArray* a : arrays)
        if (a)
            a->disable();
    queue.clear();
}

void ParticleRenderer::draw(Node* node)
{
    if (!node)
        return;
    makeRoom();
    const float* e = node->worldPose.m;
    const float s = e[0];
    // Never more than half-way to the camera: a ball around the camera stays in view.
    const Vec3 centre = node->worldPose.translation();
    // With ballFront a sprite of size 2 moves 2 towards the viewer at distance 10, but only 1.5 at
    // distance 3. The previous position shifts equally, which leaves the motion unchanged.
    const Vec3 nearer = ballFront ? back() * std::min(s, 0.5f * (centre - cameraPosition).length()) : Vec3();
    const Vec3 c = centre + nearer;
    const Vec3 p = node->previousPose.translation() + nearer;
    uint32_t color = 0xFFFFFFFFu;
    if (colors) {
        const float a = e[1];
        if (a < 0.01f)
            return;
        const int grey = particleColorByte(e[8]);
        color = packParticleColor(grey, grey, grey, particleColorByte(a));
    }
    const Vec3 R = right();
    const Vec3 U = up();
    if (e[6] != 0) {
        // a sprite turned by element 7
        const float cs = std::cos(e[7]);
        const float sn = std::sin(e[7]);
        // A and B are the up and right half sides, turned anticlockwise on screen. At angle 0 the
        // corners run upper right, upper left, lower left, lower right; at a quarter turn A points
        // left and B up.
        const Vec3 A = U * (s * cs) - R * (s * sn);
        const Vec3 B = U * (s * sn) + R * (s * cs);
        push(c + A + B, color);
        push(c + A - B, color);
        push(c - A - B, color);
        push(c - A + B, color);
        return;
    }
    // stretched from where it was to twice its last step ahead
    const Vec3 d = c - p;
    Vec3 h = c + d * 2.0f;
    Vec3 t = p;
    const float rd = std::fabs(dot(R, d));
    const Vec3 Us = U * s;
    const Vec3 Rs = R * s;
    // Motion mainly up, down or in depth. Equality counts, so a particle at rest comes here with h
    // and t both at its centre and gets an upright square of half side s.
    if (rd <= std::fabs(dot(U, d)) || rd <= std::fabs(dot(back(), d))) {
        push(h + Us + Rs, color);
        push(h + Us - Rs, color);
        push(t - Us - Rs, color);
        push(t - Us + Rs, color);
        return;
    }
    // mainly sideways on screen: the head on the right
    if (dot(R, t) > dot(R, h))
        std::swap(h, t);
    // h is now the end farther right, so adding Rs here and taking it from t lengthens the quad
    // outwards, and the image is not mirrored when the particle moves left.
    push(h + Us + Rs, color);
    push(t + Us - Rs, color);
    push(t - Us - Rs, color);
    push(h - Us + Rs, color);
}

// ---- StandardParticlesRenderer ----

StandardParticlesRenderer::StandardParticlesRenderer(bool c, int u, bool n) : ParticleRenderer(c, u, n) {}

void StandardParticlesRenderer::begin(const Pose& view, const Pose& camera)
{
    ParticleRenderer::begin(view, camera);
    rayGroups = ~((1u << CollisionGroups::getGroup("NC")) | (1u << CollisionGroups::getGroup("specialParticles")));
    glDisable(GL_DEPTH_TEST);
}

void StandardParticlesRenderer::end()
{
    // The depth test stays off until the base has flushed the last batch.
    ParticleRenderer::end();
    glEnable(GL_DEPTH_TEST);
}

phys::Scene* StandardParticlesRenderer::occluders() const
{
    if (scene)
        return scene;
    if (!SceneManager::instance)
        return nullptr;
    auto* world = dynamic_cast<AgeiaSim*>(SceneManager::instance->culler);
    return world ? world->scene : nullptr;
}

void StandardParticlesRenderer::draw(Node* node)
{
    if (!node)
        return;
    makeRoom();
    const Vec3 c = node->worldPose.translation();
    const Vec3 v = cameraPosition - c;
    const float length = v.length();
    if (length > 0 && std::isfinite(length)) {
        if (phys::Scene* s = occluders()) {
            phys::Ray ray;
            ray.orig = c;
            ray.dir = v / length;
            if (s->raycastAnyShape(ray, phys::ALL_SHAPES, rayGroups, length))
                return;
        }
    }
    const float d = node->viewPose.translation().length();
    // At distance 75 the half size is 3.5 and the alpha 0.5; beyond about 148.5 the alpha falls
    // under 0.01 and a renderer with colours drops the particle.
    const float G = 2.0f + 0.02f * d;
    uint32_t color = 0xFFFFFFFFu;
    if (colors) {
        const float alpha = 1.0f - d * 0.006666667f;
        if (!(alpha >= 0.01f))
            return;
        color = packParticleColor(255, 255, 255, particleColorByte(alpha));
    }
    const Vec3 UG = up() * G;
    const Vec3 RG = right() * G;
    push(c + UG + RG, color);
    push(c + UG - RG, color);
    push(c - UG - RG, color);
    push(c - UG + RG, color);
}

// ---- StandardTracksRenderer ----

StandardTracksRenderer::StandardTracksRenderer(bool c, int u, bool n) : ParticleRenderer(c, u, n) {}

void StandardTracksRenderer::begin(const Pose& view, const Pose& camera)
{
    ParticleRenderer::begin(view, camera);
    previousAlpha = -1.0f;
}

void StandardTracksRenderer::end()
{
    ParticleRenderer::end();
    previousAlpha = -1.0f;
}

void StandardTracksRenderer::draw(Node* node)
{
    if (!node)
        return;
    makeRoom();
    const float* e = node->worldPose.m;
    const Vec3 c = node->worldPose.translation();
    const Vec3 w{e[0], e[1], e[2]};
    const float a = e[4];
    // The first point of a strip is only remembered. A negative alpha breaks the strip after its
    // own quad, since the next point then finds no valid predecessor.
    if (previousAlpha >= 0) {
        const uint32_t now = packParticleColor(0, 0, 0, particleColorByte(a));
        const uint32_t before = packParticleColor(0, 0, 0, particleColorByte(previousAlpha));
        // The corners go round the quad, new edge first, so the texture's t runs from 1 here to 0
        // at the previous point. Each edge keeps its own alpha, which blends the darkness between
        // them.
        push(c + w, now);
        push(c - w, now);
        push(previousPosition - previousAcross, before);
        push(previousPosition + previousAcross, before);
    }
    previousPosition = c;
    previousAcross = w;
    previousAlpha = a;
}

// ---- StandardRotParticlesRenderer ----

StandardRotParticlesRenderer::StandardRotParticlesRenderer(bool c, int u, bool n) : ParticleRenderer(c, u, n) {}

void StandardRotParticlesRenderer::draw(Node* node)
{
    if (!node)
        return;
    makeRoom();
    const Vec3 q = node->currentPose.translation();
    const Vec3 p = node->previousPose.translation();
    const Vec3 m = (p + q) * 0.5f;
    Vec3 n = m - cameraPosition;
    const float length = n.length();
    if (!(length > 0))
        return;  // the camera sits on the streak: it has no side to face
    n = n / length;
    // n has length 1, so only motion across the line of sight counts: 2 units straight across with
    // element 0 at 0.1 give a side of 0.2, a streak 0.4 wide. Motion along that line, or none,
    // collapses the quad.
    const Vec3 side = cross(n, q - p) * node->worldPose.m[0];
    push(q + side);
    push(p + side);
    push(p - side);
    push(q - side);
}

// ---- StandardFixParticlesRenderer ----

StandardFixParticlesRenderer::StandardFixParticlesRenderer(bool c, int u, bool n) : ParticleRenderer(c, u, n) {}

void StandardFixParticlesRenderer::draw(Node* node)
{
    if (!node)
        return;
    makeRoom();
    const float* e = node->worldPose.m;
    const Vec3 c = node->worldPose.translation();
    const Vec3 n{e[6], e[7], e[8]};
    const Vec3 u = Vec3{e[3], e[4], e[5]} * e[0];
    // As long as u when n is a unit vector at right angles to it: n = (0, 1, 0) and u = (0, 0,
    // 0.5) give w = (0.5, 0, 0), a square of side 1.
    const Vec3 w = cross(n, u);
    const uint32_t white = 0xFFFFFFFFu;
    push(c + w + u, white, n);
    push(c + w - u, white, n);
    push(c - w - u, white, n);
    push(c - w + u, white, n);
}

// ---- start-up ----

void registerParticleTexCoords()
{
    constexpr int quads = ParticleRenderer::TEX_COORD_QUADS;
    static constexpr float corner[8] = {1, 1, 0, 1, 0, 0, 1, 0};
    std::vector<float> coords(static_cast<size_t>(quads) * 8);
    for (int q = 0; q < quads; ++q)
        std::copy(std::begin(corner), std::end(corner), coords.begin() + static_cast<std::ptrdiff_t>(q) * 8);
    auto* buffer = new VertexBuffer(static_cast<int>(coords.size()), coords.data());
    auto* geom = new Geom;
    geom->setAttrib(8, new AttribArray(buffer, quads * 4, 8, 2, 2, 0));
    geom->setAttrib(9, new AttribArray(buffer, quads * 4, 9, 2, 2, 0));
    geom->addRef();
    GeomHandler::install("particleTexCoords", geom);
    geom->dropRef();  // the registry's reference keeps it, unless the name was taken
}

namespace {
void installRenderer(const char* name, Renderer* r)
{
    // Held across install, so that when the name is taken the dropRef below gives up the last
    // reference and the object does not linger.
    r->addRef();
    RendererHandler::install(name, r);
    r->dropRef();
}
}  // namespace

void registerParticleRenderers()
{
    installRenderer("standardParticles", new StandardParticlesRenderer(true, 0, false));
    installRenderer("standardTracks", new StandardTracksRenderer(true, 1, false));
    installRenderer("standardRotParticles", new StandardRotParticlesRenderer(false, 0, false));
    installRenderer("standardFixParticles", new StandardFixParticlesRenderer(false, 1, true));
}
