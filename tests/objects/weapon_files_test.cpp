// Weapon files: hostile values (a server sends them) are replaced with a trace and never
// hang, crash or poison the physics; a missing file gives the defaults; the shipped
// weapons load clean, have their gun scenes and sounds, and play differently.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <string>

#include "core/config_handler.h"
#include "physics/datafile.h"
#include "weapon_fixture.h"

namespace weapontest {
namespace {

using WeaponFiles = WeaponWorld;

// NaN makes both x < low and x > high false, so a clamp written with those two tests lets it
// through; it needs a case of its own in the table below.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

TEST_F(WeaponFiles, HostileValuesAreReplacedAndTheGunStillBehaves)
{
    struct Case {
        const char* key;
        float value;
        // A plain function pointer, which the captureless lambdas below convert to. Integer fields
        // are cast to float so that a single comparison serves the whole table.
        float (*read)(const Weapon&);
        float expected;
    };
    auto interval = [](const Weapon& w) { return w.fireInterval; };
    auto ammo = [](const Weapon& w) { return static_cast<float>(w.ammo); };
    auto speed = [](const Weapon& w) { return w.velocity; };
    auto sound = [](const Weapon& w) { return static_cast<float>(w.soundInterval); };
    auto slugs = [](const Weapon& w) { return static_cast<float>(w.slugsPerShot); };
    auto reload = [](const Weapon& w) { return w.reloadTime; };
    auto spread = [](const Weapon& w) { return w.spread; };
    auto blast = [](const Weapon& w) { return w.explosionFactor; };
    auto flash = [](const Weapon& w) { return w.muzzleFlashSize; };
    auto spin = [](const Weapon& w) { return w.maxSpinSpeed; };
    auto warm = [](const Weapon& w) { return w.warmUpTime; };
    auto damage = [](const Weapon& w) { return w.damage; };
    // Two rules show in the expected values: a finite value out of range moves to the nearest
    // bound, while NaN and the infinities give the field's default. So a velocity of -300 becomes
    // MIN_VELOCITY, but -INF becomes 500.
    const Case cases[] = {
        {"fireInterval", 0, interval, WeaponSettings::MIN_FIRE_INTERVAL},
        {"fireInterval", -1, interval, WeaponSettings::MIN_FIRE_INTERVAL},
        {"fireInterval", 1e-9f, interval, WeaponSettings::MIN_FIRE_INTERVAL},
        {"fireInterval", NaN, interval, 1},
        {"fireInterval", INF, interval, 1},
        {"ammo", 0, ammo, 1},
        {"ammo", -5, ammo, 1},
        {"ammo", 1e30f, ammo, static_cast<float>(WeaponSettings::MAX_AMMO)},
        {"ammo", NaN, ammo, 5},
        {"velocity", 0, speed, WeaponSettings::MIN_VELOCITY},
        {"velocity", -300, speed, WeaponSettings::MIN_VELOCITY},
        {"velocity", 1e12f, speed, WeaponSettings::MAX_VELOCITY},
        {"velocity", -INF, speed, 500},
        {"soundInterval", 0, sound, 1},
        {"soundInterval", -3, sound, 1},
        {"soundInterval", 1e20f, sound, static_cast<float>(WeaponSettings::MAX_SOUND_INTERVAL)},
        {"slugsPerShot", 0, slugs, 1},
        {"slugsPerShot", -2, slugs, 1},
        {"slugsPerShot", 1e6f, slugs, static_cast<float>(WeaponSettings::MAX_SLUGS)},
        {"reloadTime", -1, reload, 0},
        {"reloadTime", NaN, reload, 5},
        {"reloadTime", 1e12f, reload, WeaponSettings::MAX_TIME},
        {"spread", 1e9f, spread, WeaponSettings::MAX_SPREAD},
        {"spread", -2, spread, 0},
        {"explosionFactor", INF, blast, 5},
        {"explosionFactor", 1e9f, blast, WeaponSettings::MAX_EXPLOSION_FACTOR},
        {"muzzleFlashSize", NaN, flash, 0},
        {"muzzleFlashSize", 1e9f, flash, WeaponSettings::MAX_FLASH_SIZE},
        {"maxSpinSpeed", NaN, spin, 0},
        {"warmUpTime", -1, warm, 0},
        {"damage", NaN, damage, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.value));
        // A large magazine keeps the default of 5 rounds from ending the burst early. In the ammo
        // cases the second pair sets the same key again, and the expected values rely on the later
        // one winning.
        ConfigFile f = file({{"ammo", 1000}, {c.key, c.value}});
        // Has to exist before the weapon is made: the message is looked for straight after
        // construction, before any step has run.
        CaptureTrace trace;
        Weapon* w = makeWeapon(&f);
        EXPECT_FLOAT_EQ(c.read(*w), c.expected);
        EXPECT_NE(trace.text().find(std::string("readWeaponSettings: ") + c.key), std::string::npos) << trace.text();
        // Fire for a second: every step ends, launches a bounded number of slugs, and every
        // shot stays a finite body.
        for (int i = 0; i < 60; ++i) {
            step(w, true);
            // The limit uses the slug count the weapon ended up with, not the one in the file, so
            // the 1e6 case is held to MAX_SLUGS slugs for each shot.
            ASSERT_LE(launchedNow(w), Weapon::MAX_SHOTS_PER_UPDATE * w->slugsPerShot);
        }
        for (const SweptProjectile* p : w->liveShots()) {
            ASSERT_TRUE(p->actor->getGlobalPosition().isFinite());
            ASSERT_TRUE(p->actor->getLinearVelocity().isFinite());
        }
        // The weapon was made from a pointer to f, which is local to this pass of the loop, so it
        // is destroyed while f still exists.
        weapons.clear();
    }
}

TEST_F(WeaponFiles, SpinUpWithoutWarmUpTimeFiresAtOnce)
{
    // The -1 is raised to 0 on reading, so both passes have a spin speed to reach and no time to
    // reach it in. 720 divided by 0 s is no finite rate, and the shot must still come in the very
    // first step.
    for (float warmUp : {0.0f, -1.0f}) {
        ConfigFile f = file({{"maxSpinSpeed", 720}, {"warmUpTime", warmUp}, {"explosionFactor", 0}});
        Weapon* w = makeWeapon(&f);
        step(w, true);
        EXPECT_EQ(launchedNow(w), 1);
        weapons.clear();
    }
}

TEST_F(WeaponFiles, ClockJumpFiresABoundedVolleyThenKeepsTheRhythm)
{
    // At 60 steps a second, a 1 ms interval makes 16.7 shots due in each step, hence the 17 below.
    // The large magazine keeps a reload from cutting the volley short.
    ConfigFile f = file({{"fireInterval", 0.001f}, {"ammo", 100000}, {"explosionFactor", 0}});
    Weapon* w = makeWeapon(&f);
    // Brings the gun into its steady rhythm first, so that the jump falls between two shots of a
    // running burst; the counts are not needed.
    launches(w, 3);
    // Added on top of the step's own time, so the next update finds about 10,000 shots due at
    // once.
    Engine::simTime += 10;  // the main loop gave up catching up
    step(w, true);
    EXPECT_EQ(launchedNow(w), Weapon::MAX_SHOTS_PER_UPDATE);
    // The shots left over from the jump must be dropped, not carried forward; a kept backlog would
    // fill this step up to the limit again.
    step(w, true);
    EXPECT_LE(launchedNow(w), 17) << "one step's worth again";
}

TEST_F(WeaponFiles, MissingFileGivesTheDefaults)
{
    // Started ahead of both the lookup and the construction, so the message is caught whichever of
    // them writes it.
    CaptureTrace trace;
    ConfigFile* missing = ConfigHandler::aquire("weapons/No Such Gun");
    EXPECT_EQ(missing, nullptr);
    // A null file is a valid argument: the weapon then runs on its defaults, and the step below
    // shows that it can fire with them.
    Weapon* w = makeWeapon(missing);
    EXPECT_FLOAT_EQ(w->fireInterval, 1);
    EXPECT_EQ(w->ammo, 5);
    EXPECT_TRUE(w->explosive);
    EXPECT_NE(trace.text().find("no weapon file"), std::string::npos);
    step(w, true);
    EXPECT_EQ(launchedNow(w), 1);
}

// ---- the shipped weapons ------------------------------------------------------------------

struct Shipped {
    const char* name;
    bool explosive;
    bool spins;
    int sightLevels;  // the car's zoom levels with this gun: 0 gives aim marks and no gun sight
};
// The order matters: ShippedWeaponsPlayDifferently picks its results by position, so a new weapon
// goes at the end or the indices there change too.
const Shipped shipped[] = {
    {"M2 Machine Gun", false, false, 0},
    {"M79", true, false, 0},
    {"Minigun", false, true, 0},
    {"Sniper .50cal", false, false, 4},
    {"Grenade Sniper", true, false, 3},
};

// The names "data/sounds.sfx" defines.
std::set<std::string> soundNames()
{
    // The path is relative, so the tests have to run from the directory that holds data. If the
    // file can't be opened the set stays empty, which the caller checks before using it.
    std::ifstream in("data/sounds.sfx");
    std::set<std::string> names;
    std::string word;
    while (in >> word)
        if (word == "Name") {
            // Splitting is by white space alone: "Name = shot" gives the name "shot", while
            // "Name=shot" would be one word and be passed over.
            std::string eq, name;
            in >> eq >> name;
            names.insert(name);
        }
    return names;
}

TEST_F(WeaponFiles, ShippedWeaponsLoadCleanWithTheirGunsAndSounds)
{
    const std::set<std::string> sounds = soundNames();
    ASSERT_FALSE(sounds.empty());
    for (const Shipped& s : shipped) {
        SCOPED_TRACE(s.name);
        ConfigFile* f = ConfigHandler::aquire(std::string("weapons/") + s.name);
        ASSERT_NE(f, nullptr);
        WeaponSettings settings;
        // The return value counts the replaced settings, so 0 means the file's values were taken
        // as they stand.
        EXPECT_EQ(readWeaponSettings(f, settings), 0) << "every value within its bounds";
        EXPECT_EQ(settings.explosionFactor > 0.001f, s.explosive);
        EXPECT_EQ(settings.maxSpinSpeed > 0, s.spins);
        EXPECT_GT(settings.muzzleFlashSize, 0);
        ASSERT_TRUE(f->hasFloat("zoomFactor"));
        // Adding a half before the cast rounds to the nearest level: 2.9 becomes 3.4 and then 3,
        // where a bare cast would give 2.
        EXPECT_EQ(static_cast<int>(f->getFloat("zoomFactor") + 0.5f), s.sightLevels) << "as the car rounds it";
        EXPECT_GT(f->getFloat("mass"), 0);
        EXPECT_TRUE(f->hasFloat("slowDown"));
        EXPECT_TRUE(f->hasFloat("mountPoint"));
        EXPECT_TRUE(f->hasString("tooltip"));

        // The gun scene the turret builds from.
        const std::string mesh = f->getString("meshname");
        Datafile gunScene(mesh.c_str());
        const Actor* box = gunScene.getActor("BoxGun");
        ASSERT_NE(box, nullptr) << mesh;
        ASSERT_EQ(box->collisionShapes.size(), 1u);
        EXPECT_EQ(box->collisionShapes[0]->type, Shape::BOX);
        EXPECT_EQ(box->collisionShapes[0]->kind, Shape::DYNAMIC);
        ASSERT_EQ(box->visualShapes.size(), 1u);
        EXPECT_EQ(box->visualShapes[0]->name, "TriMesh");
        ASSERT_NE(box->visualShapes[0]->triMesh, nullptr) << "the gun's mesh was read whole";
        EXPECT_FALSE(box->visualShapes[0]->triMesh->triangles.empty());
        // One normal for each vertex.
        EXPECT_EQ(box->visualShapes[0]->triMesh->normals.size(), box->visualShapes[0]->triMesh->vertices.size());
        const Actor* muzzle = gunScene.getActor("MetaShootPoint");
        ASSERT_NE(muzzle, nullptr);
        // The gun points along -z, so further ahead is more negative: -0.6 passes and -0.4 does
        // not.
        EXPECT_LT(muzzle->globalPose.translation().z, -0.5f) << "the muzzle is ahead of the hardpoint";

        // The sounds a file must name follow from how the gun behaves: three for the M79, five for
        // the M2 and seven for the Minigun, which neither bursts nor fires without spinning up.
        std::vector<std::string> keys = {"fireSound", "reloadSound", "hitSound"};
        if (!s.explosive)
            keys.insert(keys.end(), {"hitGroundSound", "hitSandSound"});
        if (s.spins)
            keys.insert(keys.end(), {"warmUpSound", "coolDownSound"});
        for (const std::string& k : keys)
            EXPECT_EQ(sounds.count(f->getString(k)), 1u) << k << " = " << f->getString(k);
    }
}

TEST_F(WeaponFiles, ShippedWeaponsPlayDifferently)
{
    // Three seconds with the trigger held: how many slugs, how spread, how fast, whether
    // they burst; no two weapons alike.
    struct Feel {
        int slugs;
        bool explosive;
        float velocity, spread;
        // Seconds counted from the first step with the trigger held: 0 for a gun that fires in
        // that step, -1 if it never fired.
        float firstShotAfter;
    };
    std::vector<Feel> feels;
    for (const Shipped& s : shipped) {
        SCOPED_TRACE(s.name);
        ConfigFile* f = ConfigHandler::aquire(std::string("weapons/") + s.name);
        ASSERT_NE(f, nullptr);
        Weapon* w = makeWeapon(f);
        int total = 0;
        float first = -1;
        for (int i = 0; i < 180; ++i) {
            step(w, true);
            // Has to be added up after every step, because launchedNow counts just the shots whose
            // start time equals the current clock.
            total += launchedNow(w);
            if (first < 0 && total > 0)
                first = static_cast<float>(i) * TIMESTEP;
        }
        // Copies what is needed out of the weapon before the next line destroys it.
        feels.push_back({total, w->explosive, w->velocity, w->spread, first});
        weapons.clear();
    }
    // M2: ten a second; M79: a shell every 1.2 s; Minigun: spins for 0.8 s, then 25 a
    // second; the snipers: one every 1.5 and 2.2 s.
    EXPECT_NEAR(feels[0].slugs, 30, 1);
    // A tolerance of 0 asks for exactly 3: shells leave at about 0, 1.2 and 2.4 s, and the next
    // would be due at 3.6 s.
    EXPECT_NEAR(feels[1].slugs, 3, 0);
    EXPECT_NEAR(feels[2].firstShotAfter, 0.8f, 2 * TIMESTEP);
    // 2.2 s of firing at 25 a second is 55 slugs, and the one that opens the burst makes 56.
    EXPECT_NEAR(feels[2].slugs, 56, 2);
    // Shots at about 0 and 1.5 s; a third would be due at 3 s, just after the last step, which
    // starts 179 steps in.
    EXPECT_EQ(feels[3].slugs, 2);
    EXPECT_EQ(feels[4].slugs, 2);
    for (size_t i = 0; i < feels.size(); ++i)
        for (size_t j = i + 1; j < feels.size(); ++j) {
            const Feel& a = feels[i];
            const Feel& b = feels[j];
            // Exact float comparison is meant here, as any difference tells two weapons apart. The
            // snipers both fire 2 slugs, for example, but just one of them is explosive.
            EXPECT_FALSE(a.slugs == b.slugs && a.explosive == b.explosive && a.velocity == b.velocity &&
                         a.spread == b.spread)
                << shipped[i].name << " and " << shipped[j].name;
        }
}

}  // namespace
}  // namespace weapontest
