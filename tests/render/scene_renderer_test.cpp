// Renderers read back from GL (blend function, model-view scale, light position,
// texture-coordinate arrays, terrain coordinate generation) and the renderer registry.

#include <gtest/gtest.h>

#include <vector>

#include "core/math.h"
#include "gl_fixture.h"
#include "render/buffers.h"
#include "render/geom.h"
#include "render/material.h"
#include "render/node.h"
#include "render/renderer.h"
#include "render/texture.h"
#include "scene_fakes.h"
#include "tests/core/capture.h"

using scenetest::RecordingRenderer;

namespace {

// For state made of a single value, including enums and binding names. A query with several values
// would write past v.
GLint integer(GLenum what)
{
    GLint v = 0;
    glGetIntegerv(what, &v);
    return v;
}

// A geometry with positions in slot 0 and, when asked, two-float coordinates in the
// given texture slots; no batches, so drawing binds and enables arrays only.
struct TestGeom {
    explicit TestGeom(std::initializer_list<int> texSlots)
    {
        // Shared by both kinds of array: all twelve floats are four xyz positions, and the first
        // eight also serve as four coordinate pairs.
        const float data[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
        positions = new VertexBuffer(12, data);
        geom = new Geom;
        // The helper's own reference keeps the geometry alive when a test's node takes it and lets
        // it go. The destructor gives this reference back instead of deleting, so another holder
        // would still be respected.
        geom->addRef();
        geom->setAttrib(0, new AttribArray(positions, 4, 0, 3, 3, 0));
        for (int slot : texSlots) {
            auto* vb = new VertexBuffer(8, data);
            buffers.push_back(vb);
            geom->setAttrib(slot, new AttribArray(vb, 4, slot, 2, 2, 0));
        }
    }
    ~TestGeom() { geom->dropRef(); }
    Geom* geom;
    VertexBuffer* positions;
    std::vector<VertexBuffer*> buffers;
};

// The buffer and size that texture unit `unit`'s coordinate array points to.
std::pair<GLint, GLint> texCoordArray(int unit)
{
    // Coordinate arrays are client state kept per unit, so the query answers for whichever unit is
    // selected. Unit 0 is selected again because callers count on it.
    glClientActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
    std::pair<GLint, GLint> r{integer(GL_TEXTURE_COORD_ARRAY_BUFFER_BINDING), integer(GL_TEXTURE_COORD_ARRAY_SIZE)};
    glClientActiveTexture(GL_TEXTURE0);
    return r;
}

void clearTexCoordArrays()
{
    // glTexCoordPointer records the buffer bound at the time of the call. Unbinding first makes
    // every unit report buffer 0, and the size of 4 differs from the 2 used by the tests, so an
    // untouched unit can be recognised.
    VertexBuffer::bindName(0);
    for (int u = 0; u < 8; ++u) {
        glClientActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + u));
        glTexCoordPointer(4, GL_FLOAT, 0, nullptr);
    }
    glClientActiveTexture(GL_TEXTURE0);
    AttribArray::resetBindings();
}

class RendererGl : public GlTest {};

TEST_F(RendererGl, BlendFactorIsSetInBeginAndRestoredInEnd)
{
    const Pose none;
    StandardRenderer additive;
    additive.blendFactor = GL_ONE;
    // Begin is expected to keep the source factor and replace only the destination, and end to put
    // the usual destination back. If end did not, whatever is drawn next would be blended
    // additively.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    additive.begin(none, none);
    EXPECT_EQ(integer(GL_BLEND_SRC), GL_SRC_ALPHA);
    EXPECT_EQ(integer(GL_BLEND_DST), GL_ONE);
    additive.end();
    EXPECT_EQ(integer(GL_BLEND_DST), GL_ONE_MINUS_SRC_ALPHA);

    // The default factor touches the blend function in neither.
    StandardRenderer plain;
    EXPECT_EQ(plain.blendFactor, static_cast<GLenum>(771));
    // A pair that neither begin nor end would choose, so a write by either of them would show in
    // the queries.
    glBlendFunc(GL_ZERO, GL_ZERO);
    plain.begin(none, none);
    EXPECT_EQ(integer(GL_BLEND_DST), GL_ZERO);
    plain.end();
    EXPECT_EQ(integer(GL_BLEND_SRC), GL_ZERO);
    EXPECT_EQ(integer(GL_BLEND_DST), GL_ZERO);
    // The blend function belongs to the context and outlasts the test, so an ordinary one is left
    // behind.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

TEST_F(RendererGl, ScaleIsAppliedOnlyBeyondTheThreshold)
{
    TestGeom g({});
    StandardRenderer r;
    struct Case {
        Vec3 scale;
        bool withGeom;
        float m0, m5;
    };
    // The threshold is 1e-4 either side of 1: 1.00005 and 0.99995 leave the matrix alone, 1.001
    // and 1.0002 are applied. One axis beyond it is enough.
    const Case cases[] = {
        {{1.00005f, 1, 1}, true, 1, 1},
        {{1.001f, 1, 1}, true, 1.001f, 1},
        {{1, 0.99995f, 1}, true, 1, 1},
        {{1, 1, 1.0002f}, true, 1, 1},  // z lands in m[10]
        {{2, 3, 1}, true, 2, 3},
        {{2, 3, 1}, false, 1, 1},  // without geometry only the pose is loaded
    };
    for (const Case& c : cases) {
        Node n;
        n.viewPose.setTranslation({1, 2, -3});
        n.scale = c.scale;
        if (c.withGeom)
            n.setGeom(g.geom);
        r.draw(&n);
        float m[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, m);
        EXPECT_FLOAT_EQ(m[0], c.m0) << c.scale;
        EXPECT_FLOAT_EQ(m[5], c.m5) << c.scale;
        // The table has no column for z, so the expectation is worked out here: 1.0002 for the row
        // that scales z, 1 for the others.
        EXPECT_FLOAT_EQ(m[10], c.withGeom && c.scale.z > 1.0001f ? c.scale.z : 1.0f) << c.scale;
        // GL stores matrices by column, so 12 to 14 hold the translation. It must come out
        // unscaled even in the row with scale (2, 3, 1), which means the scale acts on the
        // geometry before the pose does.
        EXPECT_FLOAT_EQ(m[12], 1);
        EXPECT_FLOAT_EQ(m[13], 2);
        EXPECT_FLOAT_EQ(m[14], -3);
    }
}

TEST_F(RendererGl, MissingTextureCoordinatesComeFromUnitZeroOrOne)
{
    struct Case {
        const char* what;
        std::vector<int> has;  // texture slots the geometry has
        int needed;            // the slot the material needs
        int from;              // slot whose buffer must feed it; -1: none
        bool terrain;
    };
    // Slot 8 + u feeds texture unit u. The material's slot takes its own array if there is one,
    // then that of slot 8, then that of slot 9. In the third row both 8 and 10 are present and 10
    // has to win.
    const Case cases[] = {
        {"slot 9 from slot 8", {8}, 9, 8, false},
        {"slot 12 from slot 9 when there is no slot 8", {9}, 12, 9, false},
        {"its own array first", {8, 10}, 10, 10, false},
        {"neither: nothing", {}, 9, -1, false},
        {"the terrain does not substitute", {8}, 9, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Pointers set in the previous row would otherwise remain and could pass for the result of
        // this one.
        clearTexCoordArrays();
        TestGeom g({});
        // Remembers which buffer went into which slot, so that the source can be identified by its
        // GL name. The contents are never looked at and are all zero.
        std::vector<VertexBuffer*> bySlot(16, nullptr);
        for (int slot : c.has) {
            const float data[8] = {};
            auto* vb = new VertexBuffer(8, data);
            bySlot[static_cast<size_t>(slot)] = vb;
            g.geom->setAttrib(slot, new AttribArray(vb, 4, slot, 2, 2, 0));
        }
        // The node is the only holder of this material and frees it at the end of the pass.
        auto* m = new Material(1, 1, 1, 1);
        m->needs[c.needed] = true;
        Node n;
        n.setGeom(g.geom);
        n.setMaterial(m);
        StandardRenderer standard;
        TerrainRenderer terrain(10, 1, nullptr);
        (c.terrain ? static_cast<Renderer&>(terrain) : standard).draw(&n);
        const auto array = texCoordArray(c.needed - 8);
        if (c.from < 0) {
            EXPECT_EQ(array.first, 0);
            EXPECT_EQ(array.second, 4) << "the pointer was not touched";
        } else {
            EXPECT_EQ(array.first, static_cast<GLint>(bySlot[static_cast<size_t>(c.from)]->glId));
            EXPECT_EQ(array.second, 2);
        }
        glClientActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + c.needed - 8));
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY)) << "disabled again after the draw";
        glClientActiveTexture(GL_TEXTURE0);
        EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    }
    clearTexCoordArrays();
}

TEST_F(RendererGl, LightPositionIsTheNodesZAxisInEyeSpace)
{
    auto* light = new Light(1, 1, 1, 1);
    light->lightIndex = 2;
    Node n;
    n.setMaterial(light);
    rotatePoseX(n.viewPose, 90);  // z axis now (0, -1, 0)
    // The translation is there to be ignored: a directional light takes only the axis, so none of
    // these fives may turn up in the result.
    n.viewPose.setTranslation({5, 5, 5});
    LightRenderer r;
    // GL transforms a light position by the model-view matrix current when it is set and returns
    // the transformed value. The read-back therefore depends on that matrix as well as on the
    // vector passed.
    r.draw(&n);
    // Starts with a value that no expectation matches, so a query that wrote nothing would fail.
    GLfloat p[4] = {9, 9, 9, 9};
    glGetLightfv(GL_LIGHT2, GL_POSITION, p);
    EXPECT_NEAR(p[0], 0, 1e-6f);
    EXPECT_NEAR(p[1], -1, 1e-6f);
    EXPECT_NEAR(p[2], 0, 1e-6f);
    EXPECT_EQ(p[3], 0) << "directional";
    glGetLightfv(GL_LIGHT0, GL_POSITION, p);
    EXPECT_EQ(p[2], 1) << "light 0 keeps GL's default";
    EXPECT_EQ(p[3], 0);
}

TEST_F(RendererGl, TerrainProjectsItsColourMapFromAbove)
{
    auto* map = new Texture2D;
    TerrainRenderer r(50, 2, map);
    const Pose none;
    r.begin(none, none);
    // Coordinate generation, the bound texture and the enable flags belong to the selected unit.
    // The queries that follow read unit 2 only because begin leaves it selected.
    EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), GL_TEXTURE2) << "the unit stays selected";
    GLfloat s[4], t[4];
    glGetTexGenfv(GL_S, GL_OBJECT_PLANE, s);
    glGetTexGenfv(GL_T, GL_OBJECT_PLANE, t);
    // The planes mean s = 0.01 x - 0.5 and t = 0.01 z - 0.5. Height has no weight, and s runs from
    // 0 at x = 50 to 1 at x = 150.
    const GLfloat wantS[4] = {0.01f, 0, 0, -0.5f}, wantT[4] = {0, 0, 0.01f, -0.5f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(s[i], wantS[i]);
        EXPECT_FLOAT_EQ(t[i], wantT[i]);
    }
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(map->glId));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_GEN_S));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_GEN_T));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    // Another unit is selected on purpose: end has to go back to unit 2 itself, or it would switch
    // off the state of the wrong one.
    glActiveTexture(GL_TEXTURE0);
    r.end();
    EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), GL_TEXTURE2);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_T));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    glActiveTexture(GL_TEXTURE0);
    // The renderer's destructor deletes the map (the leak checker would see it otherwise).
}

// ---- the registry ----

class RendererRegistry : public ::testing::Test {
protected:
    // The registry is static, so names left by one test would be taken in the next.
    void TearDown() override { RendererHandler::clear(); }
};

TEST_F(RendererRegistry, SortIdsStepByTen)
{
    StandardRenderer a;
    LightRenderer b;
    TerrainRenderer c(1, 1, nullptr);
    // Only the gaps are compared, so the test does not depend on the starting value.
    EXPECT_EQ(b.sortId, a.sortId + 10);
    EXPECT_EQ(c.sortId, b.sortId + 10);
}

TEST_F(RendererRegistry, StandardRenderersAreInstalledOnce)
{
    CaptureTrace trace;
    registerStandardRenderers();
    Renderer* standard = RendererHandler::aquire("standard");
    // Also catches a missing name, since dynamic_cast turns a null pointer into null. Being fatal,
    // it protects the dereferences below.
    ASSERT_NE(dynamic_cast<StandardRenderer*>(standard), nullptr);
    EXPECT_EQ(standard->blendFactor, static_cast<GLenum>(GL_ONE_MINUS_SRC_ALPHA));
    // There are two separate counts. The table's is 2 after one install and one aquire, while the
    // object's own count does not move, because aquire hands out a plain pointer.
    EXPECT_EQ(RendererHandler::refsOf("standard"), 2);
    EXPECT_EQ(standard->refs(), 1) << "the registry's own reference only";

    registerStandardRenderers();  // a second start-up keeps the first
    EXPECT_EQ(RendererHandler::aquire("standard"), standard);
    EXPECT_EQ(RendererHandler::count(), 1);
    EXPECT_NE(trace.text().find("RendererHandler::install(bt) - taken name: entering function\n"), std::string::npos)
        << trace.text();
    EXPECT_NE(trace.text().find("RendererHandler::install(bt) - taken name: standard\n"), std::string::npos);
}

TEST_F(RendererRegistry, AquireMissesAreTracedUnlessQuiet)
{
    CaptureTrace trace;
    EXPECT_EQ(RendererHandler::aquire("hmap:maps/a.sdf/ground:0:0", true), nullptr);
    EXPECT_EQ(trace.text(), "");
    EXPECT_EQ(RendererHandler::aquire("nothing"), nullptr);
    EXPECT_NE(trace.text().find("RendererHandler::aquire() - no such name: nothing\n"), std::string::npos)
        << trace.text();
}

TEST_F(RendererRegistry, PurgeFreesOnlyWhatNobodyHolds)
{
    int deaths = 0;
    auto* loose = new RecordingRenderer(nullptr, "loose", &deaths);
    auto* held = new RecordingRenderer(nullptr, "held", &deaths);
    RendererHandler::install("loose", loose);
    RendererHandler::install("held", held);
    auto* node = new Node;
    // The node adds a reference of its own to the object, and this is what purge leaves in place.
    node->setRenderer(RendererHandler::aquire("held"));
    // No release exists: users' counts only grow. Purge acts on entries whose count is 0.
    RendererHandler::tables().refs[0] = 0;
    // Entries follow the order of installation, so 0 is the loose renderer and 1 the held one.
    RendererHandler::tables().refs[1] = 0;
    // Purge drops the registry's reference and empties the slot for both entries. For the loose
    // renderer that was the last reference; the held one lives on through its node.
    RendererHandler::purge();
    EXPECT_EQ(deaths, 1) << "the loose one is gone";
    EXPECT_EQ(RendererHandler::tables().objects[0], nullptr);
    EXPECT_EQ(RendererHandler::tables().objects[1], nullptr);
    EXPECT_EQ(RendererHandler::count(), 2) << "the entries stay";
    EXPECT_EQ(node->renderer, held) << "the node's reference keeps it";
    delete node;
    EXPECT_EQ(deaths, 2);
    // The name still has its entry, but the slot is empty, so a purged name is a miss even though
    // the object was in use until a moment ago.
    EXPECT_EQ(RendererHandler::aquire("held"), nullptr);
}

TEST_F(RendererRegistry, ClearDropsTheRegistrysReferences)
{
    int deaths = 0;
    RendererHandler::install("a", new RecordingRenderer(nullptr, "a", &deaths));
    RendererHandler::install("b", new RecordingRenderer(nullptr, "b", &deaths));
    // Unlike purge, clear needs no zero count and removes the entries too. Nothing else holds
    // these two renderers, so both die at once.
    RendererHandler::clear();
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(RendererHandler::count(), 0);
}

}  // namespace
