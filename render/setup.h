#pragma once
// What the client's start-up and shut-down call of the rendering base, in this order:
//   initGL()                       after the window exists (render/view.h)
//   RenderSetup::setMaxAnisotropy(wanted)  with the "anisotropy" setting
//   RenderSetup::limitAnisotropyToRenderer(trace)
//   installProceduralImages()      (render/procedural.h)
//   RenderSetup::registerTextures()
//   RenderSetup::registerMaterials()
//   ... the game ...
//   RenderSetup::shutdown()        before the registries are cleared and SDL quits

class TraceScope;

namespace RenderSetup {
// maxAnisotropy = wanted, held to what the GL offers (1 without anisotropic filtering).
void setMaxAnisotropy(int wanted);
// The anisotropy a GL renderer (its GL_RENDERER string) can afford of the given limit.
// Mesa's llvmpipe filters anisotropically by visiting every texel of a pixel's footprint
// at the chosen mip level, without bound: on surfaces seen nearly edge-on (canyon walls,
// a car side close to the camera) that is tens of thousands of texels a pixel, and a
// single draw then takes seconds to minutes. It gets none.
int affordableAnisotropy(int limit, const char* renderer);
// Lowers maxAnisotropy to what the current renderer affords. When it lowers it, the
// trace says so; returns false then.
bool limitAnisotropyToRenderer(TraceScope& trace);
// The terrain colour image, the loading screen, then "data/textures.mat"; traces the counts.
void registerTextures();
// The built-in "standard" and "simple" materials, then "data/materials.mat"; traces the counts.
void registerMaterials();
// Frees the font cache while the GL context exists.
void shutdown();
}  // namespace RenderSetup
