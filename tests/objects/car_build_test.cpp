// Car construction on the real physics layer with the shipped cars: what a local and a
// remote car are made of, the turret and its guns, rebuilds and unloads that return the
// scene to where it was, and car files that are missing or refused.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "objects/turret.h"
#include "objects/wheel.h"
#include "platform/physics/phys.h"
#include "render/node_controllers.h"
#include "tests/objects/car_fixture.h"

using namespace cartest;

namespace {

struct Counts {
    uint32_t actors = 0, joints = 0;
    size_t staticNodes = 0, dynamicNodes = 0, ids = 0, bindings = 0;
    bool operator==(const Counts&) const = default;
};

class CarBuild : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!openWindow())
            GTEST_SKIP() << "needs an X display with GL";
        world = std::make_unique<World>(false);
        installTestWeapon("TestGun", 20, 0.2f, 1.4f);
        installTestWeapon("TestCannon", 30, 0.3f, 3.0f);
    }
    void TearDown() override { world.reset(); }

    Counts counts() const
    {
        Counts c;
        c.actors = world->scene->getNbActors();
        c.joints = world->scene->getNbJoints();
        c.staticNodes = world->sceneManager->staticNodes.size();
        c.dynamicNodes = world->sceneManager->dynamicNodes.size();
        c.ids = world->sceneManager->idMap.size();
        c.bindings = world->physics->bindings.size();
        return c;
    }
    // The tyre smoke of an unloaded car ends by itself: its systems leave the scene once
    // their particles' lifetime has passed.
    void fadeEffects()
    {
        Engine::simTime += 1.0f;
        world->sceneManager->update();
    }
    void unload(Car* car)
    {
        const std::string none[2];
        car->buildCar(world->physics.get(), "", Vec3());
        car->buildTurret(world->physics.get(), none);
    }
    // A car file of the registry: a copy of the Scout with one value changed.
    void installVariant(const std::string& name, const std::string& key, float value)
    {
        auto* f = new ConfigFile;
        ASSERT_TRUE(f->load("data/cars/CopScout.cfg"));
        f->setFloat(key, value);
        ConfigHandler::install(name, f);
    }

    std::unique_ptr<World> world;
};

}  // namespace

TEST_F(CarBuild, LocalCarPartsAndCleanUnload)
{
    const Counts before = counts();
    Car* car = world->addCar("cars/CopScout", -1);
    ASSERT_TRUE(car->isBuilt());
    EXPECT_EQ(car->carName, "cars/CopScout");
    const Counts built = counts();
    // body, proxy and four wheel actors, a tyre-smoke marker per wheel; a joint per
    // wheel; the body's follower binding
    EXPECT_EQ(built.actors, before.actors + 10);
    EXPECT_EQ(built.joints, before.joints + 4);
    EXPECT_EQ(built.bindings, before.bindings + 1);
    // body node and four wheel nodes follow bodies, four tyre smokes; the axles hang
    // under the body node
    EXPECT_EQ(built.dynamicNodes, before.dynamicNodes + 9);
    EXPECT_EQ(built.ids, before.ids + 5);
    int axles = 0;
    for (Node* n = car->bodyNode->firstChild; n; n = n->nextSibling)
        ++axles;
    EXPECT_EQ(axles, 4);

    EXPECT_TRUE(car->bodyActor->isDynamic());
    EXPECT_TRUE(car->proxyActor->readBodyFlag(phys::BODY_KINEMATIC));
    EXPECT_EQ(car->bodyActor->getUserId(), static_cast<uint32_t>(car->bodyNode->id));
    EXPECT_EQ(car->bodyNode->owner, car);
    EXPECT_NEAR(car->bodyActor->getMass(), 1000, 1e-2f);
    EXPECT_EQ(car->bodyActor->getGroup(), CollisionGroups::getGroup("myCar"));
    EXPECT_EQ(car->health, 100);
    EXPECT_EQ(car->topSpeed, 40);
    // the body box is 0.72 x 0.28 x 1.85 half extents, less 0.1
    EXPECT_NEAR(car->halfExtents.x, 0.62f, 1e-3f);
    EXPECT_NEAR(car->halfExtents.z, 1.75f, 1e-3f);
    EXPECT_EQ(car->brokenMaterial, MaterialHandler::aquire("carBodyBroken"));
    EXPECT_FALSE(car->bodyMeshName.empty());
    EXPECT_GT(car->bodyVertexCount, 0);

    // 0 front right, 1 front left, 2 back right, 3 back left; the left ones mirrored
    const float xs[4] = {0.95f, -0.95f, 0.95f, -0.95f};
    for (int i = 0; i < 4; ++i) {
        Wheel* w = car->wheels[i];
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->built());
        EXPECT_EQ(w->wheelShape, nullptr);
        EXPECT_NE(w->joint, nullptr);
        EXPECT_NEAR(w->mountPosition.x, xs[i], 1e-5f) << i;
        EXPECT_EQ(w->front, i < 2) << i;
        EXPECT_EQ(w->left, i % 2 == 1) << i;
        EXPECT_EQ(w->actor->getNbShapes(), 8u);
        EXPECT_EQ(w->actor->getShapes()[0]->getMaterial(), 2);
        EXPECT_EQ(w->actor->getUserId(), static_cast<uint32_t>(w->node->id));
        EXPECT_EQ(w->actor->getShapes()[3]->getUserData(), w->node);
        EXPECT_NE(dynamic_cast<WheelContactListener*>(w->node->listener), nullptr);
        auto* follower = dynamic_cast<ActorFollower*>(w->node->controller);
        ASSERT_NE(follower, nullptr);
        // the left wheel's visual turned half a turn about y
        EXPECT_EQ(follower->hasOffset, i % 2 == 1) << i;
        if (i % 2 == 1) {
            EXPECT_NEAR(follower->localOffset.axis(0).x, -1, 1e-5f);
        }
    }

    unload(car);
    EXPECT_FALSE(car->isBuilt());
    EXPECT_TRUE(car->carName.empty());
    fadeEffects();
    EXPECT_EQ(counts(), before);
    car->update();  // an unloaded car does nothing
    EXPECT_FALSE(car->isNearPoint(Vec3()));
}

TEST_F(CarBuild, RemoteCarOnItsCarrier)
{
    const Counts before = counts();
    Car* local = world->addCar("cars/CopScout", -1);
    Car* remote = world->addCar("cars/CopScout", 7);
    ASSERT_TRUE(remote->isBuilt());
    const Counts afterLocal = counts();
    (void)afterLocal;
    ASSERT_NE(remote->carrierActor, nullptr);
    // the remote car weighs as much as the local one: half in the body, half in the carrier
    EXPECT_NEAR(remote->bodyActor->getMass() + remote->carrierActor->getMass(), local->bodyActor->getMass(), 1e-2f);
    EXPECT_NEAR(remote->bodyActor->getMass(), 500, 1e-2f);
    EXPECT_EQ(remote->bodyActor->getGroup(), CollisionGroups::getGroup("dynamic"));
    EXPECT_EQ(remote->carrierActor->getNbShapes(), 5u);  // its sphere and four wheels
    for (int i = 0; i < 4; ++i) {
        Wheel* w = remote->wheels[i];
        ASSERT_NE(w->wheelShape, nullptr) << i;
        EXPECT_EQ(w->actor, remote->carrierActor);
        EXPECT_EQ(w->shapeIndex, i + 1);
        EXPECT_EQ(remote->carrierActor->getShapes()[w->shapeIndex]->getUserData(), w->node);
        EXPECT_EQ(w->node->controller, nullptr);
        EXPECT_EQ(w->node->id, 0) << "remote wheels get no ids";
    }
    world->dropCar(remote);
    world->dropCar(local);
    fadeEffects();
    EXPECT_EQ(counts(), before);
}

TEST_F(CarBuild, EveryShippedCarBuildsAndUnloads)
{
    const char* const names[] = {"cars/CopScout",        "cars/CopInterceptor",       "cars/CopVanguard",
                                 "cars/CopReaper",       "cars/ScavengerScout",       "cars/ScavengerInterceptor",
                                 "cars/ScavengerVanguard", "cars/ScavengerReaper", "cars/RabbitCar"};
    const Counts before = counts();
    // As the start-up's preload does: one car after the other in one remote slot.
    Car* car = nullptr;
    for (const char* name : names) {
        CaptureTrace capture;
        if (car)
            world->dropCar(car);
        car = world->addCar(name, 0);
        EXPECT_TRUE(car->isBuilt()) << name << capture.text();
        EXPECT_EQ(capture.text().find("could not find"), std::string::npos) << name << ": a key is missing\n"
                                                                             << capture.text();
        EXPECT_EQ(capture.text().find("couldn't find"), std::string::npos) << name << capture.text();
        EXPECT_EQ(capture.text().find("Ageia SDK Error"), std::string::npos) << name << capture.text();
        EXPECT_GT(car->maxHealth, 0) << name;
        EXPECT_NE(car->brokenMaterial, nullptr) << name;
    }
    world->dropCar(car);
    fadeEffects();
    EXPECT_EQ(counts(), before);
}

TEST_F(CarBuild, TurretWithItsGuns)
{
    Car* car = world->addCar("cars/CopScout", -1, "weapons/TestGun", "weapons/TestCannon");
    ASSERT_NE(car->turret, nullptr);
    Turret* t = car->turret;
    EXPECT_NE(t->yawJoint, nullptr);
    EXPECT_NE(t->pitchJoint, nullptr);
    EXPECT_EQ(t->base->getGroup(), CollisionGroups::getGroup("myAuxObjects"));
    EXPECT_EQ(t->gun->getShapes()[1]->getGroup(), CollisionGroups::getGroup("myAuxObjects"));
    EXPECT_NEAR(t->base->getMass(), 40, 1e-3f);
    EXPECT_NEAR(t->gun->getMass(), 50, 1e-2f);  // the two guns' boxes
    // slowDown = 1 + the weapons' sum, written into the car file; zoom the largest, rounded
    EXPECT_NEAR(ConfigHandler::aquire("cars/CopScout")->getFloat("slowDown"), 1.5f, 1e-5f);
    EXPECT_NEAR(t->slowDown, 1.5f, 1e-5f);
    EXPECT_EQ(car->zoomLevels, 3);
    // the pivot: the mount plus the middle of the hardpoints (0, 0.07, 0) of the base file
    EXPECT_NEAR(car->turretPivot.y, car->turretPoint.y + 0.07f, 1e-5f);
    ASSERT_NE(car->gunNodes[0], nullptr);
    ASSERT_NE(car->gunNodes[1], nullptr);
    EXPECT_EQ(t->gun->getShapes()[0]->getUserData(), car->gunNodes[0]);
    // the muzzle of hardpoint 0: its hardpoint x less the middle, plus the shoot point
    EXPECT_NEAR(car->sightPoint.x, -0.25f, 1e-5f);
    EXPECT_NEAR(car->sightPoint.z, -0.9f, 1e-5f);

    // The same names again: nothing changes.
    const std::string same[2] = {"weapons/TestGun", "weapons/TestCannon"};
    car->buildTurret(world->physics.get(), same);
    EXPECT_EQ(car->turret, t);

    // A rebuild with another car forgets the weapons; the old names then build again.
    const uint32_t actors = world->scene->getNbActors();
    car->buildCar(world->physics.get(), "cars/ScavengerScout", Vec3(0, 2, 0));
    EXPECT_EQ(car->turret, nullptr);
    EXPECT_TRUE(car->weaponNames[0].empty());
    fadeEffects();  // the old car's tyre smoke (the new car has its own)
    EXPECT_EQ(world->scene->getNbActors(), actors - 2);
    car->buildTurret(world->physics.get(), same);
    EXPECT_NE(car->turret, nullptr);
    EXPECT_EQ(world->scene->getNbActors(), actors);
}

TEST_F(CarBuild, SecondGunOfTheFirstWeapon)
{
    auto* twin = new ConfigFile;
    twin->setString("meshname", testGunScene());
    twin->setString("secondaryMeshname", testGunScene());
    twin->setFloat("mass", 20);
    twin->setFloat("secondaryMass", 15);
    twin->setFloat("slowDown", 0.1f);
    twin->setFloat("zoomFactor", 1);
    ConfigHandler::install("weapons/Twin", twin);
    Car* car = world->addCar("cars/CopScout", -1, "weapons/Twin", "weapons/TestCannon");
    ASSERT_NE(car->turret, nullptr);
    EXPECT_EQ(car->weaponNames[0], "weapons/Twin");
    EXPECT_TRUE(car->weaponNames[1].empty()) << "the second hardpoint carries the twin";
    ASSERT_NE(car->gunNodes[1], nullptr);
    EXPECT_EQ(car->gunNodes[1]->mode, NODE_SLERP);
    EXPECT_NEAR(car->turret->gun->getMass(), 35, 1e-2f);
    EXPECT_NEAR(car->turret->slowDown, 1.1f, 1e-5f);
}

TEST_F(CarBuild, SameNameOnlyRestoresAndBuildsNothing)
{
    Car* car = world->addCar("cars/CopScout", -1);
    phys::Actor* body = car->bodyActor;
    const Counts built = counts();
    CaptureTrace capture;
    car->buildCar(world->physics.get(), "cars/CopScout", Vec3(5, 2, 5));
    EXPECT_EQ(car->bodyActor, body);
    EXPECT_EQ(counts(), built);
    EXPECT_EQ(capture.text().find("building car"), std::string::npos);
}

// Car and weapon files can come from a server: whatever they hold, nothing is divided by
// zero, nothing is built from a refused file, and a missing file is tried again later.
TEST_F(CarBuild, RefusedCarFiles)
{
    struct Case {
        const char* key;
        float value;
    };
    const Case cases[] = {{"mass", 0},          {"mass", -1000},     {"topSpeed", 0},
                          {"wheelMass", -5},    {"wheelRadius", 0},  {"wheelWidth", 0.5f},
                          {"shockBackLength", -1}, {"wheelMaxFrontNormalForce", -185032},
                          {"engineTorque", INFINITY}, {"maxTurn", NAN}};
    const Counts before = counts();
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "cars/Bad" + std::to_string(n++);
        installVariant(name, c.key, c.value);
        CaptureTrace capture;
        Car* car = world->addCar(name, -1, "weapons/TestGun");
        EXPECT_FALSE(car->isBuilt()) << c.key;
        EXPECT_TRUE(car->carName.empty()) << c.key;
        EXPECT_EQ(car->turret, nullptr) << c.key;
        EXPECT_NE(capture.text().find("Car - refused car file"), std::string::npos) << c.key;
        car->update();
        world->dropCar(car);
        EXPECT_EQ(counts(), before) << c.key;
    }
    auto* f = new ConfigFile;
    ASSERT_TRUE(f->load("data/cars/CopScout.cfg"));
    f->setString("datafile", "../../etc/passwd");
    ConfigHandler::install("cars/BadPath", f);
    CaptureTrace capture;
    Car* car = world->addCar("cars/BadPath", 3);
    EXPECT_FALSE(car->isBuilt());
    EXPECT_NE(capture.text().find("is not a relative path inside the game"), std::string::npos);
}

TEST_F(CarBuild, AMissingFileIsTriedAgain)
{
    Car* car = world->addCar("cars/LateArrival", 2, "weapons/TestGun");
    EXPECT_FALSE(car->isBuilt());
    EXPECT_EQ(car->turret, nullptr);
    EXPECT_TRUE(car->weaponNames[0].empty()) << "no turret without a car: the names are not kept";
    // The file arrives (as a download would bring it); the same name now builds.
    installVariant("cars/LateArrival", "mass", 1000);
    car->buildCar(world->physics.get(), "cars/LateArrival", Vec3(0, 2, 0));
    EXPECT_TRUE(car->isBuilt());
    const std::string weapons[2] = {"weapons/TestGun", ""};
    car->buildTurret(world->physics.get(), weapons);
    EXPECT_NE(car->turret, nullptr);
}

TEST_F(CarBuild, MissingAndBrokenWeapons)
{
    const Counts before = counts();
    {
        CaptureTrace capture;
        Car* car = world->addCar("cars/CopScout", -1, "weapons/NoSuchGun", "");
        EXPECT_TRUE(car->isBuilt());
        EXPECT_EQ(car->turret, nullptr);
        EXPECT_NE(capture.text().find("hardpoint 0 stays empty"), std::string::npos);
        world->dropCar(car);
    }
    auto* bad = new ConfigFile;
    bad->setString("meshname", "/etc/passwd");
    bad->setFloat("mass", 0);
    ConfigHandler::install("weapons/Bad", bad);
    {
        CaptureTrace capture;
        Car* car = world->addCar("cars/CopScout", -1, "weapons/Bad", "weapons/TestGun");
        ASSERT_NE(car->turret, nullptr) << "the good hardpoint still builds";
        EXPECT_EQ(car->gunNodes[0], nullptr);
        EXPECT_NE(car->gunNodes[1], nullptr);
        EXPECT_NE(capture.text().find("not a relative path"), std::string::npos);
        world->dropCar(car);
    }
    fadeEffects();
    EXPECT_EQ(counts(), before);
}

TEST_F(CarBuild, SortIdsOfTracksRaisedOnce)
{
    Material* track = MaterialHandler::aquire("tiretrack");
    ASSERT_NE(track, nullptr);
    const int32_t sort = track->sortId;
    world->addCar("cars/CopScout", -1);
    world->addCar("cars/ScavengerReaper", 1);
    EXPECT_EQ(track->sortId, sort < 100000 ? sort + 100000 : sort);
}

TEST_F(CarBuild, PlacingAndNearness)
{
    Car* car = world->addCar("cars/CopScout", -1);
    world->steps(30);
    Pose p;
    rotatePoseY(p, 90);
    p.setTranslation(Vec3(20, 1, -30));
    car->health = 3;
    car->dead = true;
    car->spawnAt(p);
    EXPECT_EQ(car->health, car->maxHealth);
    EXPECT_FALSE(car->dead);
    EXPECT_NEAR(car->bodyActor->getGlobalPosition().x, 20, 1e-4f);
    EXPECT_NEAR(car->bodyNode->currentPose.axis(2).x, 1, 1e-4f);
    for (Wheel* w : car->wheels) {
        const Vec3 expected = poseFromNx(car->bodyActor->getGlobalPose()).transform(w->mountPosition);
        EXPECT_NEAR((w->actor->getGlobalPosition() - expected).length(), 0, 1e-4f);
    }
    EXPECT_TRUE(car->isNearPoint(Vec3(24, 1, -30)));
    EXPECT_FALSE(car->isNearPoint(Vec3(30, 1, -30)));

    // A state from the network that is not finite is dropped.
    BodyState s;
    s.position = Vec3(NAN, 0, 0);
    CaptureTrace capture;
    car->setBodyState(s, true);
    EXPECT_NEAR(car->bodyActor->getGlobalPosition().x, 20, 1e-4f);
    EXPECT_NE(capture.text().find("dropped a state"), std::string::npos);
}

TEST_F(CarBuild, RadiationAndSelfDestruct)
{
    Car* car = world->addCar("cars/CopScout", -1);
    car->inputEnabled = true;
    car->setRadiationRadius(100);
    car->setRadiationRadius(0);  // refused
    EXPECT_EQ(car->radiationRadius, 100);
    Pose p;
    p.setTranslation(Vec3(200, 1, 0));
    const Mat34 m = poseToNx(p);
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, m.t.x, m.t.y, m.t.z};
    car->spawnAt(pose);
    world->step();
    // at twice the radius: 16 x maxHealth x 0.1 / 60 a step
    EXPECT_NEAR(car->health, 100 - 100 * 16 * 0.1f * TIMESTEP, 0.3f);
    EXPECT_TRUE(Car::radiationWarningShown);
    world->steps(60);
    EXPECT_TRUE(car->dead);
    EXPECT_FALSE(car->inputEnabled);

    const float home[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0};
    car->spawnAt(home);
    car->inputEnabled = true;
    world->step();
    EXPECT_FALSE(Car::radiationWarningShown);
    EXPECT_EQ(car->health, 100);
    *Engine::keyState('g') = Engine::KEY_PRESSED;
    world->step();
    EXPECT_TRUE(car->dead) << "self-destruct";
    EXPECT_EQ(*Engine::keyState('g'), Engine::KEY_HELD) << "the press is consumed";
    releaseAllKeys();
}
