// What a player sees of a hit at fight distance: a shot of a shipped weapon strikes a
// car or the sand of the canyon, or a shell bursts on a car, and the frame seen from
// behind the shooter at 1024x768 shows the sparks, the dust or the fireball and its
// smoke. Each frame is drawn twice, with and without the nodes the hit made, so that
// only the effect's own pixels count.
//
// CV_HIT_SCREENSHOTS=<folder> keeps every third frame of each case there.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "objects/projectile.h"
#include "objects/weapon.h"
#include "render/particle_renderers.h"
#include "objects/particles.h"
#include "tests/objects/car_fixture.h"

using namespace cartest;

namespace {

constexpr int W = 1024, H = 768;

Pose lookAt(const Vec3& eye, const Vec3& target)
{
    Vec3 back = eye - target;
    back = back / back.length();
    Vec3 right = cross(Vec3(0, 1, 0), back);
    right = right / right.length();
    Pose p;
    p.setAxis(0, right);
    p.setAxis(1, cross(back, right));
    p.setAxis(2, back);
    p.setTranslation(eye);
    return p;
}

struct Pixel {
    int x = 0, y = 0;  // from the lower left corner
};

Pixel project(const Pose& camera, const Vec3& p)
{
    Pose view;
    invertPose(view, camera);
    const Vec3 v = view.transform(p);
    const float x = v.x * -frustumNear / -v.z / frustumRight;
    const float y = v.y * -frustumNear / -v.z / frustumTop;
    return {static_cast<int>((x + 1) * 0.5f * W), static_cast<int>((y + 1) * 0.5f * H)};
}

// Pixels within half of the point whose colour differs clearly between the frames.
int changedAround(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const Pixel& at, int half)
{
    int n = 0;
    for (int y = std::max(0, at.y - half); y < std::min(H, at.y + half); ++y)
        for (int x = std::max(0, at.x - half); x < std::min(W, at.x + half); ++x) {
            const size_t i = (static_cast<size_t>(y) * W + x) * 4;
            const int d = std::abs(a[i] - b[i]) + std::abs(a[i + 1] - b[i + 1]) + std::abs(a[i + 2] - b[i + 2]);
            n += d > 48;
        }
    return n;
}

class HitEffectsGl : public ::testing::Test {
protected:
    static constexpr float X = -40, Z = -190;  // the first Cop spawn of the canyon, facing +z

    void SetUp() override
    {
        if (!testsupport::openWindow(W, H))
            GTEST_SKIP() << "needs an X display with GL";
        quiet = std::make_unique<CaptureTrace>(false);
        world = std::make_unique<World>(true);
        registerParticleTexCoords();
        registerParticleRenderers();
        const float sun[4] = {0.95f, 0.88f, 0.75f, 1}, ambient[4] = {0.35f, 0.32f, 0.3f, 1};
        Pose sunPose;
        sunPose.setTranslation({0, 20, 0});
        rotatePoseX(sunPose, -80);
        rotatePoseY(sunPose, 20);
        world->sceneManager->lights.push_back(createSunNode(sunPose, sun, ambient));
        setFrustum(-0.075f, 0.075f, -420);  // 4:3 and the canyon's draw distance, as the game sets it

        // Another player's car with a machine gun and a grenade launcher, at rest.
        const Vec3 at(X, groundAt(world->scene, X, Z) + 1.5f, Z);
        shooter = world->addCar("cars/CopScout", 4, "weapons/M2 Machine Gun", "weapons/M79", at);
        place(shooter, at, 180);
        shooter->handbrake = true;
    }
    void TearDown() override
    {
        world.reset();
        quiet.reset();
    }

    // A target car broadside `distance` ahead, at rest; the camera where the chase camera
    // of the shooter would be, looking at it.
    void targetAt(float distance)
    {
        const Vec3 at(X, groundAt(world->scene, X, Z + distance) + 1.5f, Z + distance);
        if (!target)
            target = world->addCar("cars/CopScout", 5, "", "", at);
        place(target, at, 90);
        target->handbrake = true;
        world->steps(90);
        if (!camera) {
            camera = new Node();
            world->sceneManager->addNode(camera);
            world->sceneManager->camera = camera;
        }
        const Vec3 s = shooter->bodyNode->currentPose.translation();
        camera->currentPose = camera->previousPose = lookAt(s + Vec3(0, 2.5f, -4.5f), targetCentre() + Vec3(0, 1, 0));
    }

    Vec3 targetCentre() const { return target->bodyNode->currentPose.translation(); }

    std::vector<uint8_t> draw()
    {
        const float fog[4] = {0.78f, 0.66f, 0.52f, 1};
        glClearColor(fog[0], fog[1], fog[2], 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_MODELVIEW);
        beginSceneFog(fog, 150);
        world->sceneManager->render(1.0f);
        endSceneFog();
        glFinish();
        return testsupport::readWindow(W, H);
    }

    // Everything drawn that the shot made: the new dynamic nodes but the shot itself,
    // and the particles an emitter keeps.
    void showEffects(bool on)
    {
        for (Node* n : world->sceneManager->dynamicNodes) {
            if (before.count(n) || n == camera)
                continue;
            if (auto* p = dynamic_cast<SweptProjectile*>(n->controller); p && p->raycasting)
                continue;
            n->visible = on;
            if (auto* e = dynamic_cast<ParticleEmitter*>(n->controller))
                for (phys::Actor* body : e->ring)
                    if (body->getNbShapes() > 0)
                        if (auto* particle = static_cast<Node*>(body->getShapes()[0]->getUserData()))
                            particle->visible = on;
        }
    }

    // One shot of the hardpoint's weapon from the muzzle at the point, held over for the
    // drop; per following step, the effect's pixels around the point.
    std::vector<int> fireAndWatch(int hardpoint, const Vec3& aim, int steps, const std::string& name)
    {
        before.clear();
        for (Node* n : world->sceneManager->dynamicNodes)
            before.insert(n);
        Weapon* gun = shooter->weapons[hardpoint];
        const Vec3 from = shooter->bodyNode->currentPose.translation() + Vec3(0, 1.2f, 2.5f);
        const float flight = (aim - from).length() / gun->velocity;
        Vec3 dir = aim + Vec3(0, 8 * flight * flight, 0) - from;  // gravity 16
        dir = dir / dir.length();
        gun->fire(from, dir * gun->velocity, from);
        const Pixel at = project(camera->currentPose, aim);
        const char* folder = std::getenv("CV_HIT_SCREENSHOTS");
        std::vector<int> seen;
        for (int i = 0; i < steps; ++i) {
            world->step();
            showEffects(false);
            const std::vector<uint8_t> without = draw();
            showEffects(true);
            const std::vector<uint8_t> with = draw();
            seen.push_back(changedAround(with, without, at, 80));
            if (folder && i % 3 == 0) {
                char file[64];
                std::snprintf(file, sizeof file, "_%03d.png", i);
                testsupport::writePng(std::string(folder) + "/" + name + file, W, H, with.data());
            }
        }
        return seen;
    }

    std::unique_ptr<CaptureTrace> quiet;
    std::unique_ptr<World> world;
    Car* shooter = nullptr;
    Car* target = nullptr;
    Node* camera = nullptr;
    std::set<Node*> before;
};

std::string listed(const std::vector<int>& v)
{
    std::string s;
    for (int n : v)
        s += std::to_string(n) + " ";
    return s;
}

TEST_F(HitEffectsGl, HitsReadAtFightDistance)
{
    ASSERT_NE(shooter->weapons[0], nullptr);
    ASSERT_NE(shooter->weapons[1], nullptr);
    ASSERT_FALSE(shooter->weapons[0]->explosive);
    ASSERT_TRUE(shooter->weapons[1]->explosive);
    enum Aim { CAR, SAND };
    struct Case {
        const char* name;
        int hardpoint;
        Aim aim;
        float distance;
        int steps;
        int pixels;  // changed pixels in the 160 x 160 around the point ...
        int frames;  // ... in at least this many frames
    };
    // A frame is 1/60 s; a car 30 units off is some 50 pixels long.
    const Case cases[] = {
        {"sparks_30", 0, CAR, 30, 40, 60, 12},
        {"sparks_60", 0, CAR, 60, 40, 30, 10},
        {"dust_30", 0, SAND, 30, 70, 150, 30},
        {"dust_60", 0, SAND, 60, 70, 50, 25},
        {"shell_30", 1, CAR, 30, 110, 1000, 40},
        {"shell_sand_30", 1, SAND, 30, 110, 1000, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        targetAt(c.distance);
        const Vec3 t = targetCentre();
        // The sand a little nearer and to the side of the target.
        const Vec3 aim = c.aim == CAR ? t + Vec3(0, 0.3f, 0) : Vec3(t.x + 3, groundAt(world->scene, t.x + 3, t.z - 3), t.z - 3);
        const std::vector<int> seen = fireAndWatch(c.hardpoint, aim, c.steps, c.name);
        const auto frames = std::count_if(seen.begin(), seen.end(), [&](int n) { return n >= c.pixels; });
        EXPECT_GE(frames, c.frames) << "pixels per frame: " << listed(seen);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
