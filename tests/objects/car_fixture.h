#pragma once
// A world for cars as the game makes it: a GL window (the builder makes geometry), the
// physics world with the game's collision rules and contact flags, gravity -16, the
// shipped textures, materials and renderers, a scene manager with the contact hooks,
// and optionally the map "canyon". step() is one game step: fetch, scene, cars, start.

#include <SDL.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "core/byte_handler.h"
#include "core/config_handler.h"
#include "objects/actor_builder.h"
#include "physics/ageia_sim.h"
#include "objects/car.h"
#include "physics/collision_groups.h"
#include "physics/datafile.h"
#include "physics/mesh_handlers.h"
#include "render/geom.h"
#include "render/material.h"
#include "render/renderer.h"
#include "render/scene_contacts.h"
#include "render/scene_manager.h"
#include "render/setup.h"
#include "render/textures.h"
#include "render/view.h"
#include "tests/core/capture.h"
#include "tests/support/test_window.h"

namespace cartest {

constexpr int WINDOW_WIDTH = 640;
constexpr int WINDOW_HEIGHT = 480;

inline bool openWindow() { return testsupport::openWindow(WINDOW_WIDTH, WINDOW_HEIGHT); }

// The height of the "normal" ground (the terrain and the static world) under x, z.
inline float groundAt(phys::Scene* scene, float x, float z)
{
    phys::Ray ray;
    ray.orig = Vec3(x, 200, z);
    ray.dir = Vec3(0, -1, 0);
    phys::RaycastHit hit;
    scene->raycastClosestShape(ray, phys::ALL_SHAPES, hit, 1u << CollisionGroups::getGroup("normal"), 1000);
    return hit.worldImpact.y;
}

// The car at rest at a point, turned by yaw degrees about y.
inline void place(Car* car, const Vec3& at, float yaw)
{
    Pose p;
    rotatePoseY(p, yaw);
    p.setTranslation(at);
    car->spawnAt(p);
}

// The game's collision rules (as its physics set-up makes them).
inline void applyGameGroups(phys::Scene* scene)
{
    const char* const names[] = {"NC",     "dynamic",   "normal",       "myCar",      "specialParticles",
                                 "moving", "explosion", "myAuxObjects", "auxObjects", "dynamicNoStatic"};
    for (const char* n : names)
        CollisionGroups::getGroup(n);
    auto g = [](const char* n) { return static_cast<uint16_t>(CollisionGroups::getGroup(n)); };
    for (const char* n : names)
        scene->setGroupCollisionFlag(g("NC"), g(n), false);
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
    for (const char* n : {"normal", "myCar", "moving", "explosion", "auxObjects", "dynamicNoStatic"})
        scene->setActorGroupPairFlags(g("myCar"), g(n), 0x8E);
}

inline void clearRegistries()
{
    GeomHandler::clear();
    RendererHandler::clear();
    MaterialHandler::clear();
    TexHandler::clear();
    SurfHandler::clear();
    ConvexMeshHandler::clear();
    TriangleMeshHandler::clear();
    HeightFieldHandler::clear();
    ByteHandler::clear();
    ConfigHandler::clearForTests();
}

// The scene file of a gun for turret tests (weapons ship with their own issue).
inline const char* testGunScene()
{
    return "tests/objects/data/test_gun.sdf";
}

// A weapon file in the registry under "weapons/<name>" with that gun scene.
inline void installTestWeapon(const std::string& name, float mass = 20, float slowDown = 0.2f, float zoom = 1)
{
    auto* f = new ConfigFile;
    f->setString("meshname", testGunScene());
    f->setFloat("mass", mass);
    f->setFloat("slowDown", slowDown);
    f->setFloat("zoomFactor", zoom);
    ConfigHandler::install("weapons/" + name, f);
}

class World {
public:
    explicit World(bool canyon)
    {
        clearRegistries();
        {
            CaptureTrace quiet(false);
            RenderSetup::registerTextures();
            RenderSetup::registerMaterials();
            registerStandardRenderers();
        }
        physics = std::make_unique<AgeiaSim>(nullptr);
        scene = physics->scene;
        scene->setGravity(Vec3(0, -16, 0));
        applyGameGroups(scene);
        sceneManager = new SceneManager(physics.get());
        installSceneContactHooks();
        Engine::simTime = 0;
        if (canyon)
            loadCanyon();
        else
            addFloor();
        physics->simulate(TIMESTEP);
    }
    ~World()
    {
        for (Car* c : cars)
            removeCar(c);
        cars.clear();
        physics->getResults();
        delete sceneManager;
        SceneManager::instance = nullptr;
        physics.reset();
        clearRegistries();
    }

    void loadCanyon()
    {
        CaptureTrace quiet(false);
        level = std::make_unique<Datafile>("data/maps/canyon.sdf");
        ActorBuilder b(level.get());
        b.build(scene, sceneManager);
    }
    // A large flat static box with its top at y = 0.
    void addFloor()
    {
        phys::BoxShapeDesc box;
        box.dimensions = Vec3(500, 1, 500);
        box.group = static_cast<uint16_t>(CollisionGroups::getGroup("normal"));
        phys::ActorDesc d;
        d.shapes.push_back(&box);
        d.globalPose.t = Vec3(0, -1, 0);
        floor = scene->createActor(d);
    }
    // The pose of a level marker (the spawn points).
    Pose marker(const std::string& name) const
    {
        const Actor* a = level ? level->getActor(name) : nullptr;
        return a ? a->globalPose : Pose();
    }

    Car* addCar(const std::string& name, int index, const std::string& w0 = "", const std::string& w1 = "",
                const Vec3& at = Vec3(0, 2, 0))
    {
        const std::string weapons[3] = {w0, w1, ""};
        Car* c = new Car(physics.get(), name, weapons, at, CollisionGroups::getGroup(index == -1 ? "myCar" : "dynamic"),
                         index);
        cars.push_back(c);
        return c;
    }
    void removeCar(Car* c)
    {
        const std::string none[2];
        c->buildCar(physics.get(), "", Vec3());
        c->buildTurret(physics.get(), none);
        delete c;
    }
    void dropCar(Car* c)
    {
        removeCar(c);
        std::erase(cars, c);
    }

    // One game step.
    void step()
    {
        Engine::simTime += TIMESTEP;
        physics->getResults();
        sceneManager->update();
        for (Car* c : cars)
            c->update();
        physics->simulate(TIMESTEP);
    }
    void steps(int n)
    {
        for (int i = 0; i < n; ++i)
            step();
    }

    std::unique_ptr<AgeiaSim> physics;
    phys::Scene* scene = nullptr;
    SceneManager* sceneManager = nullptr;
    std::unique_ptr<Datafile> level;
    phys::Actor* floor = nullptr;
    std::vector<Car*> cars;
};

// Keys as the engine holds them.
inline void holdKey(int key, bool down) { *Engine::keyState(key) = down ? Engine::KEY_HELD : Engine::KEY_UP; }
inline void releaseAllKeys()
{
    for (int& k : Engine::keys)
        k = Engine::KEY_UP;
}

inline float upness(const Car& c) { return c.bodyPose.axis(1).y; }
inline float heading(const Car& c)
{
    const Vec3 f = c.bodyPose.axis(2) * -1.0f;
    return std::atan2(-f.x, -f.z) * RAD2DEG;  // 0 along -z, positive to the left
}

}  // namespace cartest
