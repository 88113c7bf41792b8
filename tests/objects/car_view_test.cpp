// The local car drawn on the canyon from behind, as the chase camera sees it at the
// first spawn point: its body, wheels, axles and turret cover a good part of the frame
// that the terrain alone does not look like.
//
// CV_CAR_SCREENSHOT=<file.png> writes the frame for a person to look at.

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "objects/turret.h"
#include "objects/wheel.h"
#include "tests/objects/car_fixture.h"

using namespace cartest;

namespace {

std::vector<uint8_t> drawFrame(SceneManager& sm)
{
    glClearColor(0.6f, 0.7f, 0.9f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    sm.render(1.0f);
    glFinish();
    return testsupport::readWindow(WINDOW_WIDTH, WINDOW_HEIGHT);
}


void showCar(Car& car, bool on)
{
    car.bodyNode->visible = on;
    for (Wheel* w : car.wheels)
        w->node->visible = on;
    for (Node* g : car.gunNodes)
        if (g)
            g->visible = on;
    if (car.turret && car.turret->base->getNbShapes() > 0)
        static_cast<Node*>(car.turret->base->getShapes()[0]->getUserData())->visible = on;
}

}  // namespace

TEST(CarView, TheCarStandsOnTheCanyonAndIsDrawn)
{
    if (!openWindow())
        GTEST_SKIP() << "needs an X display with GL";
    World world(true);
    installTestWeapon("TestGun");
    Car* car = world.addCar("cars/CopScout", -1, "weapons/TestGun", "weapons/TestGun");
    ASSERT_TRUE(car->isBuilt());
    ASSERT_NE(car->turret, nullptr);
    const Mat34 spawn = poseToNx(world.marker("MetaSpawnCop1"));
    float pose[12];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            pose[3 * r + c] = spawn.m[r][c];
    pose[9] = spawn.t.x;
    pose[10] = spawn.t.y;
    pose[11] = spawn.t.z;
    car->spawnAt(pose);
    car->handbrake = true;
    car->turret->targetYaw = 30;
    world.steps(120);
    for (Wheel* w : car->wheels)
        EXPECT_TRUE(w->contact) << "the car stands on its wheels";

    const float sun[4] = {0.95f, 0.88f, 0.75f, 1}, ambient[4] = {0.35f, 0.32f, 0.3f, 1};
    Pose sunPose;
    rotatePoseX(sunPose, -60);
    rotatePoseY(sunPose, 30);
    world.sceneManager->lights.push_back(createSunNode(sunPose, sun, ambient));
    // Behind the car and above it, looking down at it a little.
    Node* camera = new Node();
    Pose c = car->bodyNode->currentPose;
    offsetPose(c, c, Vec3(0, 2.2f, 6.5f));
    rotatePoseX(c, -14);
    camera->currentPose = camera->previousPose = c;
    world.sceneManager->addNode(camera);
    world.sceneManager->camera = camera;
    setFrustum(-0.055f, 0.055f, -400);

    const std::vector<uint8_t> withCar = drawFrame(*world.sceneManager);
    if (const char* out = std::getenv("CV_CAR_SCREENSHOT")) {
        EXPECT_TRUE(testsupport::writePng(out, WINDOW_WIDTH, WINDOW_HEIGHT, withCar.data()));
    }
    showCar(*car, false);
    const std::vector<uint8_t> without = drawFrame(*world.sceneManager);
    showCar(*car, true);
    int differ = 0, centre = 0;
    for (int y = 0; y < WINDOW_HEIGHT; ++y)
        for (int x = 0; x < WINDOW_WIDTH; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * WINDOW_WIDTH + x) * 4;
            const int d = std::abs(withCar[i] - without[i]) + std::abs(withCar[i + 1] - without[i + 1]) +
                          std::abs(withCar[i + 2] - without[i + 2]);
            if (d > 30) {
                ++differ;
                if (std::abs(x - WINDOW_WIDTH / 2) < WINDOW_WIDTH / 6 && std::abs(y - WINDOW_HEIGHT / 2) < WINDOW_HEIGHT / 4)
                    ++centre;
            }
        }
    // The car covers about a tenth of the frame, around its middle.
    EXPECT_GT(differ, WINDOW_WIDTH * WINDOW_HEIGHT / 30);
    EXPECT_GT(centre, differ / 3);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
