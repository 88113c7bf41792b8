// One game step with 33 cars on the map "canyon": the local car and 32 remote cars, all
// driving, with the physics step, the scene's controllers and every car's update, as the
// main loop runs them. Needs an X display with GL (the builder makes geometry); without
// one the benchmark reports that it was skipped.

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "client/engine/engine.h"
#include "core/config_handler.h"
#include "physics/actor_builder.h"
#include "physics/ageia_sim.h"
#include "physics/car.h"
#include "physics/collision_groups.h"
#include "physics/datafile.h"
#include "platform/physics/phys.h"
#include "render/renderer.h"
#include "render/scene_contacts.h"
#include "render/scene_manager.h"
#include "render/setup.h"
#include "render/view.h"

namespace {

// Tries only once per process, since the library may call the benchmark function several times.
// The state is 0 before the attempt, 1 when the window is ready and 2 when it failed.
bool openWindow()
{
    static int state = 0;
    if (state == 0) {
        // Marked as failed in advance, so that each early way out below leaves the right answer
        // behind.
        state = 2;
        if (SDL_Init(SDL_INIT_VIDEO) == 0) {
            SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
            if (SDL_Surface* screen = SDL_SetVideoMode(320, 240, 32, SDL_OPENGL)) {
                Engine::screen = screen;
                if (initGL(320, 240))
                    state = 1;
            }
        }
    }
    return state == 1;
}

// The game's collision rules and contact reports.
void applyGameGroups(phys::Scene* scene)
{
    const char* const names[] = {"NC",     "dynamic",   "normal",       "myCar",      "specialParticles",
                                 "moving", "explosion", "myAuxObjects", "auxObjects", "dynamicNoStatic"};
    auto g = [](const char* n) { return static_cast<uint16_t>(CollisionGroups::getGroup(n)); };
    for (const char* n : names)
        scene->setGroupCollisionFlag(g("NC"), g(n), false);
    // The group "normal" is left out here on purpose of the rule: special particles still collide
    // with it, but with none of the other groups listed.
    for (const char* n : {"dynamic", "myCar", "moving", "explosion", "myAuxObjects", "auxObjects", "dynamicNoStatic"})
        scene->setGroupCollisionFlag(g("specialParticles"), g(n), false);
    scene->setGroupCollisionFlag(g("dynamic"), g("auxObjects"), false);
    scene->setGroupCollisionFlag(g("dynamicNoStatic"), g("auxObjects"), false);
    scene->setGroupCollisionFlag(g("dynamicNoStatic"), g("normal"), false);
    scene->setGroupCollisionFlag(g("myCar"), g("myAuxObjects"), false);
    scene->setGroupCollisionFlag(g("myAuxObjects"), g("myAuxObjects"), false);
    scene->setGroupCollisionFlag(g("auxObjects"), g("auxObjects"), false);
    for (const char* n : {"dynamic", "normal", "myCar", "moving", "explosion", "myAuxObjects", "dynamicNoStatic"})
        scene->setActorGroupPairFlags(g("dynamic"), g(n), 0x8E);
    // The group "dynamic" is missing from this list because its pair with "myCar" is already set
    // by the loop above.
    for (const char* n : {"normal", "myCar", "moving", "explosion", "auxObjects", "dynamicNoStatic"})
        scene->setActorGroupPairFlags(g("myCar"), g(n), 0x8E);
}

struct CanyonWithCars {
    // Builds the map first and then the cars, since place() casts a ray at the finished ground.
    // Textures, materials and renderers are registered before the builder makes any geometry.
    CanyonWithCars()
    {
        RenderSetup::registerTextures();
        RenderSetup::registerMaterials();
        registerStandardRenderers();
        physics = std::make_unique<AgeiaSim>(nullptr);
        physics->scene->setGravity(Vec3(0, -16, 0));
        applyGameGroups(physics->scene);
        sceneManager = new SceneManager(physics.get());
        installSceneContactHooks();
        level = std::make_unique<Datafile>("data/maps/canyon.sdf");
        ActorBuilder builder(level.get());
        builder.build(physics->scene, sceneManager);
        const char* const kinds[] = {"Scout", "Interceptor", "Vanguard", "Reaper"};
        const std::string none[3];
        for (int i = -1; i < 32; ++i) {
            // Two rows along the canyon floor, 10 units apart.
            const float z = -150.0f + 9.0f * static_cast<float>(i + 1);
            // The sine bends the rows sideways by up to 55 units, and alternate cars stand 6 units
            // to either side of that line.
            const float x = 55.0f * std::sin(z / 75.0f) + ((i + 1) % 2 == 0 ? -6.0f : 6.0f);
            const std::string name =
                std::string("cars/") + (i % 2 == 0 ? "Cop" : "Scavenger") + kinds[(i + 4) % 4];
            // Index -1 is the local car and 0 to 31 are the remote ones. Adding 4 keeps the array
            // index from going negative: -1 picks entry 3, "Reaper", and 0 picks "Scout".
            Car* car = new Car(physics.get(), name, none, Vec3(x, 0, z),
                               CollisionGroups::getGroup(i == -1 ? "myCar" : "dynamic"), i);
            place(*car, x, z);
            cars.push_back(car);
        }
        // step() begins by collecting results, so one simulation has to be under way before the
        // first call. The 120 steps after it are two seconds of driving that stay out of the
        // measurement.
        physics->simulate(TIMESTEP);
        for (int i = 0; i < 120; ++i)
            step(i);
    }
    ~CanyonWithCars()
    {
        // Every step leaves a simulation running. It has to be finished before the cars and their
        // bodies are taken apart.
        physics->getResults();
        const std::string none[2];
        for (Car* c : cars) {
            c->buildCar(physics.get(), "", Vec3());
            c->buildTurret(physics.get(), none);
            delete c;
        }
        // Deleted after the cars and before the physics it was constructed with.
        delete sceneManager;
        physics.reset();
    }
    void place(Car& car, float x, float z)
    {
        phys::RaycastHit hit;
        phys::Ray ray;
        ray.orig = Vec3(x, 60, z);
        ray.dir = Vec3(0, -1, 0);
        // Looks down from y = 60 for at most 200 units and accepts only static shapes of the group
        // "normal", so cars placed earlier are not taken for ground. A miss counts as height 0.
        const float y = physics->scene->raycastClosestShape(ray, phys::STATIC_SHAPES, hit,
                                                            1u << CollisionGroups::getGroup("normal"), 200)
                            ? hit.worldImpact.y
                            : 0.0f;
        // Nine numbers of rotation, here a half turn about y, followed by the position. The extra
        // 0.7 starts the car above the ground instead of in it.
        const float pose[12] = {-1, 0, 0, 0, 1, 0, 0, 0, -1, x, y + 0.7f, z};  // facing north
        car.spawnAt(pose);
    }
    // One game step; every car drives a slow circle (throttle and steering alternate).
    void step(int n)
    {
        // The clock moves first, then the last simulation is collected, controllers and cars react
        // to it, and the next one starts. Changing a car while a simulation runs would break that
        // order.
        Engine::simTime += TIMESTEP;
        physics->getResults();
        sceneManager->update();
        for (Car* c : cars) {
            // Throttle is on only below a speed of 6, which holds the cars near it. Steering
            // changes sides every 90 steps, or 1.5 s, so step 120 steers right.
            c->throttle = c->forwardSpeed < 6.0f;
            c->steerLeft = (n / 90) % 2 == 0;
            c->steerRight = !c->steerLeft;
            c->update();
        }
        physics->simulate(TIMESTEP);
    }

    std::unique_ptr<AgeiaSim> physics;
    SceneManager* sceneManager = nullptr;
    std::unique_ptr<Datafile> level;
    std::vector<Car*> cars;
};

void BM_GameStepWith33Cars(benchmark::State& state)
{
    if (!openWindow()) {
        state.SkipWithError("needs an X display with GL");
        // After the error is set this loop runs no rounds, and the function leaves before any
        // world is built.
        for (auto _ : state) {
        }
        return;
    }
    // Built outside the timed loop, so loading the map and warming up do not count towards the
    // result.
    CanyonWithCars world;
    // Continues the numbering after the 120 warm-up steps, so the steering pattern goes on without
    // a jump.
    int n = 120;
    for (auto _ : state)
        world.step(n++);
    // Reported with the timing so that a reader can see whether all 33 cars were really there. A
    // lower number means that the step was measured with less work.
    int built = 0;
    for (Car* c : world.cars)
        built += c->isBuilt() ? 1 : 0;
    state.counters["cars"] = built;
    state.counters["actors"] = world.physics->scene->getNbActors();
}
BENCHMARK(BM_GameStepWith33Cars)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
