#pragma once
// Scene files (".sdf"): physics actors, their collision shapes, the visual meshes hung
// on them, the meshes themselves and named marker actors. A Datafile reads one file
// completely into plain records and makes no physics or graphics object; ActorBuilder
// turns the records into actors and nodes, and car and level code read markers.
//
// Scene files come from game servers too, so the reader trusts nothing: a file is read
// up to MAX_FILE_BYTES, words are cut at MAX_WORD_LENGTH, a number that is malformed or
// not finite ends the reading there (what was read before stays), and a mesh whose
// lists do not fit its vertices is dropped with a trace.

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "core/math.h"

struct Property {
    enum Type : int32_t { INT = 0, FLOAT = 1, STRING = 2 };

    int32_t type = INT;
    int32_t name = 0;  // index into Datafile::strings
    union Value {
        int32_t i;
        float f;
        int32_t s;  // index into Datafile::strings
    } value{0};

    int32_t intValue() const { return type == INT ? value.i : 0; }
    float floatValue() const { return type == FLOAT ? value.f : 0.0f; }
    int32_t stringIndex() const { return type == STRING ? value.s : -1; }
};

struct ConvexMesh {
    std::string name;
    std::vector<Vec3> vertices;
};

struct TriMesh {
    std::string name;
    std::vector<Vec3> vertices;
    std::vector<Vec3> normals;
    std::vector<Vec3> colors;  // red, green, blue from 0 to 1
    std::vector<std::array<float, 2>> uvs;
    std::vector<std::array<uint32_t, 3>> triangles;  // every index below vertices.size()
};

struct Shape {
    enum Kind : int32_t { STATIC = 1, KINEMATIC = 2, DYNAMIC = 3, VISIBLE = 4 };
    enum Type : int32_t { SPHERE = 0, BOX = 1, CAPSULE = 2, CONVEX = 3, TRIMESH = 4, HEIGHTFIELD = 5 };

    Pose localPose;
    std::string name;
    std::string material;  // render material name, not a physics material
    std::vector<Property> properties;
    int32_t kind = STATIC;
    std::string group;  // collision group name; "" is group 0
    int32_t type = SPHERE;

    float radius = 1.0f;            // sphere, capsule
    float height = 1.0f;            // capsule: distance of the two end-sphere centres
    Vec3 dims{1, 1, 1};             // box, heightfield: half extents
    ConvexMesh* convexMesh = nullptr;  // convex; not owned
    TriMesh* triMesh = nullptr;        // triangle mesh, heightfield; not owned
    int32_t resolution = 0;            // heightfield: vertices per side
    std::vector<int32_t> gridOrder;    // heightfield: vertex indices row by row

    bool isCollision() const { return kind >= STATIC && kind <= DYNAMIC; }
    // Orders the heightfield mesh's vertices by z, then x: entry r x resolution + c is
    // the vertex of row r and column c. Coordinates that differ by at most a sixteenth
    // of the first two vertices' spacing count as equal.
    void sortGridOrder();
};

struct Actor {
    std::string material;  // given to collision shapes that have none
    std::vector<Property> properties;
    int32_t kind = 0;  // 0 for markers, else the largest kind of its collision shapes
    Pose globalPose;
    std::string name;
    std::vector<std::unique_ptr<Shape>> collisionShapes;
    std::vector<std::unique_ptr<Shape>> visualShapes;
    std::vector<int32_t> visualParents;  // per visual: index into collisionShapes
};

class Datafile {
public:
    // Longest file read; a longer one (or an endless stream) is refused whole.
    static constexpr std::size_t MAX_FILE_BYTES = 32u << 20;

    // Reads the file. One that cannot be opened or has no "Scene" block gives an empty
    // Datafile without a message.
    explicit Datafile(const char* path);
    // Reads a scene from a stream, under the given file name.
    Datafile(const std::string& name, std::istream& in);
    ~Datafile();
    Datafile(const Datafile&) = delete;
    Datafile& operator=(const Datafile&) = delete;

    // The first actor of that name, else null with the trace "Error, couldn't find
    // actor with name ...".
    Actor* getActor(const std::string& name) const;
    // The text of a property's name or string value; "" for an index out of range.
    const std::string& string(int32_t index) const;
    // The first property of that name in the list, else null.
    const Property* findProperty(const std::vector<Property>& list, const std::string& name) const;

    std::string fileName;
    std::vector<Property> properties;
    std::vector<std::string> strings;
    std::vector<std::unique_ptr<ConvexMesh>> convexMeshes;
    std::vector<std::unique_ptr<TriMesh>> triMeshes;
    std::vector<std::unique_ptr<Actor>> actors;

private:
    void parse(const std::string& text);
};
