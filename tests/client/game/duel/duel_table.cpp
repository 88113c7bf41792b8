// The time-to-kill table: each shipped weapon fired from 30 units at each kind of car,
// in one world (tests/objects/duel_fixture.h) and over the network (a real server and two
// scripted clients on loopback, tests/client/duel/duel_run.h), as rounds and seconds to
// destroy. Run by `make duels` (ports 13450 and up on loopback, a few minutes); names of
// weapons on the command line limit it to those.

#include <cstdio>
#include <string>
#include <vector>

#include "tests/client/game/duel/duel_run.h"
#include "tests/objects/duel_fixture.h"

int main(int argc, char** argv)
{
    std::vector<std::string> weapons = {"M2 Machine Gun", "Minigun", "M79", "Grenade Sniper", "Sniper .50cal"};
    if (argc > 1)
        weapons.assign(argv + 1, argv + argc);
    const char* const cars[] = {"Scout", "Interceptor", "Vanguard", "Reaper"};
    if (!cartest::openWindow()) {
        std::fprintf(stderr, "duel_table: needs an X display with GL\n");
        return 1;
    }
    std::printf("| weapon | car | one world: rounds | hits | seconds | network: rounds | seconds | fired |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    int port = 13450;
    for (const std::string& w : weapons)
        for (const char* c : cars) {
            const std::string car = std::string("cars/Scavenger") + c;
            const dueltest::Outcome one = dueltest::duel(w, car);
            duelrun::DuelSetup setup;
            setup.weapon = w;
            setup.victimCar = car;
            setup.port = port++;
            const duelrun::Duel net = duelrun::runDuel(setup);
            auto rounds = [](bool destroyed, int n) { return destroyed ? std::to_string(n) : "not destroyed"; };
            std::printf("| %s | %s | %s | %d | %.1f | %s | %.1f | %d |\n", w.c_str(), c,
                        rounds(one.destroyed, one.rounds).c_str(), one.hits, one.seconds,
                        rounds(net.victim.destroyed, net.victim.rounds).c_str(), net.victim.seconds,
                        net.shooter.rounds);
            std::fflush(stdout);
        }
    return 0;
}
