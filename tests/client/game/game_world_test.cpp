// The game world under a GL context on real physics: the level change with its settings,
// bounds, spawn points per team, cameras and refusals; the zoom through the world's step;
// the remote-car slots; and the shipped first level loaded and drawn by the game.
#include <SDL.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/al.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "client/game/game.h"
#include "client/game/game_world.h"
#include "client/net/net_client.h"
#include "objects/car.h"
#include "core/config_file.h"
#include "core/byte_handler.h"
#include "core/config_handler.h"
#include "physics/ageia_sim.h"
#include "render/node_controllers.h"
#include "render/renderer.h"
#include "render/scene_manager.h"
#include "render/setup.h"
#include "render/textures.h"
#include "render/material.h"
#include "render/geom.h"
#include "render/view.h"
#include "tests/core/capture.h"
#include "tests/support/test_window.h"

namespace fs = std::filesystem;

namespace {

// The tests derive numbers from this size: the expected frustum top is 0.1 * 240 / 320 = 0.075,
// and the pixel checks at the end step through these rows and columns.
constexpr int WIDTH = 320, HEIGHT = 240;

bool openWindow() { return testsupport::openWindow(WIDTH, HEIGHT, true); }

void write(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the caller goes on to load it.
    std::ofstream(p) << text;
}

// A scratch working directory with a data/ folder of its own.
class WorldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip leaves the test body out, but TearDown still runs, then with a null world and an
        // empty dir.
        if (!openWindow())
            GTEST_SKIP() << "needs an X display with GL";
        // The tests reuse names such as maps/plain and data/game.cfg with other contents, so
        // nothing the handler holds from an earlier test may reach this one.
        ConfigHandler::clearForTests();
        settings = &settingsFile;
        settingsFile.setFloat("cameraLag", 1);
        home = fs::current_path();
        char tmpl[] = "/tmp/cv-world-XXXXXX";
        // mkdtemp writes the name it made into the template, which is why that is a writable array
        // and not a literal.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // The game's paths start at "data/", so the working directory decides which files it
        // finds. The old one is saved in home before the switch.
        fs::current_path(dir);
        Engine::setInputMode(true);
    }
    void TearDown() override
    {
        // The world goes first, while the settings and the directory it was built with are still
        // in place.
        delete world;
        world = nullptr;
        // The global points at a member of this fixture and must not outlive it.
        settings = nullptr;
        ConfigHandler::clearForTests();
        if (!dir.empty()) {
            // The process has to leave the scratch directory before that is removed, or the next
            // SetUp would ask for a current path that no longer exists.
            fs::current_path(home);
            fs::remove_all(dir);
        }
    }

    // A level "maps/<name>" with its settings and scene text, and the game file naming it.
    void level(const std::string& name, const std::string& settingsText, const std::string& scene)
    {
        // For "plain" this makes data/maps/plain.cfg, which names maps/plain.sdf, while
        // data/game.cfg names maps/plain without an extension. Names inside the files are relative
        // to data/.
        write(dir / "data/maps" / (name + ".cfg"), "levelFile = \"maps/" + name + ".sdf\"\n" + settingsText);
        write(dir / "data/maps" / (name + ".sdf"), scene);
        write(dir / "data/game.cfg", "levelFile = \"maps/" + name + "\"\ncarFile = \"cars/CopScout\"\n");
    }
    GameWorld* makeWorld()
    {
        // The constructor loads the level named in data/game.cfg, so level() has to be called
        // before this. The fixture keeps the pointer and deletes it, so call this once per test.
        world = new GameWorld(new AgeiaSim(nullptr));
        return world;
    }

    ConfigFile settingsFile;
    fs::path home, dir;
    GameWorld* world = nullptr;
};

// Dims are half extents: the tower spans y from 200 - 200 = 0 to 400, the pit from -80 to -60, and
// the pit's side at 30 + 1 = 31 is the largest x. The markers cover both teams, a spawn point of
// no team, and one marker that is no spawn point.
const char* ARENA = R"(Scene {
  Static {
    Box { Name { tower } Pos { 0 200 0 } Dims { 1 200 1 } }
    Box { Name { pit } Pos { 30 -70 0 } Dims { 1 10 1 } }
  }
  Special {
    Meta { Name { MetaSpawnCop1 } Pos { 10 2 0 } Euler { 0 90 0 } }
    Meta { Name { MetaSpawnScavA } Pos { -10 2 0 } }
    Meta { Name { MetaSpawnMiddle } Pos { 0 2 10 } }
    Meta { Name { MetaSpawnCop2 } Pos { 20 2 0 } }
    Meta { Name { MetaMarker } Pos { 5 5 5 } }
  }
})";

TEST_F(WorldTest, ALevelChangeReadsTheLevelAndItsSpawnPointsPerTeam)
{
    level("arena",
          "drawDistance = 250\nfogStart = 20\nfogColor = (0.5, 0.6, 0.7)\nsunColor = (1, 0.9, 0.8)\n"
          "sunAmbientColor = (0.2, 0.2, 0.3)\nradiationRadius = 180\n",
          ARENA);
    // The capture starts before the world is made, because the level change to be checked happens
    // inside the constructor.
    CaptureTrace capture;
    GameWorld* w = makeWorld();
    const std::string log = capture.text();

    ASSERT_NE(w->sceneManager, nullptr);
    EXPECT_NE(log.find("changing level: entering function\nchanging level: to: maps/arena\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("changing level: scene aabb, min: "), std::string::npos) << log;
    // The tower reaches 400 and the pit -80: the shadow bounds are held to -50 and 100.
    EXPECT_FLOAT_EQ(w->sceneManager->boundsMin.y, -50);
    EXPECT_FLOAT_EQ(w->sceneManager->boundsMax.y, 100);
    // Only the height is held to limits here; x keeps the scene's own extent.
    EXPECT_FLOAT_EQ(w->sceneManager->boundsMax.x, 31);

    ASSERT_EQ(w->spawnPoints.size(), 4u);
    // The team lists hold indices into spawnPoints, which follows the order of the scene: Cop1 is
    // 0, ScavA 1, Middle 2 and Cop2 3. Middle is in neither list, and MetaMarker got no index.
    EXPECT_EQ(w->copSpawns, (std::vector<int32_t>{0, 3}));
    EXPECT_EQ(w->scavengerSpawns, (std::vector<int32_t>{1}));
    EXPECT_EQ(w->spawnPoints[0].translation(), Vec3(10, 2, 0));
    EXPECT_NEAR(w->spawnPoints[0].axis(2).x, 1.0f, 1e-5f);  // turned a quarter about y
    EXPECT_EQ(w->spawnPoints[2].translation(), Vec3(0, 2, 10));

    // The draw distance of 250 is kept negated as the far plane.
    EXPECT_FLOAT_EQ(frustumFar, -250);
    EXPECT_FLOAT_EQ(frustumTop, 0.1f * HEIGHT / WIDTH);
    EXPECT_FLOAT_EQ(w->fogStart, 20);
    EXPECT_FLOAT_EQ(w->fogColor[2], 0.7f);
    // The settings give three components; the fourth comes out as 1.
    EXPECT_FLOAT_EQ(w->fogColor[3], 1.0f);
    EXPECT_FLOAT_EQ(w->sunAmbientColor[2], 0.3f);
    // The shadow colour takes over the ambient sun colour, here its blue of 0.3.
    EXPECT_FLOAT_EQ(w->sceneManager->shadowColor[2], 0.3f);
    EXPECT_FLOAT_EQ(w->radiationRadius, 180);
    EXPECT_FLOAT_EQ(w->physics->scene->getGravity().y, -16);
    EXPECT_EQ(w->sceneManager->lights.size(), 1u);

    // The chase camera follows the local car.
    ASSERT_NE(w->chaseCamera, nullptr);
    EXPECT_EQ(w->sceneManager->camera, w->cameraNode);
    EXPECT_EQ(AL::listener, w->cameraNode);
    ASSERT_TRUE(w->localCar);
    // The target is the address of the car's own pose, not a copy, so the camera sees each move of
    // the car and must not use the target after the car is gone.
    EXPECT_EQ(w->chaseCamera->target, &w->localCar->nodePose);
    // A cameraLag setting of 1 gives 4 here; the setting 0 is tested further down and gives 1000.
    EXPECT_FLOAT_EQ(w->chaseCamera->lag, 4);
    EXPECT_EQ(w->chaseCamera->offset, Vec3(0, 0.6f, 4));

    // The local car of "data/game.cfg".
    EXPECT_EQ(w->carFile, "cars/CopScout");
    EXPECT_EQ(NetClient::localPlayer.team, 0);
    EXPECT_EQ(NetClient::localPlayer.car, "cars/CopScout");
    EXPECT_EQ(NetClient::localPlayer.weapons[0], "weapons/M2 Machine Gun");
    EXPECT_NE(log.find("building local car: team: 0 car type: cars/CopScout"), std::string::npos) << log;

    // Unloading leaves no scene and no listener on a deleted node.
    EXPECT_TRUE(w->changeLevel(""));
    EXPECT_EQ(w->sceneManager, nullptr);
    EXPECT_EQ(AL::listener, nullptr);
    w->update();  // a step without a level does nothing
}

TEST_F(WorldTest, ALevelWithoutSpawnMarkersSpawnsEverybodyAtTheDefaultPoint)
{
    level("plain", "", "Scene { Static { Box { Name { floor } Pos { 0 -1 0 } Dims { 50 1 50 } } } }");
    GameWorld* w = makeWorld();
    ASSERT_NE(w->sceneManager, nullptr);
    ASSERT_EQ(w->spawnPoints.size(), 1u);
    EXPECT_EQ(w->spawnPoints[0].translation(), Vec3(0, 10, 0));
    // Both team lists stay empty although there is one spawn point, so code that picks from a
    // team's list has to be ready for an empty one.
    EXPECT_TRUE(w->copSpawns.empty());
    EXPECT_TRUE(w->scavengerSpawns.empty());
    EXPECT_FLOAT_EQ(frustumFar, -300);  // the default draw distance
    EXPECT_FLOAT_EQ(w->radiationRadius, 1000);
}

TEST_F(WorldTest, WithoutCameraLagTheChaseCameraTurnsAtOnce)
{
    settingsFile.setFloat("cameraLag", 0);
    level("plain", "", "Scene { }");
    GameWorld* w = makeWorld();
    ASSERT_NE(w->chaseCamera, nullptr);
    EXPECT_FLOAT_EQ(w->chaseCamera->lag, 1000);
}

TEST_F(WorldTest, LevelsAndSceneFilesFromOutsideAreChecked)
{
    level("plain", "", "Scene { Special { Meta { Name { MetaSpawnCop1 } Pos { 1 2 3 } } } }");
    GameWorld* w = makeWorld();
    // With a level loaded first, the null checks below also show that a refused change drops the
    // old level instead of keeping it.
    ASSERT_NE(w->sceneManager, nullptr);

    // Level names that would leave data/, and a level that does not exist: no level.
    for (const char* name : {"../plain", "/etc/passwd", "maps/missing"}) {
        SCOPED_TRACE(name);
        CaptureTrace capture;
        EXPECT_FALSE(w->changeLevel(name));
        EXPECT_EQ(w->sceneManager, nullptr);
        EXPECT_EQ(w->chaseCamera, nullptr);
        w->update();
    }

    // Scene files that are not regular files under data/: an empty level.
    write(dir / "outside.sdf", "Scene { Special { Meta { Name { MetaSpawnCop1 } Pos { 7 7 7 } } } }");
    ASSERT_EQ(::mkfifo((dir / "data/maps/pipe.sdf").c_str(), 0600), 0);
    fs::create_directories(dir / "data/maps/folder.sdf");
    const char* scenes[] = {"../outside.sdf", "/tmp/x.sdf", "maps/pipe.sdf", "maps/folder.sdf", "maps/none.sdf"};
    int i = 0;
    for (const char* scene : scenes) {
        SCOPED_TRACE(scene);
        // Each case gets a level name of its own, bad0 to bad4, so no case can be answered with
        // the settings of the one before.
        const std::string name = "maps/bad" + std::to_string(i++);
        write(dir / "data" / (name + ".cfg"), std::string("levelFile = \"") + scene + "\"\n");
        CaptureTrace capture;
        // A bad scene file is milder than a bad level name: the change succeeds and leaves a level
        // with just the default spawn point.
        EXPECT_TRUE(w->changeLevel(name));  // never reads a pipe: this would hang
        ASSERT_NE(w->sceneManager, nullptr);
        ASSERT_EQ(w->spawnPoints.size(), 1u);
        // The file outside data/ is a valid scene with a spawn point at (7, 7, 7), so finding the
        // default here proves that it was not read.
        EXPECT_EQ(w->spawnPoints[0].translation(), Vec3(0, 10, 0));
        EXPECT_NE(capture.text().find("refused scene file: data/"), std::string::npos) << capture.text();
    }
}

TEST_F(WorldTest, TheWorldsStepZoomsWithTheWheelAndTheSightKey)
{
    level("plain", "", "Scene { }");
    GameWorld* w = makeWorld();
    ASSERT_NE(w->chaseCamera, nullptr);
    auto wheel = [](int button) { Engine::mouseButtons[button] = Engine::KEY_PRESSED; };
    // The steps build on each other. The zoom starts at index 1, distance 4, so the first wheel up
    // gives 0 and 2. Indices -1 to 4 stand for the distances 1, 2, 4, 8, 12 and 16, and a further
    // turn at either end changes nothing.
    struct Step {
        int button;  // 3 wheel up, 4 wheel down, -1 the f key
        int index;
        float distance;
    } steps[] = {{3, 0, 2}, {3, -1, 1}, {3, -1, 1}, {-1, -1, 1}, {4, 0, 2},
                 {4, 1, 4}, {4, 2, 8}, {4, 3, 12}, {4, 4, 16}, {4, 4, 16}};
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.button << " to " << s.index);
        if (s.button < 0)
            *Engine::keyState('f') = Engine::KEY_PRESSED;
        else
            wheel(s.button);
        w->update();
        EXPECT_EQ(w->zoomIndex, s.index);
        EXPECT_FLOAT_EQ(w->chaseCamera->offset.z, s.distance);
        EXPECT_FLOAT_EQ(w->chaseCamera->offset.y, 0.6f);
        EXPECT_EQ(Engine::mouseButtons[3] & 2, 0);  // consumed
        EXPECT_FALSE(Engine::wasKeyPressed('f'));
        EXPECT_FALSE(isZoomed());  // without a turret there is no sight
    }
    // In GUI control the wheel belongs to the GUI.
    Engine::setInputMode(false);
    wheel(3);
    w->update();
    // The index is still the 4 of the last step; had the world taken this wheel up, it would be 3.
    EXPECT_EQ(w->zoomIndex, 4);
    EXPECT_NE(Engine::mouseButtons[3] & 2, 0);
}

TEST_F(WorldTest, RemoteCarSlotsRefuseIndicesAndNamesFromOutside)
{
    level("plain", "", "Scene { }");
    GameWorld* w = makeWorld();
    const std::string_view none[3] = {"", "", ""};
    const std::string_view weapons[3] = {"M79", "Sniper .50cal", ""};
    CaptureTrace capture;
    EXPECT_FALSE(w->addCar(-1, 0, "Scout", weapons));
    // The slots run from 0 to 31, so -1 and 32 are the nearest indices outside.
    EXPECT_FALSE(w->addCar(32, 0, "Scout", weapons));
    EXPECT_FALSE(w->removeCar(32));
    EXPECT_FALSE(w->removeCar(-5));
    EXPECT_NE(capture.text().find("GameWorld::addCar() - player index out of range: 32"), std::string::npos)
        << capture.text();
    EXPECT_NE(capture.text().find("GameWorld::removeCar() - player index out of range: -5"), std::string::npos);

    EXPECT_FALSE(w->addCar(3, 0, "../../config/settings", none));
    const std::string_view badWeapons[3] = {"M79", "../../cars/CopScout", ""};
    // The car and the first weapon are acceptable, so the refusal must come from the second
    // weapon: each name has to be checked, not just the first.
    EXPECT_FALSE(w->addCar(3, 0, "Scout", badWeapons));
    EXPECT_NE(capture.text().find("GameWorld::addCar() - refused car or weapon name"), std::string::npos);

    EXPECT_TRUE(w->addCar(0, 0, "Scout", weapons));
    EXPECT_TRUE(w->addCar(31, 2, "", none));  // a player who has not chosen yet
    const char field[32] = {'S', 'c', 'o', 'u', 't', 'S', 'c', 'o', 'u', 't', 'S', 'c', 'o', 'u', 't', 'S',
                            'c', 'o', 'u', 't', 'S', 'c', 'o', 'u', 't', 'S', 'c', 'o', 'u', 't', 'S', 'c'};
    // The length is passed along because a search for a terminating zero would run past the end of
    // the array.
    EXPECT_TRUE(w->addCar(5, 1, std::string_view(field, 32), none));  // a full field, no terminator
    EXPECT_TRUE(w->removeCar(0));
    // Removing from an empty slot succeeds; only an index out of range fails.
    EXPECT_TRUE(w->removeCar(7));  // an empty slot
}

// The shipped "data/game.cfg" and its level, as the game builds and draws them.
class ShippedLevel : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!openWindow())
            GTEST_SKIP() << "needs an X display with GL";
        ConfigHandler::clearForTests();
        settings = &settingsFile;
        // This test draws a frame, so it registers the textures, materials and renderers that the
        // tests above do without. It also stays in the working directory, which must hold the
        // shipped data/.
        RenderSetup::registerTextures();
        RenderSetup::registerMaterials();
        registerStandardRenderers();
        Engine::setInputMode(true);
    }
    void TearDown() override
    {
        // The world is deleted before the handlers are emptied, so nothing in it can still refer
        // to a resource that is gone. The handlers are global and would otherwise carry this
        // test's entries into the next.
        Game::deleteGameWorld();
        settings = nullptr;
        ByteHandler::purge();  // the car's dent cache
        ByteHandler::clear();
        RenderSetup::shutdown();
        SurfHandler::purge();
        SurfHandler::clear();
        MaterialHandler::purge();
        MaterialHandler::clear();
        TexHandler::purge();
        TexHandler::clear();
        GeomHandler::purge();
        GeomHandler::clear();
        RendererHandler::purge();
        RendererHandler::clear();
        ConfigHandler::clearForTests();
    }
    ConfigFile settingsFile;
};

TEST_F(ShippedLevel, TheFirstLevelLoadsAndItsTerrainIsDrawnFromTheChaseCamera)
{
    CaptureTrace capture;
    // The physics has to exist before the world that is built on it.
    Game::createPhysics();
    Game::createGameWorld();
    GameWorld* w = Game::world;
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->sceneManager, nullptr) << capture.text();
    EXPECT_NE(capture.text().find("changing level: to: maps/canyon"), std::string::npos);
    EXPECT_EQ(w->copSpawns.size(), 4u);
    EXPECT_EQ(w->scavengerSpawns.size(), 4u);

    // A few steps of the game, then one frame.
    for (int i = 0; i < 30; ++i) {
        // The order matters: the step is started, its results are fetched, and only then does the
        // game update from them.
        Game::startPhysicsStep();
        Game::fetchPhysicsResults();
        Game::update();
    }
    Game::render(1.0f);
    glFinish();
    std::vector<unsigned char> pixels(WIDTH * HEIGHT * 4);
    glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // glReadPixels delivers the bottom row first, so y counts upwards: row 238 is near the top of
    // the picture and rows 0 to 79 are the lower third.
    auto at = [&](int x, int y) { return &pixels[static_cast<std::size_t>((y * WIDTH + x) * 4)]; };
    auto fogged = [&](const unsigned char* p) {
        // Each channel may be off by 3 after rounding: a fog component of 0.5 becomes 128 and
        // matches 125 to 131. One channel outside its range is enough to make the pixel not fog.
        for (int c = 0; c < 3; ++c)
            if (std::abs(p[c] - static_cast<int>(w->fogColor[c] * 255.0f + 0.5f)) > 3)
                return false;
        return true;
    };
    // The sky box's blue shows at the top; the lower third is terrain.
    int sky = 0;
    for (int x = 0; x < WIDTH; x += 4)
        if (at(x, HEIGHT - 2)[2] > at(x, HEIGHT - 2)[0] + 20)
            ++sky;
    // Of the 80 columns sampled, more than 320 / 4 / 10 = 8 must be clearly bluer than red, so
    // terrain may cover much of the top row.
    EXPECT_GT(sky, WIDTH / 4 / 10);
    int terrain = 0;
    for (int y = 0; y < HEIGHT / 3; ++y)
        for (int x = 0; x < WIDTH; x += 4)
            if (!fogged(at(x, y)) && (at(x, y)[0] + at(x, y)[1] + at(x, y)[2]) > 30)
                ++terrain;
    // The samples are 80 rows of 80 columns, so more than 3200 of 6400 must be neither fog nor
    // nearly black; an empty or fully fogged picture fails.
    EXPECT_GT(terrain, (HEIGHT / 3) * (WIDTH / 4) / 2) << "too little terrain in the lower third";
}

}  // namespace
