// The scene-file reader: the format's forms and rules on small snippets, then malformed
// and truncated files, which must end the read of their record or file with a trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <streambuf>

#include "core/strings.h"
#include "physics/datafile.h"
#include "tests/core/capture.h"

namespace {

// Reads from memory and not from disk, so a case can end in the middle of a record. The name is
// only a label here; no file is opened for it.
std::unique_ptr<Datafile> read(const std::string& text, const std::string& name = "maps/test.sdf")
{
    std::istringstream in(text);
    return std::make_unique<Datafile>(name, in);
}

void expectVec(const Vec3& v, float x, float y, float z)
{
    EXPECT_NEAR(v.x, x, 1e-5f);
    EXPECT_NEAR(v.y, y, 1e-5f);
    EXPECT_NEAR(v.z, z, 1e-5f);
}

// Two corners are enough for the bounds: centre (1, 2, 3) and half extents (1, 2, 3). The numbers
// differ on each axis, so a mix-up of axes shows in the boxes made around this mesh.
const char* const BOX_MESH = "TriMesh { Name { cube } Verts { { 0 0 0 } { 2 4 6 } } }\n";

}  // namespace

// ---- forms of values --------------------------------------------------------------

TEST(SceneFileReader, NameVectorScalarAndListForms)
{
    struct Case {
        const char* what;
        const char* shape;  // inside Static { Sphere { ... } }
        const char* name;
        float radius;
        Vec3 pos;
    };
    // Where a snippet gives no Radius the expected value is 1, the default. The snippets with
    // unknown or misplaced keys put a name after the skipped block, so a skip that ends too early
    // or too late loses that name.
    const Case cases[] = {
        {"empty name reads nothing more", "Name { } Radius { 2 }", "", 2, {}},
        {"one word", "Name { ball } Radius { 3 }", "ball", 3, {}},
        {"numbers touching braces", "Name { b } Pos {1 2 3} Radius {4}", "b", 4, {1, 2, 3}},
        {"unknown key skipped with nested block", "Colour { { 1 } { 2 } } Name { c }", "c", 1, {}},
        {"key of another type skipped", "Dims { 5 5 5 } Name { d }", "d", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto df = read(std::string("Scene { Static { Sphere { ") + c.shape + " } } }");
        ASSERT_EQ(df->actors.size(), 1u);
        const Actor& a = *df->actors[0];
        ASSERT_EQ(a.collisionShapes.size(), 1u);
        const Shape& s = *a.collisionShapes[0];
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.type, Shape::SPHERE);
        EXPECT_FLOAT_EQ(s.radius, c.radius);
        // The position is looked for on the actor, not on the shape: a shape that starts an actor
        // hands over its pose and its name.
        expectVec(a.globalPose.translation(), c.pos.x, c.pos.y, c.pos.z);
        EXPECT_EQ(a.name, c.name);
    }
}

TEST(SceneFileReader, MeshListsReadEveryItemAndTheEmptyList)
{
    // Verts is written without any blanks between braces, while the empty Colors list stands
    // directly before UVCoords. If the empty list took one word too many, the coordinates after it
    // would be lost.
    auto df = read(
        "Scene {\n"
        " TriMesh { Name { m } Verts {{0 0 0}{1 0 0}{0 0 1}} Normals { { 0 1 0 } { 0 1 0 } { 0 1 0 } }\n"
        "   Colors { } UVCoords { { 0 0 } { 1 0 } { 0 1 } } Tris { { 0 1 2 } } }\n"
        " ConvexMesh { Name { hull } Verts { { 1 2 3 } } }\n"
        "}");
    ASSERT_EQ(df->triMeshes.size(), 1u);
    const TriMesh& m = *df->triMeshes[0];
    EXPECT_EQ(m.name, "m");
    ASSERT_EQ(m.vertices.size(), 3u);
    expectVec(m.vertices[1], 1, 0, 0);
    EXPECT_EQ(m.normals.size(), 3u);
    EXPECT_TRUE(m.colors.empty());
    ASSERT_EQ(m.uvs.size(), 3u);
    EXPECT_FLOAT_EQ(m.uvs[2][1], 1.0f);
    ASSERT_EQ(m.triangles.size(), 1u);
    EXPECT_EQ(m.triangles[0][2], 2u);
    ASSERT_EQ(df->convexMeshes.size(), 1u);
    EXPECT_EQ(df->convexMeshes[0]->name, "hull");
    expectVec(df->convexMeshes[0]->vertices.at(0), 1, 2, 3);
}

TEST(SceneFileReader, GroupsAcceptOnlyTheirShapes)
{
    struct Case {
        const char* group;
        const char* shape;
        bool accepted;
    };
    const Case cases[] = {
        {"Static", "TriMesh", true},  {"Dynamic", "TriMesh", false}, {"Kinematic", "HMap", false},
        {"Visible", "Sphere", false}, {"Visible", "TriMesh", true},  {"Dynamic", "Convex", true},
        {"Static", "HMap", true},     {"Kinematic", "Capsule", true}, {"Static", "Cone", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.group) + " " + c.shape);
        CaptureTrace capture;
        // The tested shape is followed by a sphere, so a refused shape has a neighbour behind it
        // and its block must be skipped as a whole.
        auto df = read(std::string("Scene { ") + BOX_MESH + c.group + " { " + c.shape +
                       " { Name { s } Mesh { cube } } Sphere { Name { after } } } }");
        // A visual without a parent gets an actor under its own name, so looking for an actor
        // named "s" works for the Visible group as well.
        bool found = false;
        for (const auto& a : df->actors)
            found = found || a->name == "s";
        EXPECT_EQ(found, c.accepted);
    }
}

TEST(SceneFileReader, PropertiesFillTheStringTable)
{
    // The snippet mixes good and odd entries: "12abc" counts as 12, "x" as 0 with the property
    // kept, and the unknown type Vector adds neither a property nor a text. A repeated name is not
    // merged but gets its own entry.
    auto df = read(
        "Scene { Property { String Sky blue } Property { Int Laps 12abc } Property { Float Fuel 2.5 }\n"
        " Property { Int Bad x } Property { Vector V 1 } Property { String Sky red } }");
    // String appends value then name; Int and Float append the name.
    const std::vector<std::string> table = {"blue", "Sky", "Laps", "Fuel", "Bad", "red", "Sky"};
    EXPECT_EQ(df->strings, table);
    ASSERT_EQ(df->properties.size(), 5u);
    EXPECT_EQ(df->properties[0].type, Property::STRING);
    // Names and string values are indices into df->strings. "Sky" is at 1 because its value "blue"
    // was stored just before it.
    EXPECT_EQ(df->properties[0].name, 1);
    EXPECT_EQ(df->properties[0].stringIndex(), 0);
    EXPECT_EQ(df->properties[1].intValue(), 12);
    EXPECT_FLOAT_EQ(df->properties[2].floatValue(), 2.5f);
    EXPECT_EQ(df->properties[3].intValue(), 0);
    // The second "Sky" refers to its own copy of the name at 6, not to the one at 1.
    EXPECT_EQ(df->properties[4].name, 6);
    EXPECT_EQ(df->properties[4].stringIndex(), 5);
    ASSERT_NE(df->findProperty(df->properties, "Fuel"), nullptr);
    EXPECT_EQ(df->findProperty(df->properties, "Missing"), nullptr);
}

TEST(SceneFileReader, StringPropertyIndicesFollowTheTable)
{
    // With n texts already in the table, a String property is {2, n + 1, n}.
    auto df = read("Scene { Property { Int A 1 } Property { Int B 2 } Static { Sphere { Property { String N V } } } }");
    // The two Int properties have stored "A" and "B", so n is 2: the value goes to index 2 and the
    // name to 3. A shape's property uses the same table as those of the scene, which is why its
    // indices do not start at zero.
    const Property& p = df->actors.at(0)->collisionShapes.at(0)->properties.at(0);
    EXPECT_EQ(p.type, Property::STRING);
    EXPECT_EQ(p.name, 3);
    EXPECT_EQ(p.stringIndex(), 2);
    EXPECT_EQ(df->string(p.name), "N");
    EXPECT_EQ(df->string(p.stringIndex()), "V");
}

// ---- poses, parents, boxes, actor finishing -------------------------------------

TEST(SceneFileReader, ShapePoseFromEulerAnglesAndPosition)
{
    auto df = read("Scene { Static { Box { Name { b } Pos { 1 2 3 } Euler { 0 90 0 } Dims { 1 2 3 } } } }");
    const Actor& a = *df->actors.at(0);
    expectVec(a.globalPose.translation(), 1, 2, 3);
    // A turn of 90 degrees about y takes x to -z and z to +x; checking both axes fixes the
    // direction of the turn.
    expectVec(a.globalPose.axis(0), 0, 0, -1);
    expectVec(a.globalPose.axis(2), 1, 0, 0);
    expectVec(a.collisionShapes[0]->dims, 1, 2, 3);
    // The shape that made the actor sits at its origin.
    expectVec(a.collisionShapes[0]->localPose.translation(), 0, 0, 0);
}

TEST(SceneFileReader, VisualWithoutParentGetsAStaticBoxAroundItsMesh)
{
    auto df = read(std::string("Scene { ") + BOX_MESH + "Visible { TriMesh { Name { v } Pos { 5 0 0 } Mesh { cube } } } }");
    ASSERT_EQ(df->actors.size(), 1u);
    const Actor& a = *df->actors[0];
    EXPECT_EQ(a.kind, Shape::STATIC);
    expectVec(a.globalPose.translation(), 5, 0, 0);
    // An actor needs a collision shape for its visual to hang on, so one is made from the mesh's
    // bounds: corners (0, 0, 0) and (2, 4, 6) give centre and half extents (1, 2, 3).
    ASSERT_EQ(a.collisionShapes.size(), 1u);
    const Shape& box = *a.collisionShapes[0];
    EXPECT_EQ(box.type, Shape::BOX);
    EXPECT_EQ(box.group, "NC");
    expectVec(box.localPose.translation(), 1, 2, 3);
    expectVec(box.dims, 1, 2, 3);
    ASSERT_EQ(a.visualShapes.size(), 1u);
    // The visual is relative to the box, so it takes back the box's offset: (1, 2, 3) + (-1, -2,
    // -3) leaves the mesh drawn at the actor's own position.
    expectVec(a.visualShapes[0]->localPose.translation(), -1, -2, -3);
    // One entry for each visual, holding the index of the collision shape it hangs on.
    EXPECT_EQ(a.visualParents, std::vector<int32_t>{0});
}

TEST(SceneFileReader, MetaKinActorsGetKinematicBoxes)
{
    // The marker brings no shape of its own, so the visual's box becomes the only one, and both it
    // and the actor must turn out kinematic where an ordinary visual gives static ones.
    auto df = read(std::string("Scene { ") + BOX_MESH +
                   "Special { Meta { Name { MetaKinCar } } }"
                   " Visible { TriMesh { Name { v } Parent { MetaKinCar } Mesh { cube } } } }");
    ASSERT_EQ(df->actors.size(), 1u);
    const Actor& a = *df->actors[0];
    EXPECT_EQ(a.kind, Shape::KINEMATIC);
    ASSERT_EQ(a.collisionShapes.size(), 1u);
    EXPECT_EQ(a.collisionShapes[0]->kind, Shape::KINEMATIC);
}

TEST(SceneFileReader, VisualOnAnActorKeepsItsOwnPose)
{
    // The box goes where the visual's pose puts the mesh centre, the visual takes only
    // minus the centre: drawn at the actor's pose times the visual's.
    auto df = read(std::string("Scene { ") + BOX_MESH +
                   "Static { Sphere { Name { base } } }"
                   " Visible { TriMesh { Name { v } Parent { base } Pos { 10 0 0 } Euler { 0 90 0 } Mesh { cube } } } }");
    const Actor& a = *df->actors.at(0);
    // The visual hangs on the shape named "base" with its own pose; no box is made.
    ASSERT_EQ(a.collisionShapes.size(), 1u);
    ASSERT_EQ(a.visualShapes.size(), 1u);
    EXPECT_EQ(a.visualParents, std::vector<int32_t>{0});
    expectVec(a.visualShapes[0]->localPose.translation(), 10, 0, 0);

    // The same visual on a marker: there is no shape named "holder" to hang on, so this time a box
    // is made and the visual's pose is split between the two.
    auto df2 = read(std::string("Scene { ") + BOX_MESH +
                    "Special { Meta { Name { holder } } }"
                    " Visible { TriMesh { Name { v } Parent { holder } Pos { 10 0 0 } Euler { 0 90 0 } Mesh { cube } } } }");
    const Actor& h = *df2->actors.at(0);
    ASSERT_EQ(h.collisionShapes.size(), 1u);
    Pose drawn;
    // Box first, visual second: the order follows the chain from actor to box to visual. Swapped,
    // the turned axes would give another position.
    mulPose(h.collisionShapes[0]->localPose, h.visualShapes.at(0)->localPose, drawn);
    expectVec(drawn.translation(), 10, 0, 0);
    expectVec(drawn.axis(0), 0, 0, -1);
    // The mesh centre (1, 2, 3) turned by 90 degrees about y and moved by the position.
    expectVec(h.collisionShapes[0]->localPose.translation(), 13, 2, -1);
}

TEST(SceneFileReader, ParentsJoinActorsAndKindsAreTheLargest)
{
    CaptureTrace capture;
    auto df = read(
        "Scene {\n"
        " Static { Box { Name { hull } Material { steel } } }\n"
        " Dynamic { Sphere { Name { wheel } Parent { hull } } Sphere { Name { lost } Parent { nowhere } } }\n"
        " Special { Meta { Material { glass } Pos { 1 1 1 } } }\n"
        " Static { Box { Parent { } } }\n"
        "}");
    // The hull with the wheel joined to it, the lost sphere and the marker with the nameless box.
    // A parent that does not exist costs a shape nothing but a trace: it gets an actor of its own.
    ASSERT_EQ(df->actors.size(), 3u);
    const Actor& hull = *df->actors[0];
    EXPECT_EQ(hull.name, "hull");
    // The hull began as static. The dynamic wheel raises the whole actor, and the kind is written
    // back to every shape, so the hull's own box becomes dynamic too.
    EXPECT_EQ(hull.kind, Shape::DYNAMIC);
    ASSERT_EQ(hull.collisionShapes.size(), 2u);
    EXPECT_EQ(hull.collisionShapes[0]->kind, Shape::DYNAMIC);
    EXPECT_EQ(hull.collisionShapes[1]->kind, Shape::DYNAMIC);
    EXPECT_EQ(df->actors[1]->name, "lost");
    // The nameless marker becomes the actor of the shape whose parent is "", and gives
    // it its material.
    const Actor& marker = *df->actors[2];
    // The marker began with kind 0, the lowest, so the static box raised it.
    EXPECT_EQ(marker.kind, Shape::STATIC);
    ASSERT_EQ(marker.collisionShapes.size(), 1u);
    EXPECT_EQ(marker.collisionShapes[0]->material, "glass");
    EXPECT_NE(capture.text().find("Datafile::getActor: Error, couldn't find actor with name nowhere\n"),
              std::string::npos);
}

TEST(SceneFileReader, MarkersAreKindZeroActors)
{
    // "Other" inside the marker and "Junk" beside it are unknown blocks. Both must be skipped
    // without disturbing the marker's pose or its property.
    auto df = read(
        "Scene { Special { Meta { Name { MetaSpawnCop1 } Pos { 10 2 -5 } Euler { 0 0 0 }"
        " Property { Int Team 0 } Other { 1 } } Junk { } } }");
    Actor* a = df->getActor("MetaSpawnCop1");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->kind, 0);
    expectVec(a->globalPose.translation(), 10, 2, -5);
    EXPECT_EQ(a->properties.size(), 1u);
    // Capturing starts after the successful lookup, so the text compared below comes from the
    // failing one alone. It is compared in full, which pins the entering and leaving lines as
    // well.
    CaptureTrace capture;
    EXPECT_EQ(df->getActor("MetaSpawnScav1"), nullptr);
    EXPECT_EQ(capture.text(),
              "Datafile::getActor: entering function\n"
              "Datafile::getActor: Error, couldn't find actor with name MetaSpawnScav1\n"
              "Datafile::getActor: leaving function\n");
}

// ---- heightfields -----------------------------------------------------------------

TEST(SceneFileReader, HeightfieldNormalsAreTurnedUp)
{
    auto df = read(
        "Scene { TriMesh { Name { g } Verts { {0 0 0} {1 0 0} {0 0 1} {1 0 1} }"
        " Normals { {0 -1 0} {0.6 -0.8 0} {0 1 0} {0 -1 0} } }\n"
        " Static { HMap { Name { ground } Mesh { g } Dims { 1 1 1 } Resolution { 2.7 } } } }");
    const Shape& s = *df->actors.at(0)->collisionShapes.at(0);
    // The resolution is written as 2.7 and cut down to 2, not rounded to 3; that fits the four
    // vertices of the mesh.
    EXPECT_EQ(s.resolution, 2);
    // The shape points to the mesh owned by the Datafile, so the turned normals are seen by
    // everything else that uses this mesh.
    ASSERT_EQ(s.triMesh, df->triMeshes[0].get());
    for (const Vec3& n : s.triMesh->normals)
        EXPECT_GE(n.y, 0.0f);
    // A normal that points down is reversed as a whole: (0.6, -0.8, 0) becomes (-0.6, 0.8, 0).
    // Changing only y would tilt it to the wrong side.
    expectVec(s.triMesh->normals[1], -0.6f, 0.8f, 0);
}

TEST(SceneFileReader, GridOrderIsRowByRowWhateverTheListOrder)
{
    // A 3 x 3 grid written column by column (x outer), spacing 10.
    Shape s;
    TriMesh m;
    for (int x = 0; x < 3; ++x)
        for (int z = 0; z < 3; ++z)
            m.vertices.emplace_back(10.0f * x, 0.0f, 10.0f * z);
    s.type = Shape::HEIGHTFIELD;
    s.triMesh = &m;
    s.resolution = 3;
    s.sortGridOrder();
    ASSERT_EQ(s.gridOrder.size(), 9u);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const Vec3& v = m.vertices[static_cast<std::size_t>(s.gridOrder[static_cast<std::size_t>(r * 3 + c)])];
            EXPECT_FLOAT_EQ(v.z, 10.0f * r);
            EXPECT_FLOAT_EQ(v.x, 10.0f * c);
        }
}

TEST(SceneFileReader, GridOrderOfJitteredOrDegenerateGridsIsAPermutation)
{
    // Coordinates jittered by about the tolerance: the order must still be a sort by a
    // strict ordering, so every vertex appears exactly once.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> jitter(-0.08f, 0.08f);
    struct Case {
        const char* what;
        int side;
        float spacing;
    };
    // With a spacing of 1, neighbours in a row differ in z by up to 0.16, so some pairs count as
    // one row and others do not. With a spacing of 0 all vertices coincide and nothing separates
    // them.
    for (const Case& c : {Case{"jittered", 33, 1.0f}, Case{"all one point", 17, 0.0f}}) {
        SCOPED_TRACE(c.what);
        TriMesh m;
        for (int z = 0; z < c.side; ++z)
            for (int x = 0; x < c.side; ++x)
                m.vertices.emplace_back(c.spacing * (x + jitter(rng)), 0.0f, c.spacing * (z + jitter(rng)));
        std::shuffle(m.vertices.begin() + 2, m.vertices.end(), rng);
        Shape s;
        s.triMesh = &m;
        s.sortGridOrder();
        // Sorting a copy and comparing it with 0 to n - 1 finds both a missing and a repeated
        // vertex. Nothing is said about the order itself, which jitter leaves open.
        std::vector<int32_t> sorted = s.gridOrder;
        std::sort(sorted.begin(), sorted.end());
        std::vector<int32_t> all(m.vertices.size());
        std::iota(all.begin(), all.end(), 0);
        EXPECT_EQ(sorted, all);
    }
    // A shape without a mesh gives an empty order instead of following a null pointer.
    Shape none;
    none.sortGridOrder();
    EXPECT_TRUE(none.gridOrder.empty());
}

// ---- malformed and truncated input ------------------------------------------------

TEST(SceneFileReader, MissingFileOrSceneGivesAnEmptyDatafile)
{
    CaptureTrace capture;
    Datafile missing("data/maps/no-such-map.sdf");
    EXPECT_EQ(missing.fileName, "data/maps/no-such-map.sdf");
    EXPECT_TRUE(missing.actors.empty());
    // Only a Scene at the top level counts. The one inside Header is skipped along with its block,
    // and Static inside Other is not read either.
    auto noScene = read("Header { Scene { } } Other { Static { Box { } } }");
    EXPECT_TRUE(noScene->actors.empty());
    // Neither case leaves a trace, so a caller learns of a missing file only from the empty
    // Datafile.
    EXPECT_EQ(capture.text(), "");
}

TEST(SceneFileReader, MalformedInputEndsTheRecordOrTheFile)
{
    struct Case {
        const char* what;
        const char* text;
        std::size_t actors;
        std::size_t triMeshes;
        const char* trace;  // expected in the log, "" for none
    };
    // Two outcomes are told apart here. Broken text or a number that is not finite ends the read,
    // and what came before is kept, including the record being read; 1e39, for instance, is beyond
    // the largest float of about 3.4e38. A record that reads well but makes no sense, such as
    // index 3 with three vertices, is dropped alone and reading goes on.
    const Case cases[] = {
        {"end inside a shape keeps the shape", "Scene { Static { Box { Name { b } Dims { 1 1 1", 1, 0, ""},
        {"end inside a mesh keeps the mesh", "Scene { TriMesh { Name { m } Verts { { 1 2 3 } { 4", 0, 1, ""},
        {"end inside a name", "Scene { Static { Sphere { Name {", 1, 0, ""},
        {"malformed number stops reading", "Scene { Static { Box { Name { a } Pos { 1 x 3 } } Box { Name { b } } } }",
         1, 0, "not a number"},
        {"infinite number stops reading", "Scene { Static { Sphere { Radius { inf } } } Static { Sphere { } } }", 1, 0,
         "not finite"},
        {"overflowing number stops reading", "Scene { Static { Box { Pos { 1e39 0 0 } } } Static { Box { } } }", 1, 0,
         "not finite"},
        {"nan stops reading", "Scene { TriMesh { Name { m } Verts { { nan 0 0 } } } Static { Box { } } }", 0, 1,
         "not finite"},
        {"triangle index past the vertices drops the mesh",
         "Scene { TriMesh { Name { m } Verts { {0 0 0} {1 0 0} {0 1 0} } Tris { { 0 1 3 } } }"
         " Static { TriMesh { Mesh { m } } } }",
         1, 0, "a triangle index is out of range"},
        {"negative triangle index drops the mesh",
         "Scene { TriMesh { Name { m } Verts { {0 0 0} {1 0 0} {0 1 0} } Tris { { 0 -1 2 } } } }", 0, 0,
         "out of range"},
        {"short normal list drops the mesh",
         "Scene { TriMesh { Name { m } Verts { {0 0 0} {1 0 0} } Normals { {0 1 0} } } }", 0, 0, "fewer normals"},
        {"visual without mesh is dropped", "Scene { Visible { TriMesh { Name { v } Mesh { none } } } }", 0, 0,
         "visual shape without mesh dropped"},
        {"unterminated block at top level", "Junk { { { Scene { Static { Box { } } } }", 0, 0, ""},
        {"brace glued to a word falls out of step but ends",
         "Scene { Static { Sphere { Name { ball} } } Static { Box { Name { b } } } }", 1, 0, ""},
        {"non-finite float property dropped", "Scene { Property { Float F 1e99 } Static { Box { } } }", 1, 0,
         "property dropped"},
        {"resolution out of range", "Scene { Static { HMap { Resolution { 1e9 } } } }", 1, 0,
         "resolution out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CaptureTrace capture;
        auto df = read(c.text);
        EXPECT_EQ(df->actors.size(), c.actors);
        EXPECT_EQ(df->triMeshes.size(), c.triMeshes);
        // A case that expects no trace requires a silent log, so an additional message fails it
        // too.
        if (*c.trace) {
            EXPECT_NE(capture.text().find(c.trace), std::string::npos) << capture.text();
        } else {
            EXPECT_EQ(capture.text(), "");
        }
    }
}

TEST(SceneFileReader, ShapeNamingADroppedMeshHasNoMesh)
{
    CaptureTrace capture;
    // One vertex allows only index 0, so the 7 gets the mesh dropped. Both shapes name it and are
    // still kept, so code that uses a shape's triMesh has to allow for null.
    auto df = read(
        "Scene { TriMesh { Name { m } Verts { {0 0 0} } Tris { { 0 0 7 } } }"
        " Static { TriMesh { Name { t } Mesh { m } } HMap { Name { h } Mesh { m } } } }");
    ASSERT_EQ(df->actors.size(), 2u);
    EXPECT_EQ(df->actors[0]->collisionShapes.at(0)->triMesh, nullptr);
    EXPECT_EQ(df->actors[1]->collisionShapes.at(0)->triMesh, nullptr);
}

TEST(SceneFileReader, WordsAreBounded)
{
    const std::string longName(5000, 'n');
    auto df = read("Scene { Static { Sphere { Name { " + longName + " } Radius { 2 } } } }");
    ASSERT_EQ(df->actors.size(), 1u);
    // The name is cut at the limit and the remainder of the word is consumed with it. If the
    // remainder came back as a further word, the radius after it would not be read.
    EXPECT_EQ(df->actors[0]->name.size(), MAX_WORD_LENGTH);
    EXPECT_FLOAT_EQ(df->actors[0]->collisionShapes.at(0)->radius, 2.0f);
}

namespace {
// A stream that never ends.
class EndlessBuf : public std::streambuf {
public:
    // The buffer starts out full, so the first 4096 characters are read without a call of
    // underflow.
    EndlessBuf() { setg(buf, buf, buf + sizeof buf); }

protected:
    // Called when the buffer is used up. It rewinds to the same bytes and does not return eof, so
    // the stream goes on for as long as somebody reads.
    int_type underflow() override
    {
        setg(buf, buf, buf + sizeof buf);
        // to_int_type keeps a character distinct from the eof value, which a plain conversion of a
        // negative char might equal.
        return traits_type::to_int_type(buf[0]);
    }

private:
    char buf[4096] = {};
};
}  // namespace

TEST(SceneFileReader, EndlessStreamIsRefused)
{
    // Declared before the stream, which only points to it, so that it is destroyed after the
    // stream.
    EndlessBuf buf;
    std::istream endless(&buf);
    CaptureTrace capture;
    // The constructor has to give up at a size limit of its own, as the input offers no end;
    // without one this line would not return.
    Datafile df("endless", endless);
    EXPECT_TRUE(df.actors.empty());
    EXPECT_NE(capture.text().find("Datafile - file too large, not read: entering function"), std::string::npos);
}
