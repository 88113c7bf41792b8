// The actor builder's drawing half under a GL context: visual nodes and their
// geometry, the terrain's blocks, chunks, culling boxes, renderer and colour map, a
// second build that reuses everything, removal by prefix, and the map "canyon" built
// and drawn from above.
//
// CV_MAP_SCREENSHOT=<file.png> writes the canyon frame for a person to look at.

#include <SDL.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "engine/engine.h"
#include "objects/actor_builder.h"
#include "physics/ageia_sim.h"
#include "physics/collision_groups.h"
#include "physics/mesh_handlers.h"
#include "render/buffers.h"
#include "render/geom.h"
#include "render/mat_file.h"
#include "render/material.h"
#include "render/node.h"
#include "render/node_controllers.h"
#include "render/renderer.h"
#include "render/scene_manager.h"
#include "render/setup.h"
#include "render/textures.h"
#include "render/view.h"
#include "tests/core/capture.h"
#include "tests/support/test_window.h"

namespace {

// Width and height of the test window in pixels; the frame checks index into SIZE * SIZE * 4
// bytes.
constexpr int SIZE = 512;

bool openWindow() { return testsupport::openWindow(SIZE, SIZE); }

std::unique_ptr<Datafile> read(const std::string& text, const std::string& name = "maps/t.sdf")
{
    std::istringstream in(text);
    return std::make_unique<Datafile>(name, in);
}

// Never beyond 4 up or down, so it fits the smallest half height used here, 5.
float hills(float x, float z) { return 4.0f * std::sin(x / 17.0f) * std::cos(z / 11.0f); }

// A K x K heightfield with normals (and colours when asked) under the name g, the
// collision shape "ground" and its visual on top.
std::string terrainScene(int k, float half, float halfY, bool colours, const char* material = nullptr)
{
    // The visual names the collision shape as its parent and uses the same mesh g, which is how
    // the builder can tie the drawn terrain to the heightfield. Without a material argument the
    // record has no Material field, and the builder's default applies.
    std::ostringstream s;
    s << "Scene { TriMesh { Name { g } Verts { ";
    for (int r = 0; r < k; ++r)
        for (int c = 0; c < k; ++c) {
            const float x = -half + 2 * half * static_cast<float>(c) / static_cast<float>(k - 1);
            const float z = -half + 2 * half * static_cast<float>(r) / static_cast<float>(k - 1);
            s << "{" << x << " " << hills(x, z) << " " << z << "} ";
        }
    s << "} Normals { ";
    for (int i = 0; i < k * k; ++i)
        s << "{0 1 0} ";
    s << "} ";
    if (colours) {
        s << "Colors { ";
        for (int i = 0; i < k * k; ++i)
            s << "{0.5 0.25 1} ";
        s << "} ";
    }
    s << "}\n Static { HMap { Name { ground } Mesh { g } Dims { " << half << " " << halfY << " " << half
      << " } Resolution { " << k << " } } }\n Visible { HMap { Name { groundVisual } Parent { ground } Mesh { g }";
    if (material)
        s << " Material { " << material << " }";
    s << " } } }";
    return s.str();
}

// 32-bit surface in the engine's layout, every pixel the same colour.
SDL_Surface* solidSurface(int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    SDL_Surface* s = Engine::createSurf(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows are stepped by pitch, which may be larger than 4 * w. The bytes of a pixel are
            // blue, green, red, alpha.
            auto* p = static_cast<uint8_t*>(s->pixels) + y * s->pitch + 4 * x;
            p[0] = b;
            p[1] = g;
            p[2] = r;
            p[3] = 255;
        }
    return s;
}

bool writePng(const std::string& path, int w, int h, const std::vector<uint8_t>& rgbaBottomUp)
{
    return testsupport::writePng(path, w, h, rgbaBottomUp.data());
}

// Each test gets a GL context, a physics world, a scene manager on top of it, and registries
// holding just the materials, renderers and colour image the builder looks up by name. Raw
// pointers are used, so TearDown must delete in the right order.
class SceneGl : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The context comes first, because everything that makes buffers or textures needs one.
        ASSERT_TRUE(openWindow()) << "no GL context: is DISPLAY set to a running X server?";
        clearRegistries();
        world = new AgeiaSim(nullptr);
        ASSERT_TRUE(world->hasScene());
        scene = world->scene;
        sm = new SceneManager(world);
        MaterialHandler::install("standard", new Material(1, 1, 1, 1));
        MaterialHandler::install("simple", new Material(1, 1, 1, 1));
        registerStandardRenderers();
        // The registry takes over the surface. Tests that want another image clear SurfHandler and
        // install their own.
        SurfHandler::install("terraincolor", solidSurface(8, 8, 100, 150, 200));
    }
    void TearDown() override
    {
        // The scene manager was made from the world, so it goes first. The registries follow, once
        // nothing in the scene draws with their objects, and the error check comes last so that it
        // also covers what the clean-up did in GL.
        delete sm;
        delete world;
        clearRegistries();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    static void clearRegistries()
    {
        GeomHandler::clear();
        RendererHandler::clear();
        MaterialHandler::clear();
        TexHandler::clear();
        SurfHandler::clear();
        ConvexMeshHandler::clear();
        TriangleMeshHandler::clear();
        HeightFieldHandler::clear();
    }

    ActorBuilder build(Datafile& df)
    {
        ActorBuilder b(&df);
        b.build(scene, sm);
        return b;
    }

    // Works on the name lists of any registry, so one helper can count both geometries and
    // renderers.
    static int countPrefix(const std::vector<std::string>& names, const std::string& prefix)
    {
        return static_cast<int>(std::count_if(names.begin(), names.end(),
                                              [&](const std::string& n) { return startsWith(prefix, n); }));
    }

    AgeiaSim* world = nullptr;
    phys::Scene* scene = nullptr;
    SceneManager* sm = nullptr;
};

// The mesh named cube is one square of two triangles facing +z. Both visuals use it, one on a
// static and one on a dynamic actor, so sharing and following can be checked from one text.
const char* const PROPS =
    "Scene {"
    " TriMesh { Name { cube } Verts { {-1 -1 1} {1 -1 1} {1 1 1} {-1 1 1} }"
    "   Normals { {0 0 1} {0 0 1} {0 0 1} {0 0 1} } UVCoords { {0 0} {1 0} {1 1} {0 1} } Tris { {0 1 2} {0 2 3} } }"
    " Static { Box { Name { wall } Pos { 0 0 -5 } } }"
    " Dynamic { Box { Name { crate } Pos { 4 1 -5 } Euler { 0 90 0 } } }"
    " Visible { TriMesh { Name { wallVisual } Parent { wall } Mesh { cube } Pos { 0 0.5 0 } }"
    "   TriMesh { Name { crateVisual } Parent { crate } Mesh { cube } Material { simple } } } }";

}  // namespace

TEST_F(SceneGl, VisualsBecomeNodesOnTheirShapes)
{
    auto df = read(PROPS);
    ActorBuilder b = build(*df);
    ASSERT_EQ(b.nodes.size(), 2u);
    Node* wall = b.getNode("wallVisual");
    Node* crate = b.getNode("crateVisual");
    ASSERT_NE(wall, nullptr);
    ASSERT_NE(crate, nullptr);
    EXPECT_EQ(b.getNode("nothing"), nullptr);

    // A static actor's node has no controller and is not interpolated; a dynamic one
    // follows its shape.
    EXPECT_EQ(wall->controller, nullptr);
    EXPECT_FALSE(wall->interpolate);
    ASSERT_NE(dynamic_cast<ActorFollower*>(crate->controller), nullptr);
    EXPECT_TRUE(crate->interpolate);
    // Each node must be listed exactly once, in the list that suits its actor; a second entry
    // would draw it twice.
    EXPECT_EQ(std::count(sm->staticNodes.begin(), sm->staticNodes.end(), wall), 1);
    EXPECT_EQ(std::count(sm->dynamicNodes.begin(), sm->dynamicNodes.end(), crate), 1);

    phys::Shape* wallShape = b.getActor("wall")->getShapes()[0];
    // The shape's user data leads back to the node, which is how a shape found in the physics
    // scene can be turned into something to draw.
    EXPECT_EQ(wallShape->getUserData(), wall);
    EXPECT_EQ(b.getActor("crate")->getShapes()[0]->getUserData(), crate);
    // The wall stands at (0, 0, -5) and the visual is offset by 0.5 in y; the node holds the two
    // combined.
    EXPECT_NEAR(wall->currentPose.translation().y, 0.5f, 1e-5f);
    EXPECT_NEAR(wall->currentPose.translation().z, -5.0f, 1e-5f);
    // A turn of 90 degrees about y takes the x axis to (0, 0, -1).
    EXPECT_NEAR(crate->currentPose.axis(0).z, -1.0f, 1e-5f);

    EXPECT_EQ(wall->renderer, RendererHandler::aquire("standard"));
    EXPECT_EQ(wall->material, MaterialHandler::aquire("standard"));
    EXPECT_EQ(crate->material, MaterialHandler::aquire("simple"));

    // One geometry for both, with positions, normals and unit 1's coordinates.
    EXPECT_EQ(wall->geom, crate->geom);
    EXPECT_EQ(GeomHandler::find("maps/t.sdf/cube"), 0);
    Geom* g = wall->geom;
    ASSERT_NE(g->attribs[0], nullptr);
    EXPECT_EQ(g->attribs[0]->count, 4);
    EXPECT_NE(g->attribs[2], nullptr);
    // The mesh has no Colors, so the colour slot stays empty and takes no room in the vertex.
    EXPECT_EQ(g->attribs[3], nullptr);
    EXPECT_NE(g->attribs[9], nullptr);
    // Counted in floats: 3 for the position, 3 for the normal and 2 for the texture coordinates.
    EXPECT_EQ(g->attribs[0]->stride, 8);
    ASSERT_EQ(g->batchCount, 1);
    EXPECT_EQ(g->batches[0]->indexCount, 6);

    // Built again: new nodes, the same geometry.
    const int geoms = GeomHandler::count();
    ActorBuilder again = build(*df);
    ASSERT_EQ(again.nodes.size(), 2u);
    EXPECT_NE(again.getNode("wallVisual"), wall);
    EXPECT_EQ(again.getNode("wallVisual")->geom, g);
    EXPECT_EQ(GeomHandler::count(), geoms);
}

TEST_F(SceneGl, TerrainOf65IsSixteenChunksOnBoxes)
{
    // 65 vertices a side are 64 cells. They are cut into 4 x 4 chunks of 16 x 16 cells, and each
    // chunk is one node with its own culling box.
    auto df = read(terrainScene(65, 100, 10, false));
    const std::size_t before = sm->staticNodes.size();
    const uint32_t actorsBefore = scene->getNbActors();
    ActorBuilder b = build(*df);
    ASSERT_EQ(sm->staticNodes.size(), before + 16);
    ASSERT_EQ(scene->getNbActors(), actorsBefore + 2);  // the heightfield and the chunk boxes

    auto* renderer = dynamic_cast<TerrainRenderer*>(RendererHandler::aquire("hmap:maps/t.sdf/g:0:0", true));
    ASSERT_NE(renderer, nullptr);
    EXPECT_FLOAT_EQ(renderer->size, 100.0f);
    EXPECT_EQ(renderer->unit, 1);
    EXPECT_NE(renderer->colorMap, nullptr);
    EXPECT_EQ(renderer->blendFactor, static_cast<GLenum>(GL_ONE_MINUS_SRC_ALPHA));

    // The heightfield's actor is added first and the one with the chunk boxes second, so the boxes
    // are at offset 1.
    phys::Actor* boxes = scene->getActors()[actorsBefore + 1];
    ASSERT_EQ(boxes->getNbShapes(), 16u);
    EXPECT_FALSE(boxes->isDynamic());
    // Each chunk is 200 / 4 = 50 wide, so the first centre is -100 + 25 = -75.
    const float centres[] = {-75, -25, 25, 75};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            SCOPED_TRACE(testing::Message() << "chunk " << i << ", " << j);
            // Chunks are numbered along x first: i counts along z and j along x. The geometry
            // names and the index ranges below follow the same order.
            phys::Shape* s = boxes->getShapes()[i * 4 + j];
            phys::BoxShape* box = s->isBox();
            ASSERT_NE(box, nullptr);
            // Half sizes: 25 is half of a chunk's 50. The y value is the full dims.y of the
            // terrain and does not depend on the heights inside the chunk.
            const Vec3 d = box->getDimensions();
            EXPECT_FLOAT_EQ(d.x, 25.0f);
            EXPECT_FLOAT_EQ(d.y, 10.0f);
            EXPECT_FLOAT_EQ(d.z, 25.0f);
            EXPECT_FLOAT_EQ(s->getLocalPose().t.x, centres[j]);
            EXPECT_FLOAT_EQ(s->getLocalPose().t.z, centres[i]);
            EXPECT_EQ(s->getGroup(), CollisionGroups::getGroup("NC"));
            auto* node = static_cast<Node*>(s->getUserData());
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->renderer, renderer);
            EXPECT_EQ(node->material, MaterialHandler::aquire("simple"));
            EXPECT_NEAR(node->currentPose.translation().x, 0.0f, 1e-5f);  // the actor's pose
            Geom* g = node->geom;
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(GeomHandler::aquire(ActorBuilder::terrainName("maps/t.sdf/g", i, j), true), g);
            // One triangle strip for each of the 16 rows of cells. A strip runs over 17 columns
            // with two vertices each, hence 34 indices, and a chunk takes 16 * 34 = 544.
            ASSERT_EQ(g->batchCount, 16);
            const BufferRef* first = g->batches[0];
            EXPECT_EQ(first->firstVertex, j * 16 + i * 16 * 65);
            // A strip touches two neighbouring rows. Its last vertex is one row down and 16
            // columns along: 65 + 16 = 81. The range has to be exact, since fits compares it with
            // the vertex count.
            EXPECT_EQ(first->lastVertex, first->firstVertex + 81);
            EXPECT_EQ(first->indexCount, 34);
            EXPECT_EQ(first->mode, GL_TRIANGLE_STRIP);
            EXPECT_EQ(first->firstIndex, (i * 4 + j) * 544);
            EXPECT_EQ(g->batches[15]->firstIndex, (i * 4 + j) * 544 + 34 * 15);
            EXPECT_TRUE(g->batches[15]->fits(g->vertexCount()));
            ASSERT_NE(g->attribs[0], nullptr);
            // All 65 x 65 vertices, not just the chunk's 17 x 17: chunks of one block draw from
            // the same vertices and differ in their index ranges. A stride of 3 leaves room for
            // positions only.
            EXPECT_EQ(g->attribs[0]->count, 4225);
            EXPECT_EQ(g->attribs[0]->stride, 3);
            EXPECT_EQ(g->attribs[3], nullptr);
        }

    // The shared index buffer: strips of pairs (v, v + 65), sub-grid (q, p) from v = 16 p + 1040 q.
    IndexBuffer* ib = boxes->getShapes()[0] ? static_cast<Node*>(boxes->getShapes()[0]->getUserData())->geom->batches[0]->indexBuffer : nullptr;
    ASSERT_NE(ib, nullptr);
    // 16 chunks of 544 indices each.
    ASSERT_EQ(ib->count, 8704);
    // 16 bits are enough, because the highest index in a block is 65 * 65 - 1 = 4224.
    std::vector<uint16_t> idx(8704);
    IndexBuffer::bindName(ib->glId);
    glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, 8704 * 2, idx.data());
    IndexBuffer::bindName(0);
    EXPECT_EQ(idx[0], 0);
    EXPECT_EQ(idx[1], 65);
    EXPECT_EQ(idx[33], 81);
    // The second strip starts one row of 65 further on.
    EXPECT_EQ(idx[34], 65);
    EXPECT_EQ(idx[544], 16);
    // Entry 5 is sub-grid (1, 1): 16 rows down is 16 * 65 = 1040, and 16 columns along adds 16.
    EXPECT_EQ(idx[5 * 544], 1040 + 16);
    EXPECT_EQ(idx[8703], 4224);

    // The chunk vertices come from the grid row by row.
    const Geom* g00 = static_cast<Node*>(boxes->getShapes()[0]->getUserData())->geom;
    AttribArray* pos = g00->attribs[0];
    // The buffer's count is in floats, so it sizes the array directly, and the byte length below
    // is four times that.
    std::vector<float> v(static_cast<std::size_t>(pos->buffer->count));
    VertexBuffer::bindName(pos->buffer->glId);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(v.size() * 4), v.data());
    VertexBuffer::bindName(0);
    // Row 3, column 7, at x = -100 + 7 * 3.125 = -78.125 and z = -100 + 3 * 3.125 = -90.625.
    // Unequal numbers are needed here, as a swapped grid would pass on the diagonal.
    const int probe = 3 * 65 + 7;
    EXPECT_NEAR(v[static_cast<std::size_t>(probe * 3)], -100 + 7 * 200.0f / 64, 1e-3f);
    EXPECT_NEAR(v[static_cast<std::size_t>(probe * 3 + 2)], -100 + 3 * 200.0f / 64, 1e-3f);
    EXPECT_NEAR(v[static_cast<std::size_t>(probe * 3 + 1)], hills(-100 + 7 * 200.0f / 64, -100 + 3 * 200.0f / 64),
                1e-3f);

    // Built again: new nodes and boxes, no new buffers, geometry or renderer.
    const int geoms = GeomHandler::count(), renderers = RendererHandler::count();
    ActorBuilder again = build(*df);
    EXPECT_EQ(sm->staticNodes.size(), before + 32);
    EXPECT_EQ(scene->getNbActors(), actorsBefore + 4);
    EXPECT_EQ(GeomHandler::count(), geoms);
    EXPECT_EQ(RendererHandler::count(), renderers);
    // The second build added its heightfield at offset 2 and its boxes at offset 3.
    Node* second = static_cast<Node*>(scene->getActors()[actorsBefore + 3]->getShapes()[0]->getUserData());
    EXPECT_EQ(second->geom, g00);
}

TEST_F(SceneGl, TerrainOf129HasFourBlocksAndColours)
{
    // 128 cells a side make 8 x 8 chunks. They fall into 2 x 2 blocks, each with its own 65 x 65
    // vertices, so that 16-bit indices still reach every vertex.
    auto df = read(terrainScene(129, 128, 10, true));
    ActorBuilder b = build(*df);
    // The boxes are added last, so they are the newest actor in the scene.
    phys::Actor* boxes = scene->getActors()[scene->getNbActors() - 1];
    ASSERT_EQ(boxes->getNbShapes(), 64u);
    auto nodeAt = [&](int i, int j) { return static_cast<Node*>(boxes->getShapes()[i * 8 + j]->getUserData()); };
    const Geom* g56 = nodeAt(5, 6)->geom;
    // Chunk (5, 6) is chunk (1, 2) inside block (1, 1), so its indices start at (1 * 4 + 2) * 544
    // = 3264. The start depends on the place inside the block, not on the whole map.
    EXPECT_EQ(g56->batches[0]->firstIndex, 3264);
    EXPECT_EQ(g56->attribs[0], nodeAt(4, 4)->geom->attribs[0]);  // block (1, 1)
    // Chunk (3, 4) lies just across the border, in block (0, 1), and so has other vertices.
    EXPECT_NE(g56->attribs[0], nodeAt(3, 4)->geom->attribs[0]);
    ASSERT_NE(g56->attribs[3], nullptr);
    // Three floats of position and then three of colour, which is why the colour offset is 3.
    EXPECT_EQ(g56->attribs[0]->stride, 6);
    EXPECT_EQ(g56->attribs[3]->offset, 3);
    EXPECT_EQ(g56->attribs[0]->buffer->count, 4225 * 6);
    phys::BoxShape* box = boxes->getShapes()[0]->isBox();
    EXPECT_FLOAT_EQ(box->getDimensions().x, 16.0f);
    // 256 / 8 = 32 units per chunk, so the first centre is -128 + 16 = -112.
    EXPECT_FLOAT_EQ(box->getLocalPose().t.x, -112.0f);
}

TEST_F(SceneGl, ColourMapTakesTheUnitAfterTheMaterials)
{
    // The materials only point at these two, so both must outlive every use of the materials.
    Texture2D t0, t1;
    auto* one = new Material(1, 1, 1, 1);
    one->textures[0] = &t0;
    auto* two = new Material(1, 1, 1, 1);
    two->textures[0] = &t0;
    two->textures[1] = &t1;
    MaterialHandler::install("one", one);
    MaterialHandler::install("two", two);
    struct Case {
        const char* material;
        const char* file;
        int unit;
    };
    // A renderer is found again by its file name. Each case therefore needs its own file, or the
    // later ones would get the first one's unit.
    for (const Case& c : {Case{"one", "maps/a.sdf", 1}, Case{"two", "maps/b.sdf", 2}, Case{"none", "maps/c.sdf", 1}}) {
        SCOPED_TRACE(c.material);
        CaptureTrace capture;
        auto df = read(terrainScene(65, 50, 5, false, c.material), c.file);
        build(*df);
        auto* r = dynamic_cast<TerrainRenderer*>(RendererHandler::aquire(std::string("hmap:") + c.file + "/g:0:0", true));
        ASSERT_NE(r, nullptr);
        // The unit never goes below 1: the fallback material has no textures and still leaves unit
        // 0 alone.
        EXPECT_EQ(r->unit, c.unit);
        if (std::string(c.material) == "none") {
            // A material the client lacks: the ground is drawn with "simple".
            EXPECT_NE(capture.text().find("no such material, drawn with simple"), std::string::npos);
            Node* chunk = static_cast<Node*>(scene->getActors()[scene->getNbActors() - 1]->getShapes()[0]->getUserData());
            EXPECT_EQ(chunk->material, MaterialHandler::aquire("simple"));
        }
    }
    MaterialHandler::clear();  // before the textures on the stack go
}

TEST_F(SceneGl, ColourMapIsTheImageLitByTheNormals)
{
    SurfHandler::clear();
    SDL_Surface* img = solidSurface(8, 8, 100, 150, 200);
    // One odd pixel in the corner shows whether the image reaches the texture the same way round,
    // which a single colour could not.
    static_cast<uint8_t*>(img->pixels)[0] = 0;  // blue byte of the first pixel
    SurfHandler::install("terraincolor", img);
    auto df = read(terrainScene(65, 50, 5, false));
    build(*df);
    auto* r = dynamic_cast<TerrainRenderer*>(RendererHandler::aquire("hmap:maps/t.sdf/g:0:0", true));
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->colorMap, nullptr);
    EXPECT_EQ(r->colorMap->width, 8);
    EXPECT_EQ(r->colorMap->minFilter, static_cast<GLenum>(GL_LINEAR_MIPMAP_LINEAR));
    std::vector<uint8_t> texels(8 * 8 * 4);
    glBindTexture(GL_TEXTURE_2D, r->colorMap->glId);
    // Rows are packed without padding, to match the array's size.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
    // Normals all up: d = light.y = 40 / |(20, 40, 30)|.
    const float d = 40.0f / std::sqrt(20.0f * 20 + 40 * 40 + 30 * 30);
    // Half is added to the colour before it is multiplied by d, about 0.743. 200 becomes about
    // 243, 150 about 206, and a channel of 0 still ends near 94. The clamp holds what would go
    // past 255.
    auto lit = [&](int c) { return static_cast<int>(std::clamp((c / 255.0f + 0.5f) * d * 255.0f, 0.0f, 255.0f)); };
    // Texel 9 is row 1, column 1, away from the altered corner. The read-back order is blue,
    // green, red, alpha, so 200 comes first.
    EXPECT_NEAR(texels[4 * 9 + 0], lit(200), 1);
    EXPECT_NEAR(texels[4 * 9 + 1], lit(150), 1);
    EXPECT_NEAR(texels[4 * 9 + 2], lit(100), 1);
    EXPECT_EQ(texels[4 * 9 + 3], 255);
    EXPECT_NEAR(texels[0], lit(0), 1);
    // The image is given back (to the installer's count), not freed.
    EXPECT_EQ(SurfHandler::refsOf("terraincolor"), 1);
    EXPECT_EQ(SurfHandler::tables().objects[0], img);
}

TEST_F(SceneGl, ColourImageMustBeSquareWithFourBytesAPixel)
{
    struct Case {
        const char* what;
        SDL_Surface* (*make)();
        const char* trace;
    };
    // The last case installs nothing at all. A single pixel is square and has four bytes, but is
    // refused like the other bad images.
    const Case cases[] = {
        {"not square", [] { return solidSurface(8, 4, 1, 2, 3); }, "must be square with 4 bytes a pixel"},
        {"one pixel", [] { return solidSurface(1, 1, 1, 2, 3); }, "must be square with 4 bytes a pixel"},
        {"three bytes a pixel",
         [] { return SDL_CreateRGBSurface(SDL_SWSURFACE, 8, 8, 24, 0xFF0000, 0xFF00, 0xFF, 0); },
         "must be square with 4 bytes a pixel"},
        {"no image", [] { return static_cast<SDL_Surface*>(nullptr); }, "no terraincolor image"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SurfHandler::clear();
        if (SDL_Surface* s = c.make())
            SurfHandler::install("terraincolor", s);
        CaptureTrace capture;
        // A fresh file name per case, because a renderer already registered under the name would
        // be reused and the image not looked at.
        const std::string file = "maps/bad" + std::to_string(n++) + ".sdf";
        auto df = read(terrainScene(65, 50, 5, false), file);
        build(*df);
        EXPECT_NE(capture.text().find(c.trace), std::string::npos) << capture.text();
        auto* r = dynamic_cast<TerrainRenderer*>(RendererHandler::aquire("hmap:" + file + "/g:0:0", true));
        ASSERT_NE(r, nullptr);
        // A bad image costs only the colour map; the terrain and its renderer are still made.
        EXPECT_EQ(r->colorMap, nullptr);
    }
}

TEST_F(SceneGl, BadGridsMakeNoTerrain)
{
    struct Case {
        const char* what;
        std::string text;
        const char* trace;
    };
    // 33 vertices are 32 cells, which physics accepts but which do not fill a block of 64. The
    // second visual has no parent at all, so there is no heightfield to take sizes from.
    const Case cases[] = {
        {"resolution not 64 n + 1", terrainScene(33, 50, 5, false), "resolution must be 64 x n + 1"},
        {"visual on a box",
         "Scene { TriMesh { Name { g } Verts { {0 0 0} {1 0 0} {0 0 1} {1 0 1} } }"
         " Visible { HMap { Name { lone } Mesh { g } } } }",
         "does not hang on a heightfield"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t nodes = sm->staticNodes.size();
        CaptureTrace capture;
        auto df = read(c.text, std::string("maps/") + c.what + ".sdf");
        build(*df);
        // Counting nodes shows that the refusal comes before any chunk was added, so no partial
        // terrain is left.
        EXPECT_EQ(sm->staticNodes.size(), nodes);
        EXPECT_NE(capture.text().find(c.trace), std::string::npos) << capture.text();
    }
}

TEST_F(SceneGl, RemovalByPrefixAlsoDropsTheTerrain)
{
    auto df = read(terrainScene(65, 50, 5, false), "OnlineContent/maps/hill.sdf");
    build(*df);
    // A second file outside the prefix, to show that removal leaves other files' resources alone.
    auto cube = read(PROPS, "cars/CopRam.sdf");
    build(*cube);
    ASSERT_EQ(countPrefix(GeomHandler::tables().names, "hmap:OnlineContent/maps/hill"), 16);
    // The prefix is given without the "hmap:" that terrain geometries and renderers carry in front
    // of the file name, so removal has to match both forms of the key.
    ActorBuilder::removeResources("OnlineContent/maps/hill");
    EXPECT_EQ(countPrefix(GeomHandler::tables().names, "hmap:OnlineContent/maps/hill"), 0);
    EXPECT_EQ(countPrefix(RendererHandler::tables().names, "hmap:OnlineContent/maps/hill"), 0);
    EXPECT_EQ(HeightFieldHandler::find("OnlineContent/maps/hill.sdf/g"), -1);
    // The cube was registered after the 16 chunks and is now found at 0, so removal closes the
    // gaps in the table. An index kept from before a removal would no longer be right.
    EXPECT_EQ(GeomHandler::find("cars/CopRam.sdf/cube"), 0);
    EXPECT_EQ(RendererHandler::find("standard"), 0);

    // The loaded level still draws what it holds; a new build makes everything anew.
    sm->render(1.0f);
    build(*df);
    EXPECT_EQ(countPrefix(GeomHandler::tables().names, "hmap:OnlineContent/maps/hill"), 16);
    EXPECT_EQ(HeightFieldHandler::size(), 1u);
}

// ---- the map ----------------------------------------------------------------------

namespace {

// Looking straight down from above the map's centre: screen right is +x, screen up -z.
Node* overheadCamera(float height)
{
    // A camera looks along its own -z. Axis 2 points up here, so the view goes straight down, and
    // axis 1 sets which way is up on the screen. Both poses are set alike, so that interpolation
    // between them has nothing to move.
    auto* cam = new Node();
    Pose p;
    p.setAxis(0, Vec3(1, 0, 0));
    p.setAxis(1, Vec3(0, 0, -1));
    p.setAxis(2, Vec3(0, 1, 0));
    p.setTranslation(Vec3(0, height, 0));
    cam->currentPose = p;
    cam->previousPose = p;
    return cam;
}

std::vector<uint8_t> frame() { return testsupport::readWindow(SIZE, SIZE); }

}  // namespace

TEST_F(SceneGl, CanyonDrawnFromAbove)
{
    // The client's own textures, materials and renderers; the canyon's ground material
    // as the map asks for it.
    MaterialHandler::clear();
    SurfHandler::clear();
    RendererHandler::clear();
    CaptureTrace quiet(false);
    // Textures are registered before materials, because materials refer to them by name. The
    // ground material parsed below relies on the same order.
    RenderSetup::registerTextures();
    RenderSetup::registerMaterials();
    registerStandardRenderers();
    std::istringstream ground(
        "Material {\n  Name = canyonGround ;\n"
        "  Tex1 = sand TexGen ( hmap Scale ( 0.05 0.05 0.05 ) Offset ( 0 0 0 ) ) ;\n}\n");
    parseMatFile(ground);

    Datafile df("data/maps/canyon.sdf");
    ASSERT_FALSE(df.actors.empty());
    ActorBuilder b = build(df);
    ASSERT_NE(b.getActor("ground"), nullptr);
    EXPECT_EQ(b.nodes.size(), 27u);  // every prop's visual

    const float sunColor[4] = {0.95f, 0.88f, 0.75f, 1}, ambient[4] = {0.35f, 0.32f, 0.3f, 1};
    Pose sunPose;
    sunPose.setTranslation(Vec3(0, 20, 0));
    rotatePoseX(sunPose, -80);
    rotatePoseY(sunPose, 20);
    sm->lights.push_back(createSunNode(sunPose, sunColor, ambient));
    Node* cam = overheadCamera(280);
    sm->addNode(cam);
    sm->camera = cam;
    // The far value is raised so that the ground is still inside the view from a height of 280.
    setFrustum(-0.1f, 0.1f, -700);

    // Draws one whole frame and reads it back. The frame must be cleared each time, as the second
    // picture is compared with the first.
    auto draw = [&] {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_MODELVIEW);
        sm->render(1.0f);
        return frame();
    };
    const std::vector<uint8_t> full = draw();
    if (const char* out = std::getenv("CV_MAP_SCREENSHOT")) {
        EXPECT_TRUE(writePng(out, SIZE, SIZE, full));
    }

    // The ground covers the frame in more than a few colours.
    std::set<uint32_t> colours;
    int black = 0;
    for (std::size_t i = 0; i < full.size(); i += 4) {
        // Keeps the top 5 bits of each channel, so shades that differ by a few steps count as one
        // colour. (255, 128, 0) becomes 31, 16 and 0, packed as 32256.
        colours.insert(static_cast<uint32_t>(full[i] >> 3 << 10 | full[i + 1] >> 3 << 5 | full[i + 2] >> 3));
        black += full[i] + full[i + 1] + full[i + 2] == 0;
    }
    EXPECT_GT(colours.size(), 200u);
    // At most one pixel in eight may still show the clear colour: 32768 of 262144.
    EXPECT_LT(black, SIZE * SIZE / 8);
    // The canyon floor under the camera is sand: more red than blue.
    const std::size_t centre = (static_cast<std::size_t>(SIZE / 2) * SIZE + SIZE / 2) * 4;
    EXPECT_GT(full[centre], full[centre + 2] + 20);

    // Without the props the frame differs where they stand.
    for (const auto& [name, node] : b.nodes)
        node->visible = false;
    // The camera and lights are unchanged, so a clear difference can only come from the hidden
    // nodes.
    const std::vector<uint8_t> bare = draw();
    int differ = 0;
    // The three channel differences are summed, and a pixel counts above 30. Small rounding
    // differences between the two frames stay below that.
    for (std::size_t i = 0; i < full.size(); i += 4)
        differ += std::abs(full[i] - bare[i]) + std::abs(full[i + 1] - bare[i + 1]) + std::abs(full[i + 2] - bare[i + 2]) > 30;
    EXPECT_GT(differ, 200);

    // Close to the crates in the middle of the canyon, for a person to look at.
    if (const char* out = std::getenv("CV_MAP_SCREENSHOT")) {
        for (const auto& [name, node] : b.nodes)
            node->visible = true;
        // The height of 40 is replaced at once by 12, and the previous pose is set to match, as
        // otherwise the two poses would disagree.
        Node* close = overheadCamera(40);
        close->currentPose.setTranslation(Vec3(0, 12, 0));
        close->previousPose = close->currentPose;
        sm->addNode(close);
        sm->camera = close;
        std::string path = out;
        // Puts the suffix before the extension: "canyon.png" gives "canyon-close.png". A path
        // without a dot is kept whole.
        path = path.substr(0, path.rfind('.')) + "-close.png";
        EXPECT_TRUE(writePng(path, SIZE, SIZE, draw()));
    }
    // The frustum is not part of the fixture, so the value set above would carry over into
    // whatever is drawn next.
    setFrustum(-0.1f, 0.1f, -300);
}
