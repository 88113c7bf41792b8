// The particle batch renderers read back from GL: the quads each style builds (from
// the vertex buffer after the run), colour bytes, the glow's distance rules and its
// occlusion by physics shapes, strips, streaks, marks, the batch threshold, GL state,
// and the start-up registrations.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "gl_fixture.h"
#include "physics/ageia_sim.h"
#include "physics/collision_groups.h"
#include "platform/physics/phys.h"
#include "render/buffers.h"
#include "render/geom.h"
#include "render/node.h"
#include "render/particle_renderers.h"

namespace {

// Reads vertex data back through VertexBuffer::bindName, four bytes per float, and leaves buffer 0
// bound. If GL rejects the range because it runs past the end of the buffer, the result keeps the
// zeros the vector was created with.
std::vector<float> readBuffer(GLuint id, int floats)
{
    std::vector<float> out(static_cast<size_t>(floats));
    VertexBuffer::bindName(id);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(floats) * 4, out.data());
    VertexBuffer::bindName(0);
    return out;
}

// The last batch the renderer drew.
std::vector<float> batch(const ParticleRenderer& r) { return readBuffer(r.buffer->glId, r.buffer->count); }

// The renderers pack four colour bytes into one float slot of a vertex. The bits are copied, not
// converted, because the pattern is no meaningful number: 255, 255, 255, 255 read as a float is a
// NaN, which never compares equal even to itself.
std::array<int, 4> colorBytes(float slot)
{
    unsigned char b[4];
    std::memcpy(b, &slot, 4);
    return {b[0], b[1], b[2], b[3]};
}

// A particle node: world and current at c, previous at p, size, alpha, value.
std::unique_ptr<Node> particle(Vec3 c, Vec3 p, float size = 0.5f, float alpha = 1, float value = 1)
{
    auto n = std::make_unique<Node>();
    n->mode = NODE_PARTICLE;
    Pose w;
    // The pose's rotation elements carry plain numbers here: 0 is the size, 1 the alpha and 8 the
    // value. Element 4 is cleared because the identity would leave a one there, and the track test
    // stores its own alpha in it.
    w.m[0] = size;
    w.m[1] = alpha;
    w.m[4] = 0;
    w.m[8] = value;
    w.setTranslation(c);
    n->worldPose = w;
    n->currentPose = w;
    n->previousPose = w;
    // Only the place differs between the two steps, so c minus p is the motion that the stretched
    // sprites and the streak are built from.
    n->previousPose.setTranslation(p);
    n->viewPose = w;  // the view is the identity in most cases
    return n;
}

// Stride counts floats, not bytes: 3 for position alone, 4 with a colour slot, 6 with a normal.
// Only the first three floats of each vertex are compared. A wrong total ends this helper before
// it indexes past the data, but the calling test carries on.
void expectVertices(const std::vector<float>& got, int stride, const std::vector<Vec3>& want)
{
    ASSERT_EQ(got.size(), want.size() * static_cast<size_t>(stride));
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(got[i * stride + 0], want[i].x, 1e-5f);
        EXPECT_NEAR(got[i * stride + 1], want[i].y, 1e-5f);
        EXPECT_NEAR(got[i * stride + 2], want[i].z, 1e-5f);
    }
}

class ParticleRendererTest : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked here before anything else touches GL.
        if (HasFatalFailure())
            return;
        // A repeat keeps the geometry that is already registered, so calling this before each test
        // does not replace it.
        registerParticleTexCoords();
    }
    void TearDown() override
    {
        VertexBuffer::bindName(0);
        AttribArray::resetBindings();
        GlTest::TearDown();
    }
    // One run: begin with the view (the camera its inverse), the nodes, end.
    void run(ParticleRenderer& r, const std::vector<Node*>& nodes, const Pose& camera = Pose())
    {
        Pose view;
        invertPose(view, camera);
        r.begin(view, camera);
        for (Node* n : nodes)
            r.draw(n);
        // draw only queues floats, and end sends what is left, so a small run's vertices can be
        // read with batch() only after this call.
        r.end();
    }
};

TEST_F(ParticleRendererTest, TexCoordGeometryHoldsOneThousandTwentyFourQuads)
{
    Geom* g = GeomHandler::aquire("particleTexCoords");
    ASSERT_NE(g, nullptr);
    // Slots 8 and 9 serve texture units 0 and 1 (a renderer's slot is 8 plus its unit). Both must
    // view the same buffer, so either unit finds the same corners.
    for (int slot : {8, 9}) {
        SCOPED_TRACE(slot);
        AttribArray* a = g->attribs[slot];
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->slot, slot);
        EXPECT_EQ(a->count, 4096);
        EXPECT_EQ(a->components, 2);
        EXPECT_EQ(a->stride, 2);
        EXPECT_EQ(a->offset, 0);
    }
    EXPECT_EQ(g->attribs[8]->buffer, g->attribs[9]->buffer);
    // 1024 quads of 4 corners with 2 floats each make 4096 vertices and 8192 floats.
    const std::vector<float> all = readBuffer(g->attribs[8]->buffer->glId, 8192);
    const float corner[8] = {1, 1, 0, 1, 0, 0, 1, 0};
    // The first two quads, one from the middle and the last are compared; each must repeat the
    // same four corners, as a batch may put a particle at any position.
    for (int q : {0, 1, 511, 1023})
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(all[static_cast<size_t>(q) * 8 + i], corner[i]) << "quad " << q;

    // Registered again, the first one stays.
    registerParticleTexCoords();
    EXPECT_EQ(GeomHandler::aquire("particleTexCoords"), g);
}

TEST_F(ParticleRendererTest, StartUpRegistersTheFourStandardRenderers)
{
    // The registry keeps the first renderer under a name, so it is emptied first to make sure that
    // the lookups below return what this registration made.
    RendererHandler::clear();
    registerParticleRenderers();
    struct Case {
        const char* name;
        bool colors;
        int unit;
        bool normals;
    };
    const Case cases[] = {{"standardParticles", true, 0, false},
                          {"standardTracks", true, 1, false},
                          {"standardRotParticles", false, 0, false},
                          {"standardFixParticles", false, 1, true}};
    int lastSort = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* r = dynamic_cast<ParticleRenderer*>(RendererHandler::aquire(c.name));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->colors != nullptr, c.colors);
        EXPECT_EQ(r->normals != nullptr, c.normals);
        EXPECT_EQ(r->texUnit, c.unit);
        ASSERT_NE(r->texCoords, nullptr);
        EXPECT_EQ(r->texCoords->slot, 8 + c.unit);
        // A vertex is 3 floats of position, plus 1 for the packed colour, plus 3 for a normal: 4
        // for the tracks, 3 for the rotating particles, 6 for the fixed ones.
        EXPECT_EQ(r->floatsPerVertex, 3 + (c.colors ? 1 : 0) + (c.normals ? 3 : 0));
        EXPECT_EQ(r->blendFactor, static_cast<GLenum>(GL_ONE_MINUS_SRC_ALPHA));
        // The table is in drawing order: each sort id must be greater than the one before, and the
        // first greater than zero.
        EXPECT_GT(r->sortId, lastSort);
        lastSort = r->sortId;
    }
    EXPECT_NE(dynamic_cast<StandardParticlesRenderer*>(RendererHandler::aquire("standardParticles")), nullptr);
    EXPECT_NE(dynamic_cast<StandardTracksRenderer*>(RendererHandler::aquire("standardTracks")), nullptr);
    EXPECT_NE(dynamic_cast<StandardRotParticlesRenderer*>(RendererHandler::aquire("standardRotParticles")), nullptr);
    EXPECT_NE(dynamic_cast<StandardFixParticlesRenderer*>(RendererHandler::aquire("standardFixParticles")), nullptr);
    Renderer* tracks = RendererHandler::aquire("standardTracks");
    registerParticleRenderers();
    EXPECT_EQ(RendererHandler::aquire("standardTracks"), tracks) << "a second registration keeps the first";
    RendererHandler::clear();
}

TEST_F(ParticleRendererTest, BaseStylesStretchedAlongTheMotionOrTurned)
{
    // A camera turned a quarter about y: its right axis is (0, 0, -1), it looks along -x.
    Pose turned;
    turned.setAxis(0, {0, 0, -1});
    turned.setAxis(1, {0, 1, 0});
    turned.setAxis(2, {1, 0, 0});
    struct Case {
        const char* what;
        Vec3 c, p;
        float size;
        float turn;  // element 6 set, element 7 this angle
        Pose camera;
        std::vector<Vec3> quad;
        bool ballFront = false;
    };
    const float h = 0.5f;
    // A stretched quad runs from the previous place to the current one plus twice the step,
    // widened by the size at both ends. Moving up from y 0 to 1 puts the head at 1 + 2 = 3, so
    // with size 0.5 the quad spans y from -0.5 to 3.5. A ball's quad is also shifted by its size
    // along the camera's z axis: the turned ball of size 1 moves from x -5 to -4.
    const Case cases[] = {
        {"at rest: a square", {0, 0, -5}, {0, 0, -5}, h, 0, Pose(),
         {{h, h, -5}, {-h, h, -5}, {-h, -h, -5}, {h, -h, -5}}},
        {"moving up: from its last place to twice its step ahead", {0, 1, -5}, {0, 0, -5}, h, 0, Pose(),
         {{h, 3 + h, -5}, {-h, 3 + h, -5}, {-h, -h, -5}, {h, -h, -5}}},
        {"moving left on screen: head and tail swapped to keep the head right", {-1, 0, -5}, {0, 0, -5}, h, 0,
         Pose(), {{h, h, -5}, {-3 - h, h, -5}, {-3 - h, -h, -5}, {h, -h, -5}}},
        {"moving right on screen", {1, 0, -5}, {0, 0, -5}, h, 0, Pose(),
         {{3 + h, h, -5}, {-h, h, -5}, {-h, -h, -5}, {3 + h, -h, -5}}},
        {"turned a quarter", {0, 0, -5}, {0, 0, -5}, 1, HALF_PI, Pose(),
         {{-1, 1, -5}, {-1, -1, -5}, {1, -1, -5}, {1, 1, -5}}},
        {"at rest, seen by a turned camera", {-5, 0, 0}, {-5, 0, 0}, h, 0, turned,
         {{-5, h, -h}, {-5, h, h}, {-5, -h, h}, {-5, -h, -h}}},
        // A ball's sprite comes its size nearer to the camera, whichever way it looks.
        {"a ball at rest", {0, 0, -5}, {0, 0, -5}, h, 0, Pose(),
         {{h, h, -5 + h}, {-h, h, -5 + h}, {-h, -h, -5 + h}, {h, -h, -5 + h}}, true},
        {"a ball moving up", {0, 1, -5}, {0, 0, -5}, h, 0, Pose(),
         {{h, 3 + h, -5 + h}, {-h, 3 + h, -5 + h}, {-h, -h, -5 + h}, {h, -h, -5 + h}}, true},
        {"a turned ball, seen by a turned camera", {-5, 0, 0}, {-5, 0, 0}, 1, HALF_PI, turned,
         {{-4, 1, 1}, {-4, -1, 1}, {-4, -1, -1}, {-4, 1, -1}}, true},
    };
    ParticleRenderer r(false, 0, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto n = particle(c.c, c.p, c.size);
        // All cases share one renderer, so the flag is written each time; otherwise a ball case
        // would carry over into the next one.
        r.ballFront = c.ballFront;
        if (c.turn != 0) {
            n->worldPose.m[6] = 1;
            n->worldPose.m[7] = c.turn;
        }
        run(r, {n.get()}, c.camera);
        expectVertices(batch(r), 3, c.quad);
    }
}

// Bytes are cut off, not rounded: 0.25 * 255 = 63.75 gives 63, and 0.5 * 255 = 127.5 gives 127.
// One coloured quad is 4 vertices of 4 floats, so a size of 16 also proves that only one node was
// queued.
TEST_F(ParticleRendererTest, ColoursCarryTheValueAndAlphaAndFaintNodesAreSkipped)
{
    ParticleRenderer colored(true, 0, false);
    auto n = particle({0, 0, -5}, {0, 0, -5}, 0.5f, 0.5f, 0.25f);
    run(colored, {n.get()});
    std::vector<float> b = batch(colored);
    ASSERT_EQ(b.size(), 16u);
    for (int v = 0; v < 4; ++v)
        EXPECT_EQ(colorBytes(b[static_cast<size_t>(v) * 4 + 3]), (std::array<int, 4>{63, 63, 63, 127}));

    // Alpha 0.005: not drawn with colours; drawn by a renderer without them.
    auto faint = particle({0, 0, -5}, {0, 0, -5}, 0.5f, 0.005f);
    auto other = particle({1, 0, -5}, {1, 0, -5}, 0.5f, 1.0f, 2.0f);  // value above 1 clamps to 255
    run(colored, {faint.get(), other.get()});
    b = batch(colored);
    ASSERT_EQ(b.size(), 16u) << "only the second";
    EXPECT_EQ(colorBytes(b[3]), (std::array<int, 4>{255, 255, 255, 255}));
    ParticleRenderer plain(false, 0, false);
    run(plain, {faint.get()});
    EXPECT_EQ(batch(plain).size(), 12u);

    EXPECT_EQ(particleColorByte(-1), 0);
    // NaN fails every ordered comparison and converting it to an integer is undefined in C++, so
    // it needs an answer of its own; zero is the one expected.
    EXPECT_EQ(particleColorByte(std::nanf("")), 0);
    EXPECT_EQ(particleColorByte(0.999f), 254);
}

TEST_F(ParticleRendererTest, GlowSizeAndAlphaFollowTheDistanceAndShapesHideIt)
{
    StandardParticlesRenderer glow;
    AgeiaSim world(nullptr);
    ASSERT_TRUE(world.hasScene());
    glow.scene = world.scene;
    struct Case {
        float distance;
        bool drawn;
        float half;
        int alpha;
    };
    // The expected half size fits 2 + 0.02 * distance and the alpha 1 - distance / 150. At 75 that
    // is 3.5 and 0.5, byte 127; at 45 it is 2.9 and 0.7, byte 178. At 148.5 the alpha is down to
    // 0.01, and at 200 it would be negative, so neither is drawn.
    const Case cases[] = {{75, true, 3.5f, 127}, {45, true, 2.9f, 178}, {105, true, 4.1f, 76}, {148.5f, false, 0, 0},
                          {200, false, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        auto n = particle({0, 0, -c.distance}, {0, 0, -c.distance}, 9, 0.001f);  // its own values unused
        glow.queue.clear();
        run(glow, {n.get()});
        const std::vector<float> b = batch(glow);
        if (!c.drawn) {
            EXPECT_TRUE(glow.queue.empty());
            continue;
        }
        const float z = -c.distance;
        expectVertices(b, 4, {{c.half, c.half, z}, {-c.half, c.half, z}, {-c.half, -c.half, z}, {c.half, -c.half, z}});
        EXPECT_EQ(colorBytes(b[3]), (std::array<int, 4>{255, 255, 255, c.alpha}));
    }

    // A box between the glow and the camera hides it, unless it is a culling shape.
    for (const char* group : {"normal", "NC", "specialParticles"}) {
        SCOPED_TRACE(group);
        phys::BoxShapeDesc box;
        box.dimensions = {2, 2, 0.5f};
        box.group = static_cast<uint16_t>(CollisionGroups::getGroup(group));
        phys::ActorDesc desc;
        // The description holds a pointer to the box, so the box must stay alive until createActor
        // has returned.
        desc.shapes.push_back(&box);
        desc.globalPose.t = {0, 0, -20};
        phys::Actor* wall = world.scene->createActor(desc);
        ASSERT_NE(wall, nullptr);
        auto n = particle({0, 0, -40}, {0, 0, -40});
        n->viewPose.setTranslation({0, 0, -40});
        // The count is reset so that a hidden glow reads as 0 and not as the 16 floats of an
        // earlier run.
        glow.buffer->setData(0, nullptr);
        run(glow, {n.get()});
        EXPECT_EQ(glow.buffer->count, std::string(group) == "normal" ? 0 : 16);
        // The wall is removed before the next group is tried. The one in "normal" would otherwise
        // go on hiding the glow in the two cases that expect to see it.
        world.scene->releaseActor(*wall);
    }
}

TEST_F(ParticleRendererTest, TrackStripJoinsEachPointToItsPredecessor)
{
    StandardTracksRenderer tracks;
    // A track point's axis 0 reaches from the centre to one edge, so 0.2 makes a strip 0.4 wide;
    // element 4 is the alpha at that point.
    auto point = [](Vec3 at, Vec3 across, float alpha) {
        auto n = particle(at, at);
        n->worldPose.setAxis(0, across);
        n->worldPose.m[4] = alpha;
        return n;
    };
    auto a = point({0, 0, 0}, {0.2f, 0, 0}, 0.5f);
    auto b = point({0, 0, -1}, {0.2f, 0, 0}, 1.0f);
    Pose view;
    tracks.begin(view, view);
    tracks.draw(a.get());
    EXPECT_TRUE(tracks.queue.empty()) << "the first point draws nothing";
    tracks.draw(b.get());
    tracks.end();
    const std::vector<float> q = batch(tracks);
    // The newer point's edge comes first and the older one's second, in reverse, so the corners go
    // round the quad. Each pair keeps its own alpha, 255 at the new end and 127 at the old, and
    // the strip fades between them.
    expectVertices(q, 4, {{0.2f, 0, -1}, {-0.2f, 0, -1}, {-0.2f, 0, 0}, {0.2f, 0, 0}});
    const int alphas[4] = {255, 255, 127, 127};
    for (int v = 0; v < 4; ++v)
        EXPECT_EQ(colorBytes(q[static_cast<size_t>(v) * 4 + 3]), (std::array<int, 4>{0, 0, 0, alphas[v]}));
    // A negative previousAlpha marks that there is no predecessor. Without the reset, the next run
    // would be joined to this strip's last point by a stray quad.
    EXPECT_LT(tracks.previousAlpha, 0) << "end starts a new strip";

    // A new run starts a new strip: its first point draws nothing again.
    tracks.begin(view, view);
    tracks.draw(b.get());
    EXPECT_TRUE(tracks.queue.empty());
    tracks.end();
}

TEST_F(ParticleRendererTest, StreakRunsFromThePreviousToTheCurrentStep)
{
    StandardRotParticlesRenderer streak;
    // The motion is 2 long and element 0 is 0.5, so the streak reaches 2 * 0.5 = 1 to either side:
    // y from -1 to 1 at depth -5.
    auto n = particle({1, 0, -5}, {-1, 0, -5}, 0.5f);
    n->worldPose.setTranslation({40, 40, 40});  // the interpolated pose is not used
    run(streak, {n.get()});
    // Facing the camera at the origin: the side is across the motion, as long as the
    // motion times element 0.
    expectVertices(batch(streak), 3, {{1, -1, -5}, {-1, -1, -5}, {-1, 1, -5}, {1, 1, -5}});

    // The camera on the streak's middle: no side to face, nothing drawn.
    auto on = particle({1, 0, 0}, {-1, 0, 0});
    // Clearing the count keeps the 12 floats of the first streak from being taken for output of
    // this run.
    streak.buffer->setData(0, nullptr);
    run(streak, {on.get()});
    EXPECT_EQ(streak.buffer->count, 0);
}

// The pose gives one side's direction and the normal; the quad's other side has to be
// perpendicular to both. With x as the side and z as the normal it is y, and the size 0.5 puts the
// corners at plus and minus 0.5. Each vertex repeats the normal after its position.
TEST_F(ParticleRendererTest, MarkLiesInThePlaneOfItsNormal)
{
    StandardFixParticlesRenderer mark;
    auto n = particle({0, 0, -5}, {0, 0, -5}, 0.5f);
    n->worldPose.setAxis(1, {1, 0, 0});  // one side's direction
    n->worldPose.setAxis(2, {0, 0, 1});  // the normal
    run(mark, {n.get()});
    const std::vector<float> b = batch(mark);
    expectVertices(b, 6, {{0.5f, 0.5f, -5}, {-0.5f, 0.5f, -5}, {-0.5f, -0.5f, -5}, {0.5f, -0.5f, -5}});
    for (int v = 0; v < 4; ++v) {
        EXPECT_EQ(b[static_cast<size_t>(v) * 6 + 3], 0);
        EXPECT_EQ(b[static_cast<size_t>(v) * 6 + 4], 0);
        EXPECT_EQ(b[static_cast<size_t>(v) * 6 + 5], 1);
    }
}

TEST_F(ParticleRendererTest, BatchIsDrawnOncePastFiveHundredTwelveFloats)
{
    ParticleRenderer r(false, 0, false);
    std::vector<std::unique_ptr<Node>> nodes;
    // The x place equals the index, so the first vertex of a batch tells which particle opened it.
    for (int i = 0; i < 50; ++i)
        nodes.push_back(particle({static_cast<float>(i), 0, -5}, {static_cast<float>(i), 0, -5}));
    Pose view;
    r.begin(view, view);
    // A quad is 12 floats. 42 quads are 504, still within 512, and 43 are 516, so the limit is
    // first passed by the 43rd. The 44th draw sends those before adding its own 12, and the last
    // six bring the queue to 7 * 12 = 84.
    for (int i = 0; i < 44; ++i)
        r.draw(nodes[static_cast<size_t>(i)].get());
    // 43 quads (516 floats) went out as one batch before the 44th was queued.
    EXPECT_EQ(r.buffer->count, 516);
    EXPECT_EQ(r.queue.size(), 12u);
    for (int i = 44; i < 50; ++i)
        r.draw(nodes[static_cast<size_t>(i)].get());
    r.end();
    EXPECT_EQ(r.buffer->count, 84) << "the rest at the end of the run";
    EXPECT_TRUE(r.queue.empty());
    const std::vector<float> b = batch(r);
    EXPECT_NEAR(b[0], 43.5f, 1e-5f) << "the 44th particle starts the second batch";
}

// begin loads the view into the modelview matrix, turns culling off and sets a special blend
// factor; end must undo this, because whatever is drawn next relies on the usual state.
TEST_F(ParticleRendererTest, BeginAndEndSetAndRestoreTheirGlState)
{
    auto blendDst = [] {
        GLint v = 0;
        glGetIntegerv(GL_BLEND_DST, &v);
        return v;
    };
    Pose view;
    view.setTranslation({1, 2, 3});

    ParticleRenderer additive(false, 0, false);
    additive.blendFactor = GL_ONE;
    additive.begin(view, view);
    EXPECT_EQ(blendDst(), GL_ONE);
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    float m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    EXPECT_EQ(m[12], 1);
    EXPECT_EQ(m[14], 3);
    additive.end();
    EXPECT_EQ(blendDst(), GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));

    // The default factor leaves the blend function alone.
    glBlendFunc(GL_SRC_ALPHA, GL_DST_COLOR);
    ParticleRenderer plain(false, 0, false);
    plain.begin(view, view);
    plain.end();
    EXPECT_EQ(blendDst(), GL_DST_COLOR);
    // The usual blending is put back by hand, since the plain renderer did not touch it.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    StandardParticlesRenderer glow;
    glow.begin(view, view);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    glow.end();
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
}

}  // namespace
