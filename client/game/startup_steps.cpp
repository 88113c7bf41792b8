/*
 * Passes the start-up and shut-down steps on to the renderer, the sound system and their
 * registries, so that callers need none of those headers. Nothing is stored here and no order is
 * enforced. The caller must therefore set up GL before the steps that use its context, and free
 * the render caches while that context still exists.
 */
#include "client/game/steps.h"

#include "audio/sound.h"
#include "render/geom.h"
#include "render/material.h"
#include "render/procedural.h"
#include "render/particle_renderers.h"
#include "render/renderer.h"
#include "render/setup.h"
#include "render/textures.h"
#include "render/view.h"

// Each body below calls the subsystem its declaration names; those whose subsystem
// is not in the build yet do nothing.

void setUpBasicGL() { initGL(); }
void limitAnisotropy(TraceScope& trace, int wanted)
{
    // The second call is given no number, so it works on the value stored here; in the other order
    // the wanted value would stand unlimited.
    RenderSetup::setMaxAnisotropy(wanted);
    RenderSetup::limitAnisotropyToRenderer(trace);
}
void makeProceduralImages() { installProceduralImages(); }
void registerTextures() { RenderSetup::registerTextures(); }
void registerMaterials() { RenderSetup::registerMaterials(); }
void registerSounds() { registerSoundResources("data/sounds.sfx"); }
void registerParticleCoords() { registerParticleTexCoords(); }
void registerRenderers()
{
    registerStandardRenderers();
    registerParticleRenderers();
}

// A purge alone also runs when the main loop starts, with the registries still needed afterwards;
// the free functions below add the clear, which belongs at exit.
void purgeSoundHandler() { SoundHandler::purge(); }
void purgeSoundDataHandler() { SoundDataHandler::purge(); }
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
void freeSoundDataHandler()
{
    SoundDataHandler::purge();
    SoundDataHandler::clear();
}
void freeSoundHandler()
{
    SoundHandler::purge();
    SoundHandler::clear();
}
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
