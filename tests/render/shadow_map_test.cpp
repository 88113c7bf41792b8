// The sun's shadow map in GL: the map with and without a framebuffer object, the
// switch to the small map when the framebuffer object is refused, the texture state
// bound for the draws and taken back afterwards, the GL state the pass leaves, and a
// box over a ground plane whose shadow shows in the pixels.
//
// CV_SHADOW_SCREENSHOT=<file.png> writes the frame of the first pixel case.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "gl_fixture.h"
#include "render/buffers.h"
#include "render/geom.h"
#include "render/material.h"
#include "render/node.h"
#include "render/renderer.h"
#include "render/scene_manager.h"
#include "render/shadows.h"
#include "render/texture.h"
#include "render/view.h"
#include "scene_fakes.h"
#include "tests/core/capture.h"

using scenetest::FakeCuller;

namespace {

// Builds a geometry with positions alone, in slot 0. pos holds three floats a vertex, so its size
// over 3 is the vertex count.
Geom* makeGeom(const std::vector<float>& pos, const std::vector<uint16_t>& idx)
{
    auto* g = new Geom;
    const int n = static_cast<int>(pos.size() / 3);
    g->setAttrib(0, new AttribArray(new VertexBuffer(static_cast<int>(pos.size()), pos.data()), n, 0, 3, 3, 0));
    g->setTriangles(static_cast<int>(idx.size()), n, idx.data());
    return g;
}

// A square at y = 0 facing up.
Geom* groundGeom(float half)
{
    // The corners run counter-clockwise seen from above, so the square is a front face for a
    // camera over it and survives back-face culling.
    return makeGeom({-half, 0, -half, -half, 0, half, half, 0, half, half, 0, -half}, {0, 1, 2, 0, 2, 3});
}

// A box of half size h around the origin, faces wound outward.
Geom* boxGeom(float h)
{
    struct Face {
        Vec3 n, u, v;
    };
    // In each row u x v = n, which is what turns the corner order below into outward winding.
    const Face faces[6] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                           {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                           {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}};
    std::vector<float> pos;
    std::vector<uint16_t> idx;
    for (const Face& f : faces) {
        const auto base = static_cast<uint16_t>(pos.size() / 3);
        for (const Vec3& k : {f.n - f.u - f.v, f.n + f.u - f.v, f.n + f.u + f.v, f.n - f.u + f.v})
            pos.insert(pos.end(), {k.x * h, k.y * h, k.z * h});
        for (int i : {0, 1, 2, 0, 2, 3})
            idx.push_back(static_cast<uint16_t>(base + i));
    }
    return makeGeom(pos, idx);
}

// Camera at eye looking at target, y up.
Pose lookAt(Vec3 eye, Vec3 target)
{
    // A camera looks along its own -z, so the z axis points from the target back to the eye. Eye
    // (0, 10, 10) and target (0, 0, 0) give z = (0, 0.71, 0.71) and x = (1, 0, 0).
    Vec3 z = eye - target;
    z.normalize();
    // The eye must not be straight above or below the target: the cross product would be zero and
    // leave no x axis.
    Vec3 x = cross(Vec3{0, 1, 0}, z);
    x.normalize();
    Pose p;
    p.setAxis(0, x);
    p.setAxis(1, cross(z, x));
    p.setAxis(2, z);
    p.setTranslation(eye);
    return p;
}

// Throws the map away and makes it again at that quality.
void remakeShadows(SceneManager& sm, int quality)
{
    // The framebuffer object goes before the texture attached to it, and the fields are cleared so
    // that initShadows starts from nothing.
    if (sm.shadowFbo != 0)
        glDeleteFramebuffersEXT(1, &sm.shadowFbo);
    sm.shadowFbo = 0;
    delete sm.shadowTexture;
    sm.shadowTexture = nullptr;
    sm.shadowsReady = false;
    sm.shadowQuality = quality;
    // A quality above 512 asks for a framebuffer object; 512 takes the copying path. initShadows
    // may change both fields if it falls back.
    sm.useFbo = quality > 512;
    sm.initShadows();
}

// Draws through a scene manager whose culler is a fake: a case puts its nodes in culler.nodes as
// well as in the scene, so no physics decides what is seen. Renderer and materials are held by
// references here and outlive the nodes.
class ShadowMap : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        if (HasFatalFailure())
            return;
        Engine::width = gltest::WIDTH;
        Engine::height = gltest::HEIGHT;
        sm = new SceneManager(&culler);
        camera = new Node;
        sm->addNode(camera);
        sm->camera = camera;
        // The bounds enclose what the cases place: a ground of half size 20 at y = 0 and a box
        // between y = 2 and 4.
        sm->boundsMin = {-20, -1, -20};
        sm->boundsMax = {20, 10, 20};
        standard = new StandardRenderer;
        keepRenderer = Ref<Renderer>(standard);
    }
    void TearDown() override
    {
        delete sm;
        Engine::width = Engine::height = 0;
        GlTest::TearDown();
    }

    Material* material(float grey, int blend)
    {
        auto* m = new Material(grey, grey, grey, 1);
        m->blend = blend;
        // The reference kept here lets a test remove its nodes and go on without losing the
        // material before the fixture ends.
        keepMaterials.push_back(Ref<Material>(m));
        return m;
    }
    Node* node(Geom* g, Material* m, Vec3 at)
    {
        auto* n = new Node;
        n->setRenderer(standard);
        n->setMaterial(m);
        n->setGeom(g);
        n->currentPose.setTranslation(at);
        // Both poses are the same, so blending between the previous and the current one cannot
        // move the node.
        n->previousPose = n->currentPose;
        return n;
    }
    void placeCamera(const Pose& p)
    {
        camera->currentPose = p;
        camera->previousPose = p;
    }
    // No sm->update() here, unlike a running scene: the poses are those the test set by hand, for
    // the camera as well.
    void frame()
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_MODELVIEW);
        sm->render(1);
    }
    // Window pixel of a world point for the current camera.
    std::array<int, 2> pixelOf(Vec3 p) const
    {
        Pose view;
        invertPose(view, camera->currentPose);
        const Vec3 v = view.transform(p);
        GLfloat proj[16];
        // The projection is read from GL as it stands, so the result fits the last frame only
        // while that matrix is unchanged. GL stores matrices by columns, which puts the row for w
        // in elements 3, 7, 11 and 15.
        glGetFloatv(GL_PROJECTION_MATRIX, proj);
        const float w = proj[3] * v.x + proj[7] * v.y + proj[11] * v.z + proj[15];
        const float x = (proj[0] * v.x + proj[4] * v.y + proj[8] * v.z + proj[12]) / w;
        const float y = (proj[1] * v.x + proj[5] * v.y + proj[9] * v.z + proj[13]) / w;
        // Maps -1..1 to the window: 0 becomes column 32 of 64. A point outside the view is not
        // caught, so probes must be visible.
        return {static_cast<int>((x + 1) * 0.5f * gltest::WIDTH), static_cast<int>((y + 1) * 0.5f * gltest::HEIGHT)};
    }
    int grey(Vec3 p) const
    {
        const auto xy = pixelOf(p);
        return gltest::pixel(xy[0], xy[1])[1];
    }

    FakeCuller culler;
    SceneManager* sm = nullptr;
    Node* camera = nullptr;
    StandardRenderer* standard = nullptr;
    Ref<Renderer> keepRenderer;
    std::vector<Ref<Material>> keepMaterials;
};

void writeScreenshot(const char* path) { gltest::saveScreenshot(path, gltest::WIDTH, gltest::HEIGHT); }

}  // namespace

// ---- the map ----

TEST_F(ShadowMap, TheMapIsADepthTextureInAFramebufferObject)
{
    remakeShadows(*sm, 1024);
    ASSERT_TRUE(sm->shadowsReady);
    EXPECT_TRUE(sm->useFbo);
    ASSERT_NE(sm->shadowFbo, 0u);
    ASSERT_NE(sm->shadowTexture, nullptr);
    EXPECT_EQ(sm->shadowTexture->width, 1024);
    EXPECT_EQ(sm->shadowUnit, 0);

    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, sm->shadowFbo);
    // The status belongs to the framebuffer bound at the time, so it is read before the window is
    // bound again.
    EXPECT_EQ(glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE_EXT));
    GLint attached = 0;
    glGetFramebufferAttachmentParameterivEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT,
                                             GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME_EXT, &attached);
    EXPECT_EQ(static_cast<GLuint>(attached), sm->shadowTexture->glId);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);

    glBindTexture(GL_TEXTURE_2D, sm->shadowTexture->glId);
    GLint format = 0, wrap = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    // GL may answer a request for a plain depth format with a sized one, so several answers are
    // right.
    EXPECT_TRUE(format == GL_DEPTH_COMPONENT || format == GL_DEPTH_COMPONENT16 || format == GL_DEPTH_COMPONENT24 ||
                format == GL_DEPTH_COMPONENT32)
        << std::hex << format;
    EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
}

TEST_F(ShadowMap, LowQualityCopiesFromTheWindowAtASizeItHolds)
{
    remakeShadows(*sm, 512);
    ASSERT_TRUE(sm->shadowsReady);
    EXPECT_FALSE(sm->useFbo);
    EXPECT_EQ(sm->shadowFbo, 0u);
    EXPECT_EQ(sm->shadowQuality, 512);
    // The test window is 64 pixels: a 512 map would copy rows the window does not have.
    EXPECT_EQ(sm->shadowTexture->width, gltest::WIDTH);
}

TEST_F(ShadowMap, ARefusedFramebufferObjectFallsBackToTheSmallMapOnce)
{
    CaptureTrace capture;
    // Far beyond GL's texture size: the depth image is refused, so is the framebuffer object.
    remakeShadows(*sm, 32768);
    // glGetError hands out one error at a time. The refused allocations leave theirs behind, and
    // the loop clears them before later checks.
    while (glGetError() != GL_NO_ERROR) {
    }
    const std::string log = capture.text();
    const std::string text = "Unable to use FBO-shadows, switching to low quality shadows.";
    const size_t at = log.find(text + ": entering function");
    ASSERT_NE(at, std::string::npos) << log;
    // The second search starts just past the first match, so any find means the switch was logged
    // twice.
    EXPECT_EQ(log.find(text + ": entering function", at + 1), std::string::npos) << "once: " << log;
    EXPECT_NE(log.find(text + ": leaving function"), std::string::npos);
    EXPECT_TRUE(sm->shadowsReady);
    EXPECT_FALSE(sm->useFbo);
    EXPECT_EQ(sm->shadowFbo, 0u);
    EXPECT_EQ(sm->shadowQuality, 512);
    ASSERT_NE(sm->shadowTexture, nullptr);
    EXPECT_EQ(sm->shadowTexture->width, gltest::WIDTH);
}

// ---- binding ----

TEST_F(ShadowMap, BindingSetsUpTheLookupAndUnbindingTakesItBack)
{
    Pose view;
    view.setTranslation({1, 2, 3});
    float t[16];
    // Sixteen different values, 0.25 to 4, so a transposed or shifted matrix cannot pass the
    // comparison below.
    for (int i = 0; i < 16; ++i)
        t[i] = static_cast<float>(i + 1) * 0.25f;
    sm->shadowColor[0] = 0.2f;
    sm->shadowColor[1] = 0.3f;
    sm->shadowColor[2] = 0.4f;

    // Another unit is made active first, to prove that bindShadowMap selects unit 0 itself.
    glActiveTexture(GL_TEXTURE2);
    sm->bindShadowMap(view, t);
    GLint unit = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    EXPECT_EQ(unit, GL_TEXTURE0);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), sm->shadowTexture->glId);
    for (GLenum g : {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q})
        EXPECT_TRUE(glIsEnabled(g)) << g;
    GLint mode = 0;
    glGetTexGeniv(GL_Q, GL_TEXTURE_GEN_MODE, &mode);
    EXPECT_EQ(mode, GL_EYE_LINEAR);
    // Eye planes are kept in eye space: the identity planes through the view.
    GLfloat plane[4];
    glGetTexGenfv(GL_S, GL_EYE_PLANE, plane);
    // GL multiplies an eye plane by the inverse of the current modelview matrix when it is set.
    // The view moves x by 1, so the plane (1, 0, 0, 0) is kept as (1, 0, 0, -1).
    EXPECT_NEAR(plane[3], -1, 1e-5f) << "x plane through the view's inverse";
    GLfloat m[16];
    glGetFloatv(GL_TEXTURE_MATRIX, m);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(m[i], t[i]) << i;
    GLint matrixMode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
    EXPECT_EQ(matrixMode, GL_MODELVIEW);
    GLint v = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, &v);
    EXPECT_EQ(v, GL_COMPARE_R_TO_TEXTURE);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, &v);
    EXPECT_EQ(v, GL_LEQUAL);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, &v);
    EXPECT_EQ(v, GL_LUMINANCE);
    // Interpolation gives source 0 x source 2 + source 1 x (1 - source 2). Where the depth
    // comparison yields 1 the earlier colour stays; where it yields 0 the constant shadow colour
    // takes its place, here a green of 0.3.
    const std::pair<GLenum, GLint> env[] = {{GL_TEXTURE_ENV_MODE, GL_COMBINE}, {GL_COMBINE_RGB, GL_INTERPOLATE},
                                            {GL_SOURCE0_RGB, GL_PREVIOUS},     {GL_SOURCE1_RGB, GL_CONSTANT},
                                            {GL_SOURCE2_RGB, GL_TEXTURE},      {GL_OPERAND2_RGB, GL_SRC_COLOR}};
    for (const auto& [name, want] : env) {
        glGetTexEnviv(GL_TEXTURE_ENV, name, &v);
        EXPECT_EQ(v, want) << std::hex << name;
    }
    GLfloat colour[4];
    glGetTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, colour);
    EXPECT_FLOAT_EQ(colour[1], 0.3f);

    glActiveTexture(GL_TEXTURE3);
    sm->unbindShadowMap();
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    EXPECT_EQ(unit, GL_TEXTURE0);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    for (GLenum g : {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q})
        EXPECT_FALSE(glIsEnabled(g)) << g;
    glGetFloatv(GL_TEXTURE_MATRIX, m);
    // Indices 0, 5, 10 and 15 are the diagonal, so this expects the identity matrix.
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(m[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
    glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
    EXPECT_EQ(matrixMode, GL_MODELVIEW);
    // The compare mode is kept by the texture and not by the unit, so the map is bound again to
    // read it.
    glBindTexture(GL_TEXTURE_2D, sm->shadowTexture->glId);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, &v);
    EXPECT_EQ(v, GL_NONE);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &v);
    EXPECT_EQ(v, GL_MODULATE);
    glGetTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, colour);
    EXPECT_FLOAT_EQ(colour[0], 0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

TEST_F(ShadowMap, ThePassLeavesTheFrameAsItFoundIt)
{
    for (int quality : {1024, 512}) {
        SCOPED_TRACE(quality);
        remakeShadows(*sm, quality);
        Node* ground = node(groundGeom(20), material(1, Material::BLEND_OPAQUE), {});
        sm->addNode(ground);
        culler.nodes = {ground};
        placeCamera(lookAt({0, 10, 10}, {0, 0, 0}));
        GLfloat before[16];
        glGetFloatv(GL_PROJECTION_MATRIX, before);
        frame();

        GLint vp[4];
        glGetIntegerv(GL_VIEWPORT, vp);
        // The map is drawn at its own size, 1024 in the first round, so a viewport that was not
        // put back would differ from the window's.
        EXPECT_EQ(vp[2], gltest::WIDTH);
        EXPECT_EQ(vp[3], gltest::HEIGHT);
        GLboolean mask[4];
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
        // Starting at -1 keeps a query that wrote nothing from passing as the window's framebuffer
        // 0.
        GLint fbo = -1, cull = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &fbo);
        EXPECT_EQ(fbo, 0);
        glGetIntegerv(GL_CULL_FACE_MODE, &cull);
        EXPECT_EQ(cull, GL_BACK);
        EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
        GLfloat after[16];
        glGetFloatv(GL_PROJECTION_MATRIX, after);
        for (int i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(after[i], before[i]) << i;
        // The counter runs on through both qualities, so it is checked for evenness and not for 2:
        // two calls a frame make 2 after the first round and 4 after the second.
        EXPECT_EQ(culler.calls % 2, 0) << "casters, then the view";
        EXPECT_EQ(gltest::pixel(32, 20)[1], 255) << "the open ground is lit";
        // The ground leaves the scene and the culler's list together, so the next round starts
        // with neither holding it.
        sm->removeNode(ground);
        culler.nodes.clear();
    }
}

// ---- shadows in pixels ----

TEST_F(ShadowMap, ABoxOverTheGroundShadowsIt)
{
    // The box hangs at height 3; its shadow falls away from the sun, toward -x and -z.
    const Vec3 boxAt{0, 3, 0};
    // Slides from the box against the sun direction until y is 0: 3 - SUN_DIRECTION.y x (3 /
    // SUN_DIRECTION.y) = 0. The length of the direction cancels out, but its y must not be zero.
    const Vec3 shadowed = boxAt - SUN_DIRECTION * (boxAt.y / SUN_DIRECTION.y);
    const Vec3 open{3, 0, -3};
    enum Kind { OPAQUE, BLENDED, DECAL, NO_GEOMETRY, CHILD_OF_INVISIBLE };
    struct Case {
        const char* what;
        Kind kind;
        bool casts;
    };
    const Case cases[] = {
        {"an opaque box casts", OPAQUE, true},
        {"a blended box does not", BLENDED, false},
        {"a decal box does not", DECAL, false},
        {"a node without geometry does not", NO_GEOMETRY, false},
        {"a box under an invisible parent still does", CHILD_OF_INVISIBLE, true},
    };
    const char* screenshot = std::getenv("CV_SHADOW_SCREENSHOT");
    for (int quality : {1024, 512}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (quality > 512 ? " (framebuffer object)" : " (copied map)"));
            remakeShadows(*sm, quality);
            ASSERT_TRUE(sm->shadowsReady);
            Node* ground = node(groundGeom(20), material(1, Material::BLEND_OPAQUE), {});
            const int blend = c.kind == BLENDED ? Material::BLEND_BLENDED
                              : c.kind == DECAL ? Material::BLEND_DECAL
                                                : Material::BLEND_OPAQUE;
            Node* box = node(c.kind == NO_GEOMETRY ? nullptr : boxGeom(1), material(0.5f, blend), boxAt);
            Node* top = box;
            if (c.kind == CHILD_OF_INVISIBLE) {
                top = new Node;
                top->setRenderer(standard);
                top->setMaterial(material(0.5f, Material::BLEND_OPAQUE));
                top->visible = false;
                // The parent has no geometry and is invisible, so a shadow can come from the child
                // alone. The culler is given the parent, and the box has to be reached through it.
                top->addChild(box);
            }
            sm->addNode(ground);
            sm->addNode(top);
            culler.nodes = {ground, top};
            // From the shadow's side, so that the box hides neither probe.
            placeCamera(lookAt(shadowed + Vec3{-4, 8, -6}, shadowed));

            frame();
            const int inShadow = grey(shadowed), inOpen = grey(open);
            // Written before the second frame below draws over this one.
            if (screenshot && quality > 512 && c.kind == OPAQUE)
                writeScreenshot(screenshot);
            // Clearing the flag draws the same scene without the map but keeps the map itself.
            // This second frame is the control: it shows that the dark probe is due to the shadow
            // and not to the box or the camera.
            sm->shadowsReady = false;
            frame();
            const int inShadowOff = grey(shadowed), inOpenOff = grey(open);
            sm->shadowsReady = true;

            EXPECT_EQ(inOpen, 255);
            EXPECT_EQ(inOpenOff, 255);
            EXPECT_EQ(inShadowOff, 255) << "without shadows the ground is lit everywhere";
            // The ground is white, so in shadow it shows the shadow colour itself: 26 of 255,
            // about a tenth.
            if (c.casts)
                EXPECT_NEAR(inShadow, 26, 3) << "pulled to the shadow colour";
            else
                EXPECT_EQ(inShadow, 255);
            sm->removeNode(ground);
            sm->removeNode(top);
            culler.nodes.clear();
        }
    }
}
