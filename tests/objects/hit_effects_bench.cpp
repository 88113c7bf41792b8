// The cost of what hits leave behind: one game step and one frame at 1024x768 on the
// canyon, seen from behind a shooter, while a Minigun's 25 rounds a second strike the
// sand or a car 30 units ahead (the dust, the sparks), or a grenade bursts there every
// 1.2 s (fireball and smoke); and the same scene without fire. Needs an X display with
// GL; without one the benchmark reports that it was skipped.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "objects/weapon.h"
#include "render/particle_renderers.h"
#include "tests/objects/car_fixture.h"

namespace {

using namespace cartest;

constexpr int W = 1024, H = 768;

enum Fire { QUIET, SAND, CAR, SHELLS };

void BM_StepAndFrameUnderFire(benchmark::State& state)
{
    if (!testsupport::openWindow(W, H)) {
        state.SkipWithError("needs an X display with GL");
        for (auto _ : state) {
        }
        return;
    }
    const auto fire = static_cast<Fire>(state.range(0));
    World world(true);
    registerParticleTexCoords();
    registerParticleRenderers();
    const float sunColor[4] = {0.95f, 0.88f, 0.75f, 1}, ambient[4] = {0.35f, 0.32f, 0.3f, 1};
    Pose sun;
    rotatePoseX(sun, -80);
    world.sceneManager->lights.push_back(createSunNode(sun, sunColor, ambient));
    setFrustum(-0.075f, 0.075f, -420);

    const float x = -40, z = -190;
    const Vec3 at(x, groundAt(world.scene, x, z) + 1.5f, z);
    const Vec3 ahead(x, groundAt(world.scene, x, z + 30) + 1.5f, z + 30);
    Car* shooter = world.addCar("cars/CopScout", 4, "weapons/Minigun", "weapons/M79", at);
    Car* target = world.addCar("cars/CopScout", 5, "", "", ahead);
    place(shooter, at, 180);
    place(target, ahead, 90);
    shooter->handbrake = target->handbrake = true;
    world.steps(90);
    Node* camera = new Node();
    Pose eye;
    rotatePoseY(eye, 180);
    eye.setTranslation(shooter->bodyNode->currentPose.translation() + Vec3(0, 2.5f, -4.5f));
    camera->currentPose = camera->previousPose = eye;
    world.sceneManager->addNode(camera);
    world.sceneManager->camera = camera;

    const Vec3 from = shooter->bodyNode->currentPose.translation() + Vec3(0, 1.2f, 2.5f);
    const Vec3 car = target->bodyNode->currentPose.translation() + Vec3(0, 0.3f, 0);
    const Vec3 sand(x + 3, groundAt(world.scene, x + 3, z + 27), z + 27);
    std::srand(5);
    auto jitter = [] { return static_cast<float>(std::rand() % 2001 - 1000) * 0.001f; };
    int step = 0;
    for (auto _ : state) {
        ++step;
        Weapon* gun = shooter->weapons[fire == SHELLS ? 1 : 0];
        // 25 rounds a second, or a grenade every 72 steps.
        const bool shoot = fire == SHELLS ? step % 72 == 0 : fire != QUIET && step * 25 / 60 != (step - 1) * 25 / 60;
        if (shoot) {
            const Vec3 aim = (fire == CAR ? car : sand) + Vec3(jitter(), fire == CAR ? jitter() * 0.2f : 0, jitter());
            const float flight = (aim - from).length() / gun->velocity;
            Vec3 dir = aim + Vec3(0, 8 * flight * flight, 0) - from;
            gun->fire(from, dir * (gun->velocity / dir.length()), from);
        }
        world.step();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_MODELVIEW);
        world.sceneManager->render(1.0f);
        glFinish();
    }
    state.counters["nodes"] = static_cast<double>(world.sceneManager->dynamicNodes.size());
    state.counters["actors"] = world.scene->getNbActors();
}
BENCHMARK(BM_StepAndFrameUnderFire)
    ->ArgName("fire")
    ->Arg(QUIET)
    ->Arg(SAND)
    ->Arg(CAR)
    ->Arg(SHELLS)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(4.0);

}  // namespace

BENCHMARK_MAIN();
