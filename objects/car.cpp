// Car construction: the renderers and materials a car shares with the others, the body,
// proxy, wheels, axles, sounds and effects of a car file, the turret with its weapons,
// and the tear-down that a rebuild or an unload starts with.

#include "objects/car.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "audio/al.h"
#include "core/config_file.h"
#include "core/config_handler.h"
#include "core/strings.h"
#include "core/trace.h"
#include "objects/actor_builder.h"
#include "physics/ageia_sim.h"
#include "physics/collision_groups.h"
#include "physics/datafile.h"
#include "objects/turret.h"
#include "objects/wheel.h"
#include "platform/physics/phys.h"
#include "render/geom.h"
#include "render/material.h"
#include "render/node_controllers.h"
#include "render/renderer.h"
#include "render/scene_manager.h"
#include "render/tyre_track.h"

// Builds a car's physics actors, draw nodes, sounds and weapons from a car file and takes them
// down again. buildCar tears the old car down, checks the new file under the config lock and hands
// it to build; carName is kept only on success, and buildTurret finds the car file through it. The
// turret therefore comes after the car and uses its bodyActor and turretPoint. tearDown begins by
// calling buildTurret with empty names, so the turret goes before the body. Scene files pass
// through short-lived ActorBuilders, whose leftovers releaseUnused drops. Index -1 is the local
// car, any other a remote one.
bool Car::radiationWarningShown = false;

namespace {

const char* const WHEEL_AXIS_FILE = "data/wheelaxis.sdf";
const char* const TURRET_BASE_FILE = "data/bas.sdf";
// Both the amount added to a sortId and the mark that it has been added: a sortId of 5 becomes
// 100005, which no longer passes the "less than" test when the next car is constructed.
constexpr float SORT_RAISE = 100000;

// A shared renderer, made and installed when the registry has none of that name.
Renderer* sharedParticleRenderer(const char* name, bool colours, GLenum blend)
{
    if (Renderer* r = RendererHandler::aquire(name, true))
        return r;
    Renderer* made = createParticleRenderer(colours, blend);
    if (!made)
        return nullptr;
    RendererHandler::install(name, made);
    // The new renderer is fetched through the registry as well, so the first caller gets it the
    // same way as later ones.
    return RendererHandler::aquire(name, true);
}

// The translation of a record's pose; the origin (with the finder's trace) when missing.
bool markerPosition(const Datafile& file, const char* name, Vec3& out)
{
    const Actor* a = file.getActor(name);
    if (!a)
        return false;
    // Written only when the record exists; otherwise out keeps the value the caller had in it.
    out = a->globalPose.translation();
    return true;
}

// Releases what a builder made and the car keeps no use for: its other actors (and
// the nodes on their shapes), and its nodes other than the kept ones.
void releaseUnused(ActorBuilder& b, phys::Scene* scene, SceneManager* sm, std::initializer_list<phys::Actor*> keepActors,
                   std::initializer_list<Node*> keepNodes)
{
    auto kept = [](auto* x, auto list) { return std::find(list.begin(), list.end(), x) != list.end(); };
    // The null test comes before the keep list, so a caller may put a null node in that list, as
    // buildTurret does when the turret base has no node.
    for (auto& [name, node] : b.nodes)
        if (node && !kept(node, keepNodes) && sm)
            sm->removeNode(node);
    for (auto& [name, actor] : b.actors) {
        if (!actor || kept(actor, keepActors))
            continue;
        // The nodes on these shapes may have been removed just above, so the pointers are cleared
        // before the release and nothing can reach a dead node through them.
        for (uint32_t s = 0; s < actor->getNbShapes(); ++s)
            actor->getShapes()[s]->setUserData(nullptr);
        scene->releaseActor(*actor);
    }
    // From here on getActor and getNode find nothing in this builder, so a caller must fetch what
    // it keeps before calling this. Kept actors and nodes live on without the builder.
    b.nodes.clear();
    b.actors.clear();
}

// A node's shapes no longer draw it.
void detachNodeFromShapes(phys::Actor* actor, const Node* node)
{
    if (!actor)
        return;
    // Compares before clearing, so a shape that draws some other node keeps it.
    for (uint32_t s = 0; s < actor->getNbShapes(); ++s)
        if (actor->getShapes()[s]->getUserData() == node)
            actor->getShapes()[s]->setUserData(nullptr);
}

}  // namespace

// Goes on after a failed check so that one call traces as many faults as possible. build and the
// wheels read the file without repeating these checks, so a value they divide by or size a shape
// with belongs in the rules here.
bool validCarFile(const ConfigFile& f, const std::string& name)
{
    struct Rule {
        const char* key;
        bool positive;  // else: at least 0
    };
    static const Rule rules[] = {
        {"mass", true},
        {"topSpeed", true},
        {"wheelMass", true},
        {"wheelRadius", true},
        {"wheelWidth", true},
        {"shockFrontLength", false},
        {"shockBackLength", false},
        {"wheelMaxFrontFrictionForce", false},
        {"wheelMaxBackFrictionForce", false},
        {"wheelMaxFrontTractionForce", false},
        {"wheelMaxBackTractionForce", false},
        {"wheelMaxFrontNormalForce", false},
        {"wheelMaxBackNormalForce", false},
    };
    bool ok = true;
    for (const auto& [key, v] : f.floatMap())
        if (!std::isfinite(v)) {
            TraceScope trace("Car - refused car file");
            trace << name << ": " << key << " is not a finite number" << std::endl;
            ok = false;
        }
    for (const auto& [key, v] : f.vecMap())
        if (!v.isFinite()) {
            TraceScope trace("Car - refused car file");
            trace << name << ": " << key << " is not a finite vector" << std::endl;
            ok = false;
        }
    for (const Rule& r : rules) {
        const float v = f.getFloat(r.key, ConfigFile::NO_DEFAULT);
        // Zero separates the two kinds of rule: a mass of 0 is refused, a shockFrontLength of 0
        // passes and one of -0.1 is refused. A non-finite value under one of these keys is traced
        // here a second time, after the loop over the whole map.
        if (!std::isfinite(v) || (r.positive ? !(v > 0) : !(v >= 0))) {
            TraceScope trace("Car - refused car file");
            trace << name << ": " << r.key << " = " << v << (r.positive ? " must be positive" : " must not be negative")
                  << std::endl;
            ok = false;
        }
    }
    // Compared only when all the numbers have passed, since a bad one would make the comparison
    // meaningless. Equal values pass: width 0.3 with radius 0.3 is accepted.
    if (ok && f.getFloat("wheelWidth") > f.getFloat("wheelRadius")) {
        TraceScope trace("Car - refused car file");
        trace << name << ": wheelWidth is larger than wheelRadius" << std::endl;
        ok = false;
    }
    // build hands both names to Datafile unaltered, so they are checked before anything is opened
    // through them.
    for (const char* key : {"datafile", "wheeldatafile"}) {
        const std::string path = f.getString(key, "");
        if (!isSafeRelativeName(path)) {
            TraceScope trace("Car - refused car file");
            trace << name << ": " << key << " \"" << path << "\" is not a relative path inside the game" << std::endl;
            ok = false;
        }
    }
    return ok;
}

// ---- the car -------------------------------------------------------------------------

Car::Car(AgeiaSim* world, const std::string& name, const std::string names[3], const Vec3& position, int32_t group,
         int32_t playerIndex)
{
    // The index, the groups and the shared renderers and materials must be set before the two
    // build calls at the end: build reads bodyGroup and the track renderer, and buildTurret reads
    // ownAuxGroup and passes the particle renderers to the weapons.
    index = playerIndex;
    bodyGroup = group;
    explosionGroup = CollisionGroups::getGroup("explosion");
    ownAuxGroup = CollisionGroups::getGroup(index == -1 ? "myAuxObjects" : "auxObjects");
    auxGroup = CollisionGroups::getGroup("auxObjects");

    particleRenderer = sharedParticleRenderer("normalParticles", false, GL_ONE);
    dustRenderer = sharedParticleRenderer("normalDustParticles", true, GL_ONE);
    smokeRenderer = sharedParticleRenderer("normalSmokeParticles", true, GL_ONE_MINUS_SRC_ALPHA);
    trackRenderer = RendererHandler::aquire("standardTracks", true);
    explosionMaterial = MaterialHandler::aquire("explosion");
    gunpuffMaterial = MaterialHandler::aquire("gunpuff");
    smokeMaterial = MaterialHandler::aquire("smoke");
    trackMaterial = MaterialHandler::aquire("tiretrack");
    // Tyre tracks are drawn after the other opaque items; the objects are shared, so
    // only the first car raises them.
    if (trackMaterial && trackMaterial->sortId < SORT_RAISE)
        trackMaterial->sortId += static_cast<int32_t>(SORT_RAISE);
    if (trackRenderer && trackRenderer->sortId < SORT_RAISE)
        trackRenderer->sortId += static_cast<int32_t>(SORT_RAISE);

    // The car comes first because the turret is mounted on its body. If the car could not be
    // built, buildTurret returns without keeping the weapon names, and a later call with the same
    // names still works. Of the three names only the first two are used.
    buildCar(world, name, position);
    const std::string first[2] = {names ? names[0] : std::string(), names ? names[1] : std::string()};
    buildTurret(world, first);
}

Car::~Car() { forgetCar(this); }

void Car::setRadiationRadius(float radius)
{
    // Zero, negative, infinite and NaN radii are all refused, and the former radius stays in
    // force.
    if (!std::isfinite(radius) || !(radius > 0)) {
        TraceScope trace("Car::setRadiationRadius");
        trace << "refused radius " << radius << std::endl;
        return;
    }
    radiationRadius = radius;
}

// Replaces the car by the one in the named file. An empty name unloads; the name of the car that
// is already built only sets up its deformation again.
void Car::buildCar(AgeiaSim* world, const std::string& name, const Vec3& position)
{
    // The name is only kept once its car was built, so a car whose file was missing is
    // tried again when asked for again (its file may have arrived since).
    if (name == carName && (name.empty() || isBuilt())) {
        if (deformableMesh)
            setupDeformation(false);
        return;
    }
    TraceScope trace("building car");
    trace << "with index: " << index << std::endl;
    trace << "from: " << carName << " to: " << name << std::endl;
    groundSkid = sandSkid = 0;
    // The old car goes before the new file is looked at, so a missing or refused file leaves no
    // car at all. tearDown also empties the weapon names, so after a rebuild the caller has to
    // call buildTurret again.
    tearDown(world);
    carName.clear();
    if (name.empty() || !world || !world->scene)
        return;

    if (!SceneManager::instance) {
        trace << "no level to build it in" << std::endl;
        return;
    }
    // file points at an entry obtained from the handler and build reads it throughout, so the lock
    // is held until this function returns.
    std::lock_guard<std::recursive_mutex> lock(ConfigHandler::lock());
    ConfigFile* file = ConfigHandler::aquire(name);
    if (!file)
        return;
    if (!validCarFile(*file, name))
        return;
    if (build(world, name, position, *file)) {
        carName = name;
        return;
    }
    trace << "the car could not be built from " << name << std::endl;
    // tearDown tests each pointer before using it, so it can clear up whatever a failed build left
    // behind.
    tearDown(world);
}

// Expects a torn-down car, because bodyActor, the wheels and the sounds are overwritten without
// being released. It fails only when the body or wheel scene lacks a needed part, and by then has
// released what both builders made.
bool Car::build(AgeiaSim* world, const std::string& name, const Vec3& position, ConfigFile& file)
{
    phys::Scene* scene = world->scene;
    SceneManager* sm = SceneManager::instance;
    const bool remote = index != -1;

    // An airResistance of 0.5 gives a linear damping of 0.05 and an angular one of 0.1; with an
    // expDampingFactor of 2 the explosion damping is 0.1.
    baseDamping = linearDamping = static_cast<float>(static_cast<double>(file.getFloat("airResistance")) * 0.1);
    explosionDamping = file.getFloat("expDampingFactor") * baseDamping;
    const float angularDamping = file.getFloat("airResistance") * 0.2f;

    const std::string bodyPath = file.getString("datafile", "");
    const std::string wheelPath = file.getString("wheeldatafile", "");
    Datafile bodyFile(bodyPath.c_str());
    ActorBuilder bodyBuilder(&bodyFile);
    bodyBuilder.build(scene, sm);
    Datafile wheelFile(wheelPath.c_str());
    ActorBuilder wheelBuilder(&wheelFile);
    wheelBuilder.build(scene, sm);
    phys::Actor* wheelTemplate = wheelBuilder.getActor("MetaKinWheel");
    // Body, wheel and axle scenes all call their mesh node "TriMesh". The name stays unambiguous
    // because each builder searches only what it made itself.
    Node* wheelTemplateNode = wheelBuilder.getNode("TriMesh");

    bodyActor = bodyBuilder.getActor("MetaCar");
    bodyNode = bodyBuilder.getNode("TriMesh");
    proxyActor = bodyBuilder.getActor("MetaKinCar");
    Vec3 frontMarker, backMarker, reference;
    // turretPoint is written in the scene file's coordinates here and becomes relative to the body
    // only when reference is subtracted further down.
    const bool markers = markerPosition(bodyFile, "MetaFRWheel", frontMarker) &&
                         markerPosition(bodyFile, "MetaBRWheel", backMarker) &&
                         markerPosition(bodyFile, "MetaCar", reference) &&
                         markerPosition(bodyFile, "MetaTurret", turretPoint);
    // A car needs its body, proxy and wheel markers; without them there is nothing to drive.
    if (!bodyActor || !bodyActor->isDynamic() || bodyActor->readBodyFlag(phys::BODY_KINEMATIC) || !bodyNode ||
        !proxyActor || !markers || !wheelTemplateNode || !sm) {
        TraceScope trace("Car - incomplete car scene");
        trace << name << ": " << bodyPath << " and " << wheelPath
              << " need MetaCar (dynamic), MetaKinCar, TriMesh, MetaFRWheel, MetaBRWheel, MetaTurret, and "
                 "MetaKinWheel with TriMesh"
              << std::endl;
        releaseUnused(bodyBuilder, scene, sm, {}, {});
        releaseUnused(wheelBuilder, scene, sm, {}, {});
        // The calls above kept nothing, so these members now point at released objects. They must
        // be null before tearDown runs, or it would release them again.
        bodyActor = proxyActor = nullptr;
        bodyNode = nullptr;
        return false;
    }
    // Only the body scene's leftovers can go yet; the wheel scene's node is still the template for
    // the four wheels.
    releaseUnused(bodyBuilder, scene, sm, {bodyActor, proxyActor}, {bodyNode});

    for (uint32_t s = 0; s < bodyActor->getNbShapes(); ++s)
        bodyActor->getShapes()[s]->setSkinWidth(0.05f);
    if (bodyNode->id == 0)
        sm->assignId(bodyNode);
    // The actor carries its node's id, so the node must have been given one first; an id of 0
    // counts as not assigned.
    bodyActor->setUserId(static_cast<uint32_t>(bodyNode->id));
    bodyNode->owner = this;
    if (bodyNode->geom && bodyNode->geom->vertexCount() > 0) {
        bodyVertexCount = bodyNode->geom->vertexCount();
        // The mesh name comes from the first visual of the proxy's record, MetaKinCar, not from
        // the dynamic body's record. The broken material below is derived from the same visual.
        if (const Actor* kin = bodyFile.getActor("MetaKinCar"); kin && !kin->visualShapes.empty() &&
                                                             kin->visualShapes[0]->triMesh)
            bodyMeshName = bodyBuilder.meshPath(kin->visualShapes[0]->triMesh->name);
    }

    phys::Bounds3 all;
    for (uint32_t s = 0; s < bodyActor->getNbShapes(); ++s) {
        phys::Bounds3 b;
        bodyActor->getShapes()[s]->getWorldBounds(b);
        all.combine(b);
    }
    // Half the size of the box around all body shapes, less 0.1 on each axis: a body of 2 x 1 x 4
    // gives 0.9, 0.4, 1.9. The bounds are axis-aligned and taken in the pose the scene file gave
    // the body.
    halfExtents = all.isEmpty() ? Vec3() : (all.max - all.min) * 0.5f - Vec3(0.1f, 0.1f, 0.1f);

    // The broken look is found by name alone: a visual with material "paint" looks for
    // "paintBroken".
    if (const Actor* kin = bodyFile.getActor("MetaKinCar"); kin && !kin->visualShapes.empty())
        brokenMaterial = MaterialHandler::aquire(kin->visualShapes[0]->material + "Broken");
    intactMaterial = bodyNode->material;

    bodyActor->setGlobalPosition(position);
    setActorGroup(bodyActor, bodyGroup);
    bodyActor->setLinearDamping(baseDamping);
    bodyActor->setAngularDamping(angularDamping);

    setupDeformation(true);
    bodyNode->setListener(new CarListener(this));

    markerPosition(bodyFile, "MetaSmoke", smokePoint);
    // The body has already moved to its start position but the proxy has not, so the offset is
    // measured from the recorded MetaCar position and not from the body actor. A proxy at height
    // 1.2 and a reference at height 1 give an offset of 0.2. Moving the proxy before this line
    // would spoil it.
    world->bindKinematic(bodyActor, proxyActor, proxyActor->getGlobalPosition() - reference);

    engineSound = AL::addObject(bodyNode, file.getString("engineSound", "buggyEngine").c_str());
    crashSoundName = file.getString("crashSound", "crash");
    crashSound = AL::addObject(bodyNode, crashSoundName.c_str());
    grindSound = AL::addObject(bodyNode, file.getString("grindSound", "grindsound").c_str());
    groundSkidSound = AL::addObject(bodyNode, file.getString("groundSkidSound", "groundskid").c_str());
    sandSkidSound = AL::addObject(bodyNode, file.getString("sandSkidSound", "sandskid").c_str());
    dieSound = AL::addObject(bodyNode, file.getString("dieSound", "explosion").c_str());
    // The engine is the one sound started here. The grind and skid sounds are only set to loop and
    // wait to be played; crash and die sounds are left without looping.
    modifySoundObj(grindSound, LOOPING, true);
    modifySoundObj(engineSound, LOOPING, true);
    modifySoundObj(engineSound, PLAY, true);
    modifySoundObj(groundSkidSound, LOOPING, true);
    modifySoundObj(sandSkidSound, LOOPING, true);
    enginePitch = 0;

    // Markers are made relative to the recorded body position, so they serve as mounts on the body
    // wherever the car was placed.
    const Vec3 front = frontMarker - reference;
    const Vec3 back = backMarker - reference;
    turretPoint -= reference;

    // Of the values read here only topSpeed has a sign rule in validCarFile. The others are known
    // to be finite when the file has them, but may be zero or negative.
    maxTurn = file.getFloat("maxTurn");
    minTurn = file.getFloat("minTurn");
    turnDiminish = file.getFloat("turnDiminish");
    turnSpeed = file.getFloat("turnSpeed");
    maxHealth = file.getFloat("maxHealth");
    topSpeed = file.getFloat("topSpeed");
    armour = file.getFloat("armour");
    engineTorque = file.getFloat("engineTorque");
    brakeTorque = file.getFloat("brakeTorque");
    reverseTorque = file.getFloat("reverseTorque");
    health = maxHealth;

    // A remote car is two welded bodies, the car body and the wheel carrier, and each gets half. A
    // file mass of 1200 gives 600 and 600, against a single body of 1200 for the local car.
    const float mass = file.getFloat("mass") * (remote ? 0.5f : 1.0f);
    bodyActor->updateMassFromShapes(0, mass);
    // Set after the mass update, which works out the centre of mass from the shapes and would
    // replace the offset. The carrier below copies the finished centre and inertia, so both calls
    // must come before it.
    bodyActor->setCMassOffsetLocalPosition(file.getVec("massOffset"));

    Datafile axleFile(WHEEL_AXIS_FILE);
    ActorBuilder axleBuilder(&axleFile);
    axleBuilder.build(scene, sm);
    Node* axleTemplateNode = axleBuilder.getNode("TriMesh");

    if (remote) {
        phys::SphereShapeDesc sphere;
        sphere.radius = 0.1f;
        sphere.group = static_cast<uint16_t>(bodyGroup);
        sphere.materialIndex = 0;
        sphere.shapeFlags = phys::SHAPE_VISUALIZATION;
        phys::BodyDesc body;
        body.mass = mass;
        // The wheel shapes push on the carrier alone; with a sphere's tiny inertia their
        // tyre forces would hardly grip. The carrier takes the body's inertia and centre
        // of mass instead, so the welded pair turns like the local car's one body.
        body.massLocalPose = bodyActor->getCMassLocalPose();
        body.massSpaceInertia = bodyActor->getMassSpaceInertiaTensor();
        phys::ActorDesc desc;
        desc.body = &body;
        desc.shapes.push_back(&sphere);
        desc.group = static_cast<uint16_t>(bodyGroup);
        // The carrier starts exactly at the body's pose, after the body was moved to its start
        // position, so the weld made later joins two bodies that already coincide.
        desc.globalPose = bodyActor->getGlobalPose();
        carrierActor = scene->createActor(desc);
    }

    for (int i = 0; i < 4; ++i) {
        // Wheels 0 and 1 take the front marker, 2 and 3 the back one, and odd wheels are mirrored.
        // A front mount of (0.8, -0.3, 1.4) becomes (-0.8, -0.3, 1.4) for wheel 1, with the mesh
        // turned half round so it faces the other side.
        Vec3 mount = i < 2 ? front : back;
        Pose visualOffset;
        if (i % 2 == 1) {
            mount.x = -mount.x;
            rotatePoseY(visualOffset, 180.0f);
        }
        phys::Actor* attach = remote ? carrierActor : bodyActor;
        Wheel* w = new Wheel(&file, attach, &mount, remote);
        wheels[i] = w;
        // A local wheel's node follows the wheel's own actor. A remote wheel is a shape on the
        // carrier, so its node gets no follower and is tied to that shape below instead.
        Node* node = remote ? new Node() : new Node(new ActorFollower(w->actor, &visualOffset));
        w->node = node;
        sm->addNode(node);
        if (!remote) {
            sm->assignId(node);
            if (w->actor) {
                w->actor->setUserId(static_cast<uint32_t>(node->id));
                for (uint32_t s = 0; s < w->actor->getNbShapes(); ++s)
                    w->actor->getShapes()[s]->setUserData(node);
                setActorGroup(w->actor, bodyGroup);
            }
            node->setListener(new WheelContactListener(w));
        } else if (w->wheelShape && carrierActor && w->shapeIndex >= 0 &&
                   static_cast<uint32_t>(w->shapeIndex) < carrierActor->getNbShapes()) {
            // The wheel is found by its index in the carrier's shape list, which also holds the
            // sphere the carrier was created with; hence the range check before the access.
            carrierActor->getShapes()[w->shapeIndex]->setUserData(node);
        }
        node->setRenderer(wheelTemplateNode->renderer);
        node->setMaterial(wheelTemplateNode->material);
        node->setGeom(wheelTemplateNode->geom);
        if (w->actor && !remote)
            offsetPose(poseFromNx(w->actor->getGlobalPose()), node->currentPose, Vec3());
        else
            offsetPose(poseFromNx(bodyActor->getGlobalPose()), node->currentPose, mount);
        // Equal poses mean there is no movement to interpolate before the first update.
        node->previousPose = node->currentPose;

        if (axleTemplateNode) {
            Node* axle = new Node();
            axle->setRenderer(axleTemplateNode->renderer);
            axle->setMaterial(axleTemplateNode->material);
            axle->setGeom(axleTemplateNode->geom);
            // The axle reaches from the middle of the car to the wheel: a mount at 0.8 or at -0.8
            // gives 0.81. The absolute value keeps mirrored wheels from getting a negative scale.
            axle->scale.x = std::fabs(mount.x) + 0.01f;
            bodyNode->addChild(axle);
            axleNodes[i] = axle;
        }
        if (!wheelSmokeNodes[i])
            wheelSmokeNodes[i] = createTyreSmoke(world, *this, position);
        if (!trackLayers[i])
            trackLayers[i] = new TrackLayer(scene, trackRenderer, trackMaterial);
    }

    if (remote && carrierActor) {
        // With all six degrees of freedom locked, the forces on the carrier's wheels move the car
        // body as well. Without this joint the carrier would drive off alone.
        phys::D6JointDesc weld;
        weld.actor[0] = bodyActor;
        weld.actor[1] = carrierActor;
        weld.xMotion = weld.yMotion = weld.zMotion = phys::D6Motion::Locked;
        weld.swing1Motion = weld.swing2Motion = weld.twistMotion = phys::D6Motion::Locked;
        scene->createJoint(weld);
    }

    for (Weapon* w : weapons)
        if (w)
            attachWeapon(w, bodyActor, this);

    // The templates can go only now, because the wheel loop read renderer, material and geometry
    // from them for each wheel.
    releaseUnused(wheelBuilder, scene, sm, {}, {});
    releaseUnused(axleBuilder, scene, sm, {}, {});
    (void)wheelTemplate;
    return true;
}

// Each part is tested, released and set to null, so this also works on a half-built car and when
// called twice. Without a world it still releases the actors, as each one knows its scene.
void Car::tearDown(AgeiaSim* world)
{
    SceneManager* sm = SceneManager::instance;
    if (turret)
        turret->breakJoint();
    // Weapon names can be set without a turret, for instance when no gun could be built.
    // buildTurret is then still needed to clear them and to blank the local ammo counters.
    if (turret || !weaponNames[0].empty() || !weaponNames[1].empty()) {
        const std::string none[2];
        buildTurret(world, none);
    }
    if (bodyNode) {
        for (SoundObj** s : {&engineSound, &crashSound, &grindSound, &groundSkidSound, &sandSkidSound, &dieSound}) {
            AL::removeObject(*s);
            *s = nullptr;
        }
        // The proxy outlives the node by a few steps, so its shapes must let go of the node first.
        detachNodeFromShapes(proxyActor, bodyNode);
        if (sm)
            sm->removeNode(bodyNode);
        else
            delete bodyNode;
        bodyNode = nullptr;
        // The axles were added as children of the body node, so they are not removed one by one;
        // only the pointers are dropped.
        for (Node*& a : axleNodes)
            a = nullptr;
    }
    if (carrierActor) {
        carrierActor->getScene().releaseActor(*carrierActor);
        carrierActor = nullptr;
    }
    if (proxyActor) {
        // Unbinding takes both actors, so it has to come before either of them is released.
        if (world)
            world->unbindKinematic(proxyActor, bodyActor);
        proxyActor->getScene().releaseActor(*proxyActor);
        proxyActor = nullptr;
    }
    if (bodyActor) {
        bodyActor->getScene().releaseActor(*bodyActor);
        bodyActor = nullptr;
    }
    for (Wheel*& w : wheels) {
        if (!w)
            continue;
        if (w->node) {
            if (sm)
                sm->removeNode(w->node);
            else
                delete w->node;
        }
        // A wheel with a wheelShape was part of the carrier, which has been released above. Only a
        // wheel with an actor of its own has something left to release.
        if (w->actor && !w->wheelShape)
            w->actor->getScene().releaseActor(*w->actor);
        delete w;
        w = nullptr;
    }
    for (Node*& a : axleNodes)
        a = nullptr;
    if (deformableMesh)
        deleteDeformableMesh(deformableMesh);
    deformableMesh = nullptr;
    for (Node** n : {&damageSmokeNode, &wreckSmokeNode, &wheelSmokeNodes[0], &wheelSmokeNodes[1], &wheelSmokeNodes[2],
                     &wheelSmokeNodes[3]}) {
        if (*n)
            endSmoke(*n);
        *n = nullptr;
    }
    for (TrackLayer*& t : trackLayers) {
        if (t && t->current)
            endTrack(*t);
        delete t;
        t = nullptr;
    }
    // build sets these two only when the new body has geometry, so without the reset a car lacking
    // it would keep the former car's mesh name and vertex count.
    bodyMeshName.clear();
    bodyVertexCount = 0;
}

// ---- turret and weapons --------------------------------------------------------------

void Car::buildTurret(AgeiaSim* world, const std::string names[2])
{
    // Copied before weaponNames is changed, which also turns a null names into two empty ones. The
    // method then drops the old turret, finds the weapon files, builds the base and the gun nodes,
    // makes the turret from them and last creates the weapons on it.
    const std::string newNames[2] = {names ? names[0] : std::string(), names ? names[1] : std::string()};
    TraceScope trace("building turret");
    trace << "with index: " << index << std::endl;
    trace << "from: " << weaponNames[0] << " and " << weaponNames[1] << " to: " << newNames[0] << " and "
          << newNames[1] << std::endl;
    if (newNames[0] == weaponNames[0] && newNames[1] == weaponNames[1])
        return;
    if (!bodyActor && !turret && !(newNames[0].empty() && newNames[1].empty())) {
        // Nothing to mount on: the names are not kept, so the same call after the car
        // has been built builds the turret.
        trace << "no car to put a turret on" << std::endl;
        return;
    }
    weaponNames[0] = newNames[0];
    weaponNames[1] = newNames[1];
    zoomLevels = 0;
    SceneManager* sm = SceneManager::instance;
    const bool local = index == -1;

    // The drawn nodes are reached through the shapes' user data, so they must be removed while gun
    // and base still exist. The gunNodes pointers refer to the same nodes and are merely cleared
    // afterwards.
    if (turret) {
        if (sm) {
            if (turret->gun)
                for (uint32_t s = 0; s < turret->gun->getNbShapes(); ++s)
                    if (Node* n = static_cast<Node*>(turret->gun->getShapes()[s]->getUserData())) {
                        turret->gun->getShapes()[s]->setUserData(nullptr);
                        sm->removeNode(n);
                    }
            if (turret->base && turret->base->getNbShapes() > 0)
                if (Node* n = static_cast<Node*>(turret->base->getShapes()[0]->getUserData())) {
                    turret->base->getShapes()[0]->setUserData(nullptr);
                    sm->removeNode(n);
                }
        }
        turret->release();
        delete turret;
        turret = nullptr;
        for (Weapon*& w : weapons) {
            if (w)
                deleteWeapon(w);
            w = nullptr;
        }
        for (Node*& n : gunNodes)
            n = nullptr;
    }

    if (newNames[0].empty() && newNames[1].empty()) {
        if (local) {
            setAmmoCounter(1, 1, 1, false, false, " ");
            setAmmoCounter(2, 1, 1, false, false, " ");
        }
        return;
    }

    // The weapon and car files obtained below are used to the end of the method, and the car file
    // is even written to, so the lock is held throughout.
    std::lock_guard<std::recursive_mutex> lock(ConfigHandler::lock());
    ConfigFile* weaponFiles[2] = {nullptr, nullptr};
    bool secondGun = false;
    for (int i = 0; i < 2; ++i) {
        if (weaponNames[i].empty()) {
            if (local)
                setAmmoCounter(i + 1, 1, 1, false, false, " ");
            continue;
        }
        weaponFiles[i] = ConfigHandler::aquire(weaponNames[i]);
        if (!weaponFiles[i]) {
            // A player can name a weapon this client does not have: an empty hardpoint.
            trace << "no weapon file " << weaponNames[i] << ": hardpoint " << i << " stays empty" << std::endl;
            if (local)
                setAmmoCounter(i + 1, 1, 1, false, false, " ");
            continue;
        }
        if (local) {
            // The counter shows the name without its first folder: "weapons/gun" is shown as
            // "gun", and "a/b/c" as "b/c".
            const std::size_t slash = weaponNames[i].find('/');
            setAmmoCounter(i + 1, 1, 1, false, true,
                           slash == std::string::npos ? weaponNames[i] : weaponNames[i].substr(slash + 1));
        }
        if (i == 0) {
            // A single space stands for "no secondary". Otherwise the first weapon takes both
            // hardpoints: any second name asked for is replaced, and the loop ends without looking
            // it up. weaponNames[1] then briefly holds a gun scene's path, not a weapon file's
            // name.
            const std::string secondary = weaponFiles[0]->getString("secondaryMeshname", " ");
            if (secondary != " ") {
                weaponNames[1] = secondary;
                secondGun = true;
                if (local)
                    setAmmoCounter(2, 1, 1, false, false, " ");
                break;
            }
        }
    }

    // Relies on carName, which buildCar sets only after build has succeeded, so a turret cannot be
    // built from inside build.
    ConfigFile* carFile = carName.empty() ? nullptr : ConfigHandler::aquire(carName);
    if (!carFile || !bodyActor || !world || !world->scene || !sm) {
        trace << "no car to put a turret on" << std::endl;
        return;
    }
    phys::Scene* scene = world->scene;

    Vec3 h1, h2;
    phys::Actor* base = nullptr;
    {
        // File and builder live only in this block; the base actor, its node and the two hardpoint
        // positions are what remains of them.
        Datafile baseFile(TURRET_BASE_FILE);
        ActorBuilder baseBuilder(&baseFile);
        baseBuilder.build(scene, sm);
        base = baseBuilder.getActor("BoxBase");
        if (!base || !base->isDynamic() || !markerPosition(baseFile, "MetaWeapon1", h1) ||
            !markerPosition(baseFile, "MetaWeapon2", h2)) {
            TraceScope t("Car - incomplete turret base");
            t << TURRET_BASE_FILE << " needs a dynamic BoxBase, MetaWeapon1 and MetaWeapon2" << std::endl;
            releaseUnused(baseBuilder, scene, sm, {}, {});
            return;
        }
        Node* baseNode = base->getNbShapes() > 0 ? static_cast<Node*>(base->getShapes()[0]->getUserData()) : nullptr;
        releaseUnused(baseBuilder, scene, sm, {base}, {baseNode});
    }
    float baseMass = carFile->getFloat("turretBaseMass");
    if (!std::isfinite(baseMass) || !(baseMass > 0)) {
        trace << "turretBaseMass " << baseMass << " is not a mass: using 1" << std::endl;
        baseMass = 1;
    }
    base->setMass(baseMass);

    // Both boxes go to the turret even when one hardpoint is empty, because shape i of the gun is
    // later paired with hardpoint i.
    phys::BoxShapeDesc boxes[2];
    // An empty hardpoint's box: the smallest the physics takes, without mass.
    for (phys::BoxShapeDesc& b : boxes) {
        b.dimensions = Vec3(0.001f, 0.001f, 0.001f);
        b.mass = -1;
    }
    Vec3 muzzle[2];
    bool hasGun[2] = {false, false};
    for (Node*& n : gunNodes)
        n = nullptr;
    for (int i = 0; i < 2; ++i) {
        if (weaponNames[i].empty())
            continue;
        std::string sceneName;
        float gunMass = 0;
        const bool second = i == 1 && secondGun;
        // The second gun belongs to the first weapon: its scene is the name stored above and its
        // mass comes from the first weapon's file. Clearing the name keeps the slowDown and zoom
        // loop below from treating it as a weapon.
        if (second) {
            sceneName = weaponNames[1];
            weaponNames[1].clear();
            gunMass = weaponFiles[0]->getFloat("secondaryMass");
        } else if (weaponFiles[i]) {
            sceneName = weaponFiles[i]->getString("meshname", "");
            gunMass = weaponFiles[i]->getFloat("mass");
        } else {
            continue;
        }
        if (!isSafeRelativeName(sceneName)) {
            trace << "gun scene \"" << sceneName << "\" is not a relative path inside the game" << std::endl;
            continue;
        }
        if (!std::isfinite(gunMass) || !(gunMass > 0)) {
            trace << "gun mass " << gunMass << " is not a mass: using 1" << std::endl;
            gunMass = 1;
        }
        Datafile gunFile(sceneName.c_str());
        ActorBuilder gunBuilder(&gunFile);
        gunBuilder.build(scene, sm);
        Node* templateNode = gunBuilder.getNode("TriMesh");
        // Only the record's position and box size are used; the BoxGun actor made from it is
        // released with the other leftovers. The box becomes a shape of the turret's gun instead.
        const Actor* boxRecord = gunFile.getActor("BoxGun");
        Vec3 shootPoint;
        if (!templateNode || !boxRecord || boxRecord->collisionShapes.empty() ||
            !markerPosition(gunFile, "MetaShootPoint", shootPoint)) {
            TraceScope t("Car - incomplete gun scene");
            t << sceneName << " needs BoxGun, TriMesh and MetaShootPoint" << std::endl;
            releaseUnused(gunBuilder, scene, sm, {}, {});
            continue;
        }
        muzzle[i] = shootPoint;
        // The gun's shape does not exist until the turret is made, so the follower starts empty
        // and is connected in the last loop. The cast picks the constructor that takes a shape.
        Node* node = new Node(new ActorFollower(static_cast<phys::Shape*>(nullptr)));
        if (second)
            node->mode = NODE_SLERP;
        sm->addNode(node);
        gunNodes[i] = node;
        boxes[i].localPose.t = boxRecord->globalPose.translation();
        boxes[i].dimensions = boxRecord->collisionShapes[0]->dims;
        boxes[i].mass = gunMass;
        node->setRenderer(templateNode->renderer);
        node->setGeom(templateNode->geom);
        node->setMaterial(templateNode->material);
        hasGun[i] = true;
        releaseUnused(gunBuilder, scene, sm, {}, {});
    }
    if (!hasGun[0] && !hasGun[1]) {
        trace << "no gun could be built: no turret" << std::endl;
        if (Node* baseNode = base->getNbShapes() > 0 ? static_cast<Node*>(base->getShapes()[0]->getUserData()) : nullptr)
            sm->removeNode(baseNode);
        scene->releaseActor(*base);
        return;
    }

    const float description[15] = {0.2f, 0.05f, 0.2f, h1.x, h1.y, h1.z, h2.x, h2.y, h2.z, 0.1f, 0.1f, 0.8f, 0, 0, 0.4f};
    // Each weapon adds to a base of 1, so weapons of 0.2 and 0.3 give 1.5. A weapon that brings
    // its own second gun counts once.
    float slowDown = 1;
    float zoom = 0;
    for (int i = 0; i < 2; ++i) {
        if (weaponNames[i].empty() || !weaponFiles[i])
            continue;
        slowDown += weaponFiles[i]->getFloat("slowDown");
        // Rounded to whole levels, and the larger one wins: 3.6 gives 4, 0.4 gives 0, and 2 with 4
        // gives 4. The clamp comes first because converting a float beyond the range of int is
        // undefined.
        const float z = std::clamp(weaponFiles[i]->getFloat("zoomFactor"), 0.0f, 100.0f);
        zoom = std::max(zoom, static_cast<float>(static_cast<int>(z + 0.5f)));
    }
    zoomLevels = static_cast<int32_t>(zoom);
    // Stored in the car file before the turret is made, since the Turret constructor is given that
    // file. The entry stays in the handler, and the next turret built for this car file overwrites
    // it.
    carFile->setFloat("slowDown", slowDown);

    turret = new Turret(description, bodyActor, boxes, base, local, *carFile, turretPoint);
    turretPivot = turret->pivot;
    setActorGroup(turret->base, ownAuxGroup);
    setActorGroup(turret->gun, ownAuxGroup);

    const Vec3 hardpoints[2] = {h1, h2};
    for (int i = 0; i < 2; ++i) {
        Node* node = gunNodes[i];
        if (!node)
            continue;
        // The cast holds because the nodes in gunNodes were created above with an ActorFollower as
        // their controller.
        auto* follower = static_cast<ActorFollower*>(node->controller);
        if (turret->gun && static_cast<uint32_t>(i) < turret->gun->getNbShapes()) {
            phys::Shape* shape = turret->gun->getShapes()[i];
            shape->setUserData(node);
            follower->shape = shape;
            follower->isShape = true;
            follower->localOffset = Pose();
            // Takes back the box's own offset, so the mesh is not shifted twice: a box at (0.4,
            // 0.1, 0.5) gives (-0.4, -0.1, -0.5).
            follower->localOffset.setTranslation(-boxes[i].localPose.t);
            follower->hasOffset = true;
        }
        // The extra gun is drawn and collides, but no Weapon is created for it; the one at
        // hardpoint 0 stands for both.
        if (i == 1 && secondGun)
            continue;
        const Vec3& h = hardpoints[i];
        // Sideways the point is measured from the middle between the hardpoints: with h1.x -0.5,
        // h2.x 0.7 and a muzzle x of 0.05, hardpoint 0 gets -0.5 - 0.1 + 0.05 = -0.55. Height and
        // depth are plain sums.
        const Vec3 point(h.x - (h1.x + h2.x) / 2 + muzzle[i].x, h.y + muzzle[i].y, h.z + muzzle[i].z);
        if (i == 0)
            sightPoint = point;
        WeaponBuild wb;
        wb.sceneManager = sm;
        wb.gun = turret->gun;
        wb.base = turret->base;
        wb.body = bodyActor;
        wb.particleRenderer = particleRenderer;
        wb.dustRenderer = dustRenderer;
        wb.smokeRenderer = smokeRenderer;
        wb.explosionMaterial = explosionMaterial;
        wb.gunpuffMaterial = gunpuffMaterial;
        wb.car = this;
        wb.file = weaponFiles[i];
        wb.muzzlePoint = point;
        wb.follower = follower;
        // Counter slots start at 1, matching the setAmmoCounter calls above; -1 marks a remote
        // car's weapon, which has no counter.
        wb.hudSlot = local ? i + 1 : -1;
        weapons[i] = createWeapon(wb);
    }
}
