// A raw ENet client that does not follow our handshake, against a peer. The peer must
// refuse it, never report it to the application, and stay usable. Ports 10400-10449.

#include <arpa/inet.h>
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/net/peer.h"
#include "platform/net/wire.h"
#include "tests/platform/net/net_test_util.h"

using namespace net;
using namespace nettest;

namespace {

// Drives a bare ENet client into a listening peer and checks that the peer turns it away and still
// accepts a proper client. A test starts the server on its own port, connects a RawClient, sends
// what the case calls for, and then runs stillServes(), which connects a normal Peer and looks at
// the server's inbox. The raw side has no thread, so it makes progress only while wait() or a
// flush runs. CONNECT_MAGIC takes the raw client as far as the hello; other connect data must be
// refused before that.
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
    // Runs the host in steps of at most 5 ms until the wanted kind comes or the time is up. Events
    // of other kinds are swallowed, so callers must wait for them in the order they will arrive. A
    // received packet is destroyed here, so the returned event's packet must not be used.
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
        // Pushes the packet out now; otherwise it would sit in the queue until the next wait().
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
        // expect() took one report of a new connection; had the raw client been reported as well,
        // a second message would still be in kept and fail the check.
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

// Builds a hello of 16 fixed bytes plus the password. pwLen is what the message claims and pwBytes
// what it carries, so the two can disagree: pwLen 200 with pwBytes 3 gives 19 bytes that claim
// 216, and pwLen 2, pwBytes 2, extra 1 gives 19 that claim 18.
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

namespace {

// A TCP connection to a loopback port from a chosen loopback address, sending bytes.
int dialFrom(const char* from, uint16_t port, const std::vector<uint8_t>& bytes)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, from, &at.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

// The server's ACCEPT to a raw client that sent its HELLO.
bool acceptOf(RawClient& raw, wire::Accept& out)
{
    for (auto end = Clock::now() + 2s; Clock::now() < end;) {
        ENetEvent ev{};
        if (enet_host_service(raw.host, &ev, 5) > 0 && ev.type == ENET_EVENT_TYPE_RECEIVE) {
            const bool accepted = ev.channelID == 0 && wire::decodeAccept(ev.packet->data, ev.packet->dataLength, out);
            enet_packet_destroy(ev.packet);
            if (accepted)
                return true;
        }
    }
    return false;
}

// What the server answers on that socket before it closes it, up to 5 bytes.
std::vector<uint8_t> answerOn(int fd)
{
    std::vector<uint8_t> got;
    uint8_t buf[8];
    ssize_t n;
    while (got.size() < 5 && (n = recv(fd, buf, sizeof buf, 0)) > 0)
        got.insert(got.end(), buf, buf + n);
    return got;
}

}  // namespace

// A client of our handshake gets a stream token in ACCEPT. The stream is taken only with
// that token and from that client's address; one that never comes leaves the bulk data
// on UDP once its wait is over.
TEST_F(HostileTest, AStreamNeedsItsConnectionsTokenAndAddress)
{
    server.SetBulkStreamOffer(true);
    start(10440);
    RawClient raw;
    ASSERT_TRUE(raw.connect(port, CONNECT_MAGIC));
    wire::Hello hello;
    hello.seen = loopback(port);
    raw.send(0, wire::encodeHello(hello));
    wire::Accept accept;
    ASSERT_TRUE(acceptOf(raw, accept));
    ASSERT_TRUE(accept.offersStream);
    auto joined = in->expect(ID_NEW_INCOMING_CONNECTION);
    ASSERT_TRUE(joined);

    const auto rightHello = wire::encodeStreamHello(accept.streamToken);
    wire::StreamToken other = accept.streamToken;
    other[3] ^= 1;
    const auto wrongHello = wire::encodeStreamHello(other);
    const std::vector<uint8_t> right(rightHello.begin(), rightHello.end());
    const std::vector<uint8_t> wrong(wrongHello.begin(), wrongHello.end());
    const auto confirm = wire::encodeStreamConfirm();
    // The right token from another address, a wrong one from the right address: closed.
    for (auto [from, bytes] : {std::pair{"127.0.0.2", right}, std::pair{"127.0.0.1", wrong}}) {
        SCOPED_TRACE(from);
        int fd = dialFrom(from, port, bytes);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(answerOn(fd).empty());
        close(fd);
    }
    EXPECT_FALSE(server.HasBulkStream(joined->from));

    // Nothing came with the token: after the offer's wait, bulk data goes over UDP.
    std::vector<uint8_t> bulk = {ID_FILE_LIST_TRANSFER_HEADER, 1, 2, 3};
    ASSERT_TRUE(server.SendBulk(bulk.data(), bulk.size(), joined->from));
    const auto sent = Clock::now();
    bool overUdp = false;
    for (auto end = Clock::now() + 5s; !overUdp && Clock::now() < end;) {
        ENetEvent ev{};
        if (enet_host_service(raw.host, &ev, 5) > 0 && ev.type == ENET_EVENT_TYPE_RECEIVE) {
            overUdp = ev.channelID == 3 && ev.packet->dataLength == bulk.size();
            enet_packet_destroy(ev.packet);
        }
    }
    EXPECT_TRUE(overUdp);
    EXPECT_GT(Clock::now() - sent, 2s) << "bulk data waits for the stream first";
    // The right token, too late: the offer has lapsed.
    int late = dialFrom("127.0.0.1", port, right);
    ASSERT_GE(late, 0);
    EXPECT_TRUE(answerOn(late).empty());
    close(late);
    in->drain();
    EXPECT_TRUE(in->kept.empty());

    // A second client that presents its own token in time is confirmed.
    RawClient second;
    ASSERT_TRUE(second.connect(port, CONNECT_MAGIC));
    second.send(0, wire::encodeHello(hello));
    ASSERT_TRUE(acceptOf(second, accept));
    auto joined2 = in->expect(ID_NEW_INCOMING_CONNECTION);
    ASSERT_TRUE(joined2);
    const auto hello2 = wire::encodeStreamHello(accept.streamToken);
    int fd = dialFrom("127.0.0.1", port, std::vector<uint8_t>(hello2.begin(), hello2.end()));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(answerOn(fd), std::vector<uint8_t>(confirm.begin(), confirm.end()));
    EXPECT_TRUE(server.HasBulkStream(joined2->from));
    close(fd);
}
