// The balance of the shipped weapons and cars: each weapon fired from 30 units at each
// kind of car until it is destroyed (tests/objects/duel_fixture.h) takes the rounds of
// the time-to-kill table, within one round, so that a change to a weapon or car file
// that shifts how fights go shows here.

#include <gtest/gtest.h>

#include "tests/objects/duel_fixture.h"

namespace {

struct Kill {
    const char* weapon;
    const char* car;
    int rounds;
};

// Rounds to destroy from 30 units, fired from the start of the random table.
const Kill TABLE[] = {
    {"M2 Machine Gun", "Scout", 41},   {"M2 Machine Gun", "Interceptor", 43}, {"M2 Machine Gun", "Vanguard", 59},
    {"M2 Machine Gun", "Reaper", 89},  {"Minigun", "Scout", 94},              {"Minigun", "Interceptor", 89},
    {"Minigun", "Vanguard", 137},      {"Minigun", "Reaper", 191},            {"M79", "Scout", 4},
    {"M79", "Interceptor", 4},         {"M79", "Vanguard", 5},                {"M79", "Reaper", 6},
    {"Grenade Sniper", "Scout", 3},    {"Grenade Sniper", "Interceptor", 3},  {"Grenade Sniper", "Vanguard", 4},
    {"Grenade Sniper", "Reaper", 5},   {"Sniper .50cal", "Scout", 3},         {"Sniper .50cal", "Interceptor", 3},
    {"Sniper .50cal", "Vanguard", 4},  {"Sniper .50cal", "Reaper", 5},
};

TEST(WeaponBalance, EachWeaponDestroysEachCarInTheRoundsOfTheTable)
{
    if (!cartest::openWindow())
        GTEST_SKIP() << "needs an X display with GL";
    for (const Kill& k : TABLE) {
        SCOPED_TRACE(std::string(k.weapon) + " against " + k.car);
        const dueltest::Outcome o = dueltest::duel(k.weapon, std::string("cars/Scavenger") + k.car);
        ASSERT_TRUE(o.destroyed) << "not destroyed after " << o.rounds << " rounds";
        EXPECT_NEAR(o.rounds, k.rounds, 1) << o.hits << " hits in " << o.seconds << " s";
    }
}

}  // namespace
