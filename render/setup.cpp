/*
 * Caps the anisotropic filtering level and fills the texture and material registries before the
 * game runs. setMaxAnisotropy sets the shared maxAnisotropy from the setting and the driver's
 * limit; limitAnisotropyToRenderer can then only lower it, so the two must run in that order, with
 * a current GL context. The register functions install their built-in entries first, then read a
 * .mat file and trace the counts.
 */
#include "render/setup.h"

#include <cstring>

#include "core/trace.h"
#include "render/font_cache.h"
#include "render/gl.h"
#include "render/mat_file.h"
#include "render/material.h"
#include "render/textures.h"

namespace RenderSetup {

void setMaxAnisotropy(int wanted)
{
    maxAnisotropy = wanted;
    if (!GLEW_EXT_texture_filter_anisotropic) {
        maxAnisotropy = 1;
        return;
    }
    GLfloat most = 1;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &most);
    // The range test precedes the cast because converting a NaN or a huge float to int is
    // undefined; such a value counts as 1. Wanted 16 with a driver limit of 8 gives 8, and wanted
    // 0 ends as 1.
    const int limit = most >= 1.0f && most < 1024.0f ? static_cast<int>(most) : 1;
    if (maxAnisotropy > limit)
        maxAnisotropy = limit;
    if (maxAnisotropy < 1)
        maxAnisotropy = 1;
}

int affordableAnisotropy(int limit, const char* renderer)
{
    // A null string leaves the limit unchanged, since strstr must not be given one.
    if (limit > 1 && renderer && std::strstr(renderer, "llvmpipe"))
        return 1;
    return limit;
}

bool limitAnisotropyToRenderer(TraceScope& trace)
{
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const int affordable = affordableAnisotropy(maxAnisotropy, renderer);
    if (affordable >= maxAnisotropy)
        return true;
    // renderer is not null here: affordableAnisotropy lowers the limit only after matching the
    // string.
    trace << "anisotropy " << maxAnisotropy << " limited to " << affordable << ": the renderer " << renderer
          << " cannot afford anisotropic filtering (a frame could take minutes)" << std::endl;
    maxAnisotropy = affordable;
    return false;
}

void registerTextures()
{
    TraceScope trace("registerTextures");
    SurfHandler::install("terraincolor", new SurfLoader("data/tex/terraincolor.png"));
    SurfHandler::install("loadingScreen", new SurfLoader("data/tex/presents.png"));
    TexHandler::install("loadingScreen", new Tex2DGen("loadingScreen", GL_CLAMP, GL_CLAMP, GL_LINEAR, GL_LINEAR, 1));
    const MatFileCounts read = readMatFile("data/textures.mat");
    trace << "textures registered: " << TexHandler::count() << " (" << read.textures << " from data/textures.mat)"
          << std::endl;
}

void registerMaterials()
{
    TraceScope trace("registerMaterials");
    auto* standard = new LitMaterial(1, 1, 1, 1);
    standard->lightCount = 1;
    standard->needs[2] = true;
    MaterialHandler::install("standard", standard);
    MaterialHandler::install("simple", new Material(1, 1, 1, 1));
    const MatFileCounts read = readMatFile("data/materials.mat");
    trace << "materials registered: " << MaterialHandler::count() << " (" << read.materials
          << " from data/materials.mat)" << std::endl;
}

void shutdown() { FTGLFontManager::shutdown(); }

}  // namespace RenderSetup
