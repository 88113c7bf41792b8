/*
 * Sets and undoes the fixed-function GL state of a material, and builds materials from prototypes.
 * Material::apply sets the colour and the textured units; LitMaterial and TextureMixMaterial call
 * it first and then add lighting or a combiner. unapply keeps no record of what was set: it reads
 * the same fields again, so the two must run in pairs with the fields unchanged in between, or
 * state leaks into the next draw. MaterialGen clones its prototype and fills in the textures by
 * name.
 */
#include "render/material.h"

#include <algorithm>

#include "render/gl.h"
#include "render/textures.h"
#include "render/view.h"

// Prototypes and clones draw from the same sequence: a prototype may get 100 and the clone made
// right after it 110.
int32_t Material::nextSortId = 90;

namespace {
int clampUnit(int u) { return std::clamp(u, 0, Material::UNITS - 1); }
int clampLights(int n) { return std::clamp(n, 0, 8); }

void selectUnit(int u) { glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + clampUnit(u))); }
}  // namespace

// ---- Material ----

Material::Material(float r, float g, float b, float a) : sortId(nextSortId += 10), color{r, g, b, a} {}

// Fields are copied by hand, so a new field of Material needs a line here or clones get its
// default. Texture pointers are copied without a new count in the registry.
Material::Material(const Material& o) : RefCounted(o), sortId(nextSortId += 10), blend(o.blend)
{
    std::copy(std::begin(o.color), std::end(o.color), color);
    std::copy(std::begin(o.needs), std::end(o.needs), needs);
    std::copy(std::begin(o.textures), std::end(o.textures), textures);
    std::copy(std::begin(o.texGen), std::end(o.texGen), texGen);
    std::copy(std::begin(o.scale), std::end(o.scale), scale);
    std::copy(std::begin(o.offset), std::end(o.offset), offset);
}

Material* Material::clone() { return new Material(*this); }

void Material::apply(const Pose& view, const Pose&)
{
    glColor4fv(color);
    for (int i = 0; i < UNITS; ++i) {
        Texture2D* t = textures[i];
        if (!t)
            continue;
        selectUnit(i);
        glEnable(t->target);
        glBindTexture(t->target, t->glId);
        if (texGen[i] == TEXGEN_PLANAR) {
            // s = scale.x * x + offset.x in object space, and t does the same with z: a scale of
            // 0.1 and an offset of 0.5 put x = 20 at s = 2.5.
            const GLfloat sPlane[4] = {scale[i].x, 0, 0, offset[i].x};
            const GLfloat tPlane[4] = {0, 0, scale[i].z, offset[i].z};
            glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
            glTexGenfv(GL_S, GL_OBJECT_PLANE, sPlane);
            glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
            glTexGenfv(GL_T, GL_OBJECT_PLANE, tPlane);
            glEnable(GL_TEXTURE_GEN_S);
            glEnable(GL_TEXTURE_GEN_T);
        } else if (texGen[i] == TEXGEN_REFLECTION) {
            // previous x previous alpha + texture x (1 - previous alpha)
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
            // A previous alpha of 0.25 shows a quarter of the earlier result and three quarters of
            // the reflection.
            glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_INTERPOLATE);
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_PREVIOUS);
            glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_TEXTURE);
            glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_RGB, GL_PREVIOUS);
            glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB, GL_SRC_ALPHA);
            glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_REFLECTION_MAP);
            glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_REFLECTION_MAP);
            glTexGeni(GL_R, GL_TEXTURE_GEN_MODE, GL_REFLECTION_MAP);
            glEnable(GL_TEXTURE_GEN_S);
            glEnable(GL_TEXTURE_GEN_T);
            glEnable(GL_TEXTURE_GEN_R);
            // Eye-space reflections back to world directions, scaled to the far plane.
            Pose m;
            // Only the nine rotation elements are taken, as a direction must not shift with the
            // camera's position. A cube map lookup ignores a vector's length, so with a positive
            // frustumFar only the minus sign counts: it reverses the three axes before the half
            // turns.
            const float far = -frustumFar;
            for (int k = 0; k < 9; ++k)
                m.m[k] = view.m[k] * far;
            rotatePoseY(m, 180.0f);
            rotatePoseZ(m, 180.0f);
            glMatrixMode(GL_TEXTURE);
            loadPoseMatrix(m);
            glMatrixMode(GL_MODELVIEW);
        }
    }
}

// Runs downwards, so that a material with a texture on unit 0 leaves that unit active.
void Material::unapply()
{
    for (int i = UNITS - 1; i >= 0; --i) {
        Texture2D* t = textures[i];
        if (!t)
            continue;
        selectUnit(i);
        glDisable(t->target);
        if (texGen[i] == TEXGEN_PLANAR) {
            // Left on, generation would override the coordinate arrays of the next material on
            // this unit.
            glDisable(GL_TEXTURE_GEN_S);
            glDisable(GL_TEXTURE_GEN_T);
        } else if (texGen[i] == TEXGEN_REFLECTION) {
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
            const GLfloat zero[4] = {0, 0, 0, 0};
            glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, zero);
            glDisable(GL_TEXTURE_GEN_S);
            glDisable(GL_TEXTURE_GEN_T);
            glDisable(GL_TEXTURE_GEN_R);
            glMatrixMode(GL_TEXTURE);
            glLoadIdentity();
            glMatrixMode(GL_MODELVIEW);
        }
    }
}

// ---- LitMaterial ----

LitMaterial::LitMaterial(float r, float g, float b, float a) : Material(r, g, b, a) {}

Material* LitMaterial::clone() { return new LitMaterial(*this); }

void LitMaterial::apply(const Pose& view, const Pose& camera)
{
    Material::apply(view, camera);
    const int lights = clampLights(lightCount);
    if (lights <= 0)
        return;
    glEnable(GL_LIGHTING);
    // Separate specular adds the highlight after texturing, so a dark texture does not dim it.
    glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, shininess > 0.01f ? GL_SEPARATE_SPECULAR_COLOR : GL_SINGLE_COLOR);
    glMaterialfv(GL_FRONT, GL_SPECULAR, specular);
    glMaterialf(GL_FRONT, GL_SHININESS, std::clamp(shininess, 0.0f, 128.0f));
    for (int i = 0; i < lights; ++i)
        glEnable(static_cast<GLenum>(GL_LIGHT0 + i));
}

void LitMaterial::unapply()
{
    Material::unapply();
    const int lights = clampLights(lightCount);
    if (lights <= 0)
        return;
    glDisable(GL_LIGHTING);
    if (shininess > 0.01f) {
        glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SINGLE_COLOR);
        glMaterialf(GL_FRONT, GL_SHININESS, 0.0f);
    }
    for (int i = 0; i < lights; ++i)
        glDisable(static_cast<GLenum>(GL_LIGHT0 + i));
}

// ---- TextureMixMaterial ----

TextureMixMaterial::TextureMixMaterial(float r, float g, float b, float a, int unit)
    : Material(r, g, b, a), mixUnit(clampUnit(unit))
{
}

// 9 becomes 7 and -1 becomes 0. A change between apply and unapply would leave the old unit in
// combine mode.
void TextureMixMaterial::setMixUnit(int unit) { mixUnit = clampUnit(unit); }

Material* TextureMixMaterial::clone() { return new TextureMixMaterial(*this); }

void TextureMixMaterial::apply(const Pose& view, const Pose& camera)
{
    Material::apply(view, camera);
    // texture x primary + previous x (1 - primary)
    selectUnit(mixUnit);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    // Mixed per channel: a primary red of 0.25 gives a quarter of this texture's red and three
    // quarters of the red below.
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_INTERPOLATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_RGB, GL_PRIMARY_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB, GL_SRC_COLOR);
}

void TextureMixMaterial::unapply()
{
    selectUnit(mixUnit);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // Makes unit 0 active even when the base finds no texture to undo.
    selectUnit(0);
    Material::unapply();
}

// ---- Light ----

Light::Light(float r, float g, float b, float a) : Material(r, g, b, a) {}

void Light::apply(const Pose&, const Pose&)
{
    // color serves as the diffuse light here and is not sent as the drawing colour. The index is
    // held to GL_LIGHT0 to GL_LIGHT7, the eight that GL guarantees.
    const GLenum light = static_cast<GLenum>(GL_LIGHT0 + std::clamp(lightIndex, 0, 7));
    glLightfv(light, GL_AMBIENT, ambient);
    glLightfv(light, GL_DIFFUSE, color);
    glLightfv(light, GL_SPECULAR, lightSpecular);
}

// ---- MaterialGen ----

MaterialGen::MaterialGen(Material* proto) : prototype(proto)
{
    if (prototype)
        prototype->addRef();
}

MaterialGen::~MaterialGen()
{
    if (prototype)
        prototype->dropRef();
}

Material* MaterialGen::operator()()
{
    if (!prototype)
        return nullptr;
    // Each run makes a separate material and acquires every named texture again for it; apply
    // skips a unit whose pointer stays null.
    Material* m = prototype->clone();
    for (int i = 0; i < Material::UNITS; ++i)
        if (!textureNames[i].empty())
            m->textures[i] = TexHandler::aquire(textureNames[i]);
    // The registry takes its reference when it stores the copy.
    return m;
}
