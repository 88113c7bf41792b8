/*
 * Turns the actor records of a scene file into physics actors and, when a scene manager is given,
 * into render nodes. build sends marker records to buildMarker and solid ones to buildActor, which
 * gathers shape descriptors, creates the actor, joints it if asked and then hangs each visual on
 * the physics shape made from its parent. Cooked meshes, height fields and geometry are shared
 * through handlers under the scene file's name plus the mesh name, so each is looked up before it
 * is made. A shape that cannot be made is traced and left out while the rest of the actor goes on.
 */
#include "objects/actor_builder.h"

#include <cmath>
#include <memory>

#include "core/strings.h"
#include "core/trace.h"
#include "physics/ageia_sim.h"
#include "physics/collision_groups.h"
#include "physics/memory_stream.h"
#include "physics/mesh_handlers.h"
#include "render/geom.h"
#include "render/material.h"
#include "render/node.h"
#include "render/node_controllers.h"
#include "render/renderer.h"
#include "render/scene_manager.h"

static_assert(sizeof(Vec3) == 12, "mesh vertices are handed to cooking as packed floats");
static_assert(sizeof(std::array<uint32_t, 3>) == 12, "triangles are handed to cooking as packed indices");

namespace {

// Refuses NaN and infinity as well as zero and negative values.
bool positive(float v) { return std::isfinite(v) && v > 0; }

void skipShape(const Shape& s, const Actor& record, const char* why)
{
    TraceScope trace("ActorBuilder - shape skipped");
    trace << record.name << "/" << s.name << ": " << why << std::endl;
}

phys::Cooking* cookingLib()
{
    // Started at the first mesh that needs cooking. The result can still be null, so callers test
    // it.
    if (!AgeiaSim::cooking)
        initCooking();
    return AgeiaSim::cooking;
}

}  // namespace

bool isValidGrid(const Shape& s, const std::string& where)
{
    const char* why = nullptr;
    // A negative resolution becomes 0 here, since the cast would otherwise turn it into a huge
    // count; it then fails as below 2.
    const std::size_t k = s.resolution > 0 ? static_cast<std::size_t>(s.resolution) : 0;
    // The order matters: the mesh pointer is tested before its vertices are read. At least two
    // points a side are needed because the height field's scales divide by resolution - 1. A
    // resolution of 3 requires exactly 9 vertices.
    if (!s.triMesh)
        why = "no mesh";
    else if (k < 2)
        why = "resolution below 2";
    else if (s.triMesh->vertices.size() != k * k)
        why = "vertex count is not resolution x resolution";
    else if (!positive(s.dims.x) || !positive(s.dims.y) || !positive(s.dims.z))
        why = "dims must be positive";
    if (!why)
        return true;
    TraceScope trace("ActorBuilder - not a valid grid");
    trace << where << ": " << s.name << ", " << why << std::endl;
    return false;
}

int16_t heightSample(float y, float dimsY, bool& clamped)
{
    // The added 0.01 keeps a full-height vertex inside the range: with dimsY 10, y = 10 gives
    // about 32734.8 and is stored as 32734.
    const float v = y * 32767.5f / (dimsY + 0.01f);
    // Written as a negated test so that NaN lands here too and becomes 0. clamped is only ever set
    // to true, so the caller has to start it as false.
    if (!(v >= -32768.0f)) {
        clamped = true;
        return v != v ? 0 : -32768;
    }
    if (v > 32767.0f) {
        clamped = true;
        return 32767;
    }
    // Truncates towards zero; the two tests above keep the value within what int16_t can hold.
    return static_cast<int16_t>(v);
}

std::string ActorBuilder::meshPath(const std::string& meshName) const
{
    // This path is the key under which the handlers share a resource, and removeResources matches
    // its beginning.
    return (sceneFile ? sceneFile->fileName : std::string()) + "/" + meshName;
}

std::string ActorBuilder::terrainName(const std::string& path, int row, int column)
{
    // For path "a/ground", row 1 and column 2 this gives "hmap:a/ground:1:2".
    return "hmap:" + path + ":" + std::to_string(row) + ":" + std::to_string(column);
}

void ActorBuilder::removeResources(const std::string& prefix)
{
    ConvexMeshHandler::removeByPrefix(prefix);
    HeightFieldHandler::removeByPrefix(prefix);
    TriangleMeshHandler::removeByPrefix(prefix);
    GeomHandler::removeByPrefix(prefix);
    // Terrain names carry "hmap:" in front of the path, so the plain prefix would not match them.
    GeomHandler::removeByPrefix("hmap:" + prefix);
    RendererHandler::removeByPrefix("hmap:" + prefix);
}

phys::Actor* ActorBuilder::getActor(const std::string& name) const
{
    // With duplicate names the first actor built is returned.
    for (const auto& [n, a] : actors)
        if (n == name)
            return a;
    return nullptr;
}

Node* ActorBuilder::getNode(const std::string& name) const
{
    // Nodes made by buildVisual are listed under the visual shape's name, not the actor's. Marker
    // nodes are not listed.
    for (const auto& [n, node] : nodes)
        if (n == name)
            return node;
    return nullptr;
}

void ActorBuilder::initShapeDesc(const Shape& shape, phys::ShapeDesc& desc) const
{
    desc.localPose = poseToNx(shape.localPose);
    // An empty group name leaves the descriptor's own default in place.
    if (!shape.group.empty())
        desc.group = static_cast<uint16_t>(CollisionGroups::getGroup(shape.group));
}

void ActorBuilder::build(phys::Scene* scene, SceneManager* sceneManager)
{
    // A null sceneManager is allowed: the physics is still built, without markers' or visuals'
    // nodes.
    if (!sceneFile || !scene)
        return;
    for (auto& record : sceneFile->actors) {
        if (record->kind == 0) {
            // Of the kind 0 records only those whose name starts with "MetaParticle" are built;
            // the others, and kinds outside the range below, are passed over without a trace.
            if (startsWith("MetaParticle", record->name))
                buildMarker(*record, scene, sceneManager);
        } else if (record->kind >= Shape::STATIC && record->kind <= Shape::DYNAMIC) {
            buildActor(*record, scene, sceneManager);
        }
    }
}

void ActorBuilder::buildMarker(const Actor& record, phys::Scene* scene, SceneManager* sceneManager)
{
    const uint16_t nc = static_cast<uint16_t>(CollisionGroups::getGroup("NC"));
    phys::SphereShapeDesc sphere;
    sphere.radius = 0.5f;
    sphere.group = nc;
    phys::ActorDesc desc;
    desc.globalPose = poseToNx(record.globalPose);
    desc.group = nc;
    // The descriptor holds a pointer to the local sphere, which therefore has to live until
    // createActor returns. No body is set, so the marker does not move.
    desc.shapes.push_back(&sphere);
    phys::Actor* actor = scene->createActor(desc);
    // The shape count is checked as well because the first shape is used below to carry the node.
    if (!actor || actor->getNbShapes() == 0) {
        TraceScope trace("ActorBuilder - marker refused");
        trace << record.name << std::endl;
        return;
    }
    if (!sceneManager)
        return;
    Node* node = new Node();
    node->mode = NODE_PARTICLE;
    sceneManager->addNode(node);
    node->setRenderer(RendererHandler::aquire("standardParticles"));
    node->setMaterial(MaterialHandler::aquire(record.material));
    actor->getShapes()[0]->setUserData(node);
    // Equal poses and no interpolation keep the node fixed at the record's place.
    node->currentPose = record.globalPose;
    node->previousPose = record.globalPose;
    node->interpolate = false;
}

phys::ConvexMesh* ActorBuilder::convexMeshFor(const ConvexMesh& mesh, phys::Scene* scene)
{
    const std::string path = meshPath(mesh.name);
    // A hit returns without comparing vertices, so one mesh name must stand for one convex shape
    // within a scene file.
    if (phys::ConvexMesh* m = ConvexMeshHandler::aquire(path))
        return m;
    phys::Cooking* cooking = cookingLib();
    if (!cooking)
        return nullptr;
    phys::ConvexMeshDesc desc;
    desc.numVertices = static_cast<uint32_t>(mesh.vertices.size());
    // Three packed floats per vertex, which the assertion on Vec3 guarantees.
    desc.pointStrideBytes = 12;
    desc.points = mesh.vertices.data();
    // Only points are handed over; cooking works out the hull from them.
    desc.flags = phys::CONVEX_COMPUTE_CONVEX;
    MemoryWriteStream out;
    // Empty output counts as failure too. Nothing is installed then, so a later request for the
    // same mesh tries again.
    if (!cooking->cookConvexMesh(desc, out) || out.length == 0)
        return nullptr;
    // Cooking produces a byte stream, and the SDK builds the mesh by reading it back from memory.
    MemoryReadStream in(out);
    phys::ConvexMesh* m = scene->getPhysicsSDK().createConvexMesh(in);
    if (m)
        ConvexMeshHandler::install(path, m);
    return m;
}

phys::TriangleMesh* ActorBuilder::triangleMeshFor(const TriMesh& mesh, phys::Scene* scene)
{
    const std::string path = meshPath(mesh.name);
    if (phys::TriangleMesh* m = TriangleMeshHandler::aquire(path))
        return m;
    phys::Cooking* cooking = cookingLib();
    if (!cooking)
        return nullptr;
    phys::TriangleMeshDesc desc;
    desc.numVertices = static_cast<uint32_t>(mesh.vertices.size());
    desc.numTriangles = static_cast<uint32_t>(mesh.triangles.size());
    desc.pointStrideBytes = 12;
    desc.triangleStrideBytes = 12;
    // The descriptor points into the mesh's own arrays, so they must stay unchanged until cooking
    // returns.
    desc.points = mesh.vertices.data();
    desc.triangles = mesh.triangles.data();
    desc.flags = 0;
    desc.heightFieldVerticalAxis = phys::NOT_HEIGHTFIELD;
    desc.convexEdgeThreshold = 0.001f;
    MemoryWriteStream out;
    if (!cooking->cookTriangleMesh(desc, out) || out.length == 0)
        return nullptr;
    MemoryReadStream in(out);
    phys::TriangleMesh* m = scene->getPhysicsSDK().createTriangleMesh(in);
    if (m)
        TriangleMeshHandler::install(path, m);
    return m;
}

phys::HeightField* ActorBuilder::heightFieldFor(Shape& shape, phys::Scene* scene)
{
    // Relies on isValidGrid having passed: the mesh pointer is used untested and the vertex count
    // must be resolution squared.
    const std::string path = meshPath(shape.triMesh->name);
    if (phys::HeightField* h = HeightFieldHandler::aquire(path))
        return h;
    // The order is worked out only when first needed and kept in the shape, which is why the shape
    // is not const.
    if (shape.gridOrder.empty())
        shape.sortGridOrder();
    const std::size_t k = static_cast<std::size_t>(shape.resolution);
    const auto& verts = shape.triMesh->vertices;
    std::vector<phys::HeightFieldSample> samples(k * k);
    bool clamped = false;
    int clampedCount = 0;
    // Rows run along x, columns along z: sample (r, c) is grid row c, column r.
    for (std::size_t r = 0; r < k; ++r)
        for (std::size_t c = 0; c < k; ++c) {
            // With k = 3, sample (2, 1) is written at index 7 and read through gridOrder[5]: the
            // two indices swap row and column.
            const Vec3& v = verts[static_cast<std::size_t>(shape.gridOrder[c * k + r])];
            // Reset for each sample, because heightSample never sets it back to false.
            bool over = false;
            samples[r * k + c].height = heightSample(v.y, shape.dims.y, over);
            clampedCount += over ? 1 : 0;
            clamped = clamped || over;
        }
    if (clamped) {
        TraceScope trace("ActorBuilder - heights beyond the sample range clamped");
        trace << path << ": " << clampedCount << " samples" << std::endl;
    }
    phys::HeightFieldDesc desc;
    desc.nbRows = static_cast<uint32_t>(k);
    desc.nbColumns = static_cast<uint32_t>(k);
    desc.format = phys::HeightFieldFormat::S16_TM;
    desc.sampleStride = 4;
    desc.samples = samples.data();
    // Twice dims.y spans the whole range from -dims.y to dims.y; dims.y 10 gives -20.
    desc.verticalExtent = -2 * shape.dims.y;
    desc.convexEdgeThreshold = 0;
    desc.flags = 0;
    phys::HeightField* h = scene->getPhysicsSDK().createHeightField(desc);
    if (h)
        HeightFieldHandler::install(path, h);
    return h;
}

void ActorBuilder::buildActor(Actor& record, phys::Scene* scene, SceneManager* sceneManager)
{
    phys::BodyDesc body;
    if (record.kind == Shape::KINEMATIC)
        body.flags |= phys::BODY_KINEMATIC;
    phys::ActorDesc desc;
    desc.globalPose = poseToNx(record.globalPose);
    desc.group = 0;
    // Without a body the actor is static. A kinematic one gets a body too, marked by the flag
    // above.
    if (record.kind != Shape::STATIC) {
        desc.body = &body;
        desc.density = 100;
    }

    // Shapes the records cannot make are left out; layerIndex maps a record's shape to
    // the physics shape made from it, so visuals still find their carrier.
    std::vector<std::unique_ptr<phys::ShapeDesc>> shapeDescs;
    // -1 marks a shape that was left out. If the second of three is refused, the map reads 0, -1,
    // 1.
    std::vector<int> layerIndex(record.collisionShapes.size(), -1);
    const bool dynamic = record.kind == Shape::DYNAMIC;
    for (std::size_t i = 0; i < record.collisionShapes.size(); ++i) {
        Shape& s = *record.collisionShapes[i];
        // Stays null when a case refuses its shape; the test after the switch then moves on to the
        // next one.
        std::unique_ptr<phys::ShapeDesc> d;
        switch (s.type) {
        case Shape::SPHERE: {
            if (!positive(s.radius)) {
                skipShape(s, record, "radius must be positive");
                break;
            }
            auto sphere = std::make_unique<phys::SphereShapeDesc>();
            sphere->radius = s.radius;
            d = std::move(sphere);
            break;
        }
        case Shape::BOX: {
            if (!positive(s.dims.x) || !positive(s.dims.y) || !positive(s.dims.z)) {
                skipShape(s, record, "dims must be positive");
                break;
            }
            auto box = std::make_unique<phys::BoxShapeDesc>();
            box->dimensions = s.dims;
            d = std::move(box);
            break;
        }
        case Shape::CAPSULE: {
            // The negated comparison also refuses a NaN height, while a height of 0 is accepted.
            if (!positive(s.radius) || !(s.height >= 0)) {
                skipShape(s, record, "radius must be positive and height not negative");
                break;
            }
            auto capsule = std::make_unique<phys::CapsuleShapeDesc>();
            capsule->radius = s.radius;
            capsule->height = s.height;
            d = std::move(capsule);
            break;
        }
        case Shape::CONVEX: {
            phys::ConvexMesh* m = s.convexMesh ? convexMeshFor(*s.convexMesh, scene) : nullptr;
            if (!m) {
                skipShape(s, record, s.convexMesh ? "convex mesh could not be cooked" : "no mesh");
                break;
            }
            auto convex = std::make_unique<phys::ConvexShapeDesc>();
            convex->meshData = m;
            d = std::move(convex);
            break;
        }
        case Shape::TRIMESH: {
            // Tested before the lookup, so no mesh is cooked for an actor that cannot use it.
            if (dynamic) {
                skipShape(s, record, "triangle meshes collide only on static or kinematic actors");
                break;
            }
            // A mesh without triangles is not sent to cooking and is reported like a failed one.
            phys::TriangleMesh* m =
                s.triMesh && !s.triMesh->triangles.empty() ? triangleMeshFor(*s.triMesh, scene) : nullptr;
            if (!m) {
                skipShape(s, record, s.triMesh ? "triangle mesh could not be cooked" : "no mesh");
                break;
            }
            auto tri = std::make_unique<phys::TriangleMeshShapeDesc>();
            tri->meshData = m;
            d = std::move(tri);
            break;
        }
        case Shape::HEIGHTFIELD: {
            if (dynamic) {
                skipShape(s, record, "heightfields collide only on static or kinematic actors");
                break;
            }
            // isValidGrid traces its own reason, so skipShape is not called here.
            if (!isValidGrid(s, record.name))
                break;
            phys::HeightField* h = heightFieldFor(s, scene);
            if (!h) {
                skipShape(s, record, "heightfield refused");
                break;
            }
            // A side of k points has k - 1 gaps, and dims holds half lengths: resolution 5 with
            // dims.x 8 gives a row scale of 16 / 4 = 4.
            const float k1 = static_cast<float>(s.resolution - 1);
            auto hf = std::make_unique<phys::HeightFieldShapeDesc>();
            hf->heightField = h;
            // Undoes heightSample: with dims.y 10, the sample 32734 comes back as about 9.99.
            hf->heightScale = s.dims.y / 32768.0f;
            hf->rowScale = 2 * s.dims.x / k1;
            hf->columnScale = 2 * s.dims.z / k1;
            hf->materialIndexHighBits = 0;
            hf->holeMaterial = 13;
            initShapeDesc(s, *hf);
            // The field grows from its corner along x and z, so it is shifted by half its size to
            // centre it. This must follow initShapeDesc, which assigns the whole local pose.
            hf->localPose.t += Vec3(-s.dims.x, 0, -s.dims.z);
            hf->shapeFlags &= ~static_cast<uint32_t>(phys::SHAPE_VISUALIZATION);
            layerIndex[i] = static_cast<int>(shapeDescs.size());
            shapeDescs.push_back(std::move(hf));
            // Skips the shared ending below, where initShapeDesc would overwrite the shift just
            // made.
            continue;
        }
        default: skipShape(s, record, "unknown type"); break;
        }
        if (!d)
            continue;
        initShapeDesc(s, *d);
        layerIndex[i] = static_cast<int>(shapeDescs.size());
        shapeDescs.push_back(std::move(d));
    }
    // With no usable shape there is no actor, and the record's visuals are dropped too.
    if (shapeDescs.empty())
        return;
    // The actor descriptor borrows these pointers; shapeDescs owns the objects and outlives
    // createActor.
    for (const auto& d : shapeDescs)
        desc.shapes.push_back(d.get());
    phys::Actor* actor = scene->createActor(desc);
    if (!actor) {
        TraceScope trace("ActorBuilder - actor refused");
        trace << record.name << std::endl;
        return;
    }
    actors.emplace_back(record.name, actor);

    // The property's presence on the actor or on any of its collision shapes is enough; its value
    // is not looked at.
    bool jointed = sceneFile->findProperty(record.properties, "Jointed") != nullptr;
    for (const auto& s : record.collisionShapes)
        jointed = jointed || sceneFile->findProperty(s->properties, "Jointed") != nullptr;
    if (jointed)
        makeJointed(actor, scene);

    const uint32_t made = actor->getNbShapes();
    for (std::size_t v = 0; v < record.visualShapes.size(); ++v) {
        Shape& visual = *record.visualShapes[v];
        // visualParents may be shorter than visualShapes; a visual without an entry counts as
        // having no parent.
        const int32_t parent = v < record.visualParents.size() ? record.visualParents[v] : -1;
        // Parent numbers refer to the record's list. With the map 0, -1, 1, parent 2 leads to
        // physics shape 1 and parent 1 to none.
        const int li = parent >= 0 && static_cast<std::size_t>(parent) < layerIndex.size()
                           ? layerIndex[static_cast<std::size_t>(parent)]
                           : -1;
        // Also guards the index into the actor's shapes below, should it hold fewer than were
        // described.
        if (li < 0 || static_cast<uint32_t>(li) >= made) {
            skipShape(visual, record, "the shape it hangs on was not made");
            continue;
        }
        // Two numberings meet here: li counts the shapes that were made, parent those in the
        // record.
        phys::Shape* carrierShape = actor->getShapes()[li];
        Shape& carrier = *record.collisionShapes[static_cast<std::size_t>(parent)];
        if (visual.type == Shape::TRIMESH)
            buildVisual(visual, carrier, carrierShape, actor, sceneManager);
        else if (visual.type == Shape::HEIGHTFIELD)
            buildTerrain(visual, carrier, record, scene, sceneManager);
    }
}

void ActorBuilder::makeJointed(phys::Actor* actor, phys::Scene* scene)
{
    // Replaces the groups the shapes got from initShapeDesc. This happens even when the actor has
    // no body and the function then stops without a joint.
    const uint16_t g = static_cast<uint16_t>(CollisionGroups::getGroup("dynamicNoStatic"));
    actor->setGroup(g);
    const uint32_t n = actor->getNbShapes();
    for (uint32_t i = n; i > 0; --i)
        actor->getShapes()[i - 1]->setGroup(g);
    if (!actor->isDynamic()) {
        TraceScope trace("ActorBuilder - jointed actor without a body, no joint");
        return;
    }
    // Density 0 with a total mass of 500 fixes the mass whatever the size of the shapes, in place
    // of the density used at creation.
    actor->updateMassFromShapes(0, 500);

    phys::Bounds3 bounds;
    for (uint32_t i = 0; i < n; ++i) {
        phys::Bounds3 b;
        actor->getShapes()[i]->getWorldBounds(b);
        bounds.combine(b);
    }
    // The joint sits at the centre of the underside: bounds from (0, 0, 0) to (2, 6, 2) give the
    // anchor (1, 0, 1), so the actor tilts about its foot.
    const Vec3 c = bounds.center();
    phys::D6JointDesc d;
    d.actor[0] = actor;
    // A null second actor ties the joint to the world.
    d.actor[1] = nullptr;
    phys::setJointGlobalAnchor(d, Vec3(c.x, bounds.min.y, c.z));
    phys::setJointGlobalAxis(d, Vec3(0, 1, 0));
    // No sliding and no turning about the vertical axis; only the two swings are free, up to the
    // limit below.
    d.xMotion = d.yMotion = d.zMotion = phys::D6Motion::Locked;
    d.twistMotion = phys::D6Motion::Locked;
    d.swing1Motion = d.swing2Motion = phys::D6Motion::Limited;
    phys::JointLimitSoftDesc limit;
    // 30 degrees in radians, about 0.524.
    limit.value = 30.0f * PI_F / 180.0f;
    limit.restitution = 0;
    limit.spring = 1000000.0f;
    limit.damping = 10000.0f;
    d.swing1Limit = limit;
    d.swing2Limit = limit;
    d.swingDrive.driveType = phys::DRIVE_VELOCITY;
    d.swingDrive.spring = 100000.0f;
    d.swingDrive.damping = 10000.0f;
    d.swingDrive.forceLimit = phys::MAX_REAL;
    // Keeps the actor's own weight from tipping it over its foot.
    actor->raiseBodyFlag(phys::BODY_DISABLE_GRAVITY);
    // A refusal is only traced; the actor stays in the scene with the group, mass and gravity
    // setting given above.
    if (!scene->createJoint(d)) {
        TraceScope trace("ActorBuilder - joint refused");
    }
}

void ActorBuilder::buildVisual(const Shape& visual, const Shape& carrier, phys::Shape* carrierShape,
                               phys::Actor* actor, SceneManager* sceneManager)
{
    if (!sceneManager || !visual.triMesh)
        return;
    Pose offset = visual.localPose;
    // The carrier's pose was moved to the field's corner in buildActor. Adding the half lengths
    // back cancels that: dims.x 8 was shifted by -8 and returns by +8.
    if (carrier.type == Shape::HEIGHTFIELD)
        offset.setTranslation(offset.translation() + Vec3(carrier.dims.x, 0, carrier.dims.z));
    // Only an actor for which isDynamic holds gets a follower; any other node keeps the pose
    // computed here.
    Node* node = actor->isDynamic() ? new Node(new ActorFollower(carrierShape, &offset)) : new Node();
    nodes.emplace_back(visual.name, node);
    sceneManager->addNode(node);
    mulPose(poseFromNx(carrierShape->getGlobalPose()), offset, node->currentPose);
    // Without this the first frames would blend from the node's initial pose.
    node->previousPose = node->currentPose;
    // If several visuals hang on one shape, the last one built is the node it refers to.
    carrierShape->setUserData(node);
    node->setRenderer(RendererHandler::aquire("standard"));
    node->setMaterial(MaterialHandler::aquire(visual.material.empty() ? "standard" : visual.material));
    const std::string path = meshPath(visual.triMesh->name);
    Geom* geom = GeomHandler::aquire(path, true);
    if (!geom) {
        // createGeom never returns null. For a mesh it cannot use it returns an empty Geom, which
        // is installed as well, so later visuals with this path need not build it again.
        geom = createGeom(*visual.triMesh);
        GeomHandler::install(path, geom);
    }
    node->setGeom(geom);
    node->interpolate = actor->isDynamic();
}

Geom* ActorBuilder::createGeom(const TriMesh& mesh)
{
    Geom* g = new Geom();
    const std::size_t n = mesh.vertices.size();
    if (n == 0)
        return g;
    // 65536 vertices are still allowed, because their highest index, 65535, fits in 16 bits.
    if (n > 65536) {
        TraceScope trace("ActorBuilder::createGeom - too many vertices for 16-bit indices");
        trace << mesh.name << ": " << static_cast<unsigned long>(n) << std::endl;
        return g;
    }
    // Each bit number is also the slot in attribs: 0 positions, 2 normals, 3 colours, 9 texture
    // coordinates. Positions with normals and texture coordinates give 1 + 4 + 512 = 517.
    int mask = 1 << 0;
    if (!mesh.normals.empty())
        mask |= 1 << 2;
    if (!mesh.colors.empty())
        mask |= 1 << 3;
    if (!mesh.uvs.empty())
        mask |= 1 << 9;
    const int count = static_cast<int>(n);
    // The block and its fill level are members passed by address, so one vertex block can serve
    // several meshes.
    Geom::allocAttribs(&vertexBlockUsed, g, static_cast<unsigned>(n), mask, &vertexBlock);
    if (g->attribs[0])
        g->attribs[0]->write(&mesh.vertices[0].x, 3, count);
    // count entries are written from each array, so normals, colours and texture coordinates, when
    // present, need one entry per vertex.
    if ((mask & (1 << 2)) && g->attribs[2])
        g->attribs[2]->write(&mesh.normals[0].x, 3, count);
    if ((mask & (1 << 3)) && g->attribs[3])
        g->attribs[3]->write(&mesh.colors[0].x, 3, count);
    if ((mask & (1 << 9)) && g->attribs[9])
        g->attribs[9]->write(mesh.uvs[0].data(), 2, count);
    std::vector<uint16_t> indices;
    indices.reserve(mesh.triangles.size() * 3);
    for (const auto& t : mesh.triangles)
        for (uint32_t v : t)
            indices.push_back(static_cast<uint16_t>(v));
    // The first argument counts indices, not triangles: two triangles pass 6.
    g->setTriangles(static_cast<int>(indices.size()), count, indices.data());
    return g;
}
