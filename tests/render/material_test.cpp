/*
 * Checks materials by what they do to OpenGL: each test applies one, reads the state back or draws
 * with it, and then checks what unapply restores. Textures come by name from the surface and
 * texture registries, which small one-colour generators fill for each case. Most GL queries here
 * answer for the active texture unit only, so the unit that apply and unapply leave active matters
 * to the checks that follow. The later tests cover how materials are copied, counted and handed
 * out by their own generator and registry.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <array>
#include <vector>

#include "engine/engine.h"
#include "gl_fixture.h"
#include "render/material.h"
#include "render/textures.h"
#include "render/view.h"
#include "tests/core/capture.h"

namespace {

// A texture of one colour, 2 x 2, nearest filtering, built through the registries.
class SolidSurfGen : public Generator<SDL_Surface> {
public:
    explicit SolidSurfGen(uint32_t argb_) : argb(argb_) {}
    SDL_Surface* operator()() override
    {
        SDL_Surface* s = Engine::createSurf(2, 2);
        // Writes the four pixels in one run, which relies on 32-bit pixels and on rows without
        // padding: two pixels make a row of 8 bytes.
        for (int i = 0; i < 4; ++i)
            static_cast<uint32_t*>(s->pixels)[i] = argb;
        return s;
    }
    uint32_t argb;
};

// Registers the surface and the texture under one name; the texture's generator is given that name
// to find its surface by. Nothing is returned, and callers fetch the texture with
// TexHandler::aquire.
void installSolid(const std::string& name, uint32_t argb)
{
    SurfHandler::install(name, new SolidSurfGen(argb));
    TexHandler::install(name, new Tex2DGen(name, GL_REPEAT, GL_REPEAT, GL_NEAREST, GL_NEAREST, 1));
}

class MaterialTest : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // Makes the numbers independent of the tests that ran before. The counter grows by ten
        // before it is used, so the first material of a test gets 100.
        Material::nextSortId = 90;
    }
    Pose identity;
};

TEST_F(MaterialTest, SortIdsGrowByTenWithEveryMaterialMade)
{
    Ref<Material> a(new Material(1, 1, 1, 1));
    Ref<Material> b(new LitMaterial(1, 1, 1, 1));
    Ref<Material> c(new TextureMixMaterial(1, 1, 1, 1));
    EXPECT_EQ(a->sortId, 100);
    EXPECT_EQ(b->sortId, 110);
    EXPECT_EQ(c->sortId, 120);
    // A clone takes a new number of its own, as does a light, so the sort id is the one value that
    // a copy does not share with its source.
    Ref<Material> copy(a->clone());
    EXPECT_EQ(copy->sortId, 130);
    Ref<Material> light(new Light(1, 1, 1, 1));
    EXPECT_EQ(light->sortId, 140);
}

TEST_F(MaterialTest, CloneCopiesEveryFieldOfItsKind)
{
    installSolid("red", 0xFFFF0000u);
    Texture2D* red = TexHandler::aquire("red");
    auto* lit = new LitMaterial(0.5f, 0.25f, 1, 0.75f);
    // Holds the material for the length of the test, while the plain pointer is kept to reach the
    // fields of the derived class.
    Ref<Material> keepLit(lit);
    lit->specular[0] = 0.3f;
    lit->shininess = 12;
    lit->lightCount = 2;
    lit->needs[2] = lit->needs[9] = true;
    lit->textures[1] = red;
    lit->texGen[1] = Material::TEXGEN_PLANAR;
    lit->scale[1] = Vec3(1, 2, 3);
    lit->offset[1] = Vec3(4, 5, 6);
    lit->blend = Material::BLEND_DECAL;
    Ref<Material> copy(lit->clone());
    auto* c = dynamic_cast<LitMaterial*>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->color[1], 0.25f);
    EXPECT_EQ(c->color[3], 0.75f);
    EXPECT_EQ(c->specular[0], 0.3f);
    EXPECT_EQ(c->shininess, 12);
    EXPECT_EQ(c->lightCount, 2);
    EXPECT_TRUE(c->needs[2] && c->needs[9] && !c->needs[8]);
    EXPECT_EQ(c->textures[1], red);
    EXPECT_EQ(c->texGen[1], Material::TEXGEN_PLANAR);
    EXPECT_EQ(c->scale[1], Vec3(1, 2, 3));
    EXPECT_EQ(c->offset[1], Vec3(4, 5, 6));
    EXPECT_EQ(c->blend, Material::BLEND_DECAL);
    // The copy starts with a count of its own, held by this one reference, and takes over none of
    // the source's count.
    EXPECT_EQ(copy->refs(), 1);

    TextureMixMaterial mix(1, 1, 1, 1, 3);
    // The object lives on the stack and is counted once by hand, so a reference taken and given
    // back elsewhere does not bring its count to zero. The other stack materials in these tests do
    // the same.
    mix.addRef();
    Ref<Material> mixCopy(mix.clone());
    ASSERT_NE(dynamic_cast<TextureMixMaterial*>(mixCopy.get()), nullptr);
    EXPECT_EQ(static_cast<TextureMixMaterial*>(mixCopy.get())->mixUnit, 3);
    // Units run from 0 to 7, so 12 is brought down to 7. A material made without the argument
    // mixes on unit 1.
    mix.setMixUnit(12);
    EXPECT_EQ(mix.mixUnit, 7);
    TextureMixMaterial unset(1, 1, 1, 1);
    EXPECT_EQ(unset.mixUnit, 1);

    Light sun(1, 0.5f, 0.5f, 1);
    Ref<Material> sunCopy(sun.clone());
    EXPECT_EQ(dynamic_cast<Light*>(sunCopy.get()), nullptr);  // a copy of a light is plain
    EXPECT_EQ(sunCopy->color[1], 0.5f);
}

// Feedback of one vertex: window position, colour and unit 0's texture coordinates.
std::vector<float> feedback(const Vec3& v)
{
    std::vector<float> buf(64);
    // The buffer must be set before feedback mode is entered; OpenGL refuses the mode otherwise.
    glFeedbackBuffer(static_cast<GLsizei>(buf.size()), GL_3D_COLOR_TEXTURE, buf.data());
    glRenderMode(GL_FEEDBACK);
    glBegin(GL_POINTS);
    glVertex3f(v.x, v.y, v.z);
    glEnd();
    // Leaving feedback mode returns the number of floats written, or a negative number if the
    // buffer was too small. In that case the result is empty and the callers' size checks fail.
    int n = glRenderMode(GL_RENDER);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
}

TEST_F(MaterialTest, PlanarGenerationGivesObjectSpaceCoordinates)
{
    installSolid("white", 0xFFFFFFFFu);
    Material m(1, 1, 1, 1);
    m.addRef();
    m.textures[0] = TexHandler::aquire("white");
    m.texGen[0] = Material::TEXGEN_PLANAR;
    m.scale[0] = Vec3(0.1f, 1, 0.2f);
    m.offset[0] = Vec3(0.5f, 0, 0.25f);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Also tells object space from eye space: planes applied after this scaling would see x as 0.1
    // and give s = 0.1 * 0.1 + 0.5 = 0.51, not 1.5.
    glScalef(0.01f, 0.01f, 0.01f);  // keep the vertex inside the view
    m.apply(identity, identity);
    auto fb = feedback(Vec3(10, 5, 20));
    // GL_POINT_TOKEN, x, y, z, r, g, b, a, s, t, r, q
    ASSERT_EQ(fb.size(), 12u);
    // The coordinates are taken from x and z and the height is ignored: s = 10 * 0.1 + 0.5 = 1.5
    // and t = 20 * 0.2 + 0.25 = 4.25.
    EXPECT_FLOAT_EQ(fb[8], 1.5f);
    EXPECT_FLOAT_EQ(fb[9], 4.25f);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_GEN_S));
    m.unapply();
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_T));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    fb = feedback(Vec3(10, 5, 20));
    ASSERT_EQ(fb.size(), 12u);
    EXPECT_FLOAT_EQ(fb[8], 0.0f);  // the current coordinate again
}

TEST_F(MaterialTest, ReflectionSetsCombinerTexgenAndMatrixAndUnapplyUndoesThem)
{
    installSolid("white", 0xFFFFFFFFu);
    Material m(1, 1, 1, 1);
    m.addRef();
    m.textures[2] = TexHandler::aquire("white");
    m.texGen[2] = Material::TEXGEN_REFLECTION;
    Pose view;  // identity rotation
    m.apply(view, view);
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    // Apply leaves the unit it set up last active. The environment, generation and matrix queries
    // below rely on this, since they answer for the active unit.
    EXPECT_EQ(active, GL_TEXTURE2);
    GLint v = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &v);
    EXPECT_EQ(v, GL_COMBINE);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_COMBINE_RGB, &v);
    EXPECT_EQ(v, GL_INTERPOLATE);
    // The third source is the weight of the interpolation. Here it is the alpha that comes out of
    // the previous unit, so that alpha sets how the other two sources are mixed.
    glGetTexEnviv(GL_TEXTURE_ENV, GL_SOURCE2_RGB, &v);
    EXPECT_EQ(v, GL_PREVIOUS);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_OPERAND2_RGB, &v);
    EXPECT_EQ(v, GL_SRC_ALPHA);
    glGetTexGeniv(GL_R, GL_TEXTURE_GEN_MODE, &v);
    EXPECT_EQ(v, GL_REFLECTION_MAP);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_GEN_R));
    float tm[16];
    glGetFloatv(GL_TEXTURE_MATRIX, tm);
    // Identity turned about y then z by 180 degrees is diag(1, -1, -1), scaled by 300.
    EXPECT_NEAR(tm[0], 300, 1e-3);
    EXPECT_NEAR(tm[5], -300, 1e-3);
    EXPECT_NEAR(tm[10], -300, 1e-3);
    EXPECT_NEAR(tm[1], 0, 1e-3);
    EXPECT_EQ(tm[12], 0);
    EXPECT_EQ(tm[15], 1);
    // The texture matrix was loaded in between, so the mode has to be switched back, or later
    // modelview calls would change the texture matrix.
    glGetIntegerv(GL_MATRIX_MODE, &v);
    EXPECT_EQ(v, GL_MODELVIEW);

    m.unapply();
    // Unit 2 is the only textured one and stays active after unapply, so these queries still look
    // at the unit that was changed.
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &v);
    EXPECT_EQ(v, GL_MODULATE);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_R));
    glGetFloatv(GL_TEXTURE_MATRIX, tm);
    EXPECT_EQ(tm[0], 1);
    EXPECT_EQ(tm[5], 1);
}

TEST_F(MaterialTest, UnapplyEndsOnTheLowestTexturedUnit)
{
    installSolid("white", 0xFFFFFFFFu);
    Material m(1, 1, 1, 1);
    m.addRef();
    // Leaves a gap at units 1 and 2: apply must pass over the empty units and go on to 3, and
    // unapply must come back down to 0.
    m.textures[0] = m.textures[3] = TexHandler::aquire("white");
    m.apply(identity, identity);
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE3);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    m.unapply();
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
    for (int u : {0, 3}) {
        // The texture enable is kept per unit, so each unit has to be made active before it is
        // asked.
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + u));
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << u;
    }
}

// Draws a quad over the whole window with a per-vertex grey level, and returns the
// colour at the centre.
std::array<int, 4> drawQuad(float grey, bool withTexCoords = true)
{
    glDisable(GL_CULL_FACE);
    // Identity matrices make the corners at -1 and 1 cover the whole window. This replaces
    // whatever matrices the test had loaded, while light positions already given stay as they are.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glBegin(GL_QUADS);
    for (int i = 0; i < 4; ++i) {
        // Gives the corners in the order (-1,-1), (1,-1), (1,1), (-1,1).
        const float x = (i == 1 || i == 2) ? 1.0f : -1.0f, y = i >= 2 ? 1.0f : -1.0f;
        // A negative grey sends no colour at all, so the result comes from what the material or
        // the lighting has set.
        if (grey >= 0)
            glColor4f(grey, grey, grey, 1);
        if (withTexCoords)
            for (int u = 0; u < 2; ++u)
                glMultiTexCoord2f(static_cast<GLenum>(GL_TEXTURE0 + u), 0.5f, 0.5f);
        glNormal3f(0, 0, 1);
        glVertex3f(x, y, 0);
    }
    glEnd();
    glEnable(GL_CULL_FACE);
    return gltest::pixel(gltest::WIDTH / 2, gltest::HEIGHT / 2);
}

TEST_F(MaterialTest, TextureMixBlendsTheMixUnitByTheVertexColour)
{
    installSolid("red", 0xFFFF0000u);
    installSolid("blue", 0xFF0000FFu);
    // Unit 0 modulates red by the vertex grey p; unit 1 mixes blue in by p:
    // red = 255 p (1 - p), blue = 255 p.
    struct Case {
        float p;
        int red, blue;
    } cases[] = {{0.25f, 48, 64}, {0.5f, 64, 128}, {1.0f, 0, 255}, {0.0f, 0, 0}};
    for (const auto& c : cases) {
        TextureMixMaterial m(1, 1, 1, 1, 1);
        m.addRef();
        m.textures[0] = TexHandler::aquire("red");
        m.textures[1] = TexHandler::aquire("blue");
        m.apply(identity, identity);
        // For p = 0.25, unit 0 gives red 63.75, and mixing in a quarter of blue leaves 63.75 *
        // 0.75 = 47.8 red and 63.75 blue.
        auto px = drawQuad(c.p);
        m.unapply();
        EXPECT_NEAR(px[0], c.red, 2) << c.p;
        EXPECT_EQ(px[1], 0) << c.p;
        EXPECT_NEAR(px[2], c.blue, 2) << c.p;
    }
    GLint active = 0, mode = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
    // The mix changed the environment of unit 1, and unapply ends on unit 0, so the unit has to be
    // selected to see that its mode was put back.
    glActiveTexture(GL_TEXTURE1);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
    EXPECT_EQ(mode, GL_MODULATE);
    glActiveTexture(GL_TEXTURE0);
}

TEST_F(MaterialTest, LitMaterialLightsWithTheLightsColours)
{
    Light sun(0.5f, 1.0f, 0.25f, 1);
    sun.addRef();
    // Without ambient light the pixel depends on the diffuse part alone, which makes the expected
    // colours easy to derive.
    sun.ambient[0] = sun.ambient[1] = sun.ambient[2] = 0;
    sun.lightIndex = 0;
    sun.apply(identity, identity);
    glLoadIdentity();
    const GLfloat towardViewer[4] = {0, 0, 1, 0};
    // OpenGL transforms a light position by the modelview matrix of the moment, hence the identity
    // loaded just before. The fourth component 0 makes it a direction, and the call comes after
    // apply so that this direction is the one in force.
    glLightfv(GL_LIGHT0, GL_POSITION, towardViewer);
    float diffuse[4];
    glGetLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    EXPECT_EQ(diffuse[1], 1.0f);

    LitMaterial m(1, 1, 1, 1);
    m.addRef();
    m.lightCount = 1;
    m.apply(identity, identity);
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_TRUE(glIsEnabled(GL_LIGHT0));
    EXPECT_FALSE(glIsEnabled(GL_LIGHT1));
    GLint control = 0;
    glGetIntegerv(GL_LIGHT_MODEL_COLOR_CONTROL, &control);
    EXPECT_EQ(control, GL_SINGLE_COLOR);
    glColor4f(1, 1, 1, 1);
    auto px = drawQuad(-1, false);  // white diffuse material, normal toward the light
    m.unapply();
    // The normal points straight at the light, so the full diffuse colour arrives: 0.5 * 255 is
    // about 128 and 0.25 * 255 about 64.
    EXPECT_NEAR(px[0], 128, 2);
    EXPECT_NEAR(px[1], 255, 1);
    EXPECT_NEAR(px[2], 64, 2);
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(glIsEnabled(GL_LIGHT0));
}

TEST_F(MaterialTest, ShininessSelectsSeparateSpecularOnlyAboveAHundredth)
{
    // Set to the opposite of what is expected, so the check after apply shows that the material
    // itself chose the single colour.
    glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SEPARATE_SPECULAR_COLOR);
    LitMaterial dull(1, 1, 1, 1);
    dull.addRef();
    dull.lightCount = 1;
    dull.apply(identity, identity);
    GLint control = 0;
    glGetIntegerv(GL_LIGHT_MODEL_COLOR_CONTROL, &control);
    EXPECT_EQ(control, GL_SINGLE_COLOR);
    glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SEPARATE_SPECULAR_COLOR);
    dull.unapply();  // leaves the control alone
    glGetIntegerv(GL_LIGHT_MODEL_COLOR_CONTROL, &control);
    EXPECT_EQ(control, GL_SEPARATE_SPECULAR_COLOR);

    LitMaterial shiny(1, 1, 1, 1);
    shiny.addRef();
    shiny.lightCount = 2;
    shiny.shininess = 20;
    shiny.specular[0] = 0.5f;
    // Again the opposite value first. This time unapply must restore the single colour as well as
    // reset the shininess to 0 and turn the lights off.
    glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SINGLE_COLOR);
    shiny.apply(identity, identity);
    glGetIntegerv(GL_LIGHT_MODEL_COLOR_CONTROL, &control);
    EXPECT_EQ(control, GL_SEPARATE_SPECULAR_COLOR);
    float spec[4], shin = 0;
    glGetMaterialfv(GL_FRONT, GL_SPECULAR, spec);
    glGetMaterialfv(GL_FRONT, GL_SHININESS, &shin);
    EXPECT_EQ(spec[0], 0.5f);
    EXPECT_EQ(shin, 20);
    EXPECT_TRUE(glIsEnabled(GL_LIGHT1));
    shiny.unapply();
    glGetIntegerv(GL_LIGHT_MODEL_COLOR_CONTROL, &control);
    EXPECT_EQ(control, GL_SINGLE_COLOR);
    glGetMaterialfv(GL_FRONT, GL_SHININESS, &shin);
    EXPECT_EQ(shin, 0);
    EXPECT_FALSE(glIsEnabled(GL_LIGHT1));
}

TEST_F(MaterialTest, LitMaterialWithoutLightsIsPlain)
{
    LitMaterial m(0, 1, 0, 1);
    m.addRef();
    // Shininess alone does not turn lighting on: with no light count set, the quad shows the
    // material's own colour, pure green.
    m.shininess = 50;
    m.apply(identity, identity);
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    auto px = drawQuad(-1, false);
    m.unapply();
    EXPECT_EQ(px[1], 255);
    EXPECT_EQ(px[0], 0);
}

TEST_F(MaterialTest, GeneratorGivesEachRequestACopyWithTheRegistrysTextures)
{
    installSolid("grass", 0xFF00FF00u);
    installSolid("rock", 0xFF808080u);
    auto* proto = new Material(1, 1, 1, 1);
    MaterialGen gen(proto);
    gen.textureNames[0] = "grass";
    gen.textureNames[3] = "rock";
    // The generator holds one reference to its prototype. It hands out only clones, so changing a
    // material that was received does not touch the prototype.
    EXPECT_EQ(proto->refs(), 1);
    Ref<Material> a(gen());
    Ref<Material> b(gen());
    ASSERT_NE(a.get(), nullptr);
    EXPECT_NE(a.get(), b.get());
    EXPECT_NE(a.get(), proto);
    Texture2D* grass = TexHandler::aquire("grass");
    EXPECT_EQ(a->textures[0], grass);
    EXPECT_EQ(b->textures[0], grass);
    EXPECT_EQ(a->textures[3], TexHandler::aquire("rock"));
    for (int u : {1, 2, 4, 5, 6, 7})
        EXPECT_EQ(a->textures[u], nullptr) << u;
    // Each of the two generated materials asked the registry once, and the direct request above
    // makes three.
    EXPECT_EQ(TexHandler::refsOf("grass"), 3);
}

TEST_F(MaterialTest, RegistryBuildsOnceAndTracesItsFailures)
{
    // Has to exist before the first registry call, because the full text is compared at the end.
    CaptureTrace capture;
    auto* standard = new LitMaterial(1, 1, 1, 1);
    EXPECT_TRUE(MaterialHandler::install("standard", standard));
    EXPECT_EQ(standard->refs(), 1);
    Ref<Material> other(new Material(1, 1, 1, 1));
    EXPECT_FALSE(MaterialHandler::install("standard", other.get()));
    // A refused install takes no reference, so the material still belongs to the caller alone.
    EXPECT_EQ(other->refs(), 1);
    EXPECT_TRUE(MaterialHandler::install("smoke", new MaterialGen(new Material(0.5f, 0.5f, 0.5f, 0.5f))));
    EXPECT_FALSE(MaterialHandler::install("smoke", new MaterialGen(new Material(1, 1, 1, 1))));
    Material* smoke = MaterialHandler::aquire("smoke");
    ASSERT_NE(smoke, nullptr);
    EXPECT_EQ(MaterialHandler::aquire("smoke"), smoke);
    // Two requests gave the same object and the count is still 1: the registry's own reference is
    // the only one, and aquire does not count the caller. To keep the material beyond the
    // registry, a caller must take a reference itself.
    EXPECT_EQ(smoke->refs(), 1);
    // Shows that the first generator was kept, since the refused one would have given an alpha of
    // 1.
    EXPECT_EQ(smoke->color[3], 0.5f);
    EXPECT_EQ(MaterialHandler::aquire("fog"), nullptr);
    MaterialHandler::purge();  // both are counted: nothing goes
    EXPECT_EQ(MaterialHandler::aquire("smoke"), smoke);
    EXPECT_EQ(MaterialHandler::count(), 2);
    // Only smoke came with a generator, yet two are counted: a material installed ready-made has
    // an entry there too. The failed request for fog adds to neither count.
    EXPECT_EQ(MaterialHandler::generatorCount(), 2);
    // Three calls failed and each leaves three lines, in the order of the calls. The successful
    // installs and requests write nothing.
    EXPECT_EQ(capture.text(),
              "MaterialHandler::install(bt) - taken name: entering function\n"
              "MaterialHandler::install(bt) - taken name: standard\n"
              "MaterialHandler::install(bt) - taken name: leaving function\n"
              "MaterialHandler::install(bg) - taken name: entering function\n"
              "MaterialHandler::install(bg) - taken name: smoke\n"
              "MaterialHandler::install(bg) - taken name: leaving function\n"
              "MaterialHandler::aquire() - no such name: entering function\n"
              "MaterialHandler::aquire() - no such name: fog\n"
              "MaterialHandler::aquire() - no such name: leaving function\n");
}

}  // namespace
