// Damage and dents of real cars on the physics layer (GL: the builder makes geometry):
// the dent cache shared by one body mesh and never by another, dents reaching the body's
// own vertex buffer, the repair of a rebuilt car, the explosion pushing what is near,
// the wreck leaving the scene as it was once it is removed, and rams.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_handler.h"
#include "objects/car_damage.h"
#include "objects/deformable_mesh.h"
#include "platform/physics/phys.h"
#include "render/buffers.h"
#include "render/geom.h"
#include "objects/particle_system.h"
#include "tests/objects/car_fixture.h"

using namespace cartest;

namespace {

struct Counts {
    uint32_t actors = 0, joints = 0;
    size_t staticNodes = 0, dynamicNodes = 0, ids = 0;
    bool operator==(const Counts&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Counts& c)
{
    return os << c.actors << " actors, " << c.joints << " joints, " << c.staticNodes << "+" << c.dynamicNodes
              << " nodes, " << c.ids << " ids";
}

// The positions a geometry's slot draws from, read back from GL.
std::vector<Vec3> positionsOf(AttribArray* a)
{
    std::vector<Vec3> out;
    if (!a || !a->buffer)
        return out;
    const float* data = a->buffer->map(GL_READ_WRITE);
    if (!data)
        return out;
    for (int i = 0; i < a->count; ++i) {
        const float* p = data + a->offset + static_cast<long>(i) * a->stride;
        out.push_back(Vec3(p[0], p[1], p[2]));
    }
    a->buffer->unmap();
    return out;
}

float largestMove(const std::vector<Vec3>& a, const std::vector<Vec3>& b)
{
    float m = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        m = std::max(m, (a[i] - b[i]).length());
    return m;
}

class CarDamageGl : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!openWindow())
            GTEST_SKIP() << "needs an X display with GL";
        quiet = std::make_unique<CaptureTrace>(false);
        world = std::make_unique<World>(false);
    }
    void TearDown() override
    {
        world.reset();
        quiet.reset();
    }

    Counts counts() const
    {
        Counts c;
        c.actors = world->scene->getNbActors();
        c.joints = world->scene->getNbJoints();
        c.staticNodes = world->sceneManager->staticNodes.size();
        c.dynamicNodes = world->sceneManager->dynamicNodes.size();
        c.ids = world->sceneManager->idMap.size();
        return c;
    }
    // A dent on the car's body near its first vertex, pushed inward.
    static void dent(Car* car)
    {
        const Vec3 p = car->deformableMesh->restPositions[0];
        car->deformableMesh->queueImpact({p * -1.0e6f, p});
    }

    std::unique_ptr<CaptureTrace> quiet;
    std::unique_ptr<World> world;
};

TEST_F(CarDamageGl, TwoCarsOfAModelShareTheCacheAndDentApart)
{
    Car* a = world->addCar("cars/CopScout", -1);
    Car* b = world->addCar("cars/CopScout", 3, "", "", Vec3(10, 2, 0));
    ASSERT_NE(a->deformableMesh, nullptr);
    ASSERT_NE(b->deformableMesh, nullptr);
    EXPECT_EQ(ByteHandler::size(), 3u) << "one set of cached arrays for the model";
    EXPECT_EQ(a->deformableMesh->restPositions, b->deformableMesh->restPositions);
    EXPECT_EQ(a->deformableMesh->renderVertexCount, a->bodyNode->geom->vertexCount());
    EXPECT_LE(a->deformableMesh->vertexCount, a->deformableMesh->renderVertexCount);
    EXPECT_GT(a->deformableMesh->vertexCount, 3);

    // Each body draws from positions of its own; the undamaged ones are shared.
    Geom* ga = a->bodyNode->geom;
    Geom* gb = b->bodyNode->geom;
    ASSERT_NE(ga, gb);
    EXPECT_NE(ga->attribs[0], gb->attribs[0]);
    EXPECT_NE(ga->attribs[6], ga->attribs[0]);
    EXPECT_NE(ga->attribs[6], nullptr);
    const std::vector<Vec3> rest = positionsOf(ga->attribs[6]);
    EXPECT_EQ(largestMove(positionsOf(ga->attribs[0]), rest), 0);

    // The car file's metal: metalStrength 20, metalRadius 0.4, metalFriction 0.9.
    world->step();
    EXPECT_FLOAT_EQ(a->deformableMesh->dentScale, 1 / (20.0f * 10000));
    EXPECT_FLOAT_EQ(a->deformableMesh->dentRadius, 0.4f);
    EXPECT_FLOAT_EQ(a->deformableMesh->relaxation, 0.9f);

    // Queued between steps (as contacts are, during the fetch): applied at the second
    // update, relaxed at the third to fifth, uploaded at the sixth.
    dent(a);
    world->steps(5);
    EXPECT_EQ(largestMove(positionsOf(ga->attribs[0]), rest), 0) << "not before the sixth step";
    world->step();
    const float moved = largestMove(positionsOf(ga->attribs[0]), rest);
    EXPECT_GT(moved, 0.01f);
    EXPECT_LE(moved, 0.2f + 1e-4f) << "half the dent radius at most";
    EXPECT_EQ(largestMove(positionsOf(gb->attribs[0]), rest), 0) << "the other car keeps its shape";
    EXPECT_EQ(largestMove(positionsOf(ga->attribs[6]), rest), 0) << "the shared shape is untouched";

    // Rebuilding with the same name repairs the body at the next update.
    a->buildCar(world->physics.get(), "cars/CopScout", Vec3());
    world->step();
    EXPECT_EQ(largestMove(positionsOf(ga->attribs[0]), rest), 0);
}

TEST_F(CarDamageGl, EveryShippedCarDents)
{
    for (const char* name : {"cars/CopInterceptor", "cars/ScavengerReaper", "cars/RabbitCar"}) {
        Car* car = world->addCar(name, -1);
        ASSERT_NE(car->deformableMesh, nullptr) << name;
        for (uint32_t s = 0; s < car->bodyActor->getNbShapes(); ++s)
            EXPECT_TRUE(car->bodyActor->getShapes()[s]->getFlag(phys::SHAPE_POINT_CONTACT_FORCE)) << name;
        world->dropCar(car);
    }
}

// A flat grid of k x k vertices with two triangles per cell; each corner given once.
Geom* gridGeom(int k)
{
    std::vector<float> pos;
    for (int z = 0; z < k; ++z)
        for (int x = 0; x < k; ++x)
            pos.insert(pos.end(), {static_cast<float>(x) * 0.1f, 0, static_cast<float>(z) * 0.1f});
    std::vector<uint16_t> idx;
    for (int z = 0; z + 1 < k; ++z)
        for (int x = 0; x + 1 < k; ++x) {
            const auto a = static_cast<uint16_t>(z * k + x), b = static_cast<uint16_t>(a + 1),
                       c = static_cast<uint16_t>(a + k), d = static_cast<uint16_t>(a + k + 1);
            idx.insert(idx.end(), {a, c, b, b, c, d});
        }
    const int n = k * k;
    auto* g = new Geom;
    auto* vb = new VertexBuffer(n * 3, pos.data());
    g->setAttrib(0, new AttribArray(vb, n, 0, 3, 3, 0));
    g->setTriangles(static_cast<int>(idx.size()), n, idx.data());
    return g;
}

TEST_F(CarDamageGl, AnotherMeshUnderTheSameNameNeverMeetsTheOldArrays)
{
    // As a server's car file might: the same car and mesh names, another body.
    Node small, large;
    small.setGeom(gridGeom(2));
    large.setGeom(gridGeom(12));
    std::unique_ptr<DeformableMesh> first(createDeformation(&small, "cars/CopScout", "cars/CopScout.sdf/body"));
    std::unique_ptr<DeformableMesh> second(createDeformation(&large, "cars/CopScout", "cars/CopScout.sdf/body"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->renderVertexCount, 4);
    EXPECT_EQ(second->renderVertexCount, 144);
    EXPECT_EQ(second->vertexCount, 144);
    EXPECT_EQ(second->triangleCount, 2 * 11 * 11);
    EXPECT_NE(first->restPositions, second->restPositions);
    EXPECT_EQ(ByteHandler::size(), 6u);

    // Impacts all over the large grid run through every phase inside its arrays.
    for (int i = 0; i < 12; ++i)
        second->queueImpact({Vec3(0, -2e4f, 0), Vec3(0.1f * static_cast<float>(i), 0, 0.1f * static_cast<float>(i))});
    for (int s = 0; s < 6; ++s)
        second->update();
    ASSERT_EQ(second->state, DeformableMesh::READY);
    uploadDeformation(*second, large.geom);
    EXPECT_EQ(second->state, DeformableMesh::IDLE);
    const std::vector<Vec3> drawn = positionsOf(large.geom->attribs[0]);
    ASSERT_EQ(drawn.size(), 144u);
    EXPECT_LT(drawn[0].y, -0.01f) << "the dent reached the node's own buffer";
    EXPECT_EQ(positionsOf(large.geom->attribs[6])[0].y, 0) << "the mesh's shared positions stay";

    // A third body of the small size finds the small arrays again.
    Node again;
    again.setGeom(gridGeom(2));
    std::unique_ptr<DeformableMesh> third(createDeformation(&again, "cars/CopScout", "cars/CopScout.sdf/body"));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->restPositions, first->restPositions);
    EXPECT_EQ(ByteHandler::size(), 6u);
}

TEST_F(CarDamageGl, BodiesThatCannotDentGetNoMesh)
{
    Node none;  // no geometry
    EXPECT_EQ(createDeformation(&none, "cars/X", "m"), nullptr);
    Node noBatch;
    auto* g = new Geom;
    const float p[9] = {0, 0, 0, 1, 0, 0, 0, 0, 1};
    g->setAttrib(0, new AttribArray(new VertexBuffer(9, p), 3, 0, 3, 3, 0));
    noBatch.setGeom(g);
    EXPECT_EQ(createDeformation(&noBatch, "cars/X", "m"), nullptr);
    EXPECT_EQ(noBatch.geom, g) << "the node keeps its geometry";
    EXPECT_EQ(ByteHandler::size(), 0u);
}

TEST_F(CarDamageGl, DeathExplodesOnceAndPushesWhatIsNear)
{
    Car* car = world->addCar("cars/CopScout", -1);
    world->steps(60);
    // A light crate floating just beside the point the car explodes at.
    const Vec3 E = car->bodyNode->currentPose.transform(car->smokePoint + Vec3(0, 0.2f, 0.5f));
    phys::BoxShapeDesc shape;
    shape.dimensions = Vec3(0.1f, 0.1f, 0.1f);
    shape.group = static_cast<uint16_t>(CollisionGroups::getGroup("dynamic"));
    phys::BodyDesc body;
    body.mass = 1;
    body.flags |= phys::BODY_DISABLE_GRAVITY;
    phys::ActorDesc d;
    d.shapes.push_back(&shape);
    d.body = &body;
    d.group = shape.group;
    d.globalPose.t = E + Vec3(0, 0.35f, 0);
    phys::Actor* crate = world->scene->createActor(d);
    world->step();
    const Vec3 before = crate->getGlobalPosition();

    EXPECT_FALSE(car->applyDamage(30, nullptr));
    ASSERT_NE(car->damageSmokeNode, nullptr) << "smoke from the first damage";
    auto* smoke = dynamic_cast<ParticleSystem*>(car->damageSmokeNode->controller);
    ASSERT_NE(smoke, nullptr);
    EXPECT_NEAR(smoke->lifetime, 0.3f * 1.1f, 1e-5f);
    EXPECT_EQ(car->wreckSmokeNode, nullptr);

    EXPECT_TRUE(car->applyDamage(car->health + 1, car));
    EXPECT_TRUE(car->dead);
    EXPECT_NEAR(smoke->lifetime, 1.1f, 1e-5f);
    ASSERT_NE(car->wreckSmokeNode, nullptr);
    Node* wreck = car->wreckSmokeNode;
    EXPECT_GT(car->brokenTime, Engine::simTime);
    EXPECT_FALSE(car->applyDamage(50, nullptr)) << "a destroyed car dies once";
    EXPECT_EQ(car->wreckSmokeNode, wreck);

    world->steps(30);
    EXPECT_EQ(car->bodyNode->material, car->brokenMaterial) << "the body turned into the wreck";
    const Vec3 after = crate->getGlobalPosition();
    // The blast grows to about 0.4 within its eighth of a second: it shoves what lies
    // right at the car, and the shove carries the crate on.
    EXPECT_GT(after.y - before.y, 0.02f) << "the blast pushed the crate away";
    EXPECT_GT(crate->getLinearVelocity().y, 0.01f);
}

TEST_F(CarDamageGl, SmokeStaysANumberWhateverTheHealth)
{
    Car* car = world->addCar("cars/CopScout", -1);
    struct Case {
        float maxHealth, damage;
    };
    const Case cases[] = {{1e-40f, -1}, {0, -1}, {-185032, -1}, {100, -50}};
    for (const Case& c : cases) {
        car->maxHealth = c.maxHealth;
        car->health = 1;
        car->dead = false;
        car->applyDamage(c.damage, nullptr);
        ASSERT_NE(car->damageSmokeNode, nullptr);
        auto* smoke = dynamic_cast<ParticleSystem*>(car->damageSmokeNode->controller);
        ASSERT_NE(smoke, nullptr);
        EXPECT_TRUE(std::isfinite(smoke->lifetime)) << c.maxHealth;
        world->steps(3);
        const auto& nodes = world->sceneManager->dynamicNodes;
        EXPECT_NE(std::find(nodes.begin(), nodes.end(), car->damageSmokeNode), nodes.end())
            << "the car's smoke is still alive";
    }
}

TEST_F(CarDamageGl, RadiationByDistanceFromTheSafeZone)
{
    Car* local = world->addCar("cars/CopScout", -1, "", "", Vec3(20, 1.2f, 0));
    Car* remote = world->addCar("cars/CopScout", 1, "", "", Vec3(-20, 1.2f, 0));
    world->steps(60);
    struct Case {
        float ratio;  // distance over the zone's radius
        bool dead;
        float perStep;  // share of maxHealth
    };
    const Case cases[] = {
        {2, false, 16 * 0.1f / 60},          // (|p| / r)^4 x TIMESTEP x 0.1
        {1.5f, false, 5.0625f * 0.1f / 60},
        {0.99f, false, 0},                   // inside: nothing
        {2, true, 0},                        // the dead take none
    };
    for (const Case& c : cases) {
        for (Car* car : {local, remote}) {
            car->health = car->maxHealth;
            car->dead = c.dead;
            car->setRadiationRadius(car->bodyNode->currentPose.translation().length() / c.ratio);
        }
        world->step();
        const float want = c.perStep * local->maxHealth;
        EXPECT_NEAR(local->maxHealth - local->health, want, 0.01f * want + 1e-4f) << c.ratio;
        EXPECT_EQ(local->dead, c.dead);
        EXPECT_EQ(remote->health, remote->maxHealth) << "only the own client's car counts its radiation";
    }
    // Long enough outside, the radiation destroys the car.
    local->dead = false;
    local->health = local->maxHealth;
    local->setRadiationRadius(local->bodyNode->currentPose.translation().length() / 3);
    world->steps(60);
    EXPECT_TRUE(local->dead);
    EXPECT_NE(local->wreckSmokeNode, nullptr);
}

TEST_F(CarDamageGl, ARemovedWreckLeavesTheSceneAsItWas)
{
    world->steps(2);
    const Counts before = counts();
    Car* car = world->addCar("cars/CopScout", -1);
    world->steps(30);
    car->applyDamage(car->health + 1, nullptr);
    world->steps(120);
    world->dropCar(car);
    // The fireball and the smoke of the wreck fade out by themselves.
    for (int i = 0; i < 600 && !(counts() == before); ++i)
        world->step();
    EXPECT_EQ(counts(), before);
}

TEST_F(CarDamageGl, ScrapingAlongAWallAtSpeedDents)
{
    Car* car = world->addCar("cars/CopScout", -1, "", "", Vec3(0, 1.2f, 0));
    world->steps(40);
    const float side = car->halfExtents.x;
    phys::BoxShapeDesc shape;
    shape.dimensions = Vec3(0.5f, 2, 50);
    shape.group = static_cast<uint16_t>(CollisionGroups::getGroup("normal"));
    phys::ActorDesc d;
    d.shapes.push_back(&shape);
    d.globalPose.t = car->bodyActor->getGlobalPosition() + Vec3(side + 0.65f, 0, 0);
    world->scene->createActor(d);
    const std::vector<Vec3> rest = positionsOf(car->bodyNode->geom->attribs[6]);
    for (int i = 0; i < 30; ++i) {
        car->bodyActor->setLinearVelocity(Vec3(3, car->bodyActor->getLinearVelocity().y, -25));
        world->step();
    }
    world->steps(6);
    const std::vector<Vec3> now = positionsOf(car->bodyNode->geom->attribs[0]);
    ASSERT_EQ(now.size(), rest.size());
    // The wall on the right pushes the body's right side in; the relaxation of the
    // edges carries the coarse body along, away from the wall, never toward it.
    float right = 0, towardWall = 0;
    for (size_t i = 0; i < now.size(); ++i) {
        const Vec3 d = now[i] - rest[i];
        if (rest[i].x > 0)
            right = std::max(right, -d.x);
        towardWall = std::max(towardWall, d.x);
    }
    EXPECT_GT(right, 0.01f) << "the side along the wall is dented";
    EXPECT_LT(towardWall, 0.01f);
}

TEST_F(CarDamageGl, RamsDamageTheLocalCarAboveTheThreshold)
{
    struct Case {
        float speed;
        bool damaged;
    };
    // About 27 units a second of sudden change for the car hit (a remote car weighs the
    // same in total, half of it in its carrier).
    const Case cases[] = {{2, false}, {30, false}, {65, true}};
    for (const Case& c : cases) {
        Car* local = world->addCar("cars/CopScout", -1, "", "", Vec3(0, 1.2f, 0));
        Car* remote = world->addCar("cars/CopScout", 2, "", "", Vec3(0, 1.2f, -12));
        world->steps(40);
        const float health = local->health;
        BodyState s;
        // Just short of the local car, so that the first contact is found before the
        // bodies overlap deeply.
        s.position = remote->bodyActor->getGlobalPosition();
        s.position.z = local->bodyActor->getGlobalPosition().z - 3.5f;
        s.linearVelocity = Vec3(0, 0, c.speed);
        s.orientation = remote->bodyActor->getGlobalOrientationQuat();
        remote->setBodyState(s, true);
        world->steps(20);
        EXPECT_EQ(local->health < health, c.damaged) << c.speed << ": " << local->health;
        EXPECT_EQ(remote->health, remote->maxHealth) << "a remote copy takes no collision damage";
        world->dropCar(remote);
        world->dropCar(local);
    }
}

}  // namespace
