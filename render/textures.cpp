/*
 * Builds GL textures from decoded images and raw volumes that are looked up by name in counted
 * tables. Each texture generator first acquires its sources and returns null when one is missing,
 * before any texture object is made. It then creates the texture, fills its fields, calls apply()
 * to bind it with those settings, uploads the pixels and gives the sources back. The release() of
 * SurfHandler settles whether an image is freed at that moment or stays in its table.
 */
#include "render/textures.h"

#include <SDL.h>

#include "engine/engine.h"
#include "core/byte_handler.h"
#include "core/trace.h"

void SurfHandler::freeObject(SDL_Surface* s, Generator<SDL_Surface>*) { SDL_FreeSurface(s); }

void SurfHandler::release(SDL_Surface* surface, bool freeNow)
{
    if (!surface) {
        TraceScope trace("SurfHandler::release(object) - null object");
        return;
    }
    int i = findObject(surface);
    if (i < 0) {
        TraceScope trace("SurfHandler::release(object) - no such object");
        return;
    }
    auto& t = tables();
    size_t k = static_cast<size_t>(i);
    if (--t.refs[k] < 0) {
        TraceScope trace("SurfHandler::release(object) - negative references");
    }
    // With two holders the first call leaves a count of 1 and the image stays; the second reaches
    // 0 and may free it. The slot is emptied first, so the table keeps no pointer to freed pixels.
    if (freeNow && t.refs[k] == 0) {
        t.objects[k] = nullptr;
        SDL_FreeSurface(surface);
    }
}

namespace {
// Pixel access under the lock SDL asks for.
class SurfaceLock {
public:
    // True only when SDL wants a lock and grants it, so the destructor never unlocks a surface
    // that was not locked here.
    explicit SurfaceLock(SDL_Surface* s) : surface(s), locked(SDL_MUSTLOCK(s) && SDL_LockSurface(s) == 0) {}
    ~SurfaceLock()
    {
        if (locked)
            SDL_UnlockSurface(surface);
    }

private:
    SDL_Surface* surface;
    bool locked;
};
}  // namespace

SDL_Surface* SurfLoader::operator()() { return Engine::loadSurf(path.c_str()); }

Tex2DGen::Tex2DGen(std::string name, GLenum ws, GLenum wt, GLenum minF, GLenum magF, int aniso)
    : surfaceName(std::move(name)), wrapS(ws), wrapT(wt), minFilter(minF), magFilter(magF), anisotropy(aniso)
{
}

Texture2D* Tex2DGen::operator()()
{
    SDL_Surface* s = SurfHandler::aquire(surfaceName);
    if (!s)
        return nullptr;
    Texture2D* tex = new Texture2D;
    tex->wrapS = wrapS;
    tex->wrapT = wrapT;
    tex->minFilter = minFilter;
    tex->magFilter = magFilter;
    tex->anisotropy = anisotropy;
    tex->apply();
    {
        // The lock ends with this block: release() below may free the surface, and unlocking it
        // after that would touch freed memory.
        SurfaceLock lock(s);
        tex->upload(s);
    }
    // An image used by one texture only goes as soon as it is uploaded.
    SurfHandler::release(s, true);
    return tex;
}

TexCubeGen::TexCubeGen(const std::string names[6], GLenum ws, GLenum wt, GLenum minF, GLenum magF, int aniso)
    : Tex2DGen(names[0], ws, wt, minF, magF, aniso)
{
    for (int i = 0; i < 5; ++i)
        faces[i] = names[i + 1];
}

Texture2D* TexCubeGen::operator()()
{
    SDL_Surface* s[6] = {};
    for (int i = 0; i < 6; ++i) {
        s[i] = SurfHandler::aquire(i == 0 ? surfaceName : faces[i - 1]);
        if (!s[i]) {
            // Only the faces before i are held. If i is 3, faces 0, 1 and 2 go back.
            for (int k = 0; k < i; ++k)
                SurfHandler::release(s[k], false);
            return nullptr;
        }
    }
    Texture2D* tex = new Texture2D;
    // Set before apply(), which binds to this target; a GL texture keeps the kind of its first
    // binding.
    tex->target = GL_TEXTURE_CUBE_MAP;
    tex->wrapS = wrapS;
    tex->wrapT = wrapT;
    tex->minFilter = minFilter;
    tex->magFilter = magFilter;
    tex->anisotropy = anisotropy;
    tex->apply();
    static const GLenum faceTargets[6] = {GL_TEXTURE_CUBE_MAP_POSITIVE_X, GL_TEXTURE_CUBE_MAP_NEGATIVE_X,
                                          GL_TEXTURE_CUBE_MAP_POSITIVE_Y, GL_TEXTURE_CUBE_MAP_NEGATIVE_Y,
                                          GL_TEXTURE_CUBE_MAP_POSITIVE_Z, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z};
    for (int i = 0; i < 6; ++i) {
        {
            SurfaceLock lock(s[i]);
            tex->uploadFace(faceTargets[i], s[i]);
        }
        // The faces stay in the registry until the next purge.
        SurfHandler::release(s[i], false);
    }
    return tex;
}

Tex3DGen::Tex3DGen(std::string name, int size_, GLenum ws, GLenum wt, GLenum wr, GLenum minF, GLenum magF)
    : volumeName(std::move(name)), size(size_), wrapS(ws), wrapT(wt), wrapR(wr), minFilter(minF), magFilter(magF)
{
}

Texture2D* Tex3DGen::operator()()
{
    unsigned char* bytes = ByteHandler::aquire(volumeName);
    if (!bytes)
        return nullptr;
    Texture3D* tex = new Texture3D;
    tex->wrapS = wrapS;
    tex->wrapT = wrapT;
    tex->wrapR = wrapR;
    tex->minFilter = minFilter;
    tex->magFilter = magFilter;
    tex->apply();
    tex->width = size;
    tex->height = size;
    // 3D textures get no mip-maps: a mip-map filter leaves the texture without an image.
    if (minFilter == GL_NEAREST || minFilter == GL_LINEAR) {
        // A row is size * 4 bytes, so alignment 4 adds no padding. The volume must supply size^3 *
        // 4 bytes, 16384 for size 16.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, size, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
    }
    ByteHandler::release(bytes);
    return tex;
}
