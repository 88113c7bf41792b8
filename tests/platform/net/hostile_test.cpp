// A raw ENet client that does not follow our handshake, against a peer. The peer must
// refuse it, never report it to the application, and stay usable. Ports 10400-10449.

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/net/peer.h"
#include "tests/platform/net/net_test_util.h"

using namespace net;
using namespace nettest;

namespace {

constexpr uint32_t CONNECT_MAGIC = 0x43564E31;
constexpr uint32_t END_PROTOCOL = 0x43560005;

// One raw ENet connection; service() runs it until an event of the kind wanted.
struct RawClient {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    RawClient()
    {
        static bool once = enet_initialize() == 0;
        (void)once;
        host = enet_host_create(nullptr, 1, 4, 0, 0);
    }
    ~RawClient()
    {
        if (host)
            enet_host_destroy(host);
    }
    bool connect(uint16_t port, uint32_t data)
    {
        ENetAddress a;
        enet_address_set_host_ip(&a, "127.0.0.1");
        a.port = port;
        peer = enet_host_connect(host, &a, 4, data);
        return peer && wait(ENET_EVENT_TYPE_CONNECT, 2000).type == ENET_EVENT_TYPE_CONNECT;
    }
    ENetEvent wait(ENetEventType type, int ms)
    {
        ENetEvent ev{};
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            if (enet_host_service(host, &ev, 5) > 0) {
                if (ev.type == ENET_EVENT_TYPE_RECEIVE)
                    enet_packet_destroy(ev.packet);
                if (ev.type == type)
                    return ev;
            }
        }
        ev.type = ENET_EVENT_TYPE_NONE;
        return ev;
    }
    void send(uint8_t channel, const std::vector<uint8_t>& b)
    {
        enet_peer_send(peer, channel, enet_packet_create(b.data(), b.size(), ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(host);
    }
};

class HostileTest : public ::testing::Test {
protected:
    Peer server;
    std::unique_ptr<Inbox> in;
    uint16_t port = 0;
    void start(uint16_t p)
    {
        port = p;
        server.SetMaximumIncomingConnections(2);
        ASSERT_TRUE(server.Initialize(2, port, 1));
        in = std::make_unique<Inbox>(server);
    }
    // A well-behaved peer still gets in afterwards, and nothing else was reported.
    void stillServes()
    {
        Peer c;
        ASSERT_TRUE(c.Initialize(1, 0, 1));
        Inbox cin(c);
        ASSERT_TRUE(c.Connect("127.0.0.1", port, nullptr, 0));
        EXPECT_TRUE(cin.expect(ID_CONNECTION_REQUEST_ACCEPTED));
        auto m = in->expect(ID_NEW_INCOMING_CONNECTION);
        ASSERT_TRUE(m);
        EXPECT_LT(m->index, 2);
        in->drain();
        EXPECT_TRUE(in->kept.empty());
    }
};

TEST_F(HostileTest, ForeignConnectDataIsDropped)
{
    start(10400);
    RawClient raw;
    raw.connect(port, 12345);
    EXPECT_EQ(raw.wait(ENET_EVENT_TYPE_DISCONNECT, 2000).type, ENET_EVENT_TYPE_DISCONNECT);
    stillServes();
}

struct BadHello {
    const char* name;
    uint8_t channel;
    std::vector<uint8_t> bytes;
};

class BadHelloTest : public HostileTest, public ::testing::WithParamInterface<BadHello> {};

TEST_P(BadHelloTest, IsRefusedAsNotOurProtocol)
{
    static uint16_t next = 10410;
    start(next++);
    RawClient raw;
    ASSERT_TRUE(raw.connect(port, CONNECT_MAGIC));
    raw.send(GetParam().channel, GetParam().bytes);
    if (GetParam().channel == 0) {
        ENetEvent ev = raw.wait(ENET_EVENT_TYPE_DISCONNECT, 3000);
        EXPECT_EQ(ev.type, ENET_EVENT_TYPE_DISCONNECT);
        EXPECT_EQ(ev.data, END_PROTOCOL);
    } else {
        // Anything before the handshake on another channel is ignored; no HELLO follows,
        // so the connection is dropped after the handshake time-out (not waited for here).
        EXPECT_FALSE(in->sees(ID_NEW_INCOMING_CONNECTION, 200ms));
    }
    stillServes();
}

std::vector<uint8_t> hello(uint32_t magic, uint8_t version, uint8_t pwLen, size_t pwBytes, size_t extra = 0)
{
    std::vector<uint8_t> b;
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(magic >> (8 * i)));
    b.push_back(version);
    b.insert(b.end(), 10, 0);  // time, address
    b.push_back(pwLen);
    b.insert(b.end(), pwBytes + extra, 'p');
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Hellos, BadHelloTest,
    ::testing::Values(BadHello{"Empty", 0, {0}}, BadHello{"WrongMagic", 0, hello(0x43564E49, 1, 0, 0)},
                      BadHello{"WrongVersion", 0, hello(0x43564E48, 9, 0, 0)},
                      BadHello{"PasswordLongerThanMessage", 0, hello(0x43564E48, 1, 200, 3)},
                      BadHello{"TrailingBytes", 0, hello(0x43564E48, 1, 2, 2, 1)},
                      BadHello{"DataBeforeHello", 1, {86, 1, 2, 3}},
                      BadHello{"BulkBeforeHello", 3, {35, 1, 2, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
