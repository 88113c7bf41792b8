// The gun's rhythm against the game clock: fire intervals and bursts, the magazine and
// its reload with the HUD counter, the barrel's spin-up and spin-down, and which shots
// ask for the fire sound.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "audio/al.h"
#include "render/node_controllers.h"
#include "weapon_fixture.h"

namespace weapontest {
namespace {

using WeaponRhythm = WeaponWorld;

// Adds up the launches per step that launches() returns, giving the shots of a whole burst.
int total(const std::vector<int>& v) { return std::accumulate(v.begin(), v.end(), 0); }

// At 0.005 s a step of 1/60 s is worth 3.33 shots, so steps must give 3 or 4 and the remainder
// must carry over. Thirty steps after the first are 0.5 s, or 100 shots, plus the first one: 101.
TEST_F(WeaponRhythm, FireIntervalsGiveTheirRateWhateverTheStepLength)
{
    struct Case {
        float interval;
        int steps;
        int minPerStep, maxPerStep;  // in every step after the first
        int expectedTotal;           // the first shot plus (steps - 1) x TIMESTEP / interval
    };
    const Case cases[] = {
        {0.005f, 31, 3, 4, 101},  // several shots in one step, the rhythm exact over the burst
        {0.05f, 61, 0, 1, 21},
        {0.1f, 61, 0, 1, 11},
        {1.0f, 125, 0, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        // A magazine of 10000 keeps a reload from interrupting the count.
        ConfigFile f = file({{"fireInterval", c.interval}, {"ammo", 10000}, {"explosionFactor", 0}});
        Weapon* w = makeWeapon(&f);
        const std::vector<int> n = launches(w, c.steps);
        EXPECT_EQ(n[0], 1) << "the first shot leaves at once";
        for (size_t i = 1; i < n.size(); ++i) {
            EXPECT_GE(n[i], c.minPerStep) << "step " << i;
            EXPECT_LE(n[i], c.maxPerStep) << "step " << i;
        }
        // One shot either way is allowed, since a shot due exactly at the end of the burst may
        // fall on either side through rounding.
        EXPECT_NEAR(total(n), c.expectedTotal, 1);
        weapons.clear();
    }
}

// The interval runs from the last shot and not from the press, so tapping the trigger cannot fire
// faster than holding it.
TEST_F(WeaponRhythm, LettingGoAndPressingAgainDoesNotBeatTheInterval)
{
    ConfigFile f = file({{"fireInterval", 1.0f}, {"ammo", 100}, {"explosionFactor", 0}});
    Weapon* w = makeWeapon(&f);
    EXPECT_EQ(total(launches(w, 1)), 1);
    EXPECT_EQ(total(launches(w, 10)), 0);
    EXPECT_EQ(total(launches(w, 20, false)), 0);
    // Pressed again half a second after the shot: the next one waits for the full second.
    const std::vector<int> again = launches(w, 40);
    const auto first = std::find(again.begin(), again.end(), 1);
    ASSERT_NE(first, again.end());
    // The 1 + 10 + 20 steps before put index 0 of this burst 31 steps after the shot. A full
    // second is 60 steps, so the next shot is due at about index 29.
    const int step = 31 + static_cast<int>(first - again.begin());  // steps since the first shot
    EXPECT_GE(step * TIMESTEP, 1.0f - 1e-4f);
    EXPECT_LE(step * TIMESTEP, 1.0f + 2 * TIMESTEP);
}

// Records two seconds with the trigger held, then checks the same run twice: the times of shots
// and reload from the rows, and the counter from the calls the HUD received.
TEST_F(WeaponRhythm, MagazineEmptiesThenReloadsWithTheHudBarFilling)
{
    ConfigFile f = file({{"fireInterval", 0.1f}, {"ammo", 3}, {"reloadTime", 1.0f}, {"explosionFactor", 0}});
    Weapon* w = makeWeapon(&f, 2);
    ASSERT_FALSE(ammoCalls().empty());
    // The weapon reports its full magazine as it is created, before any step, so the HUD has
    // something to show at once.
    const AmmoCall full = ammoCalls().front();
    EXPECT_EQ(full.slot, 2);
    EXPECT_EQ(full.capacity, 3);
    EXPECT_EQ(full.used, 0);
    EXPECT_FALSE(full.reloading);
    EXPECT_TRUE(full.visible);

    struct Row {
        float t;
        int launched;
        bool reloading;
    };
    std::vector<Row> rows;
    const float t0 = Engine::simTime;
    for (int i = 0; i < 120; ++i) {
        step(w, true);
        rows.push_back({Engine::simTime - t0, launchedNow(w), w->reloading});
    }
    std::vector<float> shotTimes;
    // A row with several launches adds its time once per shot, so the list has one entry for each
    // shot and its index is the shot's number.
    for (const Row& r : rows)
        for (int k = 0; k < r.launched; ++k)
            shotTimes.push_back(r.t);
    // Has to be fatal, because the checks below read up to index 3.
    ASSERT_GE(shotTimes.size(), 4u);
    // Three shots 0.1 s apart, then nothing for the reload.
    EXPECT_NEAR(shotTimes[1] - shotTimes[0], 0.1f, TIMESTEP);
    EXPECT_NEAR(shotTimes[2] - shotTimes[1], 0.1f, TIMESTEP);
    const auto reloadBegins = std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r.reloading; });
    ASSERT_NE(reloadBegins, rows.end());
    EXPECT_GT(reloadBegins->t, shotTimes[2]) << "the reload begins at the step after the third shot";
    EXPECT_LE(reloadBegins->t, shotTimes[2] + 0.1f + TIMESTEP);
    // The fourth shot opens the new magazine. It may not come before the reload time has fully
    // passed, and should come at the first step after that.
    EXPECT_GE(shotTimes[3] - reloadBegins->t, 1.0f - 1e-4f);
    EXPECT_LE(shotTimes[3] - reloadBegins->t, 1.0f + TIMESTEP + 1e-4f);
    for (const Row& r : rows) {
        if (r.reloading) {
            EXPECT_EQ(r.launched, 0);
        }
    }

    // The HUD during the reload: "Reloading..." with a bar that fills (the time left falls).
    std::vector<AmmoCall> reloadCalls;  // those of the first reload
    // Two seconds can hold the start of a second reload. Stopping at the first ordinary call after
    // the reload keeps that one out, as its bar would jump back to full.
    for (const AmmoCall& c : ammoCalls()) {
        if (c.reloading)
            reloadCalls.push_back(c);
        else if (!reloadCalls.empty())
            break;
    }
    ASSERT_GE(reloadCalls.size(), 50u);
    // During a reload the counter changes its meaning: the capacity is a fixed 1000 and used is
    // the share of time left in thousandths. With a reload of 1 s each step takes off about 17,
    // hence the margins of 50 at both ends.
    EXPECT_EQ(reloadCalls.front().capacity, 1000);
    EXPECT_GE(reloadCalls.front().used, 950);
    EXPECT_LE(reloadCalls.back().used, 50);
    for (size_t i = 1; i < reloadCalls.size(); ++i)
        EXPECT_LE(reloadCalls[i].used, reloadCalls[i - 1].used);
}

// The magazine is not checked between shots of the same step. With 9 of 10 used, a step can still
// launch 4, so the count may reach 13 before the reload starts.
TEST_F(WeaponRhythm, ShotsOfOneStepMayRunPastTheMagazineAndTheReloadFollows)
{
    ConfigFile f = file({{"fireInterval", 0.005f}, {"ammo", 10}, {"reloadTime", 0.5f}, {"explosionFactor", 0}});
    Weapon* w = makeWeapon(&f);
    int most = 0;
    int stepsBeforeReload = 0;
    // The limit of ten steps ends the loop even if the gun fails to reload, and the check after it
    // then reports that.
    while (!w->reloading && stepsBeforeReload < 10) {
        step(w, true);
        // The peak is kept separately because the count is back at zero once the reload has begun.
        most = std::max(most, w->shotCount);
        ++stepsBeforeReload;
    }
    EXPECT_TRUE(w->reloading);
    EXPECT_GE(most, 10);
    EXPECT_LE(most, 13);
    EXPECT_EQ(w->shotCount, 0);
}

// An early reload has no call of its own: a shot count equal to the magazine size makes the next
// step start it, even with the trigger released.
TEST_F(WeaponRhythm, ReloadKeyFillsTheMagazineAtTheNextStep)
{
    ConfigFile f = file({{"fireInterval", 0.5f}, {"ammo", 5}, {"reloadTime", 0.5f}, {"explosionFactor", 0}});
    Weapon* w = makeWeapon(&f);
    launches(w, 2);
    ASSERT_EQ(w->shotCount, 1);
    w->shotCount = w->ammo;  // what the car does on "r"
    step(w, false);
    EXPECT_TRUE(w->reloading);
    // 31 steps are 0.517 s, just past the reload time of 0.5 s.
    launches(w, 31, false);
    EXPECT_FALSE(w->reloading);
    ASSERT_FALSE(ammoCalls().empty());
    EXPECT_EQ(ammoCalls().back().used, 0);
    EXPECT_FALSE(ammoCalls().back().reloading);
}

// With a warm-up the first shot waits until the barrel has reached full speed. A warm-up of 0
// reaches it at once, and a cool-down of 0 means that the barrel does not slow down at all.
TEST_F(WeaponRhythm, BarrelSpinsUpBeforeTheFirstShotAndDownAfterwards)
{
    struct Case {
        const char* what;
        float maxSpin, warmUp, coolDown;
        float firstShotAfter;   // seconds after the press
        float stoppedAfter;     // seconds after the release until the barrel stands, < 0: never
    };
    const Case cases[] = {
        {"no spin-up", 0, 0, 0, 0, 0},
        {"one second warm-up, keeps turning", 720, 1, 0, 1.0f, -1},
        {"one second warm-up, half a second cool-down", 720, 1, 0.5f, 1.0f, 0.5f},
        {"no warm-up time: spun up at once", 720, 0, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConfigFile f = file({{"fireInterval", 0.1f},
                             {"ammo", 1000},
                             {"explosionFactor", 0},
                             {"maxSpinSpeed", c.maxSpin},
                             {"warmUpTime", c.warmUp},
                             {"coolDownTime", c.coolDown}});
        Weapon* w = makeWeapon(&f);
        // 90 steps are 1.5 s, so even the slowest case has warmed up and fired before the trigger
        // is let go.
        const std::vector<int> n = launches(w, 90);
        const auto first = std::find_if(n.begin(), n.end(), [](int k) { return k > 0; });
        ASSERT_NE(first, n.end());
        // The index counts steps after the one in which the trigger was pressed, so a shot in that
        // very step gives 0 s.
        const float after = static_cast<float>(first - n.begin()) * TIMESTEP;
        EXPECT_GE(after, c.firstShotAfter - 1e-4f);
        EXPECT_LE(after, c.firstShotAfter + 2 * TIMESTEP);
        EXPECT_FLOAT_EQ(w->spinSpeed, c.maxSpin);

        // Stays -1 if the barrel is still turning after 90 steps. A gun without spin stands at the
        // first step, which is within the two steps allowed around 0.
        int standsAt = -1;
        for (int i = 0; i < 90 && standsAt < 0; ++i) {
            step(w, false);
            if (w->spinSpeed == 0)
                standsAt = i + 1;
        }
        if (c.stoppedAfter < 0) {
            EXPECT_EQ(standsAt, -1) << "without a cool-down time the barrel keeps turning";
            // Pressed again, it fires at once.
            EXPECT_EQ(launches(w, 1)[0], 1);
        } else {
            ASSERT_GE(standsAt, 0);
            EXPECT_NEAR(standsAt * TIMESTEP, c.stoppedAfter, 2 * TIMESTEP);
        }
        weapons.clear();
    }
}

// Only a released trigger slows the barrel. During a reload with the trigger held it keeps its
// speed, so the gun needs no new warm-up afterwards.
TEST_F(WeaponRhythm, SpinDoesNotChangeWhileTheTriggerIsHeldDuringAReload)
{
    ConfigFile f = file({{"fireInterval", 0.05f},
                         {"ammo", 2},
                         {"reloadTime", 1},
                         {"explosionFactor", 0},
                         {"maxSpinSpeed", 600},
                         {"warmUpTime", 0.5f},
                         {"coolDownTime", 0.5f}});
    Weapon* w = makeWeapon(&f);
    for (int i = 0; i < 120 && !w->reloading; ++i)
        step(w, true);
    ASSERT_TRUE(w->reloading);
    const float spin = w->spinSpeed;
    EXPECT_FLOAT_EQ(spin, 600);
    // 30 steps are half the reload, so it is still going on, but they are also the whole cool-down
    // time. A barrel that had begun to slow down would be standing by now.
    launches(w, 30);
    EXPECT_TRUE(w->reloading);
    EXPECT_FLOAT_EQ(w->spinSpeed, spin);
}

TEST_F(WeaponRhythm, SpinningBarrelTurnsTheGunNodeAboutItsOwnAxis)
{
    ActorFollower follower(gun->getShapes()[0]);
    Pose offset;
    offset.setTranslation(Vec3(0.1f, 0, 0.2f));
    follower.localOffset = offset;
    follower.hasOffset = true;
    ConfigFile f = file({{"maxSpinSpeed", 900}, {"warmUpTime", 0.2f}, {"explosionFactor", 0}, {"ammo", 100}});
    // Constructed directly instead of through makeWeapon(), because this test hands its own
    // follower to the gun.
    weapons.push_back(std::make_unique<Weapon>(sm.get(), gun, base, body, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, &f, Vec3(0, 0, -0.6f), &follower, 1));
    Weapon* w = weapons.back().get();
    launches(w, 20);
    ASSERT_NE(w->spinAngle, 0);
    // The angle is kept within [-180, 180), so it stays small however long the barrel turns.
    EXPECT_GE(w->spinAngle, -180);
    EXPECT_LT(w->spinAngle, 180);
    // Turned by the barrel angle about z through the offset frame's own point -t.
    const float a = w->spinAngle * DEG2RAD;
    // The whole offset frame turns, its translation included. At 90 degrees (0.1, 0, 0.2) would
    // become (0, 0.1, 0.2), while the z part stays as it was.
    const Pose& o = follower.localOffset;
    EXPECT_NEAR(o.m[0], std::cos(a), 1e-4f);
    EXPECT_NEAR(o.m[1], std::sin(a), 1e-4f);
    EXPECT_NEAR(o.m[8], 1, 1e-5f);
    const Vec3 t = o.translation();
    EXPECT_NEAR(t.x, 0.1f * std::cos(a), 1e-4f);
    EXPECT_NEAR(t.y, 0.1f * std::sin(a), 1e-4f);
    EXPECT_NEAR(t.z, 0.2f, 1e-5f);
    EXPECT_TRUE(follower.hasOffset);
    EXPECT_FALSE(follower.started) << "the follower updates even while the gun rests";
    // The gun holds a pointer to the follower, which is a local of this test, so it has to be
    // destroyed before the function ends.
    weapons.clear();
}

// An empty config file leaves every setting at its default. Eleven seconds are enough for shots at
// about 0, 1, 2, 3 and 4 s and for the first one after the reload, at about 9 s.
TEST_F(WeaponRhythm, DefaultsMakeASlowExplosiveGun)
{
    ConfigFile empty;
    Weapon* w = makeWeapon(&empty);
    EXPECT_TRUE(w->explosive);
    EXPECT_FLOAT_EQ(w->fireInterval, 1);
    EXPECT_EQ(w->ammo, 5);
    EXPECT_FLOAT_EQ(w->reloadTime, 5);
    EXPECT_FLOAT_EQ(w->velocity, 500);
    EXPECT_FLOAT_EQ(w->spread, 0);
    EXPECT_FLOAT_EQ(w->maxSpinSpeed, 0);
    EXPECT_EQ(w->flashNodes[0], nullptr);
    EXPECT_EQ(w->flashActors[0], nullptr);
    // Five shots a second apart, then five seconds of reload.
    const std::vector<int> n = launches(w, 60 * 11);
    // Holds the step numbers in which something was fired. At one shot a second no step has two,
    // so the entries are the shots in order.
    std::vector<int> at;
    for (size_t i = 0; i < n.size(); ++i)
        if (n[i])
            at.push_back(static_cast<int>(i));
    ASSERT_GE(at.size(), 6u);
    // Each of the four intervals may end up to a step late, which gives the four steps of
    // tolerance.
    EXPECT_NEAR((at[4] - at[0]) * TIMESTEP, 4.0f, 4 * TIMESTEP);
    EXPECT_NEAR((at[5] - at[4]) * TIMESTEP, 5.0f, 3 * TIMESTEP) << "the reload";
}

// A gun with a muzzleFlashSize has two flash nodes and a flash actor. All are created with the gun
// and hidden until a shot, so firing only switches them on and moves them.
TEST_F(WeaponRhythm, MuzzleFlashShowsForATenthOfASecondAtTheMuzzle)
{
    ConfigFile f = file({{"fireInterval", 1}, {"ammo", 10}, {"explosionFactor", 0}, {"muzzleFlashSize", 2}});
    Weapon* w = makeWeapon(&f);
    ASSERT_NE(w->flashNodes[0], nullptr);
    ASSERT_NE(w->flashNodes[1], nullptr);
    ASSERT_NE(w->flashActors[0], nullptr);
    EXPECT_FALSE(w->flashNodes[0]->visible);
    step(w, true);  // the shot
    step(w, true);  // the flash of it
    // The muzzle offset is added without turning it, which holds only because the gun is not
    // rotated in this test.
    const Vec3 muzzle = gun->getGlobalPosition() + Vec3(0, 0, -0.6f);
    EXPECT_TRUE(w->flashNodes[0]->visible);
    EXPECT_TRUE(w->flashNodes[1]->visible);
    EXPECT_NEAR((w->flashNodes[0]->currentPose.translation() - muzzle).length(), 0, 1e-4f);
    EXPECT_FLOAT_EQ(w->flashNodes[0]->currentPose.m[0], 2 * 0.17f);
    EXPECT_FLOAT_EQ(w->flashNodes[1]->currentPose.m[0], 0.34f);
    // The streak reaches forward (along -z) from the muzzle.
    EXPECT_LT(w->flashNodes[1]->currentPose.translation().z, muzzle.z - 0.8f);
    // The flash actor follows the gun's own position and not the muzzle, unlike the first flash
    // node.
    EXPECT_NEAR((w->flashActors[0]->getGlobalPosition() - gun->getGlobalPosition()).length(), 0, 1e-4f);
    // With these six, seven steps or 0.117 s have passed since the shot, just over the tenth of a
    // second. The interval of a second keeps a new shot from lighting the flash again.
    launches(w, 6);
    EXPECT_FALSE(w->flashNodes[0]->visible);
    EXPECT_FALSE(w->flashNodes[1]->visible);
}

class WeaponSounds : public SoundWeaponWorld {
protected:
    // Counts the play requests for one sound that are still in the delayed queue, so a test must
    // read it before anything empties the queue.
    static int playsOf(const SoundObj* obj)
    {
        return static_cast<int>(std::count_if(AL::delayed.begin(), AL::delayed.end(),
                                              [obj](const AL::DelayedPlay& d) { return d.object == obj; }));
    }
};

// Shots are numbered from 0, so the first one sounds whatever the interval. Two slugs double the
// requests, 3 x 2 = 6, but not the shot count, which goes up once per shot.
TEST_F(WeaponSounds, FireSoundOnEveryShotWhoseCountIsAMultipleOfTheInterval)
{
    struct Case {
        float soundInterval, slugs;
        int shots, plays;
    };
    const Case cases[] = {
        {1, 1, 7, 7},
        {3, 1, 7, 3},  // shots 0, 3 and 6
        {3, 2, 7, 6},  // each slug of those shots asks
        {0, 1, 4, 4},  // no interval: every shot
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soundInterval);
        ConfigFile f = file({{"fireInterval", 0.1f},
                             {"ammo", 100},
                             {"explosionFactor", 0},
                             {"soundInterval", c.soundInterval},
                             {"slugsPerShot", c.slugs}});
        f.setString("fireSound", "shot");
        Weapon* w = makeWeapon(&f);
        ASSERT_NE(w->fireSound, nullptr);
        // At 0.1 s apart no step fires twice, so the loop ends exactly on the wanted count. The
        // limit of 600 steps keeps a gun that does not fire from hanging the test.
        for (int i = 0; i < 600 && w->shotCount < c.shots; ++i)
            step(w, true);
        ASSERT_EQ(w->shotCount, c.shots);
        EXPECT_EQ(playsOf(w->fireSound), c.plays);
        weapons.clear();
        // Requests left in the queue refer to sounds of the gun just destroyed, so they are
        // dropped before the next case.
        AL::delayed.clear();
    }
}

TEST_F(WeaponSounds, SpinSoundsExistOnlyWithTheirTimes)
{
    ConfigFile plain = file({{"explosionFactor", 0}});
    Weapon* a = makeWeapon(&plain);
    EXPECT_EQ(a->warmUpSound, nullptr);
    EXPECT_EQ(a->coolDownSound, nullptr);
    EXPECT_NE(a->hitGroundSound, nullptr);
    EXPECT_NE(a->hitSandSound, nullptr);

    // Gives no explosionFactor, so this gun takes the explosive default. That is why its ground
    // sound is missing below.
    ConfigFile spinning = file({{"maxSpinSpeed", 100}, {"warmUpTime", 1}, {"coolDownTime", 1}});
    Weapon* b = makeWeapon(&spinning);
    EXPECT_NE(b->warmUpSound, nullptr);
    EXPECT_NE(b->coolDownSound, nullptr);
    EXPECT_EQ(b->hitGroundSound, nullptr) << "explosive: one hit sound for everything";
    const size_t before = AL::objects.size();
    weapons.clear();
    // Between them the two guns own ten sound objects, and destroying them must give all ten back.
    // A new sound in Weapon changes this number.
    EXPECT_EQ(AL::objects.size(), before - 10);
}

}  // namespace
}  // namespace weapontest
