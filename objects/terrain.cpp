// The drawn terrain of a heightfield: the grid cut into blocks of 65 x 65 vertices (one
// vertex buffer each) and chunks of 17 x 17 (16 triangle strips each, all chunks sharing
// one index buffer), one culling box per chunk, and a colour map baked from the
// "terraincolor" image and the grid's normals.

#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "engine/engine.h"
#include "core/refcounted.h"
#include "core/trace.h"
#include "objects/actor_builder.h"
#include "physics/collision_groups.h"
#include "render/buffers.h"
#include "render/geom.h"
#include "render/material.h"
#include "render/node.h"
#include "render/renderer.h"
#include "render/scene_manager.h"
#include "render/textures.h"

namespace {

// Block vertex i x 65 + j, with v = p x 16 + s x 65 + q x 1040 + k: sub-grid (q, p), strip
// s, pairs (v, v + 65) for k = 0..16.
std::vector<uint16_t> terrainIndices()
{
    std::vector<uint16_t> idx;
    // The count is 4 x 4 x 16 x 34 = 8704. The largest index is 48 + 975 + 3120 + 16 + 65 = 4224,
    // the last of the 65 x 65 vertices, so 16 bits are enough. buildTerrain() computes its batch
    // offsets from this nesting of q, p, s and k, so the loops cannot be reordered alone.
    idx.reserve(ActorBuilder::TERRAIN_INDICES);
    for (int q = 0; q < 4; ++q)
        for (int p = 0; p < 4; ++p)
            for (int s = 0; s < 16; ++s)
                for (int k = 0; k <= 16; ++k) {
                    const int v = p * 16 + s * 65 + q * 1040 + k;
                    idx.push_back(static_cast<uint16_t>(v));
                    idx.push_back(static_cast<uint16_t>(v + 65));
                }
    return idx;
}

// Holds an SDL surface locked for the length of a scope, and only if that surface needs locking.
// The surface must outlive the lock.
struct SurfaceLock {
    explicit SurfaceLock(SDL_Surface* s_) : s(s_)
    {
        if (SDL_MUSTLOCK(s))
            SDL_LockSurface(s);
    }
    ~SurfaceLock()
    {
        if (SDL_MUSTLOCK(s))
            SDL_UnlockSurface(s);
    }
    SDL_Surface* s;
};

}  // namespace

// Checks the grid, finds or makes the shared renderer and each chunk's geometry, then creates one
// actor with a box per chunk and ties every box to its node. The checks come before the first node
// is added, so their early returns have nothing to undo.
void ActorBuilder::buildTerrain(const Shape& visual, Shape& hf, const Actor& record, phys::Scene* scene,
                                SceneManager* sceneManager)
{
    if (!scene || !sceneManager)
        return;
    if (hf.type != Shape::HEIGHTFIELD) {
        TraceScope trace("ActorBuilder::buildTerrain - the visual does not hang on a heightfield");
        trace << record.name << "/" << visual.name << std::endl;
        return;
    }
    if (!isValidGrid(hf, "terrain"))
        return;
    const int k = hf.resolution;
    // A resolution of 129 gives 2 x 2 blocks and 8 x 8 chunks; 100 is refused because 99 is not a
    // multiple of 64.
    if ((k - 1) % 64 != 0) {
        TraceScope trace("ActorBuilder::buildTerrain - resolution must be 64 x n + 1");
        trace << record.name << "/" << hf.name << ": " << k << std::endl;
        return;
    }
    // gridOrder turns a grid position (row x k + column) into a vertex index, and the vertex copy
    // below depends on it.
    if (hf.gridOrder.empty())
        hf.sortGridOrder();
    const TriMesh& mesh = *hf.triMesh;
    const int blocks = (k - 1) / 64;
    const int chunks = 4 * blocks;
    const std::string path = meshPath(mesh.name);
    const bool colours = !mesh.colors.empty();
    const std::size_t ku = static_cast<std::size_t>(k);

    // Buffers are made only when some chunk's geometry is not registered yet (a first
    // build of this file, or after its entries were removed).
    std::vector<Ref<AttribArray>> positions, colourArrays;
    Ref<IndexBuffer> indexBuffer;
    auto ensureBuffers = [&] {
        // The index buffer is made last, so its presence means that the buffers of all blocks
        // exist too.
        if (indexBuffer)
            return;
        // Floats per vertex: the position, followed by the colour when the mesh has colours.
        const int fpv = colours ? 6 : 3;
        std::vector<float> data(static_cast<std::size_t>(BLOCK_VERTICES * fpv));
        for (int bz = 0; bz < blocks; ++bz)
            for (int bx = 0; bx < blocks; ++bx) {
                float* out = data.data();
                for (int i = 0; i < BLOCK_SIDE; ++i)
                    for (int j = 0; j < BLOCK_SIDE; ++j) {
                        // Blocks advance by 64 but hold 65 vertices a side, so neighbours repeat
                        // their common edge and no gap shows. For k = 129, bz = 1, bx = 0, i = 0,
                        // j = 5 this is 64 x 129 + 5 = 8261.
                        const std::size_t g = static_cast<std::size_t>(64 * bz + i) * ku + static_cast<std::size_t>(64 * bx + j);
                        const std::size_t v = static_cast<std::size_t>(hf.gridOrder[g]);
                        const Vec3& p = mesh.vertices[v];
                        *out++ = p.x;
                        *out++ = p.y;
                        *out++ = p.z;
                        if (colours) {
                            const Vec3& c = mesh.colors[v];
                            *out++ = c.x;
                            *out++ = c.y;
                            *out++ = c.z;
                        }
                    }
                Ref<VertexBuffer> vb(new VertexBuffer(static_cast<int>(data.size()), data.data()));
                positions.emplace_back(new AttribArray(vb.get(), BLOCK_VERTICES, 0, 3, fpv, 0));
                // A null entry keeps this list in step with positions, since both are indexed by
                // block.
                colourArrays.emplace_back(colours ? new AttribArray(vb.get(), BLOCK_VERTICES, 3, 3, fpv, 3) : nullptr);
            }
        const std::vector<uint16_t> idx = terrainIndices();
        indexBuffer = Ref<IndexBuffer>(new IndexBuffer(static_cast<int>(idx.size()), idx.data()));
    };

    Material* material = MaterialHandler::aquire(visual.material.empty() ? "simple" : visual.material);
    // An empty name has already asked for "simple", so only a named material gets the trace and
    // the second try.
    if (!material && !visual.material.empty()) {
        // A map may name a material this client lacks: its ground is still drawn.
        TraceScope trace("ActorBuilder::buildTerrain - no such material, drawn with simple");
        trace << visual.material << std::endl;
        material = MaterialHandler::aquire("simple");
    }
    // One renderer serves all chunks. It is registered under the name of chunk (0, 0), so a later
    // build that finds it does not bake the colour map again.
    const std::string rendererName = terrainName(path, 0, 0);
    Renderer* renderer = RendererHandler::aquire(rendererName, true);
    if (!renderer) {
        // The colour map takes the first texture unit after those the material fills.
        int unit = 1;
        // With units 1 and 2 filled, the colour map goes to unit 3.
        while (material && unit < Material::UNITS && material->textures[unit])
            ++unit;
        auto* terrain = new TerrainRenderer(hf.dims.x, unit, createTerrainTexture(hf, k, Vec3(20, 40, 30)));
        terrain->blendFactor = GL_ONE_MINUS_SRC_ALPHA;
        RendererHandler::install(rendererName, terrain);
        renderer = terrain;
    }

    std::vector<Node*> chunkNodes;
    // Sized once and never grown, because the actor description below keeps pointers to its
    // elements. Boxes and chunkNodes share the order i x chunks + j, which later pairs shapes with
    // nodes.
    std::vector<phys::BoxShapeDesc> boxes(static_cast<std::size_t>(chunks * chunks));
    const uint16_t nc = static_cast<uint16_t>(CollisionGroups::getGroup("NC"));
    const float vf = static_cast<float>(chunks);
    for (int i = 0; i < chunks; ++i)
        for (int j = 0; j < chunks; ++j) {
            Node* node = new Node();
            sceneManager->addNode(node);
            node->setRenderer(renderer);
            node->setMaterial(material);
            const std::string name = terrainName(path, i, j);
            Geom* geom = GeomHandler::aquire(name, true);
            if (!geom) {
                ensureBuffers();
                // Four chunks make up a block's side. With blocks = 2, chunk (5, 2) lies in block
                // 1 x 2 + 0 = 2, as its chunk (1, 2).
                const int block = (i / 4) * blocks + j / 4;
                geom = new Geom();
                geom->setAttrib(0, positions[static_cast<std::size_t>(block)].get());
                geom->setAttrib(3, colourArrays[static_cast<std::size_t>(block)].get());
                BufferRef* strips[16];
                for (int s = 0; s < 16; ++s) {
                    // start is the strip's lowest vertex and first its offset in the shared index
                    // buffer. For chunk (1, 2) of a block and s = 3, start is 32 + 19 x 65 = 1267
                    // and first is 6 x 544 + 102 = 3366, where terrainIndices() wrote 1267.
                    const int start = (j % 4) * 16 + ((i % 4) * 16 + s) * BLOCK_SIDE;
                    const int first = ((i % 4) * 4 + (j % 4)) * 544 + 34 * s;
                    // The strip's highest index is start + 81: the range ends there.
                    strips[s] = new BufferRef(indexBuffer.get(), start, start + 81, 34, GL_TRIANGLE_STRIP, first);
                }
                geom->setBatches(strips, 16);
                GeomHandler::install(name, geom);
            }
            node->setGeom(geom);
            chunkNodes.push_back(node);

            phys::BoxShapeDesc& box = boxes[static_cast<std::size_t>(i * chunks + j)];
            box.dimensions = Vec3(hf.dims.x / vf, hf.dims.y, hf.dims.z / vf);
            // Dimensions are half sizes. With dims.x = 100 and 4 chunks a side, each box reaches
            // 25 either way from centres at -75, -25, 25 and 75, which covers -100 to 100. Every
            // box has the terrain's full height, whatever its chunk's own heights are.
            box.localPose.t = Vec3((2.0f * j + 1 - vf) * hf.dims.x / vf, 0, (2.0f * i + 1 - vf) * hf.dims.z / vf);
            box.group = nc;
        }

    phys::ActorDesc desc;
    desc.globalPose = poseToNx(record.globalPose);
    desc.group = 0;
    for (const auto& b : boxes)
        desc.shapes.push_back(&b);
    phys::Actor* actor = scene->createActor(desc);
    // A different number of shapes would break the pairing by index below. The nodes are already
    // in the scene manager, so they are taken out again; installed geometry and the renderer stay
    // registered for another build.
    if (!actor || actor->getNbShapes() != chunkNodes.size()) {
        TraceScope trace("ActorBuilder::buildTerrain - chunk actor refused");
        trace << path << std::endl;
        for (Node* n : chunkNodes)
            sceneManager->removeNode(n);
        if (actor)
            scene->releaseActor(*actor);
        return;
    }
    for (uint32_t s = 0; s < actor->getNbShapes(); ++s) {
        phys::Shape* shape = actor->getShapes()[s];
        // The chunk's vertices are relative to the actor: its pose is the box's with the
        // box's own offset taken out.
        Pose pose = poseFromNx(shape->getGlobalPose());
        // The offset is in the actor's frame and the translation in the world's, so it is rotated
        // before it is subtracted.
        pose.setTranslation(pose.translation() - pose.rotate(shape->getLocalPose().t));
        Node* node = chunkNodes[s];
        node->currentPose = pose;
        // Equal poses give the ground no motion between its previous and current place.
        node->previousPose = pose;
        // This link lets culling get from a chunk's box to the node to draw.
        shape->setUserData(node);
    }
}

// Bakes the light into the image: every pixel is scaled by how far the smoothed ground normal
// there faces the light. Returns a new texture, or null when the image is missing or unfit or no
// target surface can be made.
Texture2D* ActorBuilder::createTerrainTexture(Shape& hf, int k, const Vec3& light)
{
    SDL_Surface* src = SurfHandler::aquire("terraincolor");
    if (!src) {
        TraceScope trace("ActorBuilder::createTerrainTexture - no terraincolor image");
        return nullptr;
    }
    // A width of at least 2 keeps the division by w - 1 below from being one by zero, and k x k
    // vertices keep the grid lookups in range.
    if (!src->format || src->format->BytesPerPixel != 4 || src->w != src->h || src->w < 2 ||
        src->pitch < src->w * 4 || !hf.triMesh || k < 2 ||
        hf.triMesh->vertices.size() != static_cast<std::size_t>(k) * static_cast<std::size_t>(k)) {
        TraceScope trace("ActorBuilder::createTerrainTexture - terraincolor must be square with 4 bytes a pixel");
        trace << src->w << " x " << src->h << ", " << (src->format ? src->format->BytesPerPixel : 0)
              << " bytes a pixel" << std::endl;
        SurfHandler::release(src, false);
        return nullptr;
    }
    const int w = src->w;
    SDL_Surface* dst = Engine::createSurf(w, w);
    if (!dst) {
        SurfHandler::release(src, false);
        return nullptr;
    }
    if (hf.gridOrder.empty())
        hf.sortGridOrder();

    Vec3 l = light;
    l.normalize();
    // Grid steps per pixel, with the first and last pixels on the grid's edges. For k = 65 and w =
    // 257 it is 0.25, so pixel 10 samples grid position 2.5.
    const float h = static_cast<float>(k - 1) / static_cast<float>(w - 1);
    const std::size_t ku = static_cast<std::size_t>(k);
    const auto& normals = hf.triMesh->normals;
    auto normalAt = [&](int r, int c) {
        // On the last row or column the neighbour's index is k, outside the grid. Wrapping to 0
        // keeps the read valid, and the neighbour's weight there is zero or nearly so.
        if (r >= k)
            r = 0;
        if (c >= k)
            c = 0;
        // A mesh without a full set of normals is lit as flat ground.
        if (normals.size() < ku * ku)
            return Vec3(0, 1, 0);
        return normals[static_cast<std::size_t>(hf.gridOrder[static_cast<std::size_t>(r) * ku + static_cast<std::size_t>(c)])];
    };
    {
        // The inner scope ends both locks before dst is uploaded and freed and src is released.
        SurfaceLock lockSrc(src), lockDst(dst);
        const auto* in = static_cast<const uint8_t*>(src->pixels);
        auto* out = static_cast<uint8_t*>(dst->pixels);
        for (int y = 0; y < w; ++y)
            for (int x = 0; x < w; ++x) {
                const float gz = static_cast<float>(y) * h, gx = static_cast<float>(x) * h;
                // Rounding can carry the last pixel slightly past k - 1, hence the min.
                const int z0 = std::min(static_cast<int>(std::floor(gz)), k - 1);
                const int x0 = std::min(static_cast<int>(std::floor(gx)), k - 1);
                const float fz = gz - static_cast<float>(z0), fx = gx - static_cast<float>(x0);
                // Bilinear mix of the four surrounding normals. For fx = 0.25 and fz = 0.5 the
                // weights are 0.375, 0.125, 0.375 and 0.125, which add up to 1.
                Vec3 n = normalAt(z0, x0) * ((1 - fx) * (1 - fz)) + normalAt(z0, x0 + 1) * (fx * (1 - fz)) +
                         normalAt(z0 + 1, x0) * ((1 - fx) * fz) + normalAt(z0 + 1, x0 + 1) * (fx * fz);
                // The floor keeps slopes that face away from the light from going black. It also
                // stands when the normals cancel out to zero length, which cannot be normalized.
                float d = 0.1f;
                if (n.length() > 0) {
                    n.normalize();
                    d = std::max(dot(n, l), 0.1f);
                }
                const uint8_t* sp = in + static_cast<std::size_t>(y) * static_cast<std::size_t>(src->pitch) + 4 * static_cast<std::size_t>(x);
                uint8_t* dp = out + static_cast<std::size_t>(y) * static_cast<std::size_t>(dst->pitch) + 4 * static_cast<std::size_t>(x);
                // With the light (20, 40, 30) flat ground has d = 0.743, so a byte of 128 becomes
                // (0.502 + 0.5) x 0.743 x 255, stored as 189. Bright pixels can exceed 255 and are
                // clamped first, as converting an out-of-range float to a byte is undefined.
                for (int c = 0; c < 3; ++c)
                    dp[c] = static_cast<uint8_t>(std::clamp((sp[c] / 255.0f + 0.5f) * d * 255.0f, 0.0f, 255.0f));
                dp[3] = 255;
            }
    }
    auto* tex = new Texture2D();
    tex->target = GL_TEXTURE_2D;
    tex->wrapS = GL_REPEAT;
    tex->wrapT = GL_REPEAT;
    tex->magFilter = GL_LINEAR;
    tex->minFilter = GL_LINEAR_MIPMAP_LINEAR;
    tex->apply();
    tex->upload(dst);
    // dst was made here and is freed here, while src belongs to the surface registry and goes back
    // to it.
    SDL_FreeSurface(dst);
    SurfHandler::release(src, false);
    return tex;
}
