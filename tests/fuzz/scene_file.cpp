// The scene-file reader on an untrusted ".sdf" text (servers send maps, cars and guns).
// What it keeps is safe to build from: property names and values index its strings,
// triangles index their mesh's vertices and the per-vertex lists are long enough, every
// number and pose is finite, shapes point at meshes of the same file, visuals have a
// mesh with vertices and a parent shape that exists, an actor's kind is its shapes'. A
// reading stopped by a malformed number keeps exactly what it read before that number:
// the text cut there reads the same.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <numeric>
#include <sstream>
#include <string>

#include "core/strings.h"
#include "core/trace.h"
#include "physics/datafile.h"
#include "tests/fuzz/fuzz.h"

namespace {

// Both readings in LLVMFuzzerTestOneInput use this name and stopOffset looks for it in the trace,
// so the three must stay the same.
const char* const FILE_NAME = "fuzz.sdf";

void checkFinite(float f) { FUZZ_CHECK(std::isfinite(f)); }
void checkFinite(const Vec3& v) { FUZZ_CHECK(v.isFinite()); }
void checkFinite(const Pose& p) { FUZZ_CHECK(p.isFinite()); }

// INT values need no check of their own; FLOAT values must be finite, and names and STRING values
// are indices into df.strings. With 3 strings, 0 to 2 pass; with none, any property fails.
void checkProperties(const Datafile& df, const std::vector<Property>& list)
{
    for (const Property& p : list) {
        FUZZ_CHECK(p.name >= 0 && static_cast<std::size_t>(p.name) < df.strings.size());
        FUZZ_CHECK(p.type == Property::INT || p.type == Property::FLOAT || p.type == Property::STRING);
        if (p.type == Property::FLOAT)
            checkFinite(p.value.f);
        if (p.type == Property::STRING)
            FUZZ_CHECK(p.value.s >= 0 && static_cast<std::size_t>(p.value.s) < df.strings.size());
    }
}

// Compares addresses and never follows m, so even a dangling pointer can be looked up. Callers
// test for null first, since a shape may have no mesh.
template <class M>
bool owns(const std::vector<std::unique_ptr<M>>& list, const M* m)
{
    for (const auto& x : list)
        if (x.get() == m)
            return true;
    return false;
}

void checkMesh(const TriMesh& m)
{
    const std::size_t n = m.vertices.size();
    // Each list is optional, but once present it must cover every vertex: for 4 vertices, 0, 4 or
    // 5 normals pass and 3 fail.
    FUZZ_CHECK(m.normals.empty() || m.normals.size() >= n);
    FUZZ_CHECK(m.colors.empty() || m.colors.size() >= n);
    FUZZ_CHECK(m.uvs.empty() || m.uvs.size() >= n);
    // The indices are unsigned, so the upper bound is enough. A mesh without vertices may have no
    // triangles, as no index is below 0.
    for (const auto& t : m.triangles)
        for (uint32_t v : t)
            FUZZ_CHECK(v < n);
    for (const Vec3& v : m.vertices)
        checkFinite(v);
    for (const Vec3& v : m.normals)
        checkFinite(v);
    for (const Vec3& v : m.colors)
        checkFinite(v);
    for (const auto& uv : m.uvs)
        FUZZ_CHECK(std::isfinite(uv[0]) && std::isfinite(uv[1]));
    FUZZ_CHECK(m.name.size() <= MAX_WORD_LENGTH);
}

void checkShape(const Datafile& df, const Shape& s, bool visual)
{
    checkProperties(df, s.properties);
    checkFinite(s.localPose);
    checkFinite(s.radius);
    checkFinite(s.height);
    checkFinite(s.dims);
    // This and the next check rely on the order of the enumerators: a type added after HEIGHTFIELD
    // fails here until the bound is moved.
    FUZZ_CHECK(s.type >= Shape::SPHERE && s.type <= Shape::HEIGHTFIELD);
    FUZZ_CHECK(s.kind >= Shape::STATIC && s.kind <= Shape::VISIBLE);
    // A missing mesh is allowed; one that is set must fit the shape's type and belong to this very
    // Datafile, whose lists own the meshes.
    FUZZ_CHECK(!s.convexMesh || (s.type == Shape::CONVEX && owns(df.convexMeshes, s.convexMesh)));
    FUZZ_CHECK(!s.triMesh || ((s.type == Shape::TRIMESH || s.type == Shape::HEIGHTFIELD) && owns(df.triMeshes, s.triMesh)));
    FUZZ_CHECK(s.resolution >= 0 && s.resolution <= 65536);
    // Together with the triMesh check above, this leaves a visual shape only the types TRIMESH and
    // HEIGHTFIELD.
    if (visual)
        FUZZ_CHECK(s.triMesh && !s.triMesh->vertices.empty());
}

void check(const Datafile& df)
{
    checkProperties(df, df.properties);
    for (const auto& m : df.convexMeshes)
        for (const Vec3& v : m->vertices)
            checkFinite(v);
    for (const auto& m : df.triMeshes)
        checkMesh(*m);
    for (const auto& a : df.actors) {
        checkProperties(df, a->properties);
        checkFinite(a->globalPose);
        // The two lists run in parallel: entry i of visualParents belongs to visual shape i and
        // indexes collisionShapes. An actor without collision shapes can therefore have no visual
        // ones, since no parent index would be in range.
        FUZZ_CHECK(a->visualShapes.size() == a->visualParents.size());
        for (int32_t parent : a->visualParents)
            FUZZ_CHECK(parent >= 0 && static_cast<std::size_t>(parent) < a->collisionShapes.size());
        // The expected kind is the largest among the collision shapes, or 0 when there are none.
        // Visual shapes do not count towards it.
        int32_t kind = 0;
        for (const auto& s : a->collisionShapes) {
            checkShape(df, *s, false);
            FUZZ_CHECK(s->isCollision());
            kind = std::max(kind, s->kind);
        }
        FUZZ_CHECK(a->kind == kind);
        for (const auto& s : a->visualShapes) {
            checkShape(df, *s, true);
            FUZZ_CHECK(s->kind == Shape::VISIBLE);
        }
        // The builder orders a heightfield's vertices into rows: a permutation of them.
        for (const auto& s : a->collisionShapes)
            if (s->type == Shape::HEIGHTFIELD && s->triMesh && s->triMesh->vertices.size() <= 4096) {
                // The file is const here, so the sorting runs on a fresh Shape that only borrows
                // the mesh pointer. Meshes of more than 4096 vertices skip this step.
                Shape copy;
                copy.triMesh = s->triMesh;
                copy.sortGridOrder();
                std::vector<int32_t> seen = copy.gridOrder;
                std::sort(seen.begin(), seen.end());
                std::vector<int32_t> all(s->triMesh->vertices.size());
                std::iota(all.begin(), all.end(), 0);
                // Once sorted, a permutation of n indices is exactly 0 to n-1. For 4 vertices
                // {2,0,3,1} sorts to {0,1,2,3} and passes, while {0,0,2,3} or a list of another
                // length does not.
                FUZZ_CHECK(seen == all);
            }
    }
}

// Everything a Datafile holds, floats by their bits, meshes by their place in the file.
class Dump {
public:
    // Only ever appended to, so a Dump serves one Datafile; dump() makes a new one for each.
    std::string text;

    // The length in front keeps neighbouring strings apart: "ab","c" gives 2:ab;1:c; and "a","bc"
    // gives 1:a;2:bc; although the letters are the same.
    void add(const std::string& s)
    {
        text += std::to_string(s.size()) + ":" + s + ";";
    }
    // Callers cast counts and enums to int64_t because a plain int converts equally well to
    // int64_t and float, which makes the call ambiguous.
    void add(int64_t v) { text += std::to_string(v) + ";"; }
    void add(float f)
    {
        // The bits are compared rather than a printed value, so no rounding hides a difference and
        // 0 and -0 count as different. 1.0f is written as 1065353216.
        uint32_t u;
        std::memcpy(&u, &f, 4);
        add(static_cast<int64_t>(u));
    }
    void add(const Vec3& v)
    {
        add(v.x);
        add(v.y);
        add(v.z);
    }
    void add(const Pose& p)
    {
        for (float f : p.m)
            add(f);
    }
    void add(const std::vector<Property>& list)
    {
        add(static_cast<int64_t>(list.size()));
        for (const Property& p : list) {
            // The type goes in with the value, so equal numbers under different types still give
            // different text.
            add(static_cast<int64_t>(p.type));
            add(static_cast<int64_t>(p.name));
            add(static_cast<int64_t>(p.value.i));
        }
    }
    template <class M>
    void addIndex(const std::vector<std::unique_ptr<M>>& list, const M* m)
    {
        // Mesh addresses differ between two readings of the same text, but positions in the list
        // do not. A null mesh gives -1.
        int64_t at = -1;
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].get() == m)
                at = static_cast<int64_t>(i);
        add(at);
    }
    // The comparison sees only what is added here: a new field of Shape must be added too, or a
    // difference in it goes unnoticed.
    void add(const Datafile& df, const Shape& s)
    {
        add(s.localPose);
        add(s.name);
        add(s.material);
        add(s.properties);
        add(static_cast<int64_t>(s.kind));
        add(s.group);
        add(static_cast<int64_t>(s.type));
        add(s.radius);
        add(s.height);
        add(s.dims);
        addIndex(df.convexMeshes, s.convexMesh);
        addIndex(df.triMeshes, s.triMesh);
        add(static_cast<int64_t>(s.resolution));
    }
    void add(const Datafile& df)
    {
        add(df.properties);
        // Counts go ahead of the lists so that an element moving from one list to the next changes
        // the text.
        add(static_cast<int64_t>(df.strings.size()));
        for (const std::string& s : df.strings)
            add(s);
        add(static_cast<int64_t>(df.convexMeshes.size()));
        for (const auto& m : df.convexMeshes) {
            add(m->name);
            add(static_cast<int64_t>(m->vertices.size()));
            for (const Vec3& v : m->vertices)
                add(v);
        }
        add(static_cast<int64_t>(df.triMeshes.size()));
        for (const auto& m : df.triMeshes) {
            add(m->name);
            for (const auto* list : {&m->vertices, &m->normals, &m->colors}) {
                add(static_cast<int64_t>(list->size()));
                for (const Vec3& v : *list)
                    add(v);
            }
            add(static_cast<int64_t>(m->uvs.size()));
            for (const auto& uv : m->uvs) {
                add(uv[0]);
                add(uv[1]);
            }
            add(static_cast<int64_t>(m->triangles.size()));
            for (const auto& t : m->triangles)
                for (uint32_t v : t)
                    add(static_cast<int64_t>(v));
        }
        add(static_cast<int64_t>(df.actors.size()));
        for (const auto& a : df.actors) {
            add(a->material);
            add(a->properties);
            add(static_cast<int64_t>(a->kind));
            add(a->globalPose);
            add(a->name);
            add(static_cast<int64_t>(a->collisionShapes.size()));
            for (const auto& s : a->collisionShapes)
                add(df, *s);
            add(static_cast<int64_t>(a->visualShapes.size()));
            for (const auto& s : a->visualShapes)
                add(df, *s);
            // No count of its own is written: check has required of the whole file that this list
            // is as long as visualShapes, whose count stands above.
            for (int32_t p : a->visualParents)
                add(static_cast<int64_t>(p));
        }
    }
};

std::string dump(const Datafile& df)
{
    Dump d;
    d.add(df);
    return d.text;
}

// Where the first malformed number stopped the reading, from the reader's trace; npos
// when it read to the end.
std::size_t stopOffset(const std::string& trace)
{
    // The leading line break ties the message to the start of a line, so the same words in the
    // middle of a line do not match.
    const std::string marker = std::string("\nDatafile - reading stopped: ") + FILE_NAME + " at byte ";
    // A line break is put in front of the trace so that a message on its very first line is found
    // as well.
    const std::size_t at = ("\n" + trace).find(marker);
    if (at == std::string::npos)
        return std::string::npos;
    // The position found counts that added line break, hence the -1. The marker is 46 characters
    // long, so for a message at the very start the number begins at byte 45 of the trace. stoul
    // stops at the first character that is not a digit.
    return std::stoul(trace.substr(at + marker.size() - 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // The shift binds before the comparison: inputs above 1048576 bytes are skipped, one of
    // exactly that size is read.
    if (size > 1 << 20)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::ostringstream trace;
    // The reader's trace is caught from std::cout. The old buffer must be put back before this
    // function returns, or std::cout would keep pointing into the destroyed stream.
    std::streambuf* old = std::cout.rdbuf(trace.rdbuf());
    TraceScope::setEnabled(true);
    std::istringstream in(text);
    const Datafile whole(FILE_NAME, in);
    // Tracing is on for the first reading only; the second one needs no stop offset.
    TraceScope::setEnabled(false);
    std::cout.rdbuf(old);

    // Runs before dump, which follows the same lists and takes their shape for granted.
    check(whole);
    const std::size_t stop = stopOffset(trace.str());
    if (stop != std::string::npos) {
        FUZZ_CHECK(stop <= size);
        // Keeps bytes 0 to stop-1: with a stop at byte 40 of 100, the second reading gets the
        // first 40 bytes and must end with the same contents.
        std::istringstream cutIn(text.substr(0, stop));
        const Datafile cut(FILE_NAME, cutIn);
        FUZZ_CHECK(dump(cut) == dump(whole));
    }
    return 0;
}

void fuzz::writeSeeds(Seeds& seeds)
{
    const std::string root = sourceDir();
    seeds.addFiles(root + "/data", ".sdf", 8192);
    seeds.addFiles(root + "/tests/objects/data", ".sdf", 8192);
    // The parts refer to each other by name: the HMap and Look use the mesh "ground", Hull uses
    // "hull", and Hull and Look name Body as parent. Mutations thus start from a text with mesh
    // and parent links to break.
    seeds.add(std::string_view(
        "Scene {\n Property { String map canyon }\n"
        " TriMesh { Name { ground } Verts { {0 0 0} {1 0 0} {0 0 1} {1 0 1} } Normals { {0 -1 0} {0 1 0} {0 1 0} {0 1 0} }"
        " UVCoords { {0 0} {1 0} {0 1} {1 1} } Tris { {0 1 2} {1 3 2} } }\n"
        " ConvexMesh { Name { hull } Verts { {0 0 0} {1 0 0} {0 1 0} {0 0 1} } }\n"
        " Static { HMap { Name { Terrain } Mesh { ground } Resolution { 2 } Dims { 10 1 10 } } }\n"
        " Dynamic { Box { Name { Body } Pos { 0 1 0 } Euler { 0 90 0 } Dims { 1 0.5 2 } Group { car } }"
        " Convex { Name { Hull } Mesh { hull } Parent { Body } } Sphere { Name { Ball } Radius { 0.5 } } }\n"
        " Visible { TriMesh { Name { Look } Mesh { ground } Parent { Body } Material { camo } } }\n"
        " Special { Meta { Name { MetaShootPoint } Pos { 0 0 -1 } Property { Float power 2.5 } } }\n}\n"));
}
