// Order and sequencing through a UDP relay that loses and reorders datagrams.
// Ports 10100-10199.

#include <gtest/gtest.h>

#include "core/bytes.h"
#include "platform/net/peer.h"
#include "tests/platform/net/net_test_util.h"

using namespace net;
using namespace nettest;

namespace {

// Sends numbered messages of two kinds from one Peer to another through a Relay that may drop and
// swap datagrams, then compares the numbers that arrive with those sent. Each message carries its
// number behind the identifier, so the receiver can check order without knowing when anything was
// sent. The client dials the relay's port, so that is the address it sends to.
std::vector<uint8_t> numbered(uint8_t id, uint32_t n)
{
    ByteWriter w;
    w.u8(id);
    w.u32(n);
    w.zeros(20);
    return w.data;
}

uint32_t numberOf(const Msg& m)
{
    ByteReader r(m.bytes.data(), m.bytes.size());
    r.u8();
    return r.u32();
}

struct Lossy {
    const char* name;
    double loss;
    double reorder;
    // The server's port; the relay takes the next one, so rows must lie at least two apart.
    uint16_t port;
};

class RelayTest : public ::testing::TestWithParam<Lossy> {};

TEST_P(RelayTest, ReliableKeepsOrderAndSequencedNeverGoesBack)
{
    const Lossy& p = GetParam();
    Peer server;
    server.SetMaximumIncomingConnections(1);
    ASSERT_TRUE(server.Initialize(1, p.port, 1));
    Relay relay(p.port + 1, p.port, p.loss, p.reorder, 1234);
    ASSERT_TRUE(relay.ok());
    Peer client;
    ASSERT_TRUE(client.Initialize(1, 0, 1));
    Inbox cin(client), sin(server);
    ASSERT_TRUE(client.Connect("127.0.0.1", p.port + 1, nullptr, 0));
    // Handshake datagrams can be lost too, so this leaves time for retries.
    ASSERT_TRUE(cin.expect(ID_CONNECTION_REQUEST_ACCEPTED, 8s));
    ASSERT_TRUE(sin.expect(ID_NEW_INCOMING_CONNECTION, 8s));
    PlayerID to = loopback(p.port + 1);

    constexpr uint32_t N = 300;
    for (uint32_t i = 0; i < N; ++i) {
        ASSERT_TRUE(sendBytes(client, numbered(90, i), to, RELIABLE_ORDERED));
        ASSERT_TRUE(sendBytes(client, numbered(86, i), to, UNRELIABLE_SEQUENCED));
        if (i % 4 == 0)
            std::this_thread::sleep_for(1ms);  // let datagrams go one by one, so they can be reordered
    }
    std::vector<uint32_t> reliable, sequenced;
    auto end = Clock::now() + 20s;
    // Ends on the reliable count alone, since sequenced messages may be missing for good.
    while (reliable.size() < N && Clock::now() < end) {
        sin.drain();
        while (!sin.kept.empty()) {
            Msg m = sin.kept.front();
            sin.kept.pop_front();
            if (m.id() == 90)
                reliable.push_back(numberOf(m));
            else if (m.id() == 86)
                sequenced.push_back(numberOf(m));
        }
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(reliable.size(), N);
    for (uint32_t i = 0; i < N; ++i)
        ASSERT_EQ(reliable[i], i);
    // Gaps are allowed, repeats and steps back are not: 3, 7, 8 passes, while 3, 7, 7 fails.
    for (size_t i = 1; i < sequenced.size(); ++i)
        ASSERT_LT(sequenced[i - 1], sequenced[i]) << "an older sequenced message arrived after a newer one";
    // Proves that the relay really disturbed the link; otherwise the order checks would pass
    // without testing anything.
    if (p.loss > 0) {
        EXPECT_GT(relay.dropped.load(), 0u);
        EXPECT_LT(sequenced.size(), N);
    }
    if (p.reorder > 0) {
        EXPECT_GT(relay.swapped.load(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Links, RelayTest,
                         ::testing::Values(Lossy{"Clean", 0.0, 0.0, 10100}, Lossy{"Reordering", 0.0, 0.3, 10110},
                                           Lossy{"LossyAndReordering", 0.15, 0.2, 10120}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
