// Loopback tests of the peer: handshake and refusals, connection ends, indices and
// broadcasts, timestamps under a clock offset, unconnected pings, plug-ins, and the
// service thread. Ports 10000-10099.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "core/bytes.h"
#include "platform/net/peer.h"
#include "tests/platform/net/net_test_util.h"

using namespace net;
using namespace nettest;

namespace {

// Runs real Peer objects against each other over loopback and checks the events and messages they
// hand out. A typical test starts the fixture's server on a port of its own, makes clients,
// connects them, then waits on an Inbox until the expected identifier turns up or a deadline
// passes. The server has to be started before a client connects, because that call stores the port
// the helpers dial. Checks that something does not happen wait a short fixed time instead. Plug-in
// callbacks run inside the receiving calls, so tests that depend on them keep draining the
// server's inbox.
constexpr uint16_t BASE = 10000;

// A server peer and helpers to make clients that connect to it.
class PeerTest : public ::testing::Test {
protected:
    // Set by startServer and read by connect and serverAddress; it stays 0 until then.
    uint16_t port = 0;
    Peer server;
    // Held by pointer, so the references newClient returns stay valid when the vector grows. The
    // peers live until the fixture ends, which keeps their server slots taken.
    std::vector<std::unique_ptr<Peer>> clients;
    // Declared after the server because members are destroyed in reverse order: the inbox goes
    // before the peer it was built on.
    std::unique_ptr<Inbox> serverIn;

    void startServer(uint16_t p, unsigned maxIncoming, const std::string& password = "")
    {
        port = p;
        // Limit and password are set before Initialize opens the port, so even the first request
        // is judged by them.
        server.SetMaximumIncomingConnections(maxIncoming);
        server.SetIncomingPassword(password.data(), int(password.size()));
        // Initialize refuses a count of 0, so a server with an incoming limit of 0 still asks for
        // one connection. Its refusals then come from the limit, not from a failed start.
        ASSERT_TRUE(server.Initialize(maxIncoming ? maxIncoming : 1, port, 1));
        serverIn = std::make_unique<Inbox>(server);
    }
    Peer& newClient(const char* bindAddress = nullptr)
    {
        clients.push_back(std::make_unique<Peer>());
        EXPECT_TRUE(clients.back()->Initialize(1, 0, 1, bindAddress));
        return *clients.back();
    }
    // Connects and returns the first answer's identifier (255 for none).
    uint8_t connect(Peer& c, const std::string& password = "", Inbox* keep = nullptr)
    {
        // With no inbox passed in, whatever else was drained along with the answer is lost when
        // this one goes out of scope. Tests that check later client events pass their own.
        Inbox local(c);
        Inbox& in = keep ? *keep : local;
        // 254 means that Connect itself refused, as opposed to 255, where the attempt started but
        // no answer came.
        if (!c.Connect("127.0.0.1", port, password.data(), int(password.size())))
            return 254;
        // Longer than the 5 s a connection attempt takes to time out, so a slow refusal is still
        // seen.
        auto end = Clock::now() + 6s;
        while (Clock::now() < end) {
            in.drain();
            for (auto it = in.kept.begin(); it != in.kept.end(); ++it) {
                uint8_t id = it->id();
                // Relies on the answers having neighbouring identifiers: acceptance and every
                // refusal the tests expect must lie between these two. Other messages stay in the
                // inbox for the caller.
                if (id >= ID_CONNECTION_REQUEST_ACCEPTED && id <= ID_INVALID_PASSWORD) {
                    // The erase invalidates the iterator, so the identifier was copied beforehand
                    // and the loop is left at once.
                    in.kept.erase(it);
                    return id;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        return 255;
    }
    PlayerID serverAddress() const { return loopback(port); }
};

TEST_F(PeerTest, ConnectGivesAcceptedOnBothSidesWithIndicesAndAddresses)
{
    startServer(BASE + 0, 4);
    Peer& c = newClient();
    Inbox cin(c);
    ASSERT_TRUE(c.Connect("127.0.0.1", port, nullptr, 0));
    auto accepted = cin.expect(ID_CONNECTION_REQUEST_ACCEPTED);
    ASSERT_TRUE(accepted);
    // The event is the identifier byte alone; address and index travel beside it in the packet.
    EXPECT_EQ(accepted->bytes.size(), 1u);
    EXPECT_EQ(accepted->from, serverAddress());
    // Indices are local to each peer: the server is slot 0 on the client, just as the client is
    // slot 0 on the server.
    EXPECT_EQ(accepted->index, 0);

    auto incoming = serverIn->expect(ID_NEW_INCOMING_CONNECTION);
    ASSERT_TRUE(incoming);
    // The client was bound to port 0, so the port the system chose has to be asked for.
    uint16_t clientPort = c.GetInternalID().port;
    EXPECT_EQ(incoming->from, loopback(clientPort));
    EXPECT_EQ(incoming->index, 0);
    EXPECT_EQ(server.GetIndexFromPlayerID(loopback(clientPort)), 0);
    EXPECT_EQ(server.GetPlayerIDFromIndex(0), loopback(clientPort));
    // Lookups that find nothing answer with a sentinel: a free slot, a negative index and one far
    // past the end all give the unassigned address, and an unknown address gives -1.
    EXPECT_EQ(server.GetPlayerIDFromIndex(1), UNASSIGNED_PLAYER_ID);
    EXPECT_EQ(server.GetPlayerIDFromIndex(-1), UNASSIGNED_PLAYER_ID);
    EXPECT_EQ(server.GetPlayerIDFromIndex(100000), UNASSIGNED_PLAYER_ID);
    EXPECT_EQ(server.GetIndexFromPlayerID(loopback(1)), -1);

    // Each side learns its address as the other sees it.
    EXPECT_EQ(c.GetExternalID(UNASSIGNED_PLAYER_ID), loopback(clientPort));
    EXPECT_EQ(server.GetExternalID(loopback(clientPort)).port, port);
    EXPECT_EQ(c.GetPlayerIDFromIndex(0), serverAddress());

    // Goes in as the capacity of the list and comes back as the number of entries written, so 8
    // becomes 1 here.
    unsigned short n = 8;
    PlayerID list[8];
    ASSERT_TRUE(server.GetConnectionList(list, &n));
    ASSERT_EQ(n, 1);
    EXPECT_EQ(list[0], loopback(clientPort));
}

// One handshake case: how the server is set up, what the client offers and the answer it must get.
// Accepted cases are included, to show that the checks do not refuse too much.
struct Refusal {
    // Becomes part of the test's name, so it must be unique and made of letters and digits only.
    const char* name;
    std::string serverPassword;
    std::string clientPassword;
    bool ban;
    uint8_t expected;
};

class RefusalTest : public PeerTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, AnswersWithItsOwnEvent)
{
    const Refusal& r = GetParam();
    // Static, so it carries over between cases in one process and each gets a fresh port: the six
    // cases take 10010 to 10015.
    static uint16_t next = BASE + 10;
    startServer(next++, 2, r.serverPassword);
    if (r.ban)
        server.AddToBanList("127.0.0.2", 0);
    Peer& c = newClient(r.ban ? "127.0.0.2" : nullptr);
    EXPECT_EQ(connect(c, r.clientPassword), r.expected);
    if (r.expected != ID_CONNECTION_REQUEST_ACCEPTED) {
        // A refused client must leave no trace on the server: no event for the application and,
        // below, no entry in the connection list.
        EXPECT_FALSE(serverIn->sees(ID_NEW_INCOMING_CONNECTION, 100ms));
        unsigned short n = 0;
        // A null list with a capacity of 0 asks for the count only.
        server.GetConnectionList(nullptr, &n);
        EXPECT_EQ(n, 0);
    }
}

// The password rows differ in one respect each: px has the right length but a wrong character, the
// empty one is too short, and pw2 starts with the right password, so a comparison of the first two
// characters alone would let it in.
INSTANTIATE_TEST_SUITE_P(Handshake, RefusalTest,
                         ::testing::Values(Refusal{"NoPassword", "", "", false, ID_CONNECTION_REQUEST_ACCEPTED},
                                           Refusal{"RightPassword", "pw", "pw", false, ID_CONNECTION_REQUEST_ACCEPTED},
                                           Refusal{"WrongPassword", "pw", "px", false, ID_INVALID_PASSWORD},
                                           Refusal{"MissingPassword", "pw", "", false, ID_INVALID_PASSWORD},
                                           Refusal{"LongerPassword", "pw", "pw2", false, ID_INVALID_PASSWORD},
                                           Refusal{"Banned", "", "", true, ID_CONNECTION_BANNED}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PeerTest, FullServerRefusesInsteadOfTimingOut)
{
    startServer(BASE + 20, 2);
    // The fixture keeps this client alive after the call, so its slot is still occupied when the
    // third one asks.
    EXPECT_EQ(connect(newClient()), ID_CONNECTION_REQUEST_ACCEPTED);
    EXPECT_EQ(connect(newClient()), ID_CONNECTION_REQUEST_ACCEPTED);
    auto t0 = Clock::now();
    // The answer has to be an explicit refusal. Silence would also keep the client out, but only
    // after the attempt had timed out.
    EXPECT_EQ(connect(newClient()), ID_NO_FREE_INCOMING_CONNECTIONS);
    EXPECT_LT(Clock::now() - t0, 4s);  // a time-out would take 5 s
    // The refused one took no index: slots stay below the limit.
    for (int i = 0; i < 2; ++i)
        EXPECT_NE(server.GetPlayerIDFromIndex(i), UNASSIGNED_PLAYER_ID);
    EXPECT_EQ(server.GetPlayerIDFromIndex(2), UNASSIGNED_PLAYER_ID);
}

TEST_F(PeerTest, PeerWithoutIncomingLimitAcceptsNothing)
{
    startServer(BASE + 21, 0);
    EXPECT_EQ(connect(newClient()), ID_NO_FREE_INCOMING_CONNECTIONS);
}

TEST_F(PeerTest, BanExpiresAndCanBeLifted)
{
    startServer(BASE + 22, 2);
    // The ban lasts 150 ms, so the next check has to run within that time, and the 200 ms sleep
    // takes the test safely past it.
    server.AddToBanList("127.0.0.2", 150);
    EXPECT_TRUE(server.IsBanned("127.0.0.2"));
    EXPECT_FALSE(server.IsBanned("127.0.0.1"));
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(server.IsBanned("127.0.0.2"));
    // A duration of 0 does not mean an expired ban: the Banned case above relies on it still
    // holding when the client connects. Here it is lifted by hand.
    server.AddToBanList("127.0.0.3", 0);
    server.RemoveFromBanList("127.0.0.3");
    EXPECT_FALSE(server.IsBanned("127.0.0.3"));
    server.AddToBanList("not an address", 0);  // ignored
    // Connects from the address whose ban ran out, which shows that the handshake agrees with
    // IsBanned.
    EXPECT_EQ(connect(newClient("127.0.0.2")), ID_CONNECTION_REQUEST_ACCEPTED);
}

TEST_F(PeerTest, ConnectToNobodyFails)
{
    Peer& c = newClient();
    // The unassigned address sets the time-out for connections made later, so this must come
    // before Connect.
    c.SetTimeoutTime(500, UNASSIGNED_PLAYER_ID);
    Inbox in(c);
    ASSERT_TRUE(c.Connect("127.0.0.1", BASE + 23, nullptr, 0));
    EXPECT_TRUE(in.expect(ID_CONNECTION_ATTEMPT_FAILED, 3s));
    // An unresolvable name fails in the call itself and gives no event, unlike the silent port
    // above. The .invalid domain is reserved and never resolves.
    EXPECT_FALSE(c.Connect("no.such.host.invalid", BASE + 23, nullptr, 0));
    Peer inactive;
    EXPECT_FALSE(inactive.Connect("127.0.0.1", BASE + 23, nullptr, 0));
}

TEST_F(PeerTest, CloseWithNoticeDeliversQueuedDataFirstAndIsToldApartFromALoss)
{
    startServer(BASE + 30, 4);
    // Without this the server would get no event for a connection it closes itself, and the last
    // part of the test would have nothing to wait for.
    server.SetReportLocalClose(true);
    Peer& c = newClient();
    Inbox cin(c);
    ASSERT_EQ(connect(c, "", &cin), ID_CONNECTION_REQUEST_ACCEPTED);
    ASSERT_TRUE(serverIn->expect(ID_NEW_INCOMING_CONNECTION));
    PlayerID who = loopback(c.GetInternalID().port);

    std::vector<uint8_t> reason(69, 0);
    reason[0] = 98;
    std::memcpy(reason.data() + 5, "was kicked.", 11);
    ASSERT_TRUE(sendBytes(server, reason, who));
    // Follows the send at once, so the reason is probably still queued; closing must flush it
    // before the notice goes out.
    server.CloseConnection(who, true);
    // The address is forgotten as soon as the call returns, although the closing event is still to
    // be received.
    EXPECT_EQ(server.GetIndexFromPlayerID(who), -1);

    // The client gets the reason, then the notice.
    auto first = cin.expect(98);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bytes, reason);
    EXPECT_TRUE(cin.expect(ID_DISCONNECTION_NOTIFICATION));
    // Both awaited messages have been taken out, so anything left would be an extra event, such as
    // a second report of the same end.
    EXPECT_TRUE(cin.kept.empty());
    // The closing side reports it as a notice, with the old index; never as a loss.
    auto end = serverIn->expect(ID_DISCONNECTION_NOTIFICATION);
    ASSERT_TRUE(end);
    // The event keeps the slot the connection had, though a lookup by address already gives -1.
    EXPECT_EQ(end->index, 0);
    EXPECT_EQ(end->from, who);
    EXPECT_FALSE(serverIn->sees(ID_CONNECTION_LOST, 200ms));
}

TEST_F(PeerTest, LocalCloseIsSilentUnlessAsked)
{
    startServer(BASE + 31, 4);
    Peer& c = newClient();
    Inbox cin(c);
    ASSERT_EQ(connect(c, "", &cin), ID_CONNECTION_REQUEST_ACCEPTED);
    ASSERT_TRUE(serverIn->expect(ID_NEW_INCOMING_CONNECTION));
    // The client logs out: it closes its own connection; the server hears a notice.
    c.CloseConnection(serverAddress(), true);
    EXPECT_TRUE(serverIn->expect(ID_DISCONNECTION_NOTIFICATION));
    // Reporting of local closes was not switched on, so the side that closed hears neither a
    // notice nor a loss.
    EXPECT_FALSE(cin.sees(ID_DISCONNECTION_NOTIFICATION, 300ms));
    EXPECT_FALSE(cin.sees(ID_CONNECTION_LOST, 1ms));
}

TEST_F(PeerTest, DisconnectNotifiesTheOtherSide)
{
    startServer(BASE + 32, 4);
    Peer& c = newClient();
    ASSERT_EQ(connect(c), ID_CONNECTION_REQUEST_ACCEPTED);
    ASSERT_TRUE(serverIn->expect(ID_NEW_INCOMING_CONNECTION));
    std::vector<uint8_t> last = {90, 1, 2, 3};
    ASSERT_TRUE(sendBytes(c, last, serverAddress()));
    // Comes straight after a send: the queued message and the notice must both still reach the
    // server before the socket goes away.
    c.Disconnect(300);
    EXPECT_FALSE(c.IsActive());
    // A peer that was shut down hands out nothing more, and calling Receive on it is allowed.
    EXPECT_EQ(c.Receive(), nullptr);
    EXPECT_TRUE(serverIn->expect(90));
    EXPECT_TRUE(serverIn->expect(ID_DISCONNECTION_NOTIFICATION));
    // The last bound address is still known after shut-down.
    EXPECT_NE(c.GetInternalID().port, 0);
}

TEST_F(PeerTest, DeadPeerIsLostWithinTheTimeOut)
{
    startServer(BASE + 33, 4);
    // Sits between the two peers, so that the link can be cut without either of them closing.
    Relay relay(BASE + 34, port, 0.0, 0.0, 1);
    ASSERT_TRUE(relay.ok());
    Peer& c = newClient();
    Inbox cin(c);
    ASSERT_TRUE(c.Connect("127.0.0.1", BASE + 34, nullptr, 0));
    ASSERT_TRUE(cin.expect(ID_CONNECTION_REQUEST_ACCEPTED));
    auto in = serverIn->expect(ID_NEW_INCOMING_CONNECTION);
    ASSERT_TRUE(in);
    // Each side knows the other by the relay's addresses: the server uses the one from its
    // incoming event, the client the port it dialled. Naming the real ports would match no
    // connection.
    server.SetTimeoutTime(1000, in->from);
    c.SetTimeoutTime(1000, loopback(BASE + 34));
    // From here on nothing passes in either direction. No notice can arrive, so each side has to
    // find out from silence alone.
    relay.blackhole = true;
    auto t0 = Clock::now();
    auto lost = serverIn->expect(ID_CONNECTION_LOST, 6s);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->index, in->index);
    // Allows for the 1000 ms time-out plus the delay until it is noticed.
    EXPECT_LT(Clock::now() - t0, 4s);
    EXPECT_TRUE(cin.expect(ID_CONNECTION_LOST, 3s));
    EXPECT_EQ(server.GetIndexFromPlayerID(in->from), -1);
}

TEST_F(PeerTest, CloseWithoutNoticeLetsTheOtherSideTimeOut)
{
    startServer(BASE + 35, 4);
    server.SetReportLocalClose(true);
    Peer& c = newClient();
    // Set before connecting, so the connection starts with 800 ms and the client notices the
    // silence well inside the 4 s wait.
    c.SetTimeoutTime(800, UNASSIGNED_PLAYER_ID);
    Inbox cin(c);
    ASSERT_EQ(connect(c, "", &cin), ID_CONNECTION_REQUEST_ACCEPTED);
    auto in = serverIn->expect(ID_NEW_INCOMING_CONNECTION);
    ASSERT_TRUE(in);
    // False sends no notice to the client, yet the server still gets its own event, because it
    // asked for reports of local closes.
    server.CloseConnection(in->from, false);
    EXPECT_TRUE(serverIn->expect(ID_DISCONNECTION_NOTIFICATION, 100ms));
    EXPECT_TRUE(cin.expect(ID_CONNECTION_LOST, 4s));
}

TEST_F(PeerTest, ServiceThreadKeepsConnectionsWhileNobodyReceives)
{
    startServer(BASE + 36, 4);
    server.SetTimeoutTime(800, UNASSIGNED_PLAYER_ID);
    Peer& c = newClient();
    c.SetTimeoutTime(800, UNASSIGNED_PLAYER_ID);
    Inbox cin(c);
    ASSERT_EQ(connect(c, "", &cin), ID_CONNECTION_REQUEST_ACCEPTED);
    ASSERT_TRUE(serverIn->expect(ID_NEW_INCOMING_CONNECTION));
    // Two and a half times the 800 ms time-out: if keeping a connection alive depended on Receive,
    // both sides would have dropped it by now.
    std::this_thread::sleep_for(2000ms);  // neither side calls Receive
    EXPECT_FALSE(serverIn->sees(ID_CONNECTION_LOST, 1ms));
    EXPECT_FALSE(cin.sees(ID_CONNECTION_LOST, 1ms));
    ASSERT_TRUE(sendBytes(c, {95, 0xFF, 0xFF, 0xFF, 0xFF}, serverAddress()));
    EXPECT_TRUE(serverIn->expect(95));
}

TEST_F(PeerTest, SendTargetsAndBroadcasts)
{
    startServer(BASE + 40, 4);
    std::vector<Peer*> cs;
    std::vector<std::unique_ptr<Inbox>> ins;
    std::vector<PlayerID> ids;
    // Clients connect one at a time, and each incoming event is awaited before the next starts, so
    // client i is known to hold slot i and ids[i] is its address.
    for (int i = 0; i < 3; ++i) {
        Peer& c = newClient();
        ins.push_back(std::make_unique<Inbox>(c));
        ASSERT_EQ(connect(c, "", ins.back().get()), ID_CONNECTION_REQUEST_ACCEPTED);
        auto in = serverIn->expect(ID_NEW_INCOMING_CONNECTION);
        ASSERT_TRUE(in);
        EXPECT_EQ(in->index, i);  // lowest free slot first
        ids.push_back(in->from);
        cs.push_back(&c);
    }
    // Broadcast with an address: everybody but that one.
    ASSERT_TRUE(sendBytes(server, {100, 1}, ids[0], RELIABLE_ORDERED, true));
    EXPECT_TRUE(ins[1]->expect(100));
    EXPECT_TRUE(ins[2]->expect(100));
    // Checked before the next broadcast, which uses the same identifier and does reach this
    // client.
    EXPECT_FALSE(ins[0]->sees(100, 200ms));
    // Broadcast to all.
    ASSERT_TRUE(sendBytes(server, {100, 2}, UNASSIGNED_PLAYER_ID, RELIABLE_ORDERED, true));
    for (auto& in : ins)
        EXPECT_TRUE(in->expect(100));
    // To one.
    ASSERT_TRUE(sendBytes(server, {100, 3}, ids[2]));
    EXPECT_TRUE(ins[2]->expect(100));
    // This client has already taken both broadcasts, so another message with this identifier could
    // only be the one meant for its neighbour.
    EXPECT_FALSE(ins[1]->sees(100, 100ms));
    // To somebody unknown, and messages that cannot be sent.
    EXPECT_FALSE(sendBytes(server, {100, 4}, loopback(9)));
    // The recipient is connected, so the refusal comes from the empty message. The next check does
    // the same for a message one byte over the limit.
    EXPECT_FALSE(server.Send(nullptr, 0, HIGH_PRIORITY, RELIABLE_ORDERED, 0, ids[0], false));
    std::vector<uint8_t> big(Peer::MAX_MESSAGE_SIZE + 1, 90);
    EXPECT_FALSE(sendBytes(server, big, ids[0]));
    // A large reliable message arrives whole.
    std::vector<uint8_t> large(100000);
    // Neighbouring bytes differ, so lost or misplaced pieces show up in the comparison: i = 36
    // gives 253, and i = 37 gives 260, stored as 4.
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = uint8_t(i * 7 + 1);
    // The first byte is the identifier, so the pattern is overwritten there.
    large[0] = 101;
    ASSERT_TRUE(sendBytes(*cs[1], large, serverAddress()));
    auto got = serverIn->expect(101);
    ASSERT_TRUE(got);
    // 100000 bytes exceed what one UDP datagram can hold, so equality shows that the pieces were
    // joined again in order.
    EXPECT_EQ(got->bytes, large);
    EXPECT_EQ(got->index, 1);
}

// Event identifiers are the layer's own: a peer that sends them as data forges nothing.
TEST_F(PeerTest, ForgedEventIdentifiersAreDropped)
{
    startServer(BASE + 45, 2);
    Peer& c = newClient();
    ASSERT_EQ(connect(c), ID_CONNECTION_REQUEST_ACCEPTED);
    ASSERT_TRUE(serverIn->expect(ID_NEW_INCOMING_CONNECTION));
    const uint8_t forged[] = {ID_NEW_INCOMING_CONNECTION, ID_DISCONNECTION_NOTIFICATION, ID_CONNECTION_LOST,
                              ID_CONNECTION_ATTEMPT_FAILED, ID_NO_FREE_INCOMING_CONNECTIONS, ID_MODIFIED_PACKET,
                              ID_PONG, 50};
    // Each identifier is tried twice: as the first byte, and behind a timestamp, where the real
    // identifier is at offset 5 after one marker byte and four bytes of time. The sends succeed,
    // so it is the receiver that must drop them.
    for (uint8_t id : forged) {
        ASSERT_TRUE(sendBytes(c, {id, 1, 2, 3, 4, 5, 6}, serverAddress()));
        ASSERT_TRUE(sendBytes(c, {ID_TIMESTAMP, 0, 0, 0, 0, id, 1}, serverAddress()));
    }
    // A time with no message behind it: five bytes, so there is no inner identifier to read at
    // offset 5.
    ASSERT_TRUE(sendBytes(c, {ID_TIMESTAMP, 0, 0, 0, 0}, serverAddress()));
    ASSERT_TRUE(sendBytes(c, {120, 9}, serverAddress()));  // a game message still arrives, after all of them
    // Acts as a barrier: once this last message is out, the ones sent before it have been dealt
    // with, and the waits below can be short.
    ASSERT_TRUE(serverIn->expect(120));
    for (uint8_t id : forged)
        EXPECT_FALSE(serverIn->sees(id, 10ms)) << int(id);
    // The wrapped forgeries would show up under this identifier, not under the inner one.
    EXPECT_FALSE(serverIn->sees(ID_TIMESTAMP, 10ms));
}

// A timestamp written with the sender's clock arrives in the receiver's clock.
class TimestampTest : public PeerTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(TimestampTest, AgeIsRightUnderAClockOffset)
{
    static uint16_t next = BASE + 50;
    startServer(next++, 2);
    server.SetOccasionalPing(true);
    // Shifted before any client connects, so no clock sample is taken with the old offset.
    server.SetClockOffsetForTest(GetParam());
    Peer& c = newClient();
    c.SetOccasionalPing(true);
    Inbox cin(c);
    ASSERT_EQ(connect(c, "", &cin), ID_CONNECTION_REQUEST_ACCEPTED);
    auto in = serverIn->expect(ID_NEW_INCOMING_CONNECTION);
    ASSERT_TRUE(in);
    std::this_thread::sleep_for(700ms);  // the first clock samples
    EXPECT_GE(server.GetLastPing(in->from), 0);
    EXPECT_LT(server.GetLastPing(in->from), 400);

    // Builds 1 + 4 + 1 + 4 + 61 = 71 bytes, the size checked on arrival: only the time may be
    // rewritten on the way, never the length.
    auto stamped = [](uint32_t t, uint8_t id) {
        ByteWriter w;
        w.u8(ID_TIMESTAMP);
        w.u32(t);
        w.u8(id);
        w.i32(0);
        w.zeros(61);
        return w.data;
    };
    // Subtracts unsigned and then reads the result as signed, so a clock that wraps does no harm:
    // now 5 and stamp 0xFFFFFFFB give 10. A stamp slightly in the future gives a small negative
    // age.
    auto age = [](const Msg& m, uint32_t now) {
        ByteReader r(m.bytes.data(), m.bytes.size());
        r.u8();
        return int32_t(now - r.u32());
    };
    // The true age lies between 0 and the time the test took to see the message; the
    // clock estimate may add a few milliseconds either way.
    constexpr int32_t slack = 10;
    for (int round = 0; round < 3; ++round) {
        // Taken before the stamp, while the elapsed time is read after the age, so the true age
        // cannot exceed it.
        auto t0 = Clock::now();
        ASSERT_TRUE(sendBytes(c, stamped(c.GetTime(), 86), serverAddress(), UNRELIABLE_SEQUENCED));
        auto m = serverIn->expect(ID_TIMESTAMP);
        ASSERT_TRUE(m);
        int32_t a = age(*m, server.GetTime());
        int32_t took = int32_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
        ASSERT_EQ(m->bytes.size(), 71u);
        EXPECT_EQ(m->bytes[5], 86);
        EXPECT_GE(a, -slack);
        EXPECT_LE(a, took + slack);

        // 40 ms old when sent: still 40 ms old on the other clock.
        t0 = Clock::now();
        ASSERT_TRUE(sendBytes(server, stamped(server.GetTime() - 40, 87), in->from));
        auto back = cin.expect(ID_TIMESTAMP);
        ASSERT_TRUE(back);
        int32_t b = age(*back, c.GetTime());
        took = int32_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
        // With 40 ms of age and 10 ms of slack, a message seen 3 ms after sending may show from 30
        // to 53 ms.
        EXPECT_GE(b, 40 - slack);
        EXPECT_LE(b, 40 + took + slack);
    }
    // Too short to carry a time and a message: dropped.
    ASSERT_TRUE(sendBytes(c, {ID_TIMESTAMP, 1, 2}, serverAddress()));
    EXPECT_FALSE(serverIn->sees(ID_TIMESTAMP, 100ms));
}

// No offset, one ahead, one behind, and 2147483632, which is 15 below the largest int32_t, where
// clock arithmetic that cannot wrap would break.
INSTANTIATE_TEST_SUITE_P(Offsets, TimestampTest, ::testing::Values(0, 500000, -123456, int32_t(0x7FFFFFF0)));

TEST_F(PeerTest, UnconnectedPingIsAnswered)
{
    startServer(BASE + 60, 2);
    Peer& c = newClient();
    Inbox cin(c);
    uint32_t before = c.GetTime();
    ASSERT_TRUE(c.Ping("127.0.0.1", port, false));
    auto pong = cin.expect(ID_PONG);
    ASSERT_TRUE(pong);
    // The identifier and the four-byte time of the ping, echoed back. It is the client's own
    // clock, so the round trip needs no clock estimate.
    ASSERT_EQ(pong->bytes.size(), 5u);
    EXPECT_EQ(pong->from, serverAddress());
    // Nobody is connected, so the answer has an address but no slot.
    EXPECT_EQ(pong->index, Packet::NO_INDEX);
    ByteReader r(pong->bytes.data(), 5);
    r.u8();
    int32_t rtt = int32_t(c.GetTime() - r.u32());
    EXPECT_GE(rtt, 0);
    EXPECT_LE(int32_t(c.GetTime() - before), 1000);
    EXPECT_LT(rtt, 1000);
    // A full server stays quiet to a ping that asks only for open ones.
    Peer closed;
    // A limit of 0 counts as full, so the ping that asks for open servers gets no answer while the
    // plain one below does.
    closed.SetMaximumIncomingConnections(0);
    ASSERT_TRUE(closed.Initialize(1, BASE + 61, 1));
    ASSERT_TRUE(c.Ping("127.0.0.1", BASE + 61, true));
    EXPECT_FALSE(cin.sees(ID_PONG, 300ms));
    ASSERT_TRUE(c.Ping("127.0.0.1", BASE + 61, false));
    EXPECT_TRUE(cin.expect(ID_PONG));
    EXPECT_FALSE(c.Ping("127.0.0.1", 0, false));
}

TEST_F(PeerTest, GarbageDatagramsHarmNothing)
{
    startServer(BASE + 62, 2);
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    // The fixed seed gives the same datagrams on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        // Sizes run from 1 to 64 bytes; an empty datagram is not among them.
        std::vector<uint8_t> d(rng() % 64 + 1);
        for (auto& b : d)
            b = uint8_t(rng());
        if (i % 3 == 0 && d.size() >= 9)
            std::memcpy(d.data(), "CVNPING1", 8);  // our ping's magic with the wrong size or kind
        sendto(s, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    close(s);
    std::this_thread::sleep_for(50ms);
    // Shows that the server still works and that the noise used up no slots.
    EXPECT_EQ(connect(newClient()), ID_CONNECTION_REQUEST_ACCEPTED);
    // Garbage taken for a message would turn up here with some other identifier. The list may be
    // empty if the connection event has not arrived yet.
    serverIn->drain();
    for (auto& m : serverIn->kept)
        EXPECT_EQ(m.id(), ID_NEW_INCOMING_CONNECTION);
}

// A plug-in that answers from inside Receive, and one that shuts its peer down there.
struct EchoPlugin : Plugin {
    // Called while the peer is inside Receive, so Send and Disconnect are re-entered from here.
    // Consumed hides the packet from the application, Pass lets it through.
    PluginResult onReceive(Peer& peer, Packet& p) override
    {
        // The length is tested first, since an empty packet has no identifier to read.
        if (p.length && p.data[0] == 120) {
            std::vector<uint8_t> back(p.data, p.data + p.length);
            back[0] = 121;
            peer.Send(back.data(), back.size(), HIGH_PRIORITY, RELIABLE_ORDERED, 0, p.playerId, false);
            return PluginResult::Consumed;
        }
        if (p.length && p.data[0] == 122) {
            peer.Disconnect(100);
            return PluginResult::Consumed;
        }
        return PluginResult::Pass;
    }
    // Appends without looking for duplicates, so a connection reported twice shows in the size.
    void onCloseConnection(Peer&, PlayerID who) override { closed.push_back(who); }
    void onShutdown(Peer&) override { ++shutdowns; }
    std::vector<PlayerID> closed;
    int shutdowns = 0;
};

TEST_F(PeerTest, PluginsMaySendAndDisconnectFromInsideReceive)
{
    startServer(BASE + 70, 2);
    EchoPlugin echo;
    server.AttachPlugin(&echo);
    server.AttachPlugin(&echo);  // twice is once
    Peer& c = newClient();
    Inbox cin(c);
    ASSERT_EQ(connect(c, "", &cin), ID_CONNECTION_REQUEST_ACCEPTED);
    ASSERT_TRUE(serverIn->expect(ID_NEW_INCOMING_CONNECTION));
    ASSERT_TRUE(sendBytes(c, {120, 5}, serverAddress()));
    ASSERT_TRUE(sendBytes(c, {90, 6}, serverAddress()));
    // The plug-in consumed 120; 90 passes to the application.
    EXPECT_TRUE(serverIn->expect(90));
    // The echo request was sent first; had it not been consumed, it would be waiting here.
    EXPECT_TRUE(serverIn->kept.empty());
    auto echoed = cin.expect(121);
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->bytes, (std::vector<uint8_t>{121, 5}));

    ASSERT_TRUE(sendBytes(c, {122}, serverAddress()));
    auto end = Clock::now() + 3s;
    // The plug-in acts only when the server receives, so the loop has to drain for the shut-down
    // to happen at all.
    while (server.IsActive() && Clock::now() < end) {
        serverIn->drain();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(server.IsActive());
    // Would be 2 if attaching the same plug-in twice had counted twice.
    EXPECT_EQ(echo.shutdowns, 1);
    EXPECT_TRUE(cin.expect(ID_DISCONNECTION_NOTIFICATION));
    // The plug-in is a local and the server a fixture member that outlives it, so the pointer must
    // be taken back before the test returns.
    server.DetachPlugin(&echo);
}

TEST_F(PeerTest, PluginHearsOfEveryClosedConnection)
{
    startServer(BASE + 71, 2);
    EchoPlugin echo;
    server.AttachPlugin(&echo);
    Peer& c = newClient();
    ASSERT_EQ(connect(c), ID_CONNECTION_REQUEST_ACCEPTED);
    auto in = serverIn->expect(ID_NEW_INCOMING_CONNECTION);
    ASSERT_TRUE(in);
    server.CloseConnection(in->from, true);  // silent to the application
    auto end = Clock::now() + 2s;
    while (echo.closed.empty() && Clock::now() < end) {
        serverIn->drain();
        std::this_thread::sleep_for(1ms);
    }
    // Exactly one call, although the application itself gets no event for this close.
    ASSERT_EQ(echo.closed.size(), 1u);
    EXPECT_EQ(echo.closed[0], in->from);
    server.DetachPlugin(&echo);
}

TEST_F(PeerTest, InitializeTwiceOrOnABusyPortFails)
{
    startServer(BASE + 80, 2);
    // A running peer refuses a second start even on a free port, and its first one stays in force.
    EXPECT_FALSE(server.Initialize(2, BASE + 81, 1));
    Peer other;
    EXPECT_FALSE(other.Initialize(2, port, 1));
    EXPECT_FALSE(other.IsActive());
    EXPECT_FALSE(other.Initialize(0, 0, 1));
    // A peer may start again after a shut-down, keeping its settings.
    server.Disconnect(0);
    EXPECT_FALSE(server.IsActive());
    // Takes the same port again, so Disconnect must have released it by the time it returned.
    ASSERT_TRUE(server.Initialize(2, port, 1));
    EXPECT_EQ(server.GetMaximumIncomingConnections(), 2u);
    EXPECT_EQ(connect(newClient()), ID_CONNECTION_REQUEST_ACCEPTED);
}

TEST(PeerAddressTest, IPToPlayerIDAndText)
{
    // Never initialized: turning text into an address needs no running peer.
    Peer p;
    PlayerID a = p.IPToPlayerID("192.0.2.5", 23500);
    EXPECT_EQ(a.toStringWithPort(), "192.0.2.5:23500");
    // The address is kept in network byte order, so the first number of the text is the first byte
    // in memory.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&a.binaryAddress);
    EXPECT_EQ(b[0], 192);
    EXPECT_EQ(b[3], 5);
    EXPECT_EQ(p.IPToPlayerID("localhost", 1).toString(), "127.0.0.1");
    EXPECT_EQ(p.IPToPlayerID("", 1), UNASSIGNED_PLAYER_ID);
    EXPECT_EQ(p.IPToPlayerID(nullptr, 1), UNASSIGNED_PLAYER_ID);
}

}  // namespace
