// Shots in flight: the ray along the path reaches the listeners of both nodes, the
// shooter's own bodies are flown through, shots fall under gravity and end after their
// lifetime or with their weapon, the random cursor makes the spread the same on every
// client, a remote shot starts where its sender saw it, and explosive shells push what
// stands near their burst.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "objects/hits.h"
#include "objects/particles.h"
#include "weapon_fixture.h"

namespace weapontest {
namespace {

// Fires weapons one simulated step at a time and checks the outcome from outside: hits recorded by
// a target's listener, the weapon's live shots, its random cursor and shot count, and the bodies
// left in the scene. target() sets up what is shot at, bullets() the weapon's settings, and
// shootAndWait() pulls the trigger once and steps on until the shot has gone. Several tests skip
// these helpers and step two weapons side by side, or call a hit listener directly. Blasts builds
// on the same fixture and adds ground and crates.
class Shots : public WeaponWorld {
protected:
    // A static box with a scene node (id on the actor) whose listener records its hits.
    phys::Actor* target(const Vec3& at, const Vec3& half, RecordingListener** listener, bool withNode = true)
    {
        phys::Actor* a = box(at, half, false);
        if (withNode) {
            Node* n = new Node;
            auto* l = new RecordingListener;
            n->setListener(l);
            sm->addNode(n);
            sm->assignId(n);
            // The id must be assigned before it is copied, since the actor's user id is what ties
            // the body to its node. Without a node the user id is not set and *listener is left
            // untouched.
            a->setUserId(static_cast<uint32_t>(n->id));
            *listener = l;
        }
        return a;
    }

    ConfigFile bullets(float velocity = 300)
    {
        return file({{"fireInterval", 10}, {"ammo", 100}, {"explosionFactor", 0}, {"velocity", velocity}});
    }

    // One shot, then steps until it has ended (at most `steps`); the steps it took.
    int shootAndWait(Weapon* w, int steps)
    {
        // The firing step is not counted, so the result runs from 1 to `steps`; -1 means that the
        // shot was still flying after the last one.
        step(w, true);
        EXPECT_EQ(w->liveShots().size(), 1u);
        for (int i = 1; i <= steps; ++i) {
            step(w, false);
            if (w->liveShots().empty())
                return i;
        }
        return -1;
    }
};

TEST_F(Shots, RayShotHitsABoxAndReachesItsNodesListener)
{
    RecordingListener* listener = nullptr;
    target(Vec3(0, 1.8f, -30), Vec3(2, 2, 0.5f), &listener);
    ConfigFile f = bullets();
    Weapon* w = makeWeapon(&f);
    const int took = shootAndWait(w, 60);
    ASSERT_GT(took, 0) << "the shot ended on the box";
    // The near face is 29.5 units from the origin and a shot covers 300 / 60 = 5 units a step, so
    // about 6 steps are needed; 8 leaves a little slack.
    EXPECT_LE(took, 8) << "30 units at 300 a second";
    ASSERT_EQ(listener->hits.size(), 1u);
    const RecordingListener::Hit& h = listener->hits[0];
    EXPECT_FALSE(h.shooter);
    EXPECT_NE(h.other, nullptr) << "the projectile's node";
    EXPECT_NE(h.otherActor, nullptr);
    // The box is centred at z -30 with half depth 0.5, so the face towards the shooter lies at
    // -29.5 and its normal points back along +z.
    EXPECT_NEAR(h.hit.worldImpact.z, -29.5f, 1e-3f);
    EXPECT_NEAR(h.hit.worldImpact.x, 0, 1e-3f);
    EXPECT_NEAR(h.hit.worldNormal.z, 1, 1e-4f);
    // The shot's own listener: the hit sound placed at the impact, sparks there.
    EXPECT_NEAR((w->hitNode->currentPose.translation() - h.hit.worldImpact).length(), 0, 1e-4f);
    const bool sparks = std::any_of(sm->dynamicNodes.begin(), sm->dynamicNodes.end(),
                                    [](Node* n) { return dynamic_cast<SparkEmitter*>(n->controller) != nullptr; });
    EXPECT_TRUE(sparks);
    EXPECT_EQ(projectileNodes(), 0);
}

TEST_F(Shots, FastShotStillHitsAThinTargetBetweenTwoUpdates)
{
    RecordingListener* listener = nullptr;
    target(Vec3(0, 1.8f, -40), Vec3(2, 2, 0.02f), &listener);
    // The target is only 0.04 thick, so the shot is in front of it at one update and far behind it
    // at the next. Comparing positions alone would miss it; the path between them has to be
    // tested.
    ConfigFile f = bullets(5000);  // 83 units a step
    Weapon* w = makeWeapon(&f);
    EXPECT_GT(shootAndWait(w, 10), 0);
    EXPECT_EQ(listener->hits.size(), 1u);
}

TEST_F(Shots, ShooterFliesThroughItsOwnBodiesAndHitsWhatIsBehind)
{
    // The car's body right in front of the muzzle: excluded, and the box behind it is hit
    // by the same ray, even when the shot is past both by the next update.
    body->setGlobalPosition(Vec3(0, 1.8f, -6));
    RecordingListener* listener = nullptr;
    target(Vec3(0, 1.8f, -9), Vec3(2, 2, 0.5f), &listener);
    // At 3000 a second a step covers 50 units, so the car's body at z -6 and the box at z -9 both
    // lie within a single step.
    ConfigFile f = bullets(3000);
    Weapon* w = makeWeapon(&f);
    EXPECT_GT(shootAndWait(w, 60), 0);
    ASSERT_EQ(listener->hits.size(), 1u);
    EXPECT_NEAR(listener->hits[0].hit.worldImpact.z, -8.5f, 1e-3f);
}

TEST_F(Shots, HitOnABodyWithoutNodeEndsTheShotWithOnlyItsOwnListener)
{
    RecordingListener* unused = nullptr;
    // With no node there is no recording listener, and `unused` stays null. The hit shows only in
    // hitNode, which the shot's own listener moves to the near face at -20 + 0.5 = -19.5.
    target(Vec3(0, 1.8f, -20), Vec3(2, 2, 0.5f), &unused, false);
    ConfigFile f = bullets();
    Weapon* w = makeWeapon(&f);
    EXPECT_GT(shootAndWait(w, 60), 0);
    EXPECT_NEAR(w->hitNode->currentPose.translation().z, -19.5f, 1e-3f);
}

TEST_F(Shots, ShotThatHitsNothingEndsAfterFiveSeconds)
{
    ConfigFile f = bullets();
    Weapon* w = makeWeapon(&f);
    // Counted after the weapon is made, so that the difference is the shot's body alone.
    const uint32_t actors = scene->getNbActors();
    step(w, true);
    EXPECT_EQ(scene->getNbActors(), actors + 1);
    int steps = 1;
    // Five seconds are 300 steps; the limit of 400 only keeps a shot that never ends from hanging
    // the test.
    while (!w->liveShots().empty() && steps < 400) {
        step(w, false);
        ++steps;
    }
    EXPECT_NEAR(steps * TIMESTEP, Weapon::PROJECTILE_LIFETIME, 3 * TIMESTEP);
    EXPECT_EQ(scene->getNbActors(), actors) << "the shot's body goes with it";
}

TEST_F(Shots, ShotsFallUnderGravity)
{
    ConfigFile f = bullets(100);
    Weapon* w = makeWeapon(&f);
    step(w, true);
    ASSERT_EQ(w->liveShots().size(), 1u);
    // The pointer is kept across the loop, which holds because 30 steps are half a second, well
    // within the shot's lifetime, and nothing stands in its path.
    const phys::Actor* shot = w->liveShots()[0]->actor;
    const Vec3 start = shot->getGlobalPosition();
    const int n = 30;
    for (int i = 0; i < n; ++i)
        step(w, false);
    const Vec3 p = shot->getGlobalPosition();
    const float t = n * TIMESTEP;
    EXPECT_NEAR(p.z - start.z, -100 * t, 0.5f);
    // With t = 0.5 s the fall is 0.5 * 16 * 0.25 = 2 units. The 5% tolerance leaves room for
    // stepwise integration: adding gravity to the speed before moving would give 31/30 of the
    // exact value over 30 steps.
    const float drop = 0.5f * 16 * t * t;
    EXPECT_NEAR(start.y - p.y, drop, 0.05f * drop);
    EXPECT_NEAR(p.x, 0, 1e-4f);
}

TEST_F(Shots, ShotsEndWithTheirWeapon)
{
    RecordingListener* listener = nullptr;
    target(Vec3(0, 1.8f, -30), Vec3(2, 2, 0.5f), &listener);
    ConfigFile f = bullets();
    Weapon* w = makeWeapon(&f);
    step(w, true);
    ASSERT_EQ(projectileNodes(), 1);
    // Destroys the weapon, so `w` must not be used from here on; the rest is checked through the
    // scene and the target. The 20 steps are more than the 6 or so that a surviving shot would
    // need to reach the box.
    weapons.clear();  // the turret is rebuilt while the shot flies
    for (int i = 0; i < 20; ++i)
        step();
    EXPECT_EQ(projectileNodes(), 0);
    EXPECT_TRUE(listener->hits.empty()) << "a shot without its weapon hits nothing";
}

TEST_F(Shots, SameCursorSameSpreadOnEveryClient)
{
    ConfigFile f = file({{"spread", 2}, {"velocity", 400}, {"explosionFactor", 0}, {"ammo", 100}});
    Weapon* a = makeWeapon(&f);
    Weapon* b = makeWeapon(&f);
    Weapon* c = makeWeapon(&f);
    a->randomCursor = b->randomCursor = 777;
    c->randomCursor = 778;
    // Collected over all six rounds, because one differing velocity is enough and a single round
    // could match by chance.
    bool cDiffers = false;
    for (int i = 0; i < 6; ++i) {
        Vec3 oa, va, ob, vb, oc, vc;
        a->applySpread(oa, va, true);
        b->applySpread(ob, vb, true);
        c->applySpread(oc, vc, true);
        EXPECT_EQ(va, vb);
        EXPECT_EQ(oa, ob);
        cDiffers = cDiffers || !(va == vc);
        // Along the barrel at the muzzle speed, pushed across by at most 0.0999 x spread x speed.
        EXPECT_FLOAT_EQ(va.z, -400);
        EXPECT_LE(std::hypot(va.x, va.y), 0.0999f * 2 * 400 + 1e-3f);
        // The origin lies 0.1 back along the flight from the muzzle.
        const Vec3 muzzle = gun->getGlobalPosition() + Vec3(0, 0, -0.6f);
        EXPECT_NEAR((muzzle - oa).length(), 0.1f, 1e-4f);
    }
    EXPECT_TRUE(cDiffers);
    // Six calls at two draws each move the cursor by 12.
    EXPECT_EQ(a->randomCursor, 777u + 12);

    // The projectiles that two clients launch from the same cursor fly alike.
    a->randomCursor = b->randomCursor = 5;
    // The step is written out because both weapons must fire at the same simulation time, while
    // step() takes just one.
    Engine::simTime += TIMESTEP;
    world->getResults();
    a->update(true);
    b->update(true);
    ASSERT_EQ(a->liveShots().size(), 1u);
    ASSERT_EQ(b->liveShots().size(), 1u);
    EXPECT_EQ(a->liveShots()[0]->actor->getLinearVelocity(), b->liveShots()[0]->actor->getLinearVelocity());
}

TEST_F(Shots, SpreadDrawsTwiceEvenWhenZeroAndAPeekLeavesTheCursor)
{
    ConfigFile f = file({{"spread", 0}, {"explosionFactor", 0}, {"slugsPerShot", 3}, {"ammo", 10}});
    Weapon* w = makeWeapon(&f);
    w->randomCursor = 10;
    Vec3 o1, v1, o2, v2;
    // The last argument says whether the draws are used up. With false the cursor stays at 10, so
    // the next call reads the same entries and must give the same velocity.
    w->applySpread(o1, v1, false);
    EXPECT_EQ(w->randomCursor, 10u);
    w->applySpread(o2, v2, true);
    EXPECT_EQ(w->randomCursor, 12u);
    EXPECT_EQ(v1, v2);
    // Three slugs leave with one pull and count as one shot, but each takes its own two draws: 12
    // + 3 * 2 = 18.
    step(w, true);
    EXPECT_EQ(w->liveShots().size(), 3u);
    EXPECT_EQ(w->shotCount, 1);
    EXPECT_EQ(w->randomCursor, 18u) << "two draws for each of the three slugs";
}

TEST_F(Shots, RemoteShotStartsWhereItsSenderSawIt)
{
    ConfigFile f = file({{"explosionFactor", 0}, {"slugsPerShot", 2}, {"ammo", 10}});
    Weapon* w = makeWeapon(&f);
    w->randomCursor = 100;
    const Vec3 origin(5, 3, -2), v(0, 0, -200);
    const float age = 0.1f;  // clamped by the packet handler
    // The third argument is the launch place, already advanced for the message's age: z = -2 - 200
    // * 0.1 = -22.
    ASSERT_TRUE(w->setRemoteShot(origin, v, origin + v * age));
    EXPECT_TRUE(w->remoteShotPending);
    step(w, true);
    // The first slug is the one that was sent; the second is drawn here from the cursor. Both move
    // it by two, so it goes from 100 to 104.
    ASSERT_EQ(w->liveShots().size(), 2u);
    const SweptProjectile* remote = w->liveShots()[0];
    EXPECT_FALSE(remote->hasStartPoint) << "its first ray was cast";
    EXPECT_EQ(remote->actor->getLinearVelocity(), v);
    // Launched where the sender's shot is by now: the origin advanced by the message's age.
    EXPECT_NEAR(remote->actor->getGlobalPosition().z, -22, 1e-3f);
    EXPECT_FALSE(w->remoteShotPending);
    EXPECT_EQ(w->randomCursor, 104u) << "the sent slug passes the two draws its sender made for it";
}

TEST_F(Shots, ARemoteBurstFliesSlugForSlugAsItsSenderFiredIt)
{
    // A wide spread, so that a slug drawn from the wrong place in the table flies elsewhere.
    ConfigFile f = file({{"explosionFactor", 0}, {"spread", 2}, {"fireInterval", 0.05f}, {"ammo", 40}});
    for (int slugs : {1, 3}) {
        SCOPED_TRACE(slugs);
        // Must be set before the weapons are made from this config. With one slug the sent one is
        // the whole shot; with three the copy has to draw the other two itself.
        f.setFloat("slugsPerShot", static_cast<float>(slugs));
        Weapon* sender = makeWeapon(&f);
        Weapon* copy = makeWeapon(&f, -1);
        sender->randomCursor = 300;
        copy->randomCursor = 9;  // whatever its client drew at construction
        // What the trigger's ID_SHOT carries: the counter, the cursor and the first slug.
        Vec3 origin, v;
        // Only a peek: the sender's cursor stays at 300, so its own update below fires this very
        // slug.
        sender->applySpread(origin, v, false);
        // Replaces the copy's cursor of 9 with the sender's 300. From here on both must use up
        // draws at the same pace.
        copy->setShotState(sender->shotCount, sender->randomCursor);
        ASSERT_TRUE(copy->setRemoteShot(origin, v, origin));

        std::vector<Vec3> sent, replayed;
        for (int i = 0; i < 30; ++i) {
            Engine::simTime += TIMESTEP;
            world->getResults();
            sender->update(true);
            copy->update(true);
            for (auto [w, out] : {std::pair{sender, &sent}, std::pair{copy, &replayed}})
                for (const SweptProjectile* p : w->liveShots())
                    if (p->startTime == Engine::simTime)
                        out->push_back(p->actor->getLinearVelocity());
            sm->update();
            world->simulate(TIMESTEP);
        }
        // Half a second at one shot every 0.05 s gives about ten shots. Asking for six makes sure
        // that many come after the sent one, where the copy relies on its own cursor.
        ASSERT_GE(sent.size(), 6u * slugs);
        ASSERT_EQ(replayed.size(), sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ(replayed[i], sent[i]) << "slug " << i;
        EXPECT_EQ(copy->randomCursor, sender->randomCursor);
        weapons.clear();
    }
}

TEST_F(Shots, RemoteShotThatCannotBeDropsWithATrace)
{
    ConfigFile f = bullets();
    Weapon* w = makeWeapon(&f);
    CaptureTrace trace;
    const float nan = std::nanf("");
    // Each call has one bad value: a NaN origin, an infinite speed, a launch place far away, and a
    // finite but far too high speed. A refusal must leave nothing pending.
    EXPECT_FALSE(w->setRemoteShot(Vec3(nan, 0, 0), Vec3(0, 0, -1), Vec3()));
    EXPECT_FALSE(w->setRemoteShot(Vec3(), Vec3(0, 0, INFINITY), Vec3()));
    EXPECT_FALSE(w->setRemoteShot(Vec3(), Vec3(0, 0, -1), Vec3(1e9f, 0, 0)));
    EXPECT_FALSE(w->setRemoteShot(Vec3(), Vec3(0, 0, -1e6f), Vec3()));
    EXPECT_FALSE(w->remoteShotPending);
    EXPECT_NE(trace.text().find("Weapon::setRemoteShot"), std::string::npos);

    // The shot count is held between 0 and ammo: 1 << 30 becomes 100 and -5 becomes 0.
    w->setShotState(1 << 30, 4000000000u);
    EXPECT_EQ(w->shotCount, w->ammo);
    w->setShotState(-5, 0);
    EXPECT_EQ(w->shotCount, 0);
}

// ---- explosions -------------------------------------------------------------------------

class Blasts : public Shots {
protected:
    void SetUp() override
    {
        Shots::SetUp();
        // Centre -0.5 plus half height 0.5 puts the top at y 0, where crates of half size 0.5
        // placed at y 0.5 rest. The base SetUp has to run first, as the box goes into its scene.
        box(Vec3(0, -0.5f, 0), Vec3(100, 0.5f, 100), false);  // ground
    }
    phys::Actor* crate(const Vec3& at)
    {
        return box(at, Vec3(0.5f, 0.5f, 0.5f), false, group("dynamic"), true);
    }
};

TEST_F(Blasts, ExplosiveShellPushesWhatStandsNearItsBurst)
{
    RecordingListener* listener = nullptr;
    target(Vec3(0, 1.8f, -20), Vec3(3, 3, 0.5f), &listener);  // a wall, its face at z -19.5
    // Spans x 0.3 to 1.3 and z -19.3 to -18.3: beside the line of fire at x 0 and just in front of
    // the wall. A push away from the burst therefore has to go towards +x.
    phys::Actor* near = crate(Vec3(0.8f, 0.5f, -18.8f));
    phys::Actor* far = crate(Vec3(8, 0.5f, -18.8f));
    // Start positions are read after this, so that settling is not mistaken for a push.
    for (int i = 0; i < 30; ++i)
        step();  // the crates settle
    const Vec3 nearStart = near->getGlobalPosition();
    const Vec3 farStart = far->getGlobalPosition();

    ConfigFile f = file({{"explosionFactor", 5}, {"velocity", 400}, {"fireInterval", 10}, {"ammo", 10}});
    Weapon* w = makeWeapon(&f);
    ASSERT_TRUE(w->explosive);
    step(w, true);
    // The shell needs only about three steps to the wall; the rest of the second lets the crate
    // move.
    for (int i = 0; i < 60; ++i)
        step(w, false);
    ASSERT_EQ(listener->hits.size(), 1u);
    const Vec3 moved = near->getGlobalPosition() - nearStart;
    EXPECT_GT(std::hypot(moved.x, moved.z), 0.1f) << "the blast pushed the near crate";
    EXPECT_GT(moved.x, 0) << "away from the burst";
    EXPECT_LT((far->getGlobalPosition() - farStart).length(), 0.01f);
}

TEST_F(Blasts, FireballBelongsToTheShootersCarAndDragsWithAMovingTarget)
{
    struct Case {
        bool dynamic;
        Vec3 velocity;
        Vec3 base;
    };
    // The expected base acceleration is 11 times the target's velocity: 3 * 11 = 33 and -1 * 11 =
    // -11. A static target gives none.
    const Case cases[] = {
        {true, Vec3(3, 0, -1), Vec3(33, 0, -11)},
        {false, Vec3(), Vec3()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dynamic);
        phys::Actor* a = c.dynamic ? box(Vec3(0, 5, -10), Vec3(1, 1, 1), false, group("moving"), true)
                                   : box(Vec3(0, 5, -10), Vec3(1, 1, 1), false);
        if (c.dynamic)
            a->setLinearVelocity(c.velocity);
        ConfigFile f = file({{"explosionFactor", 3}});
        Weapon* w = makeWeapon(&f);
        int carStandIn = 0;
        // The test only compares this address with the blast's owner and never reads a Car through
        // it.
        w->car = reinterpret_cast<Car*>(&carStandIn);
        phys::RaycastHit hit;
        // Both node arguments of onHit are null, so the shape is the only link from the hit to the
        // moving body.
        hit.shape = a->getShapes()[0];
        hit.worldImpact = Vec3(0, 5, -9);
        hit.worldNormal = Vec3(0, 0, 1);
        // Nodes from here on were added by the hit, which keeps the fireball of the previous case
        // out of the search. The emitter is then told apart by its collision group.
        const size_t before = sm->dynamicNodes.size();
        ExplosiveHitListener(w).onHit(hit, nullptr, nullptr, true);
        ParticleEmitter* fire = nullptr;
        Node* fireNode = nullptr;
        for (size_t i = before; i < sm->dynamicNodes.size(); ++i)
            if (auto* e = dynamic_cast<ParticleEmitter*>(sm->dynamicNodes[i]->controller);
                e && e->group == group("explosion")) {
                fire = e;
                fireNode = sm->dynamicNodes[i];
            }
        ASSERT_NE(fire, nullptr);
        EXPECT_EQ(fireNode->owner, w->car);
        EXPECT_NEAR((fire->baseAcceleration - c.base).length(), 0, 1e-3f);
        EXPECT_FLOAT_EQ(fire->sizeCurve[1], 3) << "the blast grows with the explosion factor";
        EXPECT_TRUE(fire->growSphere);
        // Has to run before the round ends, because the owner points to a local variable that goes
        // out of scope while the fireball's node may stay in the scene.
        forgetOwner(sm.get(), w->car);
        EXPECT_EQ(fireNode->owner, nullptr) << "a car that goes is forgotten by its blasts";
        weapons.clear();
    }
}

}  // namespace
}  // namespace weapontest
