// The car's links in the client: the own car's death is booked by the networking, and in
// the pursuit game it drops the pursued player exactly when the server does (the
// pursued player died, or anybody killed himself).

#include <gtest/gtest.h>

#include "client/game/car_links.h"
#include "client/net/net_client.h"
#include "objects/car_hooks.h"
#include "tests/client/net/net_fixture.h"

namespace {

class CarLinksTest : public nettest::NetTest {
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        installCarLinks();
        NetClient::localPlayer = protocol::PlayerInfo{};
        NetClient::localPlayer.index = 3;
    }
    void TearDown() override
    {
        carLinks = CarLinks{};
        NetClient::localPlayer = protocol::PlayerInfo{};
        NetClient::localPlayer.index = -1;
        NetClient::gameMode = protocol::DEATHMATCH;
        NetClient::rabbitIndex = -1;
        NetTest::TearDown();
    }
};

TEST_F(CarLinksTest, LocalDeathIsBookedAndDropsThePursuedPlayerAsTheServerDoes)
{
    struct Case {
        const char* what;
        int mode, pursued, attacker, pursuedAfter;
    };
    const Case cases[] = {
        {"pursued, killed by player 7", protocol::RABBIT, 3, 7, -1},
        {"pursued, killed himself", protocol::RABBIT, 3, -1, -1},
        {"killed by the pursued player 7", protocol::RABBIT, 7, 7, 7},
        {"killed himself while 7 is pursued", protocol::RABBIT, 7, -1, -1},
        {"killed by his own car's index", protocol::RABBIT, 7, 3, -1},
        {"deathmatch", protocol::DEATHMATCH, 7, -1, 7},
    };
    ASSERT_NE(carLinks.localDeath, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NetClient::gameMode = c.mode;
        NetClient::rabbitIndex = c.pursued;
        const int deaths = NetClient::localPlayer.deaths;
        gui.calls.clear();
        carLinks.localDeath(c.attacker);
        EXPECT_EQ(NetClient::rabbitIndex.load(), c.pursuedAfter);
        EXPECT_EQ(NetClient::localPlayer.deaths, deaths + 1) << "booked by the networking";
        EXPECT_TRUE(gui.calls.hasPrefix("frag|"));
    }
}

TEST_F(CarLinksTest, SendsWithoutAConnectionAreDropped)
{
    // Offline every send is dropped quietly; the links must not need a game peer.
    ASSERT_NE(carLinks.shot, nullptr);
    ASSERT_NE(carLinks.breakPart, nullptr);
    ASSERT_NE(carLinks.damage, nullptr);
    ASSERT_FALSE(NetClient::isConnected());
    ShotMessage shot;
    shot.firing = true;
    shot.hardpoint = 1;
    shot.velocity = Vec3(0, 0, -300);
    carLinks.shot(shot);
    carLinks.breakPart(0);
    carLinks.damage(12.5f);
    EXPECT_TRUE(gui.calls.all().empty());
}

}  // namespace
