// Tyre tracks: which wheel positions a strip takes, when it ends, how it fades and
// dies, how a layer starts the next strip from the last one, the kinematic sphere that
// culling finds it by, and the strip drawn through the scene manager on the physics
// world. A stand-in renderer records what the track renderer would be handed; the
// last case draws a strip through the real "standardTracks" over a white ground.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "gl_fixture.h"
#include "physics/ageia_sim.h"
#include "physics/collision_groups.h"
#include "platform/physics/phys.h"
#include "render/buffers.h"
#include "render/controller_renderer.h"
#include "render/geom.h"
#include "render/material.h"
#include "render/node.h"
#include "render/particle_renderers.h"
#include "render/renderer.h"
#include "render/scene_manager.h"
#include "render/tyre_track.h"
#include "render/view.h"
#include "scene_fakes.h"

namespace {

// Stands in for "standardTracks": records every point it is handed.
struct RecordingTracks : Renderer {
    // One draw() call unpacked: where the point lies, half the strip's width as a vector, and the
    // darkness after fading.
    struct Point {
        Vec3 position, across;
        float alpha;
    };
    void begin(const Pose& view_, const Pose& camera_) override
    {
        // Counted because points alone can't tell a new pass from an old one: they stay as the
        // last strip left them until the next begin().
        ++begins;
        view = view_;
        camera = camera_;
        points.clear();
    }
    void draw(Node* n) override
    {
        // The node's pose serves as a carrier here: elements 0 to 2 hold the across vector and
        // element 4 the darkness. If TyreTrack::draw packs a point differently, this unpacking has
        // to change with it.
        const Pose& w = n->worldPose;
        points.push_back({w.translation(), {w.m[0], w.m[1], w.m[2]}, w.m[4]});
        mode = n->mode;
    }
    void end() override { ++ends; }
    std::vector<Point> points;
    Pose view, camera;
    int begins = 0, ends = 0;
    int32_t mode = -1;
};

const Vec3 ACROSS{0.2f, 0, 0};  // the wheel's half width, across a track laid along z

// A track that is not in any scene, started at the origin.
struct LooseTrack {
    LooseTrack() : track(new TyreTrack(nullptr, nullptr, nullptr)), node(track) { TyreTrack::attach({}, track, &node); }
    // Declared before node because node's initialiser reads it; members are built in the order of
    // declaration, whatever order the initialiser list has.
    TyreTrack* track;
    Node node;  // owns the track
};

}  // namespace

// ---- laying points ----

TEST(TyreTrackPoints, WhichMovesAddAPoint)
{
    struct Step {
        Vec3 at;
        Vec3 across;
        float alpha;
        // What addPoint returns: false tells the caller that the strip has ended, whether or not
        // this last point was kept.
        bool result;
        size_t points;  // after the step
        float lastZ;    // where the strip's end is then
    };
    // The steps of a case are one walk on one track, since what a step does depends on the end
    // that the steps before it left.
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // Nearly as long as ACROSS (0.197 against 0.2) but turned by about 60 degrees, so the turning
    // rows change direction and hardly any width.
    const Vec3 turned{0.1f, 0, 0.17f};
    // In the last row but one the invisible end slides from 0.6 to 0.9; the step to 1.9 is then
    // 1.0 from the end but 1.6 from the point before it at 0.3, over sqrt 2 (about 1.414), so the
    // strip ends. A lone invisible point has no such neighbour and slides on to 1.3. In the last
    // row 9.0 to 10.1 is an ordinary step of 1.1, but it lies more than 10 from the start at the
    // origin, hence false with two points.
    const Case cases[] = {
        {"the first point is always taken", {{{0, 0, 0}, ACROSS, 0.5f, true, 1, 0}}},
        {"sliding on the spot adds nothing",
         {{{0, 0, 0}, ACROSS, 0.5f, true, 1, 0},
          {{0.01f, 0, 0}, ACROSS, 0.5f, true, 1, 0},
          {{0, 0, 0.005f}, ACROSS, 0.5f, true, 1, 0}}},
        {"a short move straight on with the same darkness adds nothing",
         {{{0, 0, 0}, ACROSS, 0.5f, true, 1, 0}, {{0, 0, 0.3f}, ACROSS, 0.5f, true, 1, 0}}},
        {"the same move with the darkness changed adds one",
         {{{0, 0, 0}, ACROSS, 0.5f, true, 1, 0}, {{0, 0, 0.3f}, ACROSS, 0.65f, true, 2, 0.3f}}},
        {"the same move turning adds one",
         {{{0, 0, 0}, ACROSS, 0.5f, true, 1, 0}, {{0, 0, 0.3f}, turned, 0.5f, true, 2, 0.3f}}},
        {"a move of more than 1 adds one",
         {{{0, 0, 0}, ACROSS, 0.5f, true, 1, 0}, {{0, 0, 1.2f}, ACROSS, 0.5f, true, 2, 1.2f}}},
        {"a jump of more than sqrt 2 ends the strip without the point",
         {{{0, 0, 0}, ACROSS, 0.5f, true, 1, 0}, {{0, 0, 1.5f}, ACROSS, 0.5f, false, 1, 0}}},
        {"an invisible end is moved along, not grown",
         {{{0, 0, 0}, ACROSS, 0, true, 1, 0}, {{0, 0, 0.3f}, ACROSS, 0, true, 1, 0.3f},
          {{0, 0, 1.3f}, ACROSS, 0, true, 1, 1.3f}}},
        {"an invisible end jumping far from the point before it ends the strip",
         {{{0, 0, 0}, ACROSS, 0.5f, true, 1, 0},
          {{0, 0, 0.3f}, ACROSS, 0, true, 2, 0.3f},
          {{0, 0, 0.6f}, turned, 0, true, 3, 0.6f},
          {{0, 0, 0.9f}, turned, 0, true, 3, 0.9f},
          {{0, 0, 1.9f}, turned, 0, false, 3, 0.9f}}},
        {"a point 10 or more from the start ends the strip, the point kept",
         {{{0, 0, 9.0f}, ACROSS, 0.5f, true, 1, 9.0f}, {{0, 0, 10.1f}, ACROSS, 0.5f, false, 2, 10.1f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new track per case: points or an extending flag left from the last walk would change
        // what the next one does.
        LooseTrack t;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            EXPECT_EQ(t.track->addPoint(s.at, s.across, s.alpha), s.result) << "step " << i;
            // Stops the test on a wrong count, because the next check reads points.back(), which
            // is undefined on an empty vector.
            ASSERT_EQ(t.track->points.size(), s.points) << "step " << i;
            EXPECT_FLOAT_EQ(t.track->points.back().position.z, s.lastZ) << "step " << i;
        }
    }
}

// Follows the extending flag: a long move sets it, a second long move keeps it, a short one clears
// it. While it is set, an end of darkness 0 grows the strip instead of sliding along.
TEST(TyreTrackPoints, ALongMoveTakesTheFainterDarknessAndKeepsTheEndVisible)
{
    LooseTrack t;
    t.track->addPoint({0, 0, 0}, ACROSS, 0.4f);
    // Under 1 and straight on, but the darkness goes from 0.4 to 0.9, so the move adds a point.
    EXPECT_TRUE(t.track->addPoint({0, 0, 0.7f}, ACROSS, 0.9f));
    ASSERT_EQ(t.track->points.size(), 2u);
    EXPECT_FLOAT_EQ(t.track->points[1].alpha, 0.4f) << "the smaller of the two";
    EXPECT_TRUE(t.track->extending);
    // The end is now invisible by darkness, but still grows because it is extending.
    t.track->points[0].alpha = 0;
    // Written past addPoint, which leaves extending set. Without the flag this would be the
    // sliding end of the table above, and the count would stay at 2.
    t.track->points[1].alpha = 0;
    // From 0.7 to 1.8 is 1.1: long enough to count as a long move, and still below the sqrt 2 that
    // would end the strip.
    EXPECT_TRUE(t.track->addPoint({0, 0, 1.8f}, ACROSS, 0));
    EXPECT_EQ(t.track->points.size(), 3u);
    EXPECT_TRUE(t.track->extending);
    // A short step clears it again.
    EXPECT_TRUE(t.track->addPoint({0, 0, 2.1f}, ACROSS, 0.5f));
    EXPECT_EQ(t.track->points.size(), 4u);
    EXPECT_FALSE(t.track->extending);
    // The step of 0.3 stores the darkness it was given; the smaller of the two would have been the
    // 0 of the point before.
    EXPECT_FLOAT_EQ(t.track->points.back().alpha, 0.5f);
}

// ---- fading and dying ----

TEST(TyreTrackLife, ActiveThenFadingForFiveSeconds)
{
    Engine::simTime = 100;
    LooseTrack t;
    t.track->addPoint({0, 0, 0}, ACROSS, 0.5f);
    t.track->addPoint({0, 0, 1.2f}, ACROSS, 0.5f);
    // 900 seconds after the points were laid, far beyond the fade, so it is the active flag that
    // keeps the track alive.
    Engine::simTime = 1000;
    EXPECT_TRUE(t.track->update(&t.node)) << "laid tracks never end by themselves";
    // Set by hand, as no layer is involved. The two belong together: once active is false, the age
    // counts from endTime.
    t.track->active = false;
    t.track->endTime = 1000;
    struct Case {
        float after;
        bool alive;
    };
    for (const Case& c : {Case{0, true}, Case{2.5f, true}, Case{4.9f, true}, Case{5.1f, false}}) {
        Engine::simTime = 1000 + c.after;
        EXPECT_EQ(t.track->update(&t.node), c.alive) << c.after;
    }

    // The end time is the current time, so no fade time has passed and the point count alone
    // decides.
    LooseTrack one;
    one.track->addPoint({0, 0, 0}, ACROSS, 0.5f);
    one.track->active = false;
    one.track->endTime = Engine::simTime;
    EXPECT_FALSE(one.track->update(&one.node)) << "a track of one point ends at once";
    // The clock is static and outlives the test, so it is put back for the tests that follow.
    Engine::simTime = 0;
}

TEST(TyreTrackLife, DrawingHandsEachPointToTheRendererFaded)
{
    auto* r = new RecordingTracks;
    // Holds a reference of its own and is declared before node, so it is destroyed after it and r
    // stays readable to the last check.
    Ref<Renderer> keep(r);
    auto* track = new TyreTrack(nullptr, r, nullptr);
    Node node(track);
    Pose view;
    view.setTranslation({1, 2, 3});

    track->draw(view);
    EXPECT_EQ(r->begins, 0) << "nothing to draw without points";

    // Filled in directly, so none of the laying rules apply. The second point has another
    // direction and width, which shows that each point is drawn with its own across vector and not
    // with the first one's.
    track->points = {{{0, 0, 0}, ACROSS, 0.8f}, {{0, 0, 1}, {0, 0.1f, 0}, 0.4f}};
    Engine::simTime = 50;
    struct Case {
        const char* what;
        bool active;
        float sinceEnd;
        float fade;
    };
    // The fade is 1 - age / 5. At 2.5 s that is 0.5, so 0.8 becomes 0.4 and 0.4 becomes 0.2; at 7
    // s it would be -0.4 and is held at 0.
    const Case cases[] = {{"laid: full darkness", true, 0, 1},
                          {"2.5 s after the end: half", false, 2.5f, 0.5f},
                          {"past 5 s: nothing, never below", false, 7, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        track->active = c.active;
        track->endTime = Engine::simTime - c.sinceEnd;
        track->draw(view);
        ASSERT_EQ(r->points.size(), 2u);
        // The one pose given to draw() arrives as both the view and the camera.
        EXPECT_EQ(r->view.translation(), view.translation());
        EXPECT_EQ(r->camera.translation(), view.translation());
        EXPECT_EQ(r->begins, r->ends);
        EXPECT_EQ(r->mode, NODE_PARTICLE);
        EXPECT_FLOAT_EQ(r->points[0].alpha, 0.8f * c.fade);
        EXPECT_FLOAT_EQ(r->points[1].alpha, 0.4f * c.fade);
        EXPECT_EQ(r->points[1].position, (Vec3{0, 0, 1}));
        EXPECT_EQ(r->points[1].across, (Vec3{0, 0.1f, 0}));
    }
    Engine::simTime = 0;
}

// ---- layers, spheres and the scene ----

namespace {

// A layer and a scene manager on one physics world, with the recorder installed under the name
// that the layer's renderer is looked up by. Tests start at time 10 and move the clock themselves.
class TrackScene : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so this one has to look for
        // it before it goes on.
        if (HasFatalFailure())
            return;
        Engine::simTime = 10;
        CollisionGroups::registerDefaults();
        world = new AgeiaSim(nullptr);
        ASSERT_TRUE(world->hasScene());
        sm = new SceneManager(world);
        sm->shadowsReady = false;
        tracks = new RecordingTracks;
        // Must come before the lookup by name three steps down; tracks stays as a plain pointer
        // for reading the records.
        RendererHandler::install("standardTracks", tracks);
        material = new Material(1, 1, 1, 1);
        material->blend = Material::BLEND_DECAL;
        // The test's own reference, so material can be compared however many nodes using it have
        // been deleted.
        keepMaterial = Ref<Material>(material);
        layer = new TrackLayer(world->scene, RendererHandler::aquire("standardTracks"), material);
    }
    void TearDown() override
    {
        // Taken down in reverse of the building order, as the layer and the scene manager both
        // work on the world. After a SetUp that broke off, or a test that deleted sm, the pointers
        // are null and delete does nothing.
        delete layer;
        delete sm;
        delete world;
        RendererHandler::clear();
        Engine::simTime = 0;
        GlTest::TearDown();
    }

    // Searches the dynamic list for the node whose controller is this track; null means that the
    // track isn't in the scene.
    Node* nodeOf(TyreTrack* t)
    {
        for (Node* n : sm->dynamicNodes)
            if (n->controller == t)
                return n;
        return nullptr;
    }

    AgeiaSim* world = nullptr;
    SceneManager* sm = nullptr;
    RecordingTracks* tracks = nullptr;
    Material* material = nullptr;
    Ref<Material> keepMaterial;
    TrackLayer* layer = nullptr;
};

}  // namespace

TEST_F(TrackScene, ANewTrackHangsOnAKinematicSphereInTheScene)
{
    const uint32_t before = world->scene->getNbActors();
    TyreTrack* t = layer->startTrack({5, 0, 7});
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(layer->current, t);
    Node* n = nodeOf(t);
    ASSERT_NE(n, nullptr) << "in the scene manager's dynamic list";
    EXPECT_EQ(n->material, material);
    EXPECT_NE(dynamic_cast<ControllerRendererFor<TyreTrack>*>(n->renderer), nullptr);
    EXPECT_EQ(n->currentPose.translation(), (Vec3{5, 0, 7}));
    // Both poses start at the track's place, so the new node has no movement from the origin
    // behind it.
    EXPECT_EQ(n->previousPose.translation(), (Vec3{5, 0, 7}));
    EXPECT_TRUE(t->active);
    EXPECT_EQ(t->start, (Vec3{5, 0, 7}));
    EXPECT_EQ(t->radius, 10);

    ASSERT_EQ(world->scene->getNbActors(), before + 1);
    ASSERT_NE(t->ownActor, nullptr);
    EXPECT_TRUE(t->ownActor->readBodyFlag(phys::BODY_KINEMATIC));
    ASSERT_EQ(t->ownActor->getNbShapes(), 1u);
    phys::Shape* s = t->ownActor->getShapes()[0];
    ASSERT_NE(s->isSphere(), nullptr);
    // The same 10 at which addPoint ends a strip, so the points short of that limit lie inside the
    // sphere.
    EXPECT_EQ(s->isSphere()->getRadius(), 10);
    EXPECT_EQ(s->getGroup(), CollisionGroups::getGroup("NC"));
    // The way back from a shape that culling finds to the node that is drawn; the ground box in
    // the last test is tied up the same way.
    EXPECT_EQ(s->getUserData(), n);
    EXPECT_EQ(t->ownActor->getGlobalPosition(), (Vec3{5, 0, 7}));
}

TEST_F(TrackScene, TheNextTrackContinuesFromAVisibleEnd)
{
    struct Case {
        const char* what;
        std::vector<float> alphas;  // of the old track's points
        bool carried;
    };
    const Case cases[] = {
        {"visible end: carried", {0.5f, 0.5f}, true},
        {"faint end: a fresh start", {0.5f, 0.005f}, false},
        {"one point only: a fresh start", {0.5f}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TyreTrack* old = layer->startTrack({0, 0, 0});
        ASSERT_NE(old, nullptr);
        for (size_t i = 0; i < c.alphas.size(); ++i)
            old->points.push_back({{0, 0, 1.0f * static_cast<float>(i)}, ACROSS, c.alphas[i]});
        Engine::simTime = 20;
        // Started at z = 9 while the old strip ends at z = 1, so a carried point can be told from
        // one laid at the new start.
        TyreTrack* next = layer->startTrack({0, 0, 9});
        ASSERT_NE(next, nullptr);
        EXPECT_NE(next, old);
        // The old track can still be read: finished tracks are deleted by sm->update(), which this
        // test doesn't call.
        EXPECT_FALSE(old->active);
        EXPECT_EQ(old->endTime, 20) << "the old one ends now and fades";
        EXPECT_EQ(layer->current, next);
        if (c.carried) {
            ASSERT_EQ(next->points.size(), 1u);
            EXPECT_EQ(next->points[0].position, old->points.back().position);
            EXPECT_EQ(next->points[0].alpha, old->points.back().alpha);
        } else {
            EXPECT_TRUE(next->points.empty());
        }
        // Leaves the layer without a current track, so the next case's first strip has nothing to
        // continue from.
        layer->endTrack();
        Engine::simTime = 10;
    }
}

TEST_F(TrackScene, AFinishedTrackDiesWithItsSphereAndTheLayerForgetsDeadTracks)
{
    const uint32_t empty = world->scene->getNbActors();
    TyreTrack* t = layer->startTrack({0, 0, 0});
    t->addPoint({0, 0, 0}, ACROSS, 0.5f);
    // The second point is needed for the fade: a track of one point would already be gone at the
    // first update.
    t->addPoint({0, 0, 1.2f}, ACROSS, 0.5f);
    layer->endTrack();
    EXPECT_EQ(layer->current, nullptr);
    EXPECT_FALSE(t->active);
    sm->update();
    ASSERT_EQ(sm->dynamicNodes.size(), 1u) << "fading";
    // Half a second past the fade. The update below deletes the track, so t must not be used after
    // it.
    Engine::simTime = 10 + 5.5f;
    sm->update();
    EXPECT_TRUE(sm->dynamicNodes.empty()) << "faded out and deleted";
    EXPECT_EQ(world->scene->getNbActors(), empty) << "the sphere went with it";

    // A scene manager deleted under a laid track (a level change) leaves the layer
    // without it, not with a dangling one.
    layer->startTrack({0, 0, 0});
    ASSERT_NE(layer->current, nullptr);
    delete sm;
    // Keeps TearDown from deleting it a second time.
    sm = nullptr;
    EXPECT_EQ(layer->current, nullptr);
    EXPECT_EQ(world->scene->getNbActors(), empty);
    EXPECT_EQ(layer->startTrack({0, 0, 0}), nullptr) << "no scene manager: no track";
}

TEST_F(TrackScene, CullingFindsTheStripAndTheSceneDrawsIt)
{
    auto* cameraNode = new Node;
    Pose eye;
    // About 20.6 from the strip's start, so outside its sphere of radius 10. From inside the
    // sphere, turning away could not cull it.
    eye.setTranslation({0, 5, 20});
    cameraNode->currentPose = cameraNode->previousPose = eye;
    sm->addNode(cameraNode);
    sm->camera = cameraNode;

    TyreTrack* t = layer->startTrack({0, 0, 0});
    t->addPoint({0, 0, 0}, ACROSS, 0.5f);
    t->addPoint({0, 0, 1.2f}, ACROSS, 0.7f);
    t->addPoint({0, 0, 2.4f}, ACROSS, 0.7f);
    glMatrixMode(GL_MODELVIEW);
    sm->render(1);
    ASSERT_EQ(tracks->points.size(), 3u) << "one draw per point, in laying order";
    EXPECT_EQ(tracks->points[2].position, (Vec3{0, 0, 2.4f}));
    EXPECT_FLOAT_EQ(tracks->points[1].alpha, 0.5f) << "a long move keeps the fainter darkness";
    EXPECT_EQ(tracks->begins, 1);
    EXPECT_EQ(tracks->ends, 1);

    // Looking away, the sphere is culled and nothing is drawn.
    rotatePoseY(eye, 180);
    cameraNode->currentPose = cameraNode->previousPose = eye;
    // The points of the first render are still recorded, as only begin() clears them, so the count
    // is what shows that nothing was drawn.
    tracks->begins = 0;
    sm->render(1);
    EXPECT_EQ(tracks->begins, 0);
}

// ---- through the real track renderer ----

using RealTrackRenderer = GlTest;

TEST_F(RealTrackRenderer, AStripDarkensTheGroundAndFadesAfterItEnds)
{
    Engine::simTime = 10;
    CollisionGroups::registerDefaults();
    AgeiaSim world(nullptr);
    ASSERT_TRUE(world.hasScene());
    registerParticleTexCoords();
    // Has to run before the layer below asks for "standardTracks" by name.
    registerParticleRenderers();
    {
        // Lives in an inner block so that it is destroyed before the world it works on and before
        // the renderers are cleared.
        SceneManager sm(&world);
        sm.shadowsReady = false;

        // White ground at y = 0, hung on a static box so that culling finds it.
        const float pos[12] = {-20, 0, -20, -20, 0, 20, 20, 0, 20, 20, 0, -20};
        // Two triangles sharing the diagonal from corner 0 to corner 2.
        const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
        auto* geom = new Geom;
        geom->setAttrib(0, new AttribArray(new VertexBuffer(12, pos), 4, 0, 3, 3, 0));
        geom->setTriangles(6, 4, idx);
        auto* ground = new Node;
        ground->setGeom(geom);
        ground->setRenderer(new StandardRenderer);
        ground->setMaterial(new Material(1, 1, 1, 1));
        sm.addNode(ground);
        phys::BoxShapeDesc box;
        box.dimensions = {20, 0.01f, 20};
        box.userData = ground;
        phys::ActorDesc desc;
        desc.shapes.push_back(&box);
        ASSERT_NE(world.scene->createActor(desc), nullptr);

        // Looking straight down from 10 above.
        auto* camera = new Node;
        // The camera looks along its negative z axis, so z points up. With y along -z and x
        // unchanged, x cross y is still z and the pose stays a pure rotation.
        camera->currentPose.setAxis(1, {0, 0, -1});
        camera->currentPose.setAxis(2, {0, 1, 0});
        camera->currentPose.setTranslation({0, 10, 0});
        camera->previousPose = camera->currentPose;
        sm.addNode(camera);
        sm.camera = camera;

        auto* decal = new Material(1, 1, 1, 1);
        decal->blend = Material::BLEND_DECAL;
        Ref<Material> keep(decal);
        {
            TrackLayer layer(world.scene, RendererHandler::aquire("standardTracks"), decal);
            ASSERT_NE(layer.renderer, nullptr);
            // Raised 0.01 above the ground, so the strip doesn't compete with it at equal depth.
            TyreTrack* t = layer.startTrack({0, 0.01f, -4});
            ASSERT_NE(t, nullptr);
            // Lays -4, -2.8, -1.6, -0.4, 0.8, 2 and 3.2: seven points. Each step of 1.2 is over 1,
            // so it adds a point, and under sqrt 2, so it doesn't end the strip; the last lies 7.2
            // from the start, within the limit of 10.
            for (float z = -4; z <= 4.01f; z += 1.2f)
                t->addPoint({0, 0.01f, z}, {0.5f, 0, 0}, 0.5f);
            ASSERT_GE(t->points.size(), 6u);

            struct Case {
                const char* what;
                float after;  // seconds since the end; below 0: still laid
                int grey;     // under the strip: white x (1 - alpha x fade)
            };
            // 255 x (1 - 0.5) is 127.5, and at half fade 255 x (1 - 0.25) is 191.25. The laid case
            // has to come first, because an ended track isn't laid again.
            const Case cases[] = {{"laid", -1, 128}, {"2.5 s after its end", 2.5f, 191}};
            for (const Case& c : cases) {
                SCOPED_TRACE(c.what);
                if (c.after >= 0) {
                    // Ended once at most. endTime is then fixed, and the clock is set relative to
                    // it.
                    if (t->active)
                        layer.endTrack();
                    Engine::simTime = t->endTime + c.after;
                }
                glClearColor(0, 0, 0, 1);
                glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
                glMatrixMode(GL_MODELVIEW);
                sm.render(1);
                // The centre looks at x = 0, z = 0, on the stretch between the points at -0.4 and
                // 0.8.
                const auto under = gltest::pixel(gltest::WIDTH / 2, gltest::HEIGHT / 2);
                const auto beside = gltest::pixel(gltest::WIDTH / 2 + 16, gltest::HEIGHT / 2);
                EXPECT_NEAR(under[1], c.grey, 4);
                EXPECT_EQ(beside[1], 255) << "the ground beside the strip";
            }
            // Reads endTime while the track still exists; the update on the next line deletes it.
            Engine::simTime = t->endTime + 5.5f;
            sm.update();
            EXPECT_EQ(sm.dynamicNodes.size(), 0u) << "faded out: the track and its node are gone";
        }
    }
    RendererHandler::clear();
    Engine::simTime = 0;
}
