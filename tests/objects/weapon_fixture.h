#pragma once
// A physics world and scene manager with a gun on a resting "car": body, turret base
// and gun are kinematic boxes, the gun points along -z. The game clock is the test's
// (Engine::simTime); step() runs one game step the way the game does: clock, physics
// results, the weapon, the scene's controllers, the next physics step.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "core/config_file.h"
#include "core/config_handler.h"
#include "audio/al.h"
#include "physics/ageia_sim.h"
#include "physics/collision_groups.h"
#include "objects/projectile.h"
#include "objects/weapon.h"
#include "platform/physics/phys.h"
#include "render/node.h"
#include "render/scene_manager.h"
#include "tests/core/capture.h"

namespace weapontest {

inline uint16_t group(const char* name) { return static_cast<uint16_t>(CollisionGroups::getGroup(name)); }

// The game's collision rules that matter for shots and blasts.
inline void applyGroups(phys::Scene* scene)
{
    const char* const names[] = {"NC",     "dynamic",   "normal",       "myCar",      "specialParticles",
                                 "moving", "explosion", "myAuxObjects", "auxObjects", "dynamicNoStatic"};
    for (const char* n : names)
        CollisionGroups::getGroup(n);
    for (const char* n : names)
        scene->setGroupCollisionFlag(group("NC"), group(n), false);
    for (const char* n : {"dynamic", "myCar", "moving", "explosion", "myAuxObjects", "auxObjects", "dynamicNoStatic"})
        scene->setGroupCollisionFlag(group("specialParticles"), group(n), false);
}

struct AmmoCall {
    int slot, capacity, used;
    bool reloading, visible;
};

inline std::vector<AmmoCall>& ammoCalls()
{
    static std::vector<AmmoCall> calls;
    return calls;
}

inline void recordAmmo(int slot, int capacity, int used, bool reloading, bool visible, const std::string&)
{
    ammoCalls().push_back({slot, capacity, used, reloading, visible});
}

// A node whose listener counts the hits that reach it.
struct RecordingListener : ContactListener {
    struct Hit {
        phys::RaycastHit hit;
        Node* other;
        phys::Actor* otherActor;
        bool shooter;
    };
    void onHit(const phys::RaycastHit& h, Node* other, phys::Actor* otherActor, bool shooter) override
    {
        hits.push_back({h, other, otherActor, shooter});
    }
    std::vector<Hit> hits;
};

class WeaponWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        quiet = std::make_unique<CaptureTrace>(false);
        world = std::make_unique<AgeiaSim>(nullptr);
        ASSERT_TRUE(world->hasScene());
        scene = world->scene;
        scene->setGravity(Vec3(0, -16, 0));
        applyGroups(scene);
        sm = std::make_unique<SceneManager>(world.get());
        Engine::simTime = 10.0f;
        ammoCalls().clear();
        WeaponHud::setAmmoCounter = recordAmmo;

        body = box(Vec3(0, 1, 0), Vec3(1, 0.5f, 2), true, group("myCar"));
        base = box(Vec3(0, 1.6f, 0), Vec3(0.3f, 0.1f, 0.3f), true, group("myAuxObjects"));
        gun = box(Vec3(0, 1.8f, 0), Vec3(0.08f, 0.08f, 0.5f), true, group("myAuxObjects"));
        baseNode = new Node;
        sm->addNode(baseNode);
        base->getShapes()[0]->setUserData(baseNode);
        world->simulate(TIMESTEP);
    }

    void TearDown() override
    {
        weapons.clear();
        world->getResults();
        sm.reset();
        world.reset();
        WeaponHud::setAmmoCounter = nullptr;
        ConfigHandler::clearForTests();
        quiet.reset();
    }

    phys::Actor* box(const Vec3& at, const Vec3& half, bool kinematic, uint16_t shapeGroup = 0, bool dynamic = false)
    {
        phys::BoxShapeDesc shape;
        shape.dimensions = half;
        shape.group = shapeGroup;
        phys::BodyDesc bodyDesc;
        if (kinematic)
            bodyDesc.flags |= phys::BODY_KINEMATIC;
        bodyDesc.mass = 10;
        phys::ActorDesc desc;
        desc.shapes.push_back(&shape);
        desc.body = kinematic || dynamic ? &bodyDesc : nullptr;
        desc.globalPose.t = at;
        desc.group = shapeGroup;
        return scene->createActor(desc);
    }

    // A weapon file from key/value pairs; a weapon on the test gun made from it.
    static ConfigFile file(std::initializer_list<std::pair<const char*, float>> values)
    {
        ConfigFile f;
        for (auto& [k, v] : values)
            f.setFloat(k, v);
        return f;
    }

    Weapon* makeWeapon(const ConfigFile* f, int hudSlot = 1)
    {
        weapons.push_back(std::make_unique<Weapon>(sm.get(), gun, base, body, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, f, Vec3(0, 0, -0.6f), nullptr, hudSlot));
        return weapons.back().get();
    }

    // One game step.
    void step(Weapon* w = nullptr, bool trigger = false)
    {
        Engine::simTime += TIMESTEP;
        world->getResults();
        if (w)
            w->update(trigger);
        sm->update();
        world->simulate(TIMESTEP);
    }

    // Slugs launched in this step: those of the weapon's live shots that started now.
    static int launchedNow(const Weapon* w)
    {
        int n = 0;
        for (const SweptProjectile* p : w->liveShots())
            if (p->startTime == Engine::simTime)
                ++n;
        return n;
    }

    // Slugs launched in each of `steps` steps with the trigger as given.
    std::vector<int> launches(Weapon* w, int steps, bool trigger = true)
    {
        std::vector<int> out;
        for (int i = 0; i < steps; ++i) {
            step(w, trigger);
            out.push_back(launchedNow(w));
        }
        return out;
    }

    int projectileNodes() const
    {
        int n = 0;
        for (Node* node : sm->dynamicNodes)
            if (auto* p = dynamic_cast<SweptProjectile*>(node->controller); p && p->raycasting)
                ++n;
        return n;
    }

    std::unique_ptr<CaptureTrace> quiet;
    std::unique_ptr<AgeiaSim> world;
    phys::Scene* scene = nullptr;
    std::unique_ptr<SceneManager> sm;
    phys::Actor* body = nullptr;
    phys::Actor* base = nullptr;
    phys::Actor* gun = nullptr;
    Node* baseNode = nullptr;
    std::vector<std::unique_ptr<Weapon>> weapons;
};

// The same with the sound system up (on the null device in the test runs), heard at the
// turret base; skipped without a device.
class SoundWeaponWorld : public WeaponWorld {
protected:
    void SetUp() override
    {
        WeaponWorld::SetUp();
        AL::init();
        if (!AL::available)
            GTEST_SKIP() << "no OpenAL device";
        AL::listener = baseNode;
    }
    void TearDown() override
    {
        weapons.clear();
        if (AL::available)
            AL::shutdown();
        WeaponWorld::TearDown();
    }
};

}  // namespace weapontest
