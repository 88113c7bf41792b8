#include "render/renderer.h"

#include <algorithm>
#include <cmath>

#include "core/trace.h"
#include "render/buffers.h"
#include "render/geom.h"
#include "render/material.h"
#include "render/node.h"
#include "render/texture.h"
#include "render/view.h"

int32_t Renderer::nextSortId = 90;

Renderer::Renderer() : sortId(nextSortId += 10) {}

void Renderer::begin(const Pose&, const Pose&)
{
    if (blendFactor != GL_ONE_MINUS_SRC_ALPHA)
        glBlendFunc(GL_SRC_ALPHA, blendFactor);
}

void Renderer::end()
{
    if (blendFactor != GL_ONE_MINUS_SRC_ALPHA)
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

namespace {

constexpr int SLOTS = AttribArray::SLOTS;
constexpr int FIRST_TEXCOORD_SLOT = 8;

// The array fed to each slot for one draw: the geometry's own, or for a texture
// coordinate slot it lacks, unit 0's coordinates (unit 1's when unit 0 has none).
struct SlotArrays {
    AttribArray* arrays[SLOTS] = {};
};

SlotArrays chooseArrays(const Geom& g, const Material* m, bool substitute)
{
    SlotArrays s;
    if (!m)
        return s;
    for (int i = 1; i < SLOTS; ++i) {
        if (!m->needs[i])
            continue;
        if (g.attribs[i])
            s.arrays[i] = g.attribs[i];
        else if (substitute && i >= FIRST_TEXCOORD_SLOT)
            s.arrays[i] = g.attribs[8] ? g.attribs[8] : g.attribs[9];
    }
    return s;
}

// Steps shared by the geometry renderers once the model-view matrix is loaded.
void drawGeometry(Geom& g, const Material* m, bool substitute)
{
    AttribArray* positions = g.attribs[0];
    if (!positions)
        return;  // a geometry without positions has nothing to draw
    const SlotArrays s = chooseArrays(g, m, substitute);
    for (int i = 1; i < SLOTS; ++i)
        if (s.arrays[i])
            s.arrays[i]->bind(i);
    positions->bind(0);
    positions->enable(0);
    for (int i = 1; i < SLOTS; ++i)
        if (s.arrays[i])
            s.arrays[i]->enable(i);
    g.drawBatches();
    for (int i = SLOTS - 1; i >= 1; --i)
        if (s.arrays[i])
            s.arrays[i]->disable(i);
    positions->disable(0);
}

bool differsFromOne(float v) { return !(std::fabs(v - 1.0f) <= 1e-4f); }

}  // namespace

void StandardRenderer::draw(Node* node)
{
    if (!node)
        return;
    loadPoseMatrix(node->viewPose);
    if (!node->geom)
        return;
    const Vec3& s = node->scale;
    if (differsFromOne(s.x) || differsFromOne(s.y) || differsFromOne(s.z))
        glScalef(s.x, s.y, s.z);
    drawGeometry(*node->geom, node->material, true);
}

// ---- TerrainRenderer ----

namespace {
int clampUnit(int u) { return std::clamp(u, 0, Material::UNITS - 1); }
}  // namespace

TerrainRenderer::TerrainRenderer(float size_, int unit_, Texture2D* colorMap_)
    : size(size_), unit(clampUnit(unit_)), colorMap(colorMap_)
{
}

TerrainRenderer::~TerrainRenderer() { delete colorMap; }

void TerrainRenderer::begin(const Pose& view, const Pose& camera)
{
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + clampUnit(unit)));
    // s = x * 0.5/size - 0.5 and t = z * 0.5/size - 0.5; a size that is no length maps nothing.
    const float k = size > 0 && std::isfinite(size) ? 0.5f / size : 0.0f;
    const GLfloat sPlane[4] = {k, 0, 0, -0.5f};
    const GLfloat tPlane[4] = {0, 0, k, -0.5f};
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
    glTexGenfv(GL_S, GL_OBJECT_PLANE, sPlane);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
    glTexGenfv(GL_T, GL_OBJECT_PLANE, tPlane);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
    if (colorMap) {
        glEnable(colorMap->target);
        glBindTexture(colorMap->target, colorMap->glId);
    }
    Renderer::begin(view, camera);
}

void TerrainRenderer::draw(Node* node)
{
    if (!node)
        return;
    loadPoseMatrix(node->viewPose);
    if (node->geom)
        drawGeometry(*node->geom, node->material, false);
}

void TerrainRenderer::end()
{
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + clampUnit(unit)));
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    if (colorMap)
        glDisable(colorMap->target);
    Renderer::end();
}

// ---- LightRenderer ----

void LightRenderer::draw(Node* node)
{
    if (!node)
        return;
    loadPoseMatrix(node->viewPose);
    const auto* light = dynamic_cast<const Light*>(node->material);
    const int index = light ? std::clamp(light->lightIndex, 0, 7) : 0;
    // Directional: shines along the node's z axis from the side z points to.
    const GLfloat position[4] = {0, 0, 1, 0};
    glLightfv(static_cast<GLenum>(GL_LIGHT0 + index), GL_POSITION, position);
}

// ---- RendererHandler ----

Renderer* RendererHandler::aquire(const std::string& name, bool quiet)
{
    const int i = find(name);
    if (i < 0) {
        if (!quiet) {
            TraceScope trace("RendererHandler::aquire() - no such name");
            trace << name << std::endl;
        }
        return nullptr;
    }
    return aquireAt(i, name);
}

void registerStandardRenderers()
{
    auto* standard = new StandardRenderer;
    if (!RendererHandler::install("standard", standard))
        delete standard;  // a taken name keeps the first; this one was never referenced
}
