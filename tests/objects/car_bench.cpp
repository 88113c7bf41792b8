// One game step with 33 cars on the map "canyon": the local car and 32 remote cars, all
// driving, with the physics step, the scene's controllers and every car's update, as the
// main loop runs them. Needs an X display with GL (the builder makes geometry); without
// one the benchmark reports that it was skipped.

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "tests/objects/car_fixture.h"

namespace {

using namespace cartest;

// Two rows of cars along the canyon floor, facing north, standing on the ground.
void placeCars(World& world)
{
    const char* const kinds[] = {"Scout", "Interceptor", "Vanguard", "Reaper"};
    for (int i = -1; i < 32; ++i) {
        const float z = -150.0f + 9.0f * static_cast<float>(i + 1);
        const float x = 55.0f * std::sin(z / 75.0f) + ((i + 1) % 2 == 0 ? -6.0f : 6.0f);
        const std::string name = std::string("cars/") + (i % 2 == 0 ? "Cop" : "Scavenger") + kinds[(i + 4) % 4];
        Car* car = world.addCar(name, i, "", "", Vec3(x, 0, z));
        phys::RaycastHit hit;
        phys::Ray ray;
        ray.orig = Vec3(x, 60, z);
        ray.dir = Vec3(0, -1, 0);
        const float y = world.scene->raycastClosestShape(ray, phys::STATIC_SHAPES, hit,
                                                         1u << CollisionGroups::getGroup("normal"), 200)
                            ? hit.worldImpact.y
                            : 0.0f;
        const float pose[12] = {-1, 0, 0, 0, 1, 0, 0, 0, -1, x, y + 0.7f, z};
        car->spawnAt(pose);
    }
}

// One game step; every car drives a slow circle (throttle and steering alternate).
void driveStep(World& world, int n)
{
    for (Car* c : world.cars) {
        c->throttle = c->forwardSpeed < 6.0f;
        c->steerLeft = (n / 90) % 2 == 0;
        c->steerRight = !c->steerLeft;
    }
    world.step();
}

void BM_GameStepWith33Cars(benchmark::State& state)
{
    if (!openWindow()) {
        state.SkipWithError("needs an X display with GL");
        for (auto _ : state) {
        }
        return;
    }
    World world(true);
    placeCars(world);
    int n = 0;
    for (; n < 120; ++n)
        driveStep(world, n);
    for (auto _ : state)
        driveStep(world, n++);
    int built = 0;
    for (Car* c : world.cars)
        built += c->isBuilt() ? 1 : 0;
    state.counters["cars"] = built;
    state.counters["actors"] = world.scene->getNbActors();
}
BENCHMARK(BM_GameStepWith33Cars)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
