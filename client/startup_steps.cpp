#include "client/steps.h"

#include "render/geom.h"
#include "render/material.h"
#include "render/procedural.h"
#include "render/renderer.h"
#include "render/setup.h"
#include "render/textures.h"
#include "render/view.h"

// Each body below calls the subsystem its declaration names; those whose subsystem
// is not in the build yet do nothing.

void setUpBasicGL() { initGL(); }
void limitAnisotropy(int wanted) { RenderSetup::setMaxAnisotropy(wanted); }
void makeProceduralImages() { installProceduralImages(); }
void registerTextures() { RenderSetup::registerTextures(); }
void registerMaterials() { RenderSetup::registerMaterials(); }
void registerSounds() {}           // audio
void registerParticleCoords() {}   // particles
// The particle renderers join "standard" when particles are built.
void registerRenderers() { registerStandardRenderers(); }

void purgeSoundHandler() {}      // audio
void purgeSoundDataHandler() {}  // audio
void purgeMaterialHandler() { MaterialHandler::purge(); }
void purgeTexHandler() { TexHandler::purge(); }
void purgeSurfHandler() { SurfHandler::purge(); }
void purgeGeomHandler() { GeomHandler::purge(); }
void purgeRendererHandler() { RendererHandler::purge(); }

void freeRenderCaches() { RenderSetup::shutdown(); }
void freeSurfHandler()
{
    SurfHandler::purge();
    SurfHandler::clear();
}
void freeMaterialHandler()
{
    MaterialHandler::purge();
    MaterialHandler::clear();
}
void freeTexHandler()
{
    TexHandler::purge();
    TexHandler::clear();
}
void freeSoundDataHandler() {}  // audio
void freeSoundHandler() {}      // audio
void freeGeomHandler()
{
    GeomHandler::purge();
    GeomHandler::clear();
}
void freeRendererHandler()
{
    RendererHandler::purge();
    RendererHandler::clear();
}
