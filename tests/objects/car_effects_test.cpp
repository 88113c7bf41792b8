// A car with its pieces on the real physics world: the triggers fire the weapons and
// their shots hit, a sliding wheel smokes and lays tyre tracks that end with the slide,
// sand gives dust, the HUD's ammunition counters follow the magazine, and the car's
// shots, broken turret, damage and death reach the links the client fills (recorded
// here). A car deleted while its shots and blasts are still out leaves nothing that
// names it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "objects/car_hooks.h"
#include "objects/turret.h"
#include "objects/weapon.h"
#include "objects/wheel.h"
#include "platform/physics/phys.h"
#include "render/particle_renderers.h"
#include "objects/particle_system.h"
#include "objects/particles.h"
#include "render/tyre_track.h"
#include "tests/objects/car_fixture.h"

using namespace cartest;

namespace {

struct AmmoCall {
    int slot, capacity, used;
    bool reloading, visible;
    std::string name;
};

// What the car sent through its links and showed on the HUD.
struct Record {
    std::vector<ShotMessage> shots;
    std::vector<int> breaks;
    std::vector<float> damages;
    std::vector<int> deaths;
    std::vector<AmmoCall> ammo;
};

Record& rec()
{
    static Record r;
    return r;
}

void recordAmmo(int slot, int capacity, int used, bool reloading, bool visible, const std::string& name)
{
    rec().ammo.push_back({slot, capacity, used, reloading, visible, name});
}

// A node whose listener keeps the hits that reach it.
struct HitRecorder : ContactListener {
    void onHit(const phys::RaycastHit&, Node* other, phys::Actor*, bool) override
    {
        owners.push_back(other ? other->owner : nullptr);
    }
    std::vector<Car*> owners;  // the owner of each shot's node
};

// Does any node the scene manager can reach still name this (maybe freed) car?
bool anyNodeNames(const SceneManager& sm, uintptr_t car)
{
    std::function<bool(const Node*)> walk = [&](const Node* n) {
        for (; n; n = n->nextSibling)
            if (reinterpret_cast<uintptr_t>(n->owner) == car || walk(n->firstChild))
                return true;
        return false;
    };
    for (const auto* list : {&sm.staticNodes, &sm.dynamicNodes, &sm.lights})
        for (const Node* n : *list)
            if (reinterpret_cast<uintptr_t>(n->owner) == car || walk(n->firstChild))
                return true;
    for (const auto& [id, n] : sm.idMap)
        if (n && (reinterpret_cast<uintptr_t>(n->owner) == car || walk(n->firstChild)))
            return true;
    return false;
}

ParticleSystem* smokeOf(const Car& car, int wheel)
{
    const Node* n = car.wheelSmokeNodes[wheel];
    return n ? dynamic_cast<ParticleSystem*>(n->controller) : nullptr;
}

class CarEffects : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!openWindow())
            GTEST_SKIP() << "needs an X display with GL";
        releaseAllKeys();
        releaseMouse();
        rec() = Record{};
        carLinks.shot = [](const ShotMessage& s) { rec().shots.push_back(s); };
        carLinks.breakPart = [](int part) { rec().breaks.push_back(part); };
        carLinks.damage = [](float amount) { rec().damages.push_back(amount); };
        carLinks.localDeath = [](int attacker) { rec().deaths.push_back(attacker); };
        WeaponHud::setAmmoCounter = recordAmmo;
    }
    void TearDown() override
    {
        releaseAllKeys();
        releaseMouse();
        world.reset();
        carLinks = CarLinks{};
        WeaponHud::setAmmoCounter = nullptr;
        currentZoom = 1;
    }

    // The world (the canyon or a flat floor) with the particle renderers of the start-up
    // and two weapons on the test gun: a quick one with a magazine of three and a slow
    // explosive one.
    void makeWorld(bool canyon)
    {
        world = std::make_unique<World>(canyon);
        {
            CaptureTrace quiet(false);
            registerParticleTexCoords();
            registerParticleRenderers();
        }
        weapon("Quick", {{"fireInterval", 0.1f}, {"ammo", 3}, {"reloadTime", 0.5f}, {"velocity", 300}, {"spread", 0},
                         {"explosionFactor", 0}, {"damage", 5}, {"muzzleFlashSize", 1}});
        weapon("Slow", {{"fireInterval", 0.2f}, {"ammo", 50}, {"reloadTime", 1}, {"velocity", 40}, {"spread", 0},
                        {"explosionFactor", 2}, {"damage", 5}, {"muzzleFlashSize", 1}});
    }
    static void weapon(const std::string& name, std::initializer_list<std::pair<const char*, float>> values)
    {
        auto* f = new ConfigFile;
        f->setString("meshname", testGunScene());
        f->setFloat("mass", 20);
        f->setFloat("slowDown", 0.2f);
        f->setFloat("zoomFactor", 1);
        for (auto& [k, v] : values)
            f->setFloat(k, v);
        ConfigHandler::install("weapons/" + name, f);
    }
    static void releaseMouse()
    {
        for (int& b : Engine::mouseButtons)
            b = 0;
    }

    // The local car, its input on, at rest on its handbrake.
    Car* localCar(const std::string& w0 = "", const std::string& w1 = "", const Vec3& at = Vec3(0, 2, 0))
    {
        Car* car = world->addCar("cars/CopScout", -1, w0, w1, at);
        car->inputEnabled = true;
        holdKey(' ', true);
        world->steps(60);
        holdKey(' ', false);
        return car;
    }
    // A static wall with a node whose listener records the hits on it.
    HitRecorder* wall(const Vec3& at)
    {
        phys::BoxShapeDesc box;
        box.dimensions = Vec3(6, 4, 0.5f);
        box.group = static_cast<uint16_t>(CollisionGroups::getGroup("normal"));
        phys::ActorDesc d;
        d.shapes.push_back(&box);
        d.globalPose.t = at;
        phys::Actor* a = world->scene->createActor(d);
        Node* n = new Node;
        auto* l = new HitRecorder;
        n->setListener(l);
        world->sceneManager->addNode(n);
        world->sceneManager->assignId(n);
        a->setUserId(static_cast<uint32_t>(n->id));
        return l;
    }
    // Every tyre track in the scene; how many of their points can be seen.
    std::vector<TyreTrack*> tracks() const
    {
        std::vector<TyreTrack*> out;
        for (Node* n : world->sceneManager->dynamicNodes)
            if (auto* t = dynamic_cast<TyreTrack*>(n->controller))
                out.push_back(t);
        return out;
    }
    static int visiblePoints(const TyreTrack& t, float above = 0.01f)
    {
        int n = 0;
        for (const TrackPoint& p : t.points)
            n += p.alpha > above;
        return n;
    }

    std::unique_ptr<World> world;
};

}  // namespace

TEST_F(CarEffects, TriggerFiresItsHardpointAndTheShotsHitWhatIsAhead)
{
    makeWorld(false);
    Car* car = localCar("weapons/Quick", "weapons/Quick");
    ASSERT_NE(car->weapons[0], nullptr);
    ASSERT_NE(car->weapons[1], nullptr);
    const Vec3 ahead = car->bodyPose.axis(2) * -1.0f;
    HitRecorder* target = wall(car->bodyPose.translation() + ahead * 20.0f);
    world->step();

    struct Case {
        const char* what;
        int button, hardpoint;
    };
    const Case cases[] = {{"left button: hardpoint 0", 0, 0}, {"right button: hardpoint 1", 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec().shots.clear();
        target->owners.clear();
        Weapon* weapon = car->weapons[c.hardpoint];
        const int otherShots = car->weapons[1 - c.hardpoint]->shotCount;
        const int before = weapon->shotCount;

        Engine::mouseButtons[c.button] = 1;
        for (int i = 0; i < 30 && target->owners.empty(); ++i)
            world->step();
        ASSERT_FALSE(target->owners.empty()) << "no shot reached the wall";
        EXPECT_EQ(target->owners[0], car) << "the shot is credited to its car";
        EXPECT_GT(weapon->shotCount, before);
        EXPECT_EQ(car->weapons[1 - c.hardpoint]->shotCount, otherShots) << "the other gun stays silent";

        ASSERT_EQ(rec().shots.size(), 1u) << "one message when the trigger goes on";
        const ShotMessage& on = rec().shots[0];
        EXPECT_TRUE(on.firing);
        EXPECT_EQ(on.hardpoint, c.hardpoint);
        EXPECT_EQ(on.shotCount, before);
        EXPECT_TRUE(on.origin.isFinite());
        EXPECT_TRUE(on.velocity.isFinite());
        EXPECT_NEAR(on.velocity.length(), 300, 1);
        EXPECT_GT(dot(on.velocity * (1.0f / 300), ahead), 0.95f) << "fired ahead";
        EXPECT_LT((on.origin - car->bodyPose.translation()).length(), 3) << "from the gun on the car";

        Engine::mouseButtons[c.button] = 0;
        world->step();
        ASSERT_EQ(rec().shots.size(), 2u) << "and one when it goes off";
        const ShotMessage& off = rec().shots[1];
        EXPECT_FALSE(off.firing);
        EXPECT_EQ(off.hardpoint, c.hardpoint);
        EXPECT_EQ(off.velocity.length(), 0);
        world->steps(40);  // the magazine refills
    }
    EXPECT_TRUE(car->weapons[0]->flashNodes[0] != nullptr) << "the guns have muzzle flashes";
}

// On a hard floor the tyres hold the car sideways even on the handbrake: a blow from
// the side starts the slide, the handbrake in a turn keeps it going.
TEST_F(CarEffects, SlideSmokesAndLaysDarkTracksThatEndWithIt)
{
    makeWorld(false);
    Car* car = localCar();
    holdKey('w', true);
    world->steps(120);
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(smokeOf(*car, i), nullptr);
        EXPECT_TRUE(smokeOf(*car, i)->paused) << "wheel " << i << " grips: no smoke";
    }
    for (const TyreTrack* t : tracks())
        EXPECT_EQ(visiblePoints(*t), 0) << "no marks while the tyres grip";

    const Vec3 blow = car->bodyPose.axis(0) * 6.0f;
    car->bodyActor->setLinearVelocity(car->bodyActor->getLinearVelocity() + blow);
    for (Wheel* w : car->wheels)
        w->actor->setLinearVelocity(w->actor->getLinearVelocity() + blow);
    holdKey('a', true);
    holdKey(' ', true);
    bool restarted = false, restartedGently = false;
    int marks = 0;
    for (int i = 0; i < 40; ++i) {
        ParticleSystem* s = smokeOf(*car, 2);
        const bool wasPaused = s->paused;
        const int spawned = s->spawned;
        world->step();
        if (wasPaused && !s->paused && !restarted) {
            // started again from now: one puff at the next step, not what the pause saved up
            restarted = true;
            world->step();
            restartedGently = s->spawned - spawned <= 2;
        }
        for (int w : {2, 3})
            if (TrackLayer* layer = car->trackLayers[w]; layer && layer->current)
                marks = std::max(marks, visiblePoints(*layer->current, 0.3f));
    }
    EXPECT_TRUE(restarted) << "the back wheel's smoke never started";
    EXPECT_TRUE(restartedGently);
    EXPECT_GT(smokeOf(*car, 2)->spawned, 3);
    EXPECT_EQ(smokeOf(*car, 2)->material, car->smokeMaterial) << "smoke, not dust, off the sand";
    EXPECT_GT(marks, 2) << "the sliding back wheels lay dark marks";

    // The slide ends: grip again, the smoke pauses, and no mark is laid any more.
    holdKey('a', false);
    holdKey(' ', false);
    bool gripping = false;
    for (int i = 0; i < 300 && !gripping; ++i) {
        world->step();
        gripping = true;
        for (Wheel* w : car->wheels)
            gripping = gripping && w->grip;
    }
    ASSERT_TRUE(gripping);
    world->steps(5);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(smokeOf(*car, i)->paused) << "wheel " << i;
    for (TrackLayer* layer : car->trackLayers) {
        if (layer->current && !layer->current->points.empty()) {
            EXPECT_LE(layer->current->points.back().alpha, 0.01f) << "the strip ends where the slide did";
        }
    }
    for (const TyreTrack* t : tracks())
        for (const TrackPoint& p : t->points)
            EXPECT_GE(p.alpha, 0) << "a darkness below none";
    // Driving on, the marked strips are left behind: ended, they fade and go.
    world->steps(180);
    int marked = 0;
    for (const TyreTrack* t : tracks())
        if (visiblePoints(*t) > 0) {
            ++marked;
            EXPECT_FALSE(t->active) << "a marked strip is still being laid";
        }
    EXPECT_GT(marked, 0);
    holdKey('w', false);
    world->steps(6 * 60);
    for (const TyreTrack* t : tracks())
        EXPECT_EQ(visiblePoints(*t), 0) << "faded strips are gone";

    // Unloading the car ends its tracks.
    car->buildCar(world->physics.get(), "", Vec3());
    for (const TyreTrack* t : tracks())
        EXPECT_FALSE(t->active);
}

// On the canyon's sand a handbrake turn throws up dust and the wheels leave faint tracks;
// the dust settles once the car stands.
TEST_F(CarEffects, HandbrakeTurnOnSandThrowsDustAndLaysFaintTracks)
{
    makeWorld(true);
    Car* car = world->addCar("cars/CopScout", -1);
    car->inputEnabled = true;
    car->spawnAt(world->marker("MetaSpawnCop1"));
    holdKey(' ', true);
    world->steps(120);
    holdKey(' ', false);
    holdKey('w', true);
    world->steps(100);
    holdKey('w', false);
    holdKey('a', true);
    holdKey(' ', true);
    bool dust = false;
    float faint = 0;
    for (int i = 0; i < 40; ++i) {
        world->step();
        for (int w : {2, 3}) {
            const ParticleSystem* s = smokeOf(*car, w);
            dust = dust || (!s->paused && s->material == car->gunpuffMaterial);
            if (const TrackLayer* l = car->trackLayers[w]; l->current)
                for (const TrackPoint& p : l->current->points)
                    faint = std::max(faint, p.alpha);
        }
    }
    EXPECT_TRUE(dust) << "the sliding back wheels throw up dust";
    EXPECT_NEAR(faint, 0.1f, 1e-4f) << "tracks on the sand are faint";
    holdKey('a', false);
    world->steps(240);
    ASSERT_LT(std::fabs(car->forwardSpeed), 0.5f) << "the handbrake stopped it";
    holdKey(' ', false);
    world->steps(30);
    for (int w = 0; w < 4; ++w)
        EXPECT_TRUE(smokeOf(*car, w)->paused) << "wheel " << w << ": the dust has settled";
}

TEST_F(CarEffects, AmmoCountersFollowTheMagazineAndItsReload)
{
    makeWorld(false);
    Car* car = localCar("weapons/Quick", "");
    ASSERT_NE(car->weapons[0], nullptr);
    auto seen = [](auto match) {
        for (const AmmoCall& a : rec().ammo)
            if (match(a))
                return true;
        return false;
    };
    EXPECT_TRUE(seen([](const AmmoCall& a) { return a.slot == 1 && a.visible && a.name == "Quick"; }))
        << "the counter shows the weapon's short name";
    EXPECT_TRUE(seen([](const AmmoCall& a) { return a.slot == 2 && !a.visible; })) << "an empty hardpoint's is hidden";
    EXPECT_TRUE(seen([](const AmmoCall& a) { return a.slot == 1 && a.capacity == 3 && a.used == 0; }));

    rec().ammo.clear();
    Engine::mouseButtons[0] = 1;
    world->steps(60);  // three shots, the reload of half a second, and on
    Engine::mouseButtons[0] = 0;
    std::vector<int> used;
    int lastLeft = 1 << 30;
    bool reloadShown = false, leftFalls = true;
    for (const AmmoCall& a : rec().ammo) {
        ASSERT_EQ(a.slot, 1);
        if (a.reloading) {
            reloadShown = true;
            EXPECT_EQ(a.capacity, 500) << "the reload in milliseconds";
            leftFalls = leftFalls && a.used <= lastLeft && a.used >= 0;
            lastLeft = a.used;
        } else {
            EXPECT_EQ(a.capacity, 3);
            used.push_back(a.used);
            lastLeft = 1 << 30;  // the next reload counts down afresh
        }
    }
    ASSERT_GE(used.size(), 5u);
    EXPECT_EQ(std::vector<int>(used.begin(), used.begin() + 5), (std::vector<int>{1, 2, 3, 0, 1}))
        << "counts down, reloads, starts again";
    EXPECT_TRUE(reloadShown);
    EXPECT_TRUE(leftFalls);

    // "r" reloads a magazine that has been fired from.
    world->steps(60);
    ASSERT_FALSE(car->weapons[0]->reloading);
    Engine::mouseButtons[0] = 1;
    world->step();
    Engine::mouseButtons[0] = 0;
    world->step();
    ASSERT_EQ(car->weapons[0]->shotCount, 1);
    *Engine::keyState('r') = Engine::KEY_PRESSED;
    world->steps(2);
    EXPECT_TRUE(car->weapons[0]->reloading);
    EXPECT_EQ(*Engine::keyState('r'), Engine::KEY_HELD) << "the press is consumed";
    holdKey('r', false);

    // A spawn shows a full magazine.
    rec().ammo.clear();
    const float home[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0};
    car->spawnAt(home);
    ASSERT_FALSE(rec().ammo.empty());
    const AmmoCall& full = rec().ammo.back();
    EXPECT_EQ(full.capacity, 3);
    EXPECT_EQ(full.used, 0);
    EXPECT_TRUE(full.visible);
    EXPECT_EQ(full.name, " ") << "the name stays";
}

TEST_F(CarEffects, BrokenTurretIsSentOnceAndHidesTheCounters)
{
    makeWorld(false);
    Car* car = localCar("weapons/Quick", "weapons/Quick");
    ASSERT_NE(car->turret, nullptr);
    rec().ammo.clear();
    car->turret->base->addForce(Vec3(4.0e6f, 0, 0), phys::ForceMode::Force, true);
    world->steps(2);
    ASSERT_TRUE(car->turret->broken);
    world->steps(30);
    EXPECT_EQ(rec().breaks, std::vector<int>{0});
    for (int slot : {1, 2}) {
        bool hidden = false;
        for (const AmmoCall& a : rec().ammo)
            hidden = hidden || (a.slot == slot && !a.visible);
        EXPECT_TRUE(hidden) << "counter " << slot;
    }
    // A broken turret holds no trigger and fires nothing.
    rec().shots.clear();
    Engine::mouseButtons[0] = 1;
    world->steps(10);
    EXPECT_TRUE(rec().shots.empty());
    EXPECT_EQ(car->weapons[0]->shotCount, 0);
}

TEST_F(CarEffects, DamageAndDeathAreReportedOncePerEvent)
{
    makeWorld(false);
    Car* car = localCar("weapons/Quick", "");
    Car* other = world->addCar("cars/CopScout", 5, "", "", Vec3(15, 2, 0));
    const float home[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0};

    car->applyDamage(10, other);
    EXPECT_EQ(rec().damages, std::vector<float>{10});
    EXPECT_TRUE(rec().deaths.empty());
    other->applyDamage(10, car);
    EXPECT_EQ(rec().damages.size(), 1u) << "another player's car sends nothing";

    struct Case {
        const char* what;
        Car* attacker;
        int reported;
    };
    const Case cases[] = {{"no attacker", nullptr, -1}, {"player 5", other, 5}, {"itself", car, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        car->spawnAt(home);
        car->inputEnabled = true;
        rec() = Record{};
        EXPECT_TRUE(car->applyDamage(car->health + 1, c.attacker));
        EXPECT_FALSE(car->applyDamage(5, c.attacker)) << "a dead car dies once";
        world->step();
        EXPECT_EQ(rec().deaths, std::vector<int>{c.reported});
        EXPECT_EQ(rec().damages.size(), 1u);
        EXPECT_FALSE(car->inputEnabled);
        ASSERT_EQ(rec().shots.size(), 1u) << "the cease fire of its one gun";
        EXPECT_FALSE(rec().shots[0].firing);
        EXPECT_EQ(rec().shots[0].hardpoint, 0);
    }

    // Self-destruct held for a while still dies once.
    car->spawnAt(home);
    car->inputEnabled = true;
    rec() = Record{};
    *Engine::keyState('g') = Engine::KEY_PRESSED;
    world->steps(10);
    EXPECT_EQ(rec().deaths, std::vector<int>{-1});

    // Another player's car dying here reports nothing.
    rec() = Record{};
    other->applyDamage(other->health + 1, car);
    EXPECT_TRUE(rec().deaths.empty());
    EXPECT_TRUE(rec().damages.empty());
}

TEST_F(CarEffects, DeletingACarWithShotsAndBlastsOutIsSafe)
{
    makeWorld(false);
    // Another player's car fires slow explosive shells at the own car seven units ahead.
    Car* victim = localCar("", "", Vec3(0, 2, -7));
    Car* shooter = world->addCar("cars/CopScout", 4, "weapons/Slow", "", Vec3(0, 2, 0));
    ASSERT_NE(shooter->weapons[0], nullptr);
    shooter->handbrake = true;
    world->steps(30);
    shooter->triggers[0] = true;  // as its shot message would set it
    const SceneManager& sm = *world->sceneManager;
    const auto shooterId = reinterpret_cast<uintptr_t>(shooter);
    bool blast = false, inFlight = false;
    for (int i = 0; i < 180 && !(blast && inFlight); ++i) {
        world->step();
        blast = false;
        for (const Node* n : sm.dynamicNodes)
            if (auto* e = dynamic_cast<ParticleEmitter*>(n->controller);
                e && e->group == CollisionGroups::getGroup("explosion") && n->owner == shooter)
                blast = true;
        inFlight = !shooter->weapons[0]->liveShots().empty();
    }
    ASSERT_TRUE(blast) << "no shell burst on the car";
    ASSERT_TRUE(inFlight);
    EXPECT_FALSE(rec().damages.empty()) << "the own car took the hits";
    ASSERT_TRUE(anyNodeNames(sm, shooterId));

    world->dropCar(shooter);
    EXPECT_FALSE(anyNodeNames(sm, shooterId)) << "a node still names the deleted car";
    // The blasts and shells still out go on reaching the own car.
    world->steps(120);
    EXPECT_FALSE(anyNodeNames(sm, shooterId));
    EXPECT_TRUE(victim->isBuilt());
}
