// Bulk streams over loopback: a server that offers them, an honest client that takes
// the offer, and raw TCP sockets playing the misbehaving or broken stream. Ports
// 10450-10499.

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "core/bytes.h"
#include "tests/platform/net/net_test_util.h"

using namespace net;
using namespace nettest;

namespace {

// A bulk message as the transfer plug-ins send them: identifier 35, a number, filler.
std::vector<uint8_t> bulkMessage(uint32_t number, size_t size)
{
    ByteWriter w;
    w.u8(ID_FILE_LIST_TRANSFER_FILE);
    w.u32(number);
    while (w.size() < size)
        w.u8(static_cast<uint8_t>(number + w.size()));
    return std::move(w.data);
}

uint32_t numberOf(const Msg& m)
{
    ByteReader r(m.bytes.data(), m.bytes.size());
    r.u8();
    return r.u32();
}

// A TCP socket to a loopback port, blocking, with a receive time-out.
int dial(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    timeval tv{6, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Whether the other end closed the socket (rather than the read timing out).
bool closedByPeer(int fd)
{
    char c;
    return recv(fd, &c, 1, 0) == 0;
}

// This process's TCP socket connected to that loopback port: the client peer's stream.
int streamSocketTo(uint16_t port)
{
    DIR* d = opendir("/proc/self/fd");
    if (!d)
        return -1;
    int found = -1;
    while (dirent* e = readdir(d)) {
        const int fd = atoi(e->d_name);
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int type = 0;
        socklen_t tlen = sizeof type;
        if (fd > 2 && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tlen) == 0 && type == SOCK_STREAM &&
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == port)
            found = fd;
    }
    closedir(d);
    return found;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds within = 3000ms)
{
    const auto end = Clock::now() + within;
    while (!done()) {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class StreamTest : public ::testing::Test {
protected:
    Peer server, client;
    std::unique_ptr<Inbox> sin, cin;
    uint16_t port = 0;
    PlayerID clientId;

    void TearDown() override
    {
        client.Disconnect(0);
        server.Disconnect(0);
    }
    // A server on port (offering streams when asked) and one client connected to it.
    void start(uint16_t p, bool offer)
    {
        port = p;
        server.SetMaximumIncomingConnections(2);
        server.SetBulkStreamOffer(offer);
        ASSERT_TRUE(server.Initialize(2, port, 1));
        ASSERT_TRUE(client.Initialize(1, 0, 1));
        sin = std::make_unique<Inbox>(server);
        cin = std::make_unique<Inbox>(client);
        ASSERT_TRUE(client.Connect("127.0.0.1", port, nullptr, 0));
        ASSERT_TRUE(cin->expect(ID_CONNECTION_REQUEST_ACCEPTED));
        auto in = sin->expect(ID_NEW_INCOMING_CONNECTION);
        ASSERT_TRUE(in);
        clientId = in->from;
    }
    bool streamUp()
    {
        return waitFor([&] { return server.HasBulkStream(clientId) && client.HasBulkStream(loopback(port)); });
    }
    // Every message of a bulk run, in order, from the expected sender and index.
    void expectRun(Inbox& box, uint32_t count, PlayerID from, uint16_t index)
    {
        for (uint32_t i = 0; i < count; ++i) {
            auto m = box.expect(ID_FILE_LIST_TRANSFER_FILE, 5000ms);
            ASSERT_TRUE(m) << "message " << i;
            EXPECT_EQ(numberOf(*m), i);
            EXPECT_EQ(m->from, from);
            EXPECT_EQ(m->index, index);
        }
    }
    // Both sides report the connection lost (or, for the side told first, ended), once.
    void expectLostOnBothSides()
    {
        auto cs = cin->expect(ID_CONNECTION_LOST, 5000ms);
        auto ss = sin->expect(ID_CONNECTION_LOST, 5000ms);
        EXPECT_TRUE(cs) << "client side";
        EXPECT_TRUE(ss) << "server side";
        EXPECT_EQ(server.GetIndexFromPlayerID(clientId), -1);
    }
};

// Sent before the stream is up (they wait for it), then after; both ways, the largest
// message too, each with the sender's address and index.
TEST_F(StreamTest, CarriesBulkDataBothWaysInOrderOnceUp)
{
    start(10450, true);
    const uint32_t early = 20;
    for (uint32_t i = 0; i < early; ++i)
        ASSERT_TRUE(server.SendBulk(bulkMessage(i, 1000 + i * 500), clientId));
    ASSERT_TRUE(streamUp());
    for (uint32_t i = early; i < 200; ++i)
        ASSERT_TRUE(server.SendBulk(bulkMessage(i, i == 150 ? Peer::MAX_MESSAGE_SIZE : 9000), clientId));
    for (uint32_t i = 0; i < 50; ++i)
        ASSERT_TRUE(client.SendBulk(bulkMessage(i, 3000), loopback(port)));
    expectRun(*cin, 200, loopback(port), 0);
    expectRun(*sin, 50, clientId, 0);
    // Game messages still go as before beside it.
    ASSERT_TRUE(sendBytes(server, {ID_USER_PACKET_ENUM, 1}, clientId));
    EXPECT_TRUE(cin->expect(ID_USER_PACKET_ENUM));
}

// No offer, or an offer the server cannot make (its TCP port is taken): bulk data goes
// over UDP as it always did.
TEST_F(StreamTest, WithoutAStreamBulkDataGoesOverUdp)
{
    for (bool portTaken : {false, true}) {
        SCOPED_TRACE(portTaken ? "TCP port taken" : "no offer");
        Peer s, c;
        const uint16_t p = portTaken ? 10452 : 10451;
        int blocker = -1;
        if (portTaken) {
            blocker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_addr.s_addr = htonl(INADDR_ANY);
            at.sin_port = htons(p);
            ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
            ASSERT_EQ(listen(blocker, 1), 0);
        }
        s.SetMaximumIncomingConnections(1);
        s.SetBulkStreamOffer(portTaken);
        ASSERT_TRUE(s.Initialize(1, p, 1));
        ASSERT_TRUE(c.Initialize(1, 0, 1));
        Inbox si(s), ci(c);
        ASSERT_TRUE(c.Connect("127.0.0.1", p, nullptr, 0));
        ASSERT_TRUE(ci.expect(ID_CONNECTION_REQUEST_ACCEPTED));
        auto in = si.expect(ID_NEW_INCOMING_CONNECTION);
        ASSERT_TRUE(in);
        for (uint32_t i = 0; i < 30; ++i)
            ASSERT_TRUE(s.SendBulk(bulkMessage(i, 20000), in->from));
        for (uint32_t i = 0; i < 30; ++i) {
            auto m = ci.expect(ID_FILE_LIST_TRANSFER_FILE);
            ASSERT_TRUE(m);
            EXPECT_EQ(numberOf(*m), i);
        }
        EXPECT_FALSE(s.HasBulkStream(in->from));
        c.Disconnect(0);
        s.Disconnect(0);
        if (blocker >= 0)
            close(blocker);
    }
}

// Raw sockets on the server's TCP port: each is closed, none reaches the application,
// and the honest client's stream still comes up and works.
TEST_F(StreamTest, StrangersOnTheStreamPortAreClosed)
{
    start(10455, true);
    ASSERT_TRUE(streamUp());
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> wrongToken = {0x42, 0x4E, 0x56, 0x43, 1};
    wrongToken.resize(21, 0xAB);
    std::vector<uint8_t> wrongVersion = wrongToken;
    wrongVersion[4] = 9;
    const Case cases[] = {
        {"not our protocol", std::vector<uint8_t>(21, 'x')},
        {"a token nobody was given", wrongToken},
        {"another version", wrongVersion},
        {"a game message instead of a hello", {ID_USER_PACKET_ENUM, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = dial(port);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), ssize_t(c.bytes.size()));
        if (c.bytes.size() >= 21) {
            EXPECT_TRUE(closedByPeer(fd));
        }
        close(fd);
    }
    // One that says nothing is closed after the handshake time.
    int silent = dial(port);
    ASSERT_GE(silent, 0);
    const auto t0 = Clock::now();
    EXPECT_TRUE(closedByPeer(silent));
    EXPECT_LT(Clock::now() - t0, 5s);
    close(silent);
    // More than the waiting room holds: the extra ones are closed at once.
    std::vector<int> crowd;
    for (int i = 0; i < 40; ++i)
        crowd.push_back(dial(port));
    std::this_thread::sleep_for(500ms);
    int closedEarly = 0;
    for (int fd : crowd) {
        char ch;
        closedEarly += fd >= 0 && recv(fd, &ch, 1, MSG_DONTWAIT) == 0 ? 1 : 0;
        close(fd);
    }
    EXPECT_EQ(closedEarly, 8);
    EXPECT_FALSE(sin->sees(ID_NEW_INCOMING_CONNECTION, 100ms));
    // The honest stream is untouched.
    EXPECT_TRUE(server.HasBulkStream(clientId));
    ASSERT_TRUE(server.SendBulk(bulkMessage(0, 5000), clientId));
    expectRun(*cin, 1, loopback(port), 0);
}

// What a stream carries cannot be sent again: a stream that ends, or that carries what
// is not bulk data, ends its connection on both sides as lost.
TEST_F(StreamTest, ABrokenStreamEndsItsConnectionAsLost)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;  // written into the client's stream; none: it is shut
    };
    const Case cases[] = {
        {"the stream is shut", {}},
        {"a forged connection event", {2, 0, 0, 0, ID_NEW_INCOMING_CONNECTION, 0}},
        {"a message above the largest", {0xFF, 0xFF, 0xFF, 0x7F, ID_FILE_LIST_TRANSFER_FILE}},
        {"a message of length 0", {0, 0, 0, 0}},
    };
    uint16_t p = 10460;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        server.SetBulkStreamOffer(true);
        start(p++, true);
        ASSERT_TRUE(streamUp());
        const int fd = streamSocketTo(port);
        ASSERT_GE(fd, 0);
        if (c.bytes.empty())
            shutdown(fd, SHUT_RDWR);
        else
            ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), ssize_t(c.bytes.size()));
        expectLostOnBothSides();
        EXPECT_FALSE(server.SendBulk(bulkMessage(0, 100), clientId));
    }
}

// A connection that ends in the ordinary way closes its stream without a loss.
TEST_F(StreamTest, AnOrdinaryCloseReportsNoLoss)
{
    start(10470, true);
    ASSERT_TRUE(streamUp());
    server.CloseConnection(clientId, true);
    EXPECT_TRUE(cin->expect(ID_DISCONNECTION_NOTIFICATION));
    EXPECT_FALSE(cin->sees(ID_CONNECTION_LOST, 1500ms));
    EXPECT_LT(streamSocketTo(port), 0);
}

}  // namespace
