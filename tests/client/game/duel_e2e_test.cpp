// Fights over the network end as they do in one world: two clients on a real server on
// loopback, one holding its fire on the other from 30 units (tests/client/duel/). Damage
// is decided on the victim's own client, which replays the shooter's fire: every slug
// must fly there as it flew from the shooter's gun, and the victim must be destroyed
// within the rounds of the network column of the time-to-kill table, the shooter seeing
// it go.
//
// Ports: 13400-13449.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tests/client/game/duel/duel_run.h"

namespace {

// The largest angle in degrees between the shooter's slugs and their replays on the
// victim's client, slug for slug; at least `count` of them.
double worstReplay(const duelrun::Duel& d, std::size_t count)
{
    const auto& a = d.shooter.slugs;
    const auto& b = d.victim.slugs;
    EXPECT_GE(std::min(a.size(), b.size()), count);
    double worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        const double dot = a[i].x * b[i].x + a[i].y * b[i].y + a[i].z * b[i].z;
        const double la = std::sqrt(a[i].x * a[i].x + a[i].y * a[i].y + a[i].z * a[i].z);
        const double lb = std::sqrt(b[i].x * b[i].x + b[i].y * b[i].y + b[i].z * b[i].z);
        worst = std::max(worst, std::acos(std::clamp(dot / (la * lb), -1.0, 1.0)) * 180.0 / M_PI);
    }
    return worst;
}

// Sanitizer reports of both players: none of our own (leaks inside system libraries,
// whose stacks the unloaded GL drivers take with them, are accepted).
void expectNoSanitizerReports(const duelrun::Duel& d)
{
    for (const std::string* e : {&d.shooter.errors, &d.victim.errors}) {
        EXPECT_EQ(e->find("ERROR: AddressSanitizer"), std::string::npos) << *e;
        EXPECT_EQ(e->find("runtime error:"), std::string::npos) << *e;
        if (e->find("LeakSanitizer") != std::string::npos) {
            EXPECT_EQ(e->find(duelrun::sourceDir() + "/"), std::string::npos) << *e;
        }
    }
}

std::string outputs(const duelrun::Duel& d)
{
    return "victim:\n" + d.victim.output + "shooter:\n" + d.shooter.output + "server:\n" + d.serverOutput;
}

struct Fight {
    const char* weapon;
    const char* car;
    int port;
    int rounds;  // the network figure of the table: at most this many rounds replayed
};

const Fight FIGHTS[] = {
    {"M2 Machine Gun", "cars/ScavengerScout", 13410, 45},
};

TEST(NetworkDuel, TheVictimIsDestroyedWithinTheRoundsOfTheTable)
{
    for (const Fight& f : FIGHTS) {
        SCOPED_TRACE(std::string(f.weapon) + " against " + f.car);
        duelrun::DuelSetup setup;
        setup.weapon = f.weapon;
        setup.victimCar = f.car;
        setup.port = f.port;
        setup.limit = 60;
        const duelrun::Duel d = duelrun::runDuel(setup);
        std::printf("%s against %s: destroyed by round %d of %d fired, %.2f s after the first; replays at most %.2f "
                    "degrees off\n",
                    f.weapon, f.car, d.victim.rounds, d.shooter.rounds, d.victim.seconds, worstReplay(d, 0));
        ASSERT_TRUE(d.victim.destroyed) << outputs(d);
        EXPECT_LE(d.victim.rounds, f.rounds) << outputs(d);
        EXPECT_TRUE(d.shooter.destroyed) << "the shooter's copy of the victim went too\n" << outputs(d);
        EXPECT_LT(worstReplay(d, static_cast<std::size_t>(d.victim.rounds)), 0.3) << outputs(d);
        expectNoSanitizerReports(d);
    }
}

TEST(NetworkDuel, FromTheGunSightAtAMovingCarTheReplayedShotsFlyAsFired)
{
    // The shooter's turret snaps to its aim in the gun sight; the victim drives across the
    // line of fire, so the turret keeps turning while the trigger is held.
    duelrun::DuelSetup setup;
    setup.weapon = "Sniper .50cal";
    setup.victimCar = "cars/ScavengerReaper";
    setup.port = 13420;
    setup.sight = true;
    setup.drive = 4;
    setup.limit = 14;
    if (const char* t = std::getenv("DUEL_TRACE_DIR"))
        setup.traceDir = t;
    const duelrun::Duel d = duelrun::runDuel(setup);
    std::printf("from the gun sight: %zu slugs fired, %zu replayed, worst %.2f degrees apart\n",
                d.shooter.slugs.size(), d.victim.slugs.size(), worstReplay(d, 0));
    EXPECT_LT(worstReplay(d, 6), 1.0) << outputs(d);
    expectNoSanitizerReports(d);
}

}  // namespace
