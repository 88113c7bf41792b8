/*
 * Runs one physics scene on an SDK that the first world creates and later worlds share through a
 * static pointer. The constructor sets up the scene, its contact report and its materials; after
 * that the caller alternates simulate and getResults, with the simulating flag marking a step
 * still to be fetched. Fetching a step also moves bound followers to their sources, and contact
 * pairs travel through the installed hooks to scene nodes. Culling and bounds read the scene's
 * shapes directly. If scene creation fails, scene stays null and the methods that need it return
 * early.
 */
#include "physics/ageia_sim.h"

#include <algorithm>

#include "core/config_file.h"
#include "core/trace.h"

AgeiaOutputStream ageiaOutputStream;
phys::PhysicsSdk* AgeiaSim::sdk = nullptr;
phys::Cooking* AgeiaSim::cooking = nullptr;
ContactReport::Hooks ContactReport::hooks;

// ---- output stream -----------------------------------------------------------------

void AgeiaOutputStream::reportError(int code, const char* message, const char*, int)
{
    if (code >= phys::DB_INFO)
        return;
    TraceScope trace("Ageia SDK Error");
    trace << code << " " << message << std::endl;
}

phys::AssertResponse AgeiaOutputStream::reportAssertViolation(const char* message, const char* file, int line)
{
    TraceScope trace("Ageia Assert Violation!");
    trace << message << " " << file << ":" << line << std::endl;
    return phys::AssertResponse::Continue;
}

void AgeiaOutputStream::print(const char* message)
{
    TraceScope trace("Ageia Message");
    trace << message << std::endl;
}

// ---- contact report ----------------------------------------------------------------

void ContactReport::onContactNotify(phys::ContactPair& pair, uint32_t events)
{
    // Both nodes are looked up before either is notified, because each call also names the other
    // one. An actor id of 0 means no node. With ids 7 and 0, node 7 is told with a null partner
    // and isFirst true, and no second call follows.
    Node* nodes[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; ++i) {
        phys::Actor* a = pair.actors[i];
        if (a && a->getUserId() != 0 && hooks.findNode)
            nodes[i] = hooks.findNode(a->getUserId());
    }
    if (!hooks.notify)
        return;
    if (nodes[0])
        hooks.notify(nodes[0], pair, events, nodes[1], true);
    if (nodes[1])
        hooks.notify(nodes[1], pair, events, nodes[0], false);
}

// ---- free functions ----------------------------------------------------------------

bool initCooking()
{
    // The library is fetched once and kept, but its own initCooking runs on each call. A failed
    // fetch leaves the pointer null, so a later call tries again.
    if (!AgeiaSim::cooking) {
        AgeiaSim::cooking = phys::getCookingLib(phys::SDK_VERSION);
        if (!AgeiaSim::cooking)
            return false;
    }
    return AgeiaSim::cooking->initCooking(&ageiaOutputStream);
}

void setActorGroup(phys::Actor* actor, int group)
{
    if (!actor)
        return;
    // Checked before the cast to 16 bits, which would turn -1 into 65535 and 65536 into group 0.
    if (group < 0 || group >= int(phys::MAX_GROUPS)) {
        TraceScope trace("setActorGroup");
        trace << "group " << group << " is not a physics group" << std::endl;
        return;
    }
    actor->setGroup(uint16_t(group));
    // The test reads i before the decrement, so three shapes are visited as 2, 1, 0, and an actor
    // without shapes skips the loop although i is unsigned.
    for (uint32_t i = actor->getNbShapes(); i-- > 0;)
        actor->getShapes()[i]->setGroup(uint16_t(group));
}

void setActorState(const BodyState& state, phys::Actor* actor)
{
    if (!actor)
        return;
    const Quat& q = state.orientation;
    // The squared length is compared, so quaternions shorter than 1e-6 are refused. NaN makes that
    // comparison false, hence the separate finite check. Both come before the first setter, so a
    // dropped state leaves the actor untouched.
    if (!state.isFinite() || q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w < 1e-12f) {
        // Remote states arrive from other players; a bad one must not reach the scene.
        TraceScope trace("setActorState");
        trace << "dropped a state that is not finite or has no orientation" << std::endl;
        return;
    }
    actor->setGlobalPosition(state.position);
    actor->setLinearVelocity(state.linearVelocity);
    actor->setGlobalOrientationQuat(q);
    actor->setAngularVelocity(state.angularVelocity);
}

// ---- the world ---------------------------------------------------------------------

namespace {
bool settingOn(const ConfigFile* config, const char* key)
{
    return config && config->getFloat(key, ConfigFile::NO_DEFAULT) > 0.5f;
}
}  // namespace

AgeiaSim::AgeiaSim(const ConfigFile* config)
{
    if (sdk) {
        sdkRef = sdk;
    } else {
        phys::SdkDesc desc;  // page size 65536, 256 pages, 2048 convexes, flags 0
        phys::PhysicsSdk* made = phys::PhysicsSdk::create(phys::SDK_VERSION, &ageiaOutputStream, desc);
        // The static pointer is still null here, so the next world tries to create the SDK again,
        // while this one stays without a scene.
        if (!made) {
            TraceScope trace("AgeiaSim() error");
            trace << "could not create sdk." << std::endl;
            return;
        }
        TraceScope trace("AgeiaSim()");
        made->setParameter(phys::SdkParameter::SkinWidth, 0.001f);
        uint32_t a, b, c;
        made->getInternalVersion(a, b, c);
        trace << "SDK internal version: " << a << "." << b << "." << c << std::endl;
        trace << "SDK external version: " << 2 << "." << 6 << "." << 2 << std::endl;
        initCooking();
        sdk = made;
        sdkRef = made;
    }

    simulating = false;
    phys::SceneDesc desc;
    desc.gravity = Vec3(0, -12.8f, 0);
    desc.maxTimestep = TIMESTEP;
    desc.maxIter = 8;
    desc.timeStepMethod = phys::TimeStepMethod::Fixed;
    desc.simType = phys::SimulationType::Software;
    desc.groundPlane = false;
    desc.boundsPlanes = false;
    desc.hasMaxBounds = true;
    desc.maxBounds.min = Vec3(-1000, -100, -1000);
    desc.maxBounds.max = Vec3(1000, 100, 1000);
    // Axis 1 is y, matching gravity along -y and bounds that are 200 high but 2000 wide.
    desc.upAxis = 1;
    desc.subdivisionLevel = 10;
    desc.flags = phys::SCENE_SIMULATE_SEPARATE_THREAD | phys::SCENE_DISABLE_SCENE_MUTEX | phys::SCENE_FORCE_CONE_FRICTION;
    desc.staticStructure = phys::PruningStructure::StaticAabbTree;
    bool quadTree = settingOn(config, "quadTree");
    bool multiThread = settingOn(config, "multiThread");
    desc.dynamicStructure = quadTree ? phys::PruningStructure::Quadtree : phys::PruningStructure::None;
    if (multiThread) {
        // Added to the flags set above, which must survive in both modes.
        desc.flags |= phys::SCENE_ENABLE_MULTITHREAD;
        desc.internalThreadCount = 2;
        desc.threadMask = 0xFFFFFFFF;
    } else {
        desc.internalThreadCount = 0;
        desc.threadMask = phys::DEFAULT_THREAD_MASK;
    }
    scene = sdkRef->createScene(desc);
    if (!scene)
        return;
    contactReport = new ContactReport;
    scene->setUserContactReport(contactReport);

    // Material 0 already exists in a new scene, so it is edited in place, while the others are
    // created from descriptors.
    phys::Material* standard = scene->getMaterialFromIndex(0);
    standard->setRestitution(0.1f);
    standard->setStaticFriction(0.5f);
    standard->setDynamicFriction(0.5f);

    phys::MaterialDesc bouncy;
    bouncy.restitution = 1.0f;
    bouncy.flags = phys::MATERIAL_DISABLE_FRICTION;
    scene->createMaterial(bouncy);

    phys::MaterialDesc rolling;
    rolling.dynamicFriction = 0.9f;
    rolling.staticFriction = 1.0f;
    // This flag makes friction depend on direction: the V coefficients of 0 leave one axis
    // frictionless while the other keeps 0.9 and 1.0.
    rolling.flags = phys::MATERIAL_ANISOTROPIC;
    rolling.dirOfAnisotropy = Vec3(0, 0, 1);
    rolling.dynamicFrictionV = 0;
    rolling.staticFrictionV = 0;
    scene->createMaterial(rolling);

    phys::MaterialDesc grippy;
    grippy.dynamicFriction = 10.0f;
    grippy.staticFriction = 10.0f;
    scene->createMaterial(grippy);
}

AgeiaSim::~AgeiaSim()
{
    // Bindings go first and the list is emptied, because the getResults call below walks it and
    // would otherwise follow deleted pointers.
    for (KinematicBinding* b : bindings)
        delete b;
    bindings.clear();
    if (scene) {
        if (simulating)
            getResults();
        scene->shutdownWorkerThreads();
        sdkRef->releaseScene(*scene);
        scene = nullptr;
    }
    // Deleted after the scene, which holds a pointer to it and may still report contacts during
    // the last fetch.
    delete contactReport;
}

void AgeiaSim::simulate(float elapsed)
{
    if (!scene)
        return;
    scene->simulate(elapsed);
    scene->flushStream();
    simulating = true;
}

void AgeiaSim::getResults()
{
    simulating = false;
    if (!scene)
        return;
    // The true argument waits for the step to finish. On failure the followers keep their old
    // poses, and the step still counts as ended because the flag is already cleared.
    if (!scene->fetchResults(phys::SimulationStatus::RigidBodyFinished, true)) {
        ageiaOutputStream.print("AgeiaSim::getResults() is not responding.");
        return;
    }
    for (KinematicBinding* b : bindings) {
        Pose p = poseFromNx(b->source->getGlobalPose());
        // The offset is carried through the source's pose before the translation is replaced, and
        // the rotation is kept. An unrotated source at (10, 0, 0) with offset (0, 2, 0) puts the
        // follower at (10, 2, 0).
        p.setTranslation(p.transform(b->offset));
        b->follower->setGlobalPose(poseToNx(p));
    }
}

void AgeiaSim::setVisualization()
{
    // The parameter belongs to the SDK, so this affects each world sharing it.
    if (sdkRef)
        sdkRef->setParameter(phys::SdkParameter::VisualizationScale, 0);
}

void AgeiaSim::bindKinematic(phys::Actor* source, phys::Actor* follower, const Vec3& offset)
{
    // The list owns the binding but not the actors. Unbind before releasing either actor, since
    // getResults uses both pointers. Binding the same pair twice adds two entries.
    bindings.push_back(new KinematicBinding{source, follower, offset});
}

void AgeiaSim::unbindKinematic(phys::Actor* follower, phys::Actor* source)
{
    auto it = std::find_if(bindings.begin(), bindings.end(),
                           [&](KinematicBinding* b) { return b->follower == follower && b->source == source; });
    if (it == bindings.end())
        return;
    delete *it;
    bindings.erase(it);
}

void AgeiaSim::getBounds(Vec3& min, Vec3& max) const
{
    // The starting box is also the answer for a missing or empty scene. A single shape from (0, 0,
    // 0) to (5, 0.5, 5) gives (-1, -1, -1) to (5, 1, 5).
    phys::Bounds3 all;
    all.include(Vec3(-1, -1, -1));
    all.include(Vec3(1, 1, 1));
    if (scene)
        for (uint32_t i = 0; i < scene->getNbActors(); ++i) {
            phys::Actor* a = scene->getActors()[i];
            for (uint32_t s = 0; s < a->getNbShapes(); ++s) {
                phys::Bounds3 b;
                a->getShapes()[s]->getWorldBounds(b);
                all.combine(b);
            }
        }
    min = all.min;
    max = all.max;
}

Node** AgeiaSim::cull(int* count, const float* planes, uint32_t activeGroups)
{
    // Static, so worlds share these arrays and a cull in one overwrites the nodes returned by
    // another.
    static phys::Shape* shapes[CULL_CAPACITY];
    static Node* nodes[CULL_CAPACITY];
    *count = 0;
    if (!scene)
        return nodes;
    // The scene manager's planes face into the view volume; the layer's face out of it.
    phys::Plane turned[6];
    // Each plane is four floats, normal then d. Negating all four swaps its sides without moving
    // it: (1, 0, 0, 5) and (-1, 0, 0, -5) both describe x = -5.
    for (int i = 0; i < 6; ++i) {
        turned[i].normal = Vec3(-planes[4 * i], -planes[4 * i + 1], -planes[4 * i + 2]);
        turned[i].d = -planes[4 * i + 3];
    }
    uint32_t found = scene->cullShapes(turned, phys::ALL_SHAPES, shapes, activeGroups);
    int n = 0;
    for (uint32_t i = 0; i < found; ++i)
        if (void* node = shapes[i]->getUserData())
            nodes[n++] = static_cast<Node*>(node);
    // A node with several shapes is found several times, and unique removes only neighbouring
    // duplicates, so sorting must come first: A, B, A becomes A, A, B and then A, B. std::less
    // orders unrelated pointers reliably, which a plain < does not promise.
    std::sort(nodes, nodes + n, std::less<Node*>());
    n = int(std::unique(nodes, nodes + n) - nodes);
    *count = n;
    return nodes;
}
