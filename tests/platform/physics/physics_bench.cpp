// Cost of one physics step with 33 car-like bodies on four wheel shapes each, driving on
// a heightfield with the terrain's chunk boxes beside it; plus a cull and a ray.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "platform/physics/phys.h"

namespace {

// Times three calls on a running world: one simulation step, one cull and one ray. Each benchmark
// builds its own World before the timed loop, and the constructor makes the terrain, then the
// cars, then runs 120 steps, so that setup and the first drop stay out of the measurement. The
// cars are placed by the same height function that fills the heightfield. Group 1, used by the
// chunk boxes, is switched off before any shape exists; the ray masks it out while the cull
// includes it.
constexpr int K = 129;  // heightfield samples per side
constexpr float HALF = 200;
constexpr int CARS = 33;

struct World {
    phys::PhysicsSdk* sdk = nullptr;
    phys::Scene* scene = nullptr;
    std::vector<phys::Actor*> cars;
    std::vector<phys::WheelShape*> wheels;
    int steps = 0;

    World()
    {
        sdk = phys::PhysicsSdk::create(phys::SDK_VERSION, nullptr);
        phys::SceneDesc d;
        d.gravity = Vec3(0, -16, 0);
        scene = sdk->createScene(d);
        scene->getMaterialFromIndex(0)->setDynamicFriction(0.5f);
        // Groups run from 0 to 31, and the loop includes 1 itself, so the boxes do not collide
        // with each other either.
        for (uint16_t g = 0; g < 32; ++g)
            scene->setGroupCollisionFlag(1, g, false);  // "NC" collides with nothing
        buildTerrain();
        // Six cars to a row, 24 apart: car 32 lands at x = -60 + 2 * 24 = -12 and z = -60 + 5 * 24
        // = 60.
        for (int i = 0; i < CARS; ++i)
            addCar(Vec3(-60 + (i % 6) * 24.0f, 0, -60 + (i / 6) * 24.0f));
        for (int i = 0; i < 120; ++i)
            step();
    }
    ~World() { sdk->release(); }

    static float heightAt(float x, float z) { return 3 * std::sin(x * 0.05f) * std::cos(z * 0.04f); }

    void buildTerrain()
    {
        std::vector<phys::HeightFieldSample> samples(K * K);
        const float dimY = 10, scale = 2 * HALF / (K - 1);
        for (int r = 0; r < K; ++r)
            for (int c = 0; c < K; ++c)
                phys::toHeightSample(heightAt(-HALF + r * scale, -HALF + c * scale) * 32767.5f / (dimY + 0.01f),
                                     samples[r * K + c].height);
        phys::HeightFieldDesc hd;
        hd.nbRows = hd.nbColumns = K;
        hd.samples = samples.data();
        phys::HeightFieldShapeDesc hs;
        hs.heightField = sdk->createHeightField(hd);
        hs.heightScale = dimY / 32768;
        hs.rowScale = hs.columnScale = scale;
        hs.localPose.t = Vec3(-HALF, 0, -HALF);
        phys::ActorDesc ground;
        ground.shapes.push_back(&hs);
        scene->createActor(ground);

        // The chunk boxes the terrain hangs its drawn chunks on: 8 x 8, in "NC".
        const int V = 8;
        // Sized once and never grown: chunks.shapes keeps pointers to the elements, and a
        // reallocation would leave them dangling before createActor reads them.
        std::vector<phys::BoxShapeDesc> boxes(V * V);
        phys::ActorDesc chunks;
        for (int i = 0; i < V; ++i)
            for (int j = 0; j < V; ++j) {
                phys::BoxShapeDesc& b = boxes[i * V + j];
                b.dimensions = Vec3(HALF / V, dimY, HALF / V);
                // For j = 0 the centre is -7 * 25 = -175 and for j = 7 it is 175. With half
                // extents of 25 the boxes tile -200 to 200 without gaps.
                b.localPose.t = Vec3((2 * j + 1 - V) * HALF / V, 0, (2 * i + 1 - V) * HALF / V);
                b.group = 1;
                chunks.shapes.push_back(&b);
            }
        scene->createActor(chunks);
    }

    void addCar(const Vec3& at)
    {
        phys::BoxShapeDesc hull;
        hull.dimensions = Vec3(0.95f, 0.35f, 2);
        phys::BodyDesc body;
        body.mass = 1000;
        phys::ActorDesc d;
        d.shapes.push_back(&hull);
        d.body = &body;
        // The y of the argument is ignored; the car starts 1.5 above the terrain at its x and z.
        d.globalPose.t = Vec3(at.x, heightAt(at.x, at.z) + 1.5f, at.z);
        phys::Actor* car = scene->createActor(d);
        for (float x : {-0.9f, 0.9f})
            for (float z : {-1.3f, 1.2f}) {
                phys::WheelShapeDesc w;
                w.localPose.t = Vec3(x, 0.1f + 0.25f, z);
                w.radius = 0.42f;
                w.suspensionTravel = 0.475f * 0.5f;
                w.suspension.spring = 80000;
                w.suspension.damper = 3000;
                w.longitudinalTireForceFunction = {0.9f, 0.6f, 2.0f, 0.3f, 1000000};
                w.lateralTireForceFunction = {0.0174533f, 0.4f, 0.610865f, 0.24f, 700};
                w.inverseWheelMass = 1.0f / 60;
                w.wheelFlags = phys::WHEEL_AXIS_CONTACT_NORMAL;
                wheels.push_back(car->createShape(w)->isWheel());
            }
        // Has to follow the wheel loop, so that mass properties are computed from the hull and all
        // four wheels, with the total set to 1000.
        car->updateMassFromShapes(0, 1000);
        cars.push_back(car);
    }

    void step()
    {
        // The torque changes sign every 120 steps, which is 2 seconds, so the cars drive to and
        // fro. The constructor's 120 steps use -200 and the first measured step starts with 200.
        float torque = (steps / 120) % 2 ? 200.0f : -200.0f;
        for (phys::WheelShape* w : wheels)
            w->setMotorTorque(torque);
        // Without this, cars that came to rest could fall asleep and make the measured step
        // cheaper.
        for (phys::Actor* c : cars)
            c->wakeUp(1000);
        scene->simulate(1.0f / 60.0f);
        scene->fetchResults(phys::SimulationStatus::RigidBodyFinished, true);
        ++steps;
    }
};

void BM_StepThirtyThreeCars(benchmark::State& state)
{
    World w;
    for (auto _ : state)
        w.step();
    state.SetLabel(std::to_string(w.scene->getNbActors()) + " actors");
}
BENCHMARK(BM_StepThirtyThreeCars)->Unit(benchmark::kMicrosecond);

void BM_CullHalfTheMap(benchmark::State& state)
{
    World w;
    phys::Plane planes[6];
    for (int i = 0; i < 6; ++i) {
        planes[i].normal = Vec3();
        planes[i].normal[i / 2] = i % 2 ? -1.0f : 1.0f;
        // Inside means normal * p + d <= 0. Plane 0 keeps x <= 0, plane 1 has normal -x and d =
        // -200 and keeps x >= -200, and the others bound y and z at 200.
        planes[i].d = i == 0 ? 0 : -HALF;  // x <= 0 and the rest of the map
    }
    // The world has 1 + 64 + 33 * 5 = 230 shapes, so the buffer cannot cut the result short.
    std::vector<phys::Shape*> out(8192);
    uint32_t n = w.scene->cullShapes(planes, phys::ALL_SHAPES, out, 0xFFFFFFFF);
    for (auto _ : state)
        benchmark::DoNotOptimize(w.scene->cullShapes(planes, phys::ALL_SHAPES, out, 0xFFFFFFFF));
    state.SetLabel(std::to_string(n) + " shapes");
}
BENCHMARK(BM_CullHalfTheMap)->Unit(benchmark::kMicrosecond);

void BM_RayAcrossTheMap(benchmark::State& state)
{
    World w;
    phys::Ray ray{Vec3(-150, 20, -150), Vec3(1, -0.08f, 1)};
    ray.dir = ray.dir * (1 / ray.dir.length());
    phys::RaycastHit hit;
    // The mask ~2u clears the bit of group 1; otherwise the chunk boxes, which reach up to y = 10,
    // could stop the ray before the ground does.
    for (auto _ : state)
        benchmark::DoNotOptimize(w.scene->raycastClosestShape(ray, phys::ALL_SHAPES, hit, ~2u, 400));
}
BENCHMARK(BM_RayAcrossTheMap)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
