#pragma once
// What the client's start-up and shut-down call of the rendering base, in this order:
//   initGL()                       after the window exists (render/view.h)
//   RenderSetup::setMaxAnisotropy(wanted)  with the "anisotropy" setting
//   installProceduralImages()      (render/procedural.h)
//   RenderSetup::registerTextures()
//   RenderSetup::registerMaterials()
//   ... the game ...
//   RenderSetup::shutdown()        before the registries are cleared and SDL quits

namespace RenderSetup {
// maxAnisotropy = wanted, held to what the GL offers (1 without anisotropic filtering).
void setMaxAnisotropy(int wanted);
// The terrain colour image, the loading screen, then "data/textures.mat"; traces the counts.
void registerTextures();
// The built-in "standard" and "simple" materials, then "data/materials.mat"; traces the counts.
void registerMaterials();
// Frees the font cache while the GL context exists.
void shutdown();
}  // namespace RenderSetup
