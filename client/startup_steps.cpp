#include "client/steps.h"

// Each body below is filled by the subsystem its declaration names.

void setUpBasicGL() {}
void limitAnisotropy(int) {}
void makeProceduralImages() {}
void registerTextures() {}
void registerMaterials() {}
void registerSounds() {}
void registerParticleCoords() {}
void registerRenderers() {}

void purgeSoundHandler() {}
void purgeSoundDataHandler() {}
void purgeMaterialHandler() {}
void purgeTexHandler() {}
void purgeSurfHandler() {}
void purgeGeomHandler() {}
void purgeRendererHandler() {}
void freeSurfHandler() {}
void freeMaterialHandler() {}
void freeTexHandler() {}
void freeSoundDataHandler() {}
void freeSoundHandler() {}
void freeGeomHandler() {}
void freeRendererHandler() {}
