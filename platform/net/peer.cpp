// The peer on ENet. One ENetHost per peer, serviced by the peer's own thread under the
// peer's lock; received messages wait in a queue until Receive takes them. The handshake,
// the refusals, the clock exchange and the unconnected ping are ours (WIRE.md), and so
// are the bulk streams, whose sockets the same service rounds wait on, read and write.

#include "platform/net/peer.h"

#include <arpa/inet.h>
#include <enet/enet.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/bytes.h"
#include "core/trace.h"
#include "platform/net/bulk_stream.h"
#include "platform/net/log.h"
#include "platform/net/wire.h"

namespace net {

// The layer's own messages and their readers (wire.h).
using namespace wire;

namespace {

// ENet channels.
constexpr uint8_t CH_RELIABLE = 0;    // reliable messages; the handshake is the first message each way
constexpr uint8_t CH_SEQUENCED = 1;   // unreliable (sequenced) messages
constexpr uint8_t CH_CONTROL = 2;     // clock exchange
// File data has a channel of its own because ENet orders reliable packets per channel: a lost file
// part holds up later file parts, but not the game messages on channel 0.
constexpr uint8_t CH_BULK = 3;        // paced file data
constexpr size_t CHANNELS = 4;

// Disconnect data: why a connection ended.
constexpr uint32_t END_NOTIFY = 0x43560001;
constexpr uint32_t END_FULL = 0x43560002;
constexpr uint32_t END_BANNED = 0x43560003;
constexpr uint32_t END_PASSWORD = 0x43560004;
constexpr uint32_t END_PROTOCOL = 0x43560005;

// Clock exchange on CH_CONTROL.
constexpr uint32_t SYNC_FAST_INTERVAL = 100;  // first samples after the acceptance
constexpr int SYNC_FAST_COUNT = 5;
constexpr uint32_t SYNC_INTERVAL = 2000;

// ENet peers beyond maxConnections: room for handshakes in progress and for refusals, so
// that connections which never finish theirs cannot keep an honest one out.
constexpr size_t SPARE_SLOTS = 32;
constexpr uint32_t HANDSHAKE_TIMEOUT = 3000;
constexpr uint32_t CONNECT_TIMEOUT = 5000;
constexpr uint32_t DEFAULT_TIMEOUT = 10000;
constexpr size_t BULK_WINDOW = 256 * 1024;  // file data handed to ENet and not yet acknowledged
constexpr size_t MAX_QUEUED_PACKETS = 65536;
constexpr size_t MAX_QUEUED_BYTES = 64u << 20;
constexpr unsigned MAX_RECEIVE_BATCH = 4096;  // packets one Receive call may consume
constexpr uint32_t IDLE_WAIT = 1000;          // longest sleep of a service thread with nothing due
constexpr uint16_t NO_INDEX = 0xFFFF;
constexpr uint32_t CALLER_GRACE = 200;        // a caller that services less often gets help

// Bulk streams (WIRE.md section 6).
constexpr uint32_t STREAM_OFFER_WAIT = 3000;    // accepting side: from ACCEPT to the stream's HELLO
constexpr uint32_t STREAM_CONNECT_WAIT = 5000;  // connecting side: from ACCEPT to the confirmation
constexpr uint32_t STREAM_BROKEN_GRACE = 1000;  // a broken stream's connection may still end by itself
constexpr size_t STREAM_QUEUE = 1u << 20;       // handed to a stream ahead of its socket
constexpr size_t STREAM_ROUND_BYTES = 1u << 20;  // each way per stream and service round
constexpr size_t STREAM_READ_LIMIT = 16u << 20;  // received and not yet taken: reading waits
constexpr int STREAM_BACKLOG = 32;
constexpr unsigned STREAM_ACCEPTS_PER_ROUND = 16;

// Owners of what the service waits on, beside the streams of connections (their slots).
// An idle stream costs a wait nothing: the sockets stay registered with epoll, where
// poll would look at each of them in every round.
constexpr int POLL_SOCKET = -1;
constexpr int POLL_WAKE = -2;
constexpr int POLL_LISTENER = -3;
constexpr int POLL_INCOMING = -4;  // a waiting stream, found by its socket
constexpr int MAX_READY = 64;

uint64_t pollTag(int owner, int fd) { return uint64_t(uint32_t(fd)) << 32 | uint32_t(owner); }
int tagOwner(uint64_t tag) { return static_cast<int32_t>(uint32_t(tag)); }
int tagFd(uint64_t tag) { return static_cast<int32_t>(uint32_t(tag >> 32)); }

// ENet is set up once per process however many peers exist, and is shut down at exit only if its
// initialisation succeeded.
void initEnet()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (enet_initialize() == 0)
            std::atexit(enet_deinitialize);
    });
}

// The raw clock, without clockOffset. Deadlines use it, so that moving the peer's visible clock
// neither shortens nor extends a timeout.
uint32_t steadyMs() { return net::GetTime(); }

// Compares through the signed difference, so it stays right when the 32-bit millisecond counter
// wraps: now 5 and deadline 0xFFFFFFFB differ by 10, which counts as reached. The two times must
// lie less than 2^31 ms (about 24 days) apart.
bool timeReached(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(now - deadline) >= 0; }

PlayerID toPlayerID(const ENetAddress& a)
{
    PlayerID p;
    p.binaryAddress = a.host;
    p.port = a.port;
    return p;
}

// Tries the text as a numeric address first, which needs no name lookup; the second call may block
// on DNS. Callers therefore resolve before they take the peer's lock, or the service thread would
// stall for the length of the lookup.
bool resolve(const char* host, uint16_t port, ENetAddress& out)
{
    if (!host || !*host)
        return false;
    out.port = port;
    if (enet_address_set_host_ip(&out, host) == 0)
        return true;
    return enet_address_set_host(&out, host) == 0;
}

// A bulk packet's bytes (ENet sends them in place) and its share of the window.
struct BulkTag {
    std::shared_ptr<std::atomic<size_t>> inFlight;
    std::vector<uint8_t> bytes;
};

void ENET_CALLBACK bulkFreed(ENetPacket* packet)
{
    BulkTag* tag = static_cast<BulkTag*>(packet->userData);
    if (tag) {
        tag->inFlight->fetch_sub(tag->bytes.size());
        delete tag;
        packet->userData = nullptr;
    }
}

int ENET_CALLBACK interceptDatagram(ENetHost* host, ENetEvent* event);

}  // namespace

namespace {
std::atomic<void (*)(const char*)> logHandler{nullptr};

}  // namespace

// The handler runs on whichever thread logs, the service thread included, and in places while the
// peer's locks are held. It must not call back into the peer, as those mutexes are not recursive.
void SetLogHandler(void (*handler)(const char* line)) { logHandler = handler; }

void netLog(const std::string& line)
{
    if (auto h = logHandler.load()) {
        h(line.c_str());
        return;
    }
    TraceScope t("net");
    t << line << std::endl;
}

// Milliseconds cut to 32 bits, so the value wraps about every 49.7 days. Compare such times by
// difference, not with a plain less-than.
uint32_t GetTime()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

Packet* Packet::adopt(std::unique_ptr<uint8_t[]> bytes, std::size_t size)
{
    Packet* p = new Packet;
    p->storage = std::move(bytes);
    p->data = p->storage.get();
    p->length = static_cast<uint32_t>(size);
    p->bitSize = p->length * 8;
    return p;
}

Packet* Packet::make(const void* bytes, std::size_t size)
{
    Packet* p = new Packet;
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    if (size) {
        p->storage.reset(new uint8_t[size]);
        std::memcpy(p->storage.get(), b, size);
    }
    p->data = p->storage.get();
    p->length = static_cast<uint32_t>(size);
    p->bitSize = p->length * 8;
    return p;
}

// The peer's lock. A service round under load follows the last one at once, and a plain
// mutex then lets the service thread take it again and again ahead of a caller that waits
// (a send could wait for a whole download): the service thread lets waiting callers go first.
class ServiceMutex {
public:
    void lock()
    {
        ++waiting;
        m.lock();
        --waiting;
    }
    bool try_lock() { return m.try_lock(); }
    void unlock() { m.unlock(); }
    void lockAfterCallers()
    {
        while (waiting.load() > 0)
            std::this_thread::yield();
        m.lock();
    }

private:
    std::mutex m;
    std::atomic<int> waiting{0};
};

struct Peer::Impl {
    enum class State { Free, Pending, Accepted, Closing };
    // A connection's bulk stream. None: bulk data goes on CH_BULK. Offered, Connecting and
    // Confirming: it waits for the stream. Broken: nothing more goes; the connection ends.
    enum class Stream { None, Offered, Connecting, Confirming, Up, Broken };
    struct BulkItem {
        std::vector<uint8_t> bytes;
        std::unique_ptr<BulkSource> source;  // or null
    };
    struct Conn {
        State state = State::Free;
        bool outgoing = false;
        bool locallyClosed = false;  // CloseConnection or a refusal of ours
        bool refused = false;        // we refused it: it ends without an event
        uint32_t deadline = 0;       // end of the connect attempt or of the handshake
        uint16_t index = NO_INDEX;   // connection index, from acceptance (ours: from Connect)
        PlayerID address;
        PlayerID external;           // our address as the remote sees it
        uint32_t timeoutMs = DEFAULT_TIMEOUT;
        ClockFilter clock;  // remote clock minus ours
        uint32_t nextSync = 0;
        int syncsSent = 0;
        // paced file data
        std::deque<BulkItem> bulk;
        size_t bulkBytes = 0;  // of the byte items
        std::shared_ptr<std::atomic<size_t>> inFlight = std::make_shared<std::atomic<size_t>>(0);
        Stream stream = Stream::None;
        std::unique_ptr<BulkStream> tcp;
        StreamToken token{};
        uint32_t streamDeadline = 0;  // of the wait for it, or of a broken one's grace
        std::vector<uint8_t> preface;  // the confirmation as it comes
        uint32_t interest = 0;         // the epoll events registered for tcp
    };
    // A stream accepted on the listener that has not yet named its connection.
    struct Incoming {
        std::unique_ptr<BulkStream> tcp;
        uint32_t address = 0;
        uint32_t deadline = 0;
        std::vector<uint8_t> preface;
    };
    // What one wait found ready.
    struct Ready {
        epoll_event events[MAX_READY];
        int count = 0;
    };
    // One item of the receive queue, which owns packet until Receive takes it out. With closed
    // set, the plug-ins' onCloseConnection runs for who before the packet, if there is one, is
    // passed on.
    struct Entry {
        Packet* packet = nullptr;  // null: a close that only the plug-ins hear of
        bool closed = false;
        PlayerID who;
    };

    Peer* owner = nullptr;

    // Settings; they survive Initialize and Disconnect.
    std::atomic<unsigned> maxIncoming{0};
    std::atomic<bool> reportLocalClose{false};
    std::atomic<bool> occasionalPing{false};
    std::atomic<int> splitInterval{0};
    std::atomic<int32_t> clockOffset{0};
    std::atomic<uint32_t> defaultTimeout{DEFAULT_TIMEOUT};
    std::atomic<bool> offerStreams{false};

    // Everything below is guarded by mutex.
    mutable ServiceMutex mutex;
    ENetHost* host = nullptr;
    std::vector<Conn> conns;  // one per ENet peer
    std::vector<int> indexOwner;            // connection index -> ENet peer slot, -1 free
    std::vector<uint32_t> strayDeadline;    // per ENet peer still in ENet's handshake: its end
    unsigned maxConnections = 0;
    std::string password;
    std::map<uint32_t, uint64_t> bans;  // address -> end (steady ms; 0: for ever)
    PlayerID internalId;
    uint32_t sleepMs = 1;
    int listener = -1;  // bulk streams, while offered
    std::vector<Incoming> incoming;

    // Wakes the service thread so that low-priority sends go out within its next round
    // rather than after its full wait; a burst of sends still shares one wake-up.
    int wakeFd = -1;
    int epollFd = -1;  // the host's socket, wakeFd, the listener and the streams
    void watch(int op, int fd, uint32_t events, int owner)
    {
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = pollTag(owner, fd);
        epoll_ctl(epollFd, op, fd, &ev);
    }
    // The events a connection's stream waits for, registered when they change.
    void watchStream(uint16_t slot, uint32_t events)
    {
        Conn& c = conns[slot];
        if (!c.tcp || c.interest == events)
            return;
        watch(c.interest == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c.tcp->fd(), events, slot);
        c.interest = events;
    }
    std::atomic<bool> wakePending{false};
    void wake()
    {
        if (wakeFd >= 0 && !wakePending.exchange(true)) {
            uint64_t one = 1;
            ssize_t n = ::write(wakeFd, &one, sizeof one);
            (void)n;
        }
    }

    // Taken before mutex, and held across the join in shutdown, where mutex has to be free. A
    // second Initialize or Disconnect therefore waits until the first has finished completely.
    std::mutex lifecycle;  // serialises Initialize and Disconnect
    std::thread thread;
    std::atomic<bool> active{false};
    std::atomic<bool> stopping{false};
    uint32_t stopDeadline = 0;

    // Received packets, guarded by queueMutex.
    std::mutex queueMutex;
    std::deque<Entry> queue;
    size_t queuedBytes = 0;

    std::mutex pluginMutex;
    std::vector<Plugin*> plugins;

    // Raised when packets were queued: by the service thread once per round, by any
    // other thread at once.
    std::atomic<ArrivalSignal*> arrival{nullptr};
    std::atomic<bool> arrived{false};
    void announce()
    {
        if (arrived.exchange(false))
            if (ArrivalSignal* s = arrival.load())
                s->Notify();
    }
    bool held = false;  // a SendBatch held back a flush (guarded by mutex)

    uint32_t now() const { return steadyMs() + static_cast<uint32_t>(clockOffset.load()); }
    uint16_t slotOf(const ENetPeer* p) const { return static_cast<uint16_t>(p - host->peers); }
    int findAccepted(PlayerID id) const
    {
        for (size_t i = 0; i < conns.size(); ++i)
            if (conns[i].state == State::Accepted && conns[i].address == id)
                return static_cast<int>(i);
        return -1;
    }
    // The lowest free connection index for the connection on that ENet peer.
    bool takeIndex(uint16_t slot)
    {
        for (size_t i = 0; i < indexOwner.size(); ++i)
            if (indexOwner[i] < 0) {
                indexOwner[i] = slot;
                conns[slot].index = static_cast<uint16_t>(i);
                return true;
            }
        return false;
    }

    void push(Packet* p, bool closed, PlayerID who);
    void pushEvent(uint8_t id, uint16_t index, PlayerID who, bool closed)
    {
        Packet* p = Packet::make(&id, 1);
        p->playerIndex = index;
        p->playerId = who;
        push(p, closed, who);
    }
    void clearQueue()
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        for (auto& e : queue)
            delete e.packet;
        queue.clear();
        queuedBytes = 0;
    }

    void freeConn(uint16_t slot)
    {
        uint16_t index = conns[slot].index;
        if (index < indexOwner.size() && indexOwner[index] == slot)
            indexOwner[index] = -1;
        conns[slot] = Conn();
        conns[slot].timeoutMs = defaultTimeout.load();
    }

    // Needs the mutex, because an expired ban is removed here, at the first look-up after its end.
    // An end of 0 does not expire.
    bool isBanned(uint32_t address)
    {
        auto it = bans.find(address);
        if (it == bans.end())
            return false;
        if (it->second != 0 && static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count()) >= it->second) {
            bans.erase(it);
            return false;
        }
        return true;
    }

    // Counts accepted connections that the other side opened. Our own outgoing ones and handshakes
    // still under way do not use up the incoming limit.
    unsigned acceptedIncoming() const
    {
        unsigned n = 0;
        for (const Conn& c : conns)
            if (c.state == State::Accepted && !c.outgoing)
                ++n;
        return n;
    }

    void sendControl(ENetPeer* p, const std::vector<uint8_t>& bytes)
    {
        ENetPacket* pk = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_UNSEQUENCED);
        if (pk && enet_peer_send(p, CH_CONTROL, pk) != 0)
            enet_packet_destroy(pk);
    }
    void sendControl(ENetPeer* p, const ByteWriter& w) { sendControl(p, w.data); }
    void sendReliable(ENetPeer* p, const std::vector<uint8_t>& bytes)
    {
        ENetPacket* pk = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
        if (pk && enet_peer_send(p, CH_RELIABLE, pk) != 0)
            enet_packet_destroy(pk);
    }

    // Ends a handshake with a reason that the remote side receives as disconnect data and turns
    // into an event in its onDisconnect. The slot stays Closing until ENet reports the disconnect,
    // and then frees without an event here.
    void refuse(ENetPeer* p, uint32_t why)
    {
        Conn& c = conns[slotOf(p)];
        c.state = State::Closing;
        c.refused = true;
        c.locallyClosed = true;
        enet_peer_disconnect(p, why);
    }

    void accept(Conn& c, ENetPeer* p)
    {
        // ENet's own reliable window (64 KiB without bandwidth limits) would cap the file
        // data in flight below ours; it is a sender's limit, so widening it changes nothing
        // on the wire.
        p->windowSize = std::max<enet_uint32>(p->windowSize, static_cast<enet_uint32>(BULK_WINDOW + (64u << 10)));
        // On one machine no router splits datagrams: send ENet's largest, a third of the
        // sends (and their acknowledgements) for the same bytes. Receivers take any size up
        // to it, whatever they send themselves.
        if ((ENET_NET_TO_HOST_32(p->address.host) >> 24) == 127)
            p->mtu = ENET_PROTOCOL_MAXIMUM_MTU;
        c.state = State::Accepted;
        c.nextSync = steadyMs();
        c.syncsSent = 0;
        enet_peer_timeout(p, 0, c.timeoutMs, c.timeoutMs);
    }

    // The connecting side's first reliable message.
    void onHello(ENetPeer* p, const uint8_t* d, size_t n)
    {
        Conn& c = conns[slotOf(p)];
        Hello hello;
        if (!decodeHello(d, n, hello)) {
            netLog("Refused " + c.address.toStringWithPort() + ": not our protocol.");
            refuse(p, END_PROTOCOL);
            return;
        }
        if (isBanned(c.address.binaryAddress)) {
            refuse(p, END_BANNED);
            return;
        }
        if (hello.password != password) {
            refuse(p, END_PASSWORD);
            return;
        }
        if (acceptedIncoming() >= maxIncoming.load() || !takeIndex(slotOf(p))) {
            refuse(p, END_FULL);
            return;
        }
        c.external = hello.seen;
        // A first guess at the clock difference, until the exchange has measured it.
        c.clock.reset(static_cast<int32_t>(hello.time - now()));
        accept(c, p);
        Accept a;
        a.external = c.address;
        a.time = now();
        if (listener >= 0 && makeStreamToken(c.token)) {
            c.stream = Stream::Offered;
            c.streamDeadline = steadyMs() + STREAM_OFFER_WAIT;
            a.offersStream = true;
            a.streamToken = c.token;
        }
        sendReliable(p, encodeAccept(a));
        pushEvent(ID_NEW_INCOMING_CONNECTION, c.index, c.address, false);
    }

    void onAccept(ENetPeer* p, const uint8_t* d, size_t n)
    {
        Conn& c = conns[slotOf(p)];
        Accept a;
        if (!decodeAccept(d, n, a)) {
            PlayerID who = c.address;
            uint16_t index = c.index;
            netLog("Bad acceptance from " + who.toStringWithPort() + ".");
            enet_peer_reset(p);
            freeConn(slotOf(p));
            pushEvent(ID_CONNECTION_ATTEMPT_FAILED, index, who, false);
            return;
        }
        c.external = a.external;
        c.clock.reset(static_cast<int32_t>(a.time - now()));
        accept(c, p);
        if (a.offersStream) {
            c.tcp = BulkStream::connectTo(c.address.binaryAddress, c.address.port);
            if (c.tcp) {
                c.stream = Stream::Connecting;
                c.token = a.streamToken;
                c.streamDeadline = steadyMs() + STREAM_CONNECT_WAIT;
                c.interest = 0;
                watchStream(slotOf(p), EPOLLOUT);
            }
        }
        pushEvent(ID_CONNECTION_REQUEST_ACCEPTED, c.index, c.address, false);
    }

    void onControl(ENetPeer* p, const uint8_t* d, size_t n)
    {
        Conn& c = conns[slotOf(p)];
        Sync sync;
        if (c.state != State::Accepted || !decodeSync(d, n, sync))
            return;
        if (sync.kind == SYNC_REQUEST) {
            Sync answer;
            answer.kind = SYNC_ANSWER;
            answer.t1 = sync.t1;
            answer.t2 = now();
            sendControl(p, encodeSync(answer));
        } else {
            c.clock.answer(sync.t1, sync.t2, now());  // false: an answer to a request we never made
        }
    }

    void onData(ENetPeer* p, uint8_t channel, ENetPacket* pk)
    {
        uint16_t slot = slotOf(p);
        Conn& c = conns[slot];
        if (channel == CH_CONTROL) {
            onControl(p, pk->data, pk->dataLength);
            return;
        }
        if (c.state == State::Pending) {
            if (channel != CH_RELIABLE)
                return;  // nothing but the handshake counts before the acceptance
            if (c.outgoing)
                onAccept(p, pk->data, pk->dataLength);
            else
                onHello(p, pk->data, pk->dataLength);
            return;
        }
        if (c.state != State::Accepted || pk->dataLength == 0)
            return;
        if (!isRemoteDataId(pk->data, pk->dataLength)) {
            netLog("dropped a message with identifier " + std::to_string(pk->data[0]) + " from " +
                   c.address.toStringWithPort());
            return;
        }
        Packet* out = Packet::make(pk->data, pk->dataLength);
        out->playerIndex = c.index;
        out->playerId = c.address;
        if (channel != CH_BULK)
            toLocalTime(out->data, out->length, c.clock.offset());
        push(out, false, c.address);
    }

    void onConnect(ENetPeer* p, uint32_t data)
    {
        uint16_t slot = slotOf(p);
        Conn& c = conns[slot];
        if (c.state == State::Pending && c.outgoing) {
            Hello hello;
            hello.time = now();
            hello.seen = c.address;
            hello.password.swap(pendingPassword[slot]);
            sendReliable(p, encodeHello(hello));
            return;
        }
        if (c.state != State::Free || data != CONNECT_MAGIC) {
            enet_peer_disconnect_now(p, END_PROTOCOL);  // not one of ours
            freeConn(slot);
            return;
        }
        c = Conn();
        strayDeadline[slot] = 0;
        c.state = State::Pending;
        c.outgoing = false;
        c.address = toPlayerID(p->address);
        c.timeoutMs = defaultTimeout.load();
        c.deadline = steadyMs() + HANDSHAKE_TIMEOUT;
        enet_peer_timeout(p, 0, HANDSHAKE_TIMEOUT, HANDSHAKE_TIMEOUT);
    }

    void onDisconnect(ENetPeer* p, uint32_t data)
    {
        uint16_t slot = slotOf(p);
        Conn c = std::move(conns[slot]);
        conns[slot].index = c.index;
        freeConn(slot);
        strayDeadline[slot] = 0;
        if (c.state == State::Pending && c.outgoing) {
            uint8_t id = ID_CONNECTION_ATTEMPT_FAILED;
            if (data == END_FULL)
                id = ID_NO_FREE_INCOMING_CONNECTIONS;
            else if (data == END_BANNED)
                id = ID_CONNECTION_BANNED;
            else if (data == END_PASSWORD)
                id = ID_INVALID_PASSWORD;
            pushEvent(id, c.index, c.address, false);
            return;
        }
        if (c.refused || c.state == State::Pending || c.state == State::Free)
            return;
        // An accepted connection ended.
        if (c.locallyClosed) {
            if (reportLocalClose.load())
                pushEvent(ID_DISCONNECTION_NOTIFICATION, c.index, c.address, true);
            else
                push(nullptr, true, c.address);
        } else {
            pushEvent(data == END_NOTIFY ? ID_DISCONNECTION_NOTIFICATION : ID_CONNECTION_LOST, c.index, c.address,
                      true);
        }
    }

    void handle(const ENetEvent& ev)
    {
        if (!ev.peer)
            return;
        switch (ev.type) {
        case ENET_EVENT_TYPE_CONNECT:
            if (!stopping)
                onConnect(ev.peer, ev.data);
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            // onData copies what it keeps, so the ENet packet can be destroyed below in every
            // case, also while stopping, when its content is ignored.
            if (!stopping)
                onData(ev.peer, ev.channelID, ev.packet);
            enet_packet_destroy(ev.packet);
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            if (stopping)
                freeConn(slotOf(ev.peer));
            else
                onDisconnect(ev.peer, ev.data);
            break;
        default:
            break;
        }
    }

    // The next bulk message of the connection, from its queue or its first source.
    static bool drawBulk(Conn& c, std::vector<uint8_t>& out)
    {
        while (!c.bulk.empty()) {
            BulkItem& item = c.bulk.front();
            if (!item.source) {
                out = std::move(item.bytes);
                c.bulkBytes -= out.size();
                c.bulk.pop_front();
                return true;
            }
            out.clear();
            if (item.source->next(out) && !out.empty() && out.size() <= MAX_MESSAGE_SIZE)
                return true;
            c.bulk.pop_front();
        }
        return false;
    }

    static size_t backlogOf(const Conn& c)
    {
        size_t n = c.bulkBytes;
        for (const BulkItem& item : c.bulk)
            if (item.source)
                n += item.source->remaining();
        return n;
    }

    // Queues bulk data of that many bytes for an accepted connection; false when there is
    // none, its stream has broken, or the backlog would pass its limit.
    bool queueBulk(PlayerID target, BulkItem item, size_t length)
    {
        const int slot = host && active ? findAccepted(target) : -1;
        if (slot < 0)
            return false;
        Conn& c = conns[static_cast<size_t>(slot)];
        if (c.stream == Stream::Broken || backlogOf(c) + length > MAX_BULK_BACKLOG)
            return false;
        if (!item.source)
            c.bulkBytes += length;
        c.bulk.push_back(std::move(item));
        pumpBulk(static_cast<uint16_t>(slot));
        wake();
        return true;
    }

    void pumpBulk(uint16_t slot)
    {
        Conn& c = conns[slot];
        if (c.state != State::Accepted)
            return;
        if (c.stream == Stream::Up) {
            pumpStream(slot);
            return;
        }
        if (c.stream != Stream::None)
            return;  // waiting for the stream, or it broke
        ENetPeer* p = &host->peers[slot];
        std::vector<uint8_t> m;
        while (c.inFlight->load() < BULK_WINDOW && drawBulk(c, m)) {
            auto* tag = new BulkTag{c.inFlight, std::move(m)};
            const size_t size = tag->bytes.size();
            ENetPacket* pk =
                enet_packet_create(tag->bytes.data(), size, ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_NO_ALLOCATE);
            if (!pk) {
                c.bulkBytes += size;
                c.bulk.push_front(BulkItem{std::move(tag->bytes), nullptr});
                delete tag;
                break;
            }
            pk->userData = tag;
            pk->freeCallback = bulkFreed;
            c.inFlight->fetch_add(size);
            if (enet_peer_send(p, CH_BULK, pk) != 0)
                enet_packet_destroy(pk);
            m = {};
        }
    }

    // Hands the stream what its socket takes this round, keeping STREAM_QUEUE ahead.
    void pumpStream(uint16_t slot)
    {
        Conn& c = conns[slot];
        size_t budget = STREAM_ROUND_BYTES;
        std::vector<uint8_t> m;
        for (;;) {
            while (c.tcp->pending() < STREAM_QUEUE && drawBulk(c, m)) {
                c.tcp->queueMessage(std::move(m));
                m = {};
            }
            const size_t before = c.tcp->pending();
            if (before == 0)
                return;
            if (!c.tcp->flush(budget)) {
                breakStream(slot, "the connection failed");
                return;
            }
            const size_t wrote = before - c.tcp->pending();
            if (wrote == 0 || wrote >= budget)
                return;
            budget -= wrote;
        }
    }

    // The stream did not come up: bulk data goes on CH_BULK, as without one.
    void streamFallBack(uint16_t slot, const char* why)
    {
        Conn& c = conns[slot];
        netLog("No bulk stream with " + c.address.toStringWithPort() + " (" + why + "): bulk data goes over UDP.");
        c.tcp.reset();
        c.interest = 0;
        c.preface.clear();
        c.stream = Stream::None;
        pumpBulk(slot);
    }

    // A confirmed stream ended while it carried bulk data: what was in it is lost, so the
    // connection goes too, unless it ends by itself within the grace (the far side's
    // close may reach the stream before its notice reaches us).
    void breakStream(uint16_t slot, const char* why)
    {
        Conn& c = conns[slot];
        netLog("Bulk stream with " + c.address.toStringWithPort() + " ended: " + why + ".");
        c.tcp.reset();
        c.interest = 0;
        c.stream = Stream::Broken;
        c.bulk.clear();
        c.bulkBytes = 0;
        c.streamDeadline = steadyMs() + STREAM_BROKEN_GRACE;
    }

    void loseConnection(uint16_t slot)
    {
        Conn& c = conns[slot];
        PlayerID who = c.address;
        uint16_t index = c.index;
        netLog("Connection with " + who.toStringWithPort() + " lost with its bulk stream.");
        enet_peer_disconnect_now(&host->peers[slot], END_PROTOCOL);
        freeConn(slot);
        pushEvent(ID_CONNECTION_LOST, index, who, true);
    }

    bool receiveRoom()
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        return queuedBytes < STREAM_READ_LIMIT;
    }

    // What a stream of an accepted connection carries: its bulk messages.
    void readStream(uint16_t slot)
    {
        Conn& c = conns[slot];
        const PlayerID who = c.address;
        const uint16_t index = c.index;
        bool refused = false;
        const BulkStream::Read r =
            c.tcp->readMessages(STREAM_ROUND_BYTES, MAX_MESSAGE_SIZE, [&](std::unique_ptr<uint8_t[]> m, size_t n) {
                if (!isRemoteDataId(m.get(), n)) {
                    netLog("dropped a bulk message with identifier " + std::to_string(m[0]) + " from " +
                           who.toStringWithPort());
                    refused = true;
                    return false;
                }
                Packet* out = Packet::adopt(std::move(m), n);
                out->playerIndex = index;
                out->playerId = who;
                push(out, false, who);
                return true;
            });
        if (refused)
            breakStream(slot, "a message that is not bulk data");
        else if (r == BulkStream::Read::TooLong)
            breakStream(slot, "a message of no allowed length");
        else if (r == BulkStream::Read::Closed)
            breakStream(slot, "closed by the other side");
        else if (r == BulkStream::Read::Failed)
            breakStream(slot, "the connection failed");
    }

    // One connection's stream after the wait found it ready (events: what it found).
    void serviceStream(uint16_t slot, uint32_t events)
    {
        Conn& c = conns[slot];
        if (c.state != State::Accepted || !c.tcp)
            return;
        if (c.stream == Stream::Connecting) {
            const int done = c.tcp->connectResult();
            if (done < 0) {
                streamFallBack(slot, "cannot connect");
                return;
            }
            if (done == 0)
                return;
            const auto hello = encodeStreamHello(c.token);
            c.tcp->queueRaw(hello.data(), hello.size());
            c.stream = Stream::Confirming;
        }
        if (c.stream == Stream::Confirming) {
            if (!c.tcp->flush(STREAM_HELLO_SIZE)) {
                streamFallBack(slot, "the connection failed");
                return;
            }
            if (!(events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                return;
            const BulkStream::Read r = c.tcp->readPreface(STREAM_CONFIRM_SIZE, c.preface);
            if (r != BulkStream::Read::Again) {
                streamFallBack(slot, "refused");
                return;
            }
            if (c.preface.size() < STREAM_CONFIRM_SIZE)
                return;
            if (!isStreamConfirm(c.preface.data(), c.preface.size())) {
                streamFallBack(slot, "not our protocol");
                return;
            }
            c.preface.clear();
            c.stream = Stream::Up;
            pumpBulk(slot);
            if (!c.tcp)
                return;
        }
        if (c.stream != Stream::Up)
            return;
        if (events & (EPOLLIN | EPOLLHUP | EPOLLERR))
            readStream(slot);
        if (c.stream == Stream::Up && (events & EPOLLOUT))
            pumpStream(slot);
    }

    // New streams on the listener, up to STREAM_BACKLOG waiting to name their connection.
    void acceptStreams()
    {
        for (unsigned n = 0; n < STREAM_ACCEPTS_PER_ROUND; ++n) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            auto tcp = std::make_unique<BulkStream>(fd);
            if (incoming.size() >= static_cast<size_t>(STREAM_BACKLOG) || from.sin_family != AF_INET) {
                netLog("Refused a bulk stream: too many are waiting.");
                continue;
            }
            Incoming in;
            in.tcp = std::move(tcp);
            in.address = from.sin_addr.s_addr;
            in.deadline = steadyMs() + HANDSHAKE_TIMEOUT;
            watch(EPOLL_CTL_ADD, fd, EPOLLIN, POLL_INCOMING);
            incoming.push_back(std::move(in));
        }
    }

    // A waiting stream's HELLO: the connection that was offered it with that token, from
    // the same address, takes it. False when it is done with (taken or refused).
    bool serviceIncoming(Incoming& in)
    {
        const BulkStream::Read r = in.tcp->readPreface(STREAM_HELLO_SIZE, in.preface);
        if (r != BulkStream::Read::Again)
            return false;
        if (in.preface.size() < STREAM_HELLO_SIZE)
            return true;
        StreamToken token{};
        PlayerID from;
        from.binaryAddress = in.address;
        if (!decodeStreamHello(in.preface.data(), in.preface.size(), token)) {
            netLog("Refused a bulk stream from " + from.toString() + ": not our protocol.");
            return false;
        }
        for (size_t i = 0; i < conns.size(); ++i) {
            Conn& c = conns[i];
            if (c.state != State::Accepted || c.stream != Stream::Offered || c.address.binaryAddress != in.address ||
                CRYPTO_memcmp(c.token.data(), token.data(), token.size()) != 0)
                continue;
            c.tcp = std::move(in.tcp);
            c.stream = Stream::Up;
            c.interest = EPOLLIN;
            watch(EPOLL_CTL_MOD, c.tcp->fd(), EPOLLIN, static_cast<int>(i));
            const auto confirm = encodeStreamConfirm();
            c.tcp->queueRaw(confirm.data(), confirm.size());
            pumpBulk(static_cast<uint16_t>(i));
            return false;
        }
        netLog("Refused a bulk stream from " + from.toString() + ": no connection was offered it.");
        return false;
    }

    // What the last wait found on the streams and the listener.
    void serviceStreams(const Ready& ready)
    {
        bool incomingDone = false;
        for (int k = 0; k < ready.count; ++k) {
            const uint32_t ev = ready.events[k].events;
            const int owner = tagOwner(ready.events[k].data.u64);
            const int fd = tagFd(ready.events[k].data.u64);
            if (owner == POLL_LISTENER) {
                if (listener == fd)
                    acceptStreams();
            } else if (owner == POLL_INCOMING) {
                for (Incoming& in : incoming)
                    if (in.tcp && in.tcp->fd() == fd && !serviceIncoming(in)) {
                        in.tcp.reset();
                        incomingDone = true;
                    }
            } else if (owner >= 0 && static_cast<size_t>(owner) < conns.size()) {
                Conn& c = conns[static_cast<size_t>(owner)];
                if (c.tcp && c.tcp->fd() == fd)
                    serviceStream(static_cast<uint16_t>(owner), ev);
            }
        }
        if (incomingDone)
            incoming.erase(std::remove_if(incoming.begin(), incoming.end(), [](const Incoming& in) { return !in.tcp; }),
                           incoming.end());
    }

    // Deadlines of the streams: once per service round.
    void streamDeadlines(uint32_t t)
    {
        incoming.erase(std::remove_if(incoming.begin(), incoming.end(),
                                      [t](const Incoming& in) { return timeReached(t, in.deadline); }),
                       incoming.end());
        for (size_t i = 0; i < conns.size(); ++i) {
            Conn& c = conns[i];
            if (c.state != State::Accepted || !timeReached(t, c.streamDeadline))
                continue;
            if (c.stream == Stream::Offered)
                streamFallBack(static_cast<uint16_t>(i), "it did not come");
            else if (c.stream == Stream::Connecting || c.stream == Stream::Confirming)
                streamFallBack(static_cast<uint16_t>(i), "no answer");
            else if (c.stream == Stream::Broken)
                loseConnection(static_cast<uint16_t>(i));
        }
    }

    // What each stream waits for next: the confirmation, messages (unless Receive has
    // fallen behind), and room while it has something to write.
    void updateInterest()
    {
        bool room = true;
        bool roomKnown = false;
        for (size_t i = 0; i < conns.size(); ++i) {
            const Conn& c = conns[i];
            if (c.state != State::Accepted || !c.tcp)
                continue;
            constexpr uint32_t IN = EPOLLIN, OUT = EPOLLOUT;
            uint32_t events = 0;
            const bool more = c.tcp->pending() || !c.bulk.empty();
            if (c.stream == Stream::Connecting)
                events = OUT;
            else if (c.stream == Stream::Confirming)
                events = IN | (c.tcp->pending() ? OUT : 0);
            else if (c.stream == Stream::Up) {
                if (!roomKnown) {
                    room = receiveRoom();
                    roomKnown = true;
                }
                events = (room ? IN : 0) | (more ? OUT : 0);
            }
            // Registered with nothing would still report a hang-up; EPOLLET quiets it
            // until the next change.
            watchStream(static_cast<uint16_t>(i), events ? events : EPOLLET);
        }
        readingHeld = roomKnown && !room;
    }
    bool readingHeld = false;  // a stream's reading waits for Receive to take packets

    // Deadlines, the clock exchange and the paced data: once per service round.
    void housekeeping()
    {
        uint32_t t = steadyMs();
        streamDeadlines(t);
        for (size_t i = 0; i < conns.size(); ++i) {
            Conn& c = conns[i];
            ENetPeer* p = &host->peers[i];
            if (c.state == State::Pending && timeReached(t, c.deadline)) {
                PlayerID who = c.address;
                bool outgoing = c.outgoing;
                uint16_t index = c.index;
                enet_peer_reset(p);
                freeConn(static_cast<uint16_t>(i));
                if (outgoing)
                    pushEvent(ID_CONNECTION_ATTEMPT_FAILED, index, who, false);
                continue;
            }
            // Still in ENet's own handshake (its connect acknowledged by nobody): the same
            // bound as ours, instead of ENet's retransmission time-out.
            if (c.state == State::Free) {
                const bool inHandshake = p->state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT ||
                                         p->state == ENET_PEER_STATE_CONNECTION_PENDING ||
                                         p->state == ENET_PEER_STATE_CONNECTION_SUCCEEDED;
                if (!inHandshake)
                    strayDeadline[i] = 0;
                else if (strayDeadline[i] == 0)
                    strayDeadline[i] = (t + HANDSHAKE_TIMEOUT) | 1;
                else if (timeReached(t, strayDeadline[i])) {
                    enet_peer_reset(p);
                    strayDeadline[i] = 0;
                }
                continue;
            }
            if (c.state != State::Accepted)
                continue;
            if (timeReached(t, c.nextSync) && (c.syncsSent < SYNC_FAST_COUNT || occasionalPing.load())) {
                ByteWriter w;
                w.u8(SYNC_REQUEST);
                w.u32(now());
                sendControl(p, w);
                ++c.syncsSent;
                c.nextSync = t + (c.syncsSent < SYNC_FAST_COUNT ? SYNC_FAST_INTERVAL : SYNC_INTERVAL);
            }
            pumpBulk(static_cast<uint16_t>(i));
        }
    }

    // How long the service thread may sleep when no datagram comes: until the earliest
    // retransmission, keep-alive ping, clock exchange or deadline; briefly while data
    // waits for room in a window.
    int waitTime() const
    {
        if (stopping)
            return 1;
        const uint32_t t = steadyMs();
        const uint32_t et = enet_time_get();
        uint32_t wait = IDLE_WAIT;
        auto until = [&wait](uint32_t now, uint32_t due) {
            int32_t left = static_cast<int32_t>(due - now);
            wait = std::min<uint32_t>(wait, left > 0 ? static_cast<uint32_t>(left) : 0);
        };
        for (size_t i = 0; i < conns.size(); ++i) {
            const ENetPeer* p = &host->peers[i];
            const Conn& c = conns[i];
            if (p->state == ENET_PEER_STATE_DISCONNECTED)
                continue;
            const bool sentNothing = enet_list_empty(&p->sentReliableCommands);
            if (!enet_list_empty(&p->outgoingCommands) || !enet_list_empty(&p->acknowledgements) ||
                (!c.bulk.empty() && c.stream == Stream::None) || (sentNothing && p->state != ENET_PEER_STATE_CONNECTED))
                return static_cast<int>(sleepMs);
            if (c.state == State::Accepted && c.stream != Stream::None && c.stream != Stream::Up)
                until(t, c.streamDeadline);
            for (ENetListIterator it = enet_list_begin(&p->sentReliableCommands);
                 it != enet_list_end(&p->sentReliableCommands); it = enet_list_next(it)) {
                const auto* cmd = reinterpret_cast<const ENetOutgoingCommand*>(it);
                until(et, cmd->sentTime + cmd->roundTripTimeout);
            }
            if (sentNothing)
                until(et, p->lastReceiveTime + p->pingInterval);
            if (c.state == State::Pending)
                until(t, c.deadline);
            else if (c.state == State::Accepted && (c.syncsSent < SYNC_FAST_COUNT || occasionalPing.load()))
                until(t, c.nextSync);
            else if (c.state == State::Free && strayDeadline[i] != 0)
                until(t, strayDeadline[i]);
            else if (c.state == State::Free)
                wait = std::min(wait, sleepMs);  // a handshake ENet has just begun
        }
        for (const Incoming& in : incoming)
            until(t, in.deadline);
        if (readingHeld)
            wait = std::min(wait, sleepMs);
        return static_cast<int>(wait);
    }

    // Asks ENet's own peer states rather than conns, because a disconnect is complete only when
    // ENet has seen its acknowledgement or given up.
    bool allIdle() const
    {
        for (size_t i = 0; i < conns.size(); ++i)
            if (host->peers[i].state != ENET_PEER_STATE_DISCONNECTED)
                return false;
        return true;
    }

    void run();
    bool round(int& wait, Ready& ready);
    void pollFor(Ready& ready, int wait);
    bool callerServicing() const;

    // Peer::Service's last round (steady ms, 0: never), and the stand-by of the thread.
    std::atomic<uint32_t> callerServiced{0};
    std::mutex standbyMutex;
    std::condition_variable standbyCv;

    std::vector<std::string> pendingPassword;  // per slot, until the HELLO goes
};

namespace {
thread_local Peer::Impl* servicing = nullptr;  // the peer whose host this thread services
thread_local Peer::Impl* batching = nullptr;   // the peer whose SendBatch is open on this thread

int ENET_CALLBACK interceptDatagram(ENetHost* host, ENetEvent* /*event*/)
{
    Peer::Impl* impl = servicing;
    uint32_t time = 0;
    const PingKind kind = impl && host == impl->host ? decodePing(host->receivedData, host->receivedDataLength, time)
                                                     : PingKind::NOT_OURS;
    if (kind == PingKind::NOT_OURS)
        return 0;
    if (kind == PingKind::REQUEST || kind == PingKind::REQUEST_IF_OPEN) {
        if (kind == PingKind::REQUEST_IF_OPEN && impl->acceptedIncoming() >= impl->maxIncoming.load())
            return 1;
        auto answer = encodePing(PING_ANSWER, time);
        ENetBuffer buf;
        buf.data = answer.data();
        buf.dataLength = answer.size();
        enet_socket_send(host->socket, &host->receivedAddress, &buf, 1);
        return 1;
    }
    if (kind == PingKind::ANSWER && !impl->stopping) {
        uint8_t pong[5];
        pong[0] = ID_PONG;
        for (int i = 0; i < 4; ++i)
            pong[1 + i] = static_cast<uint8_t>(time >> (8 * i));
        Packet* p = Packet::make(pong, sizeof pong);
        p->playerIndex = Packet::NO_INDEX;
        p->playerId = toPlayerID(host->receivedAddress);
        impl->push(p, false, p->playerId);
        return 1;
    }
    return 1;  // ours, but nothing we know: swallow it
}
}  // namespace

void Peer::Impl::push(Packet* p, bool closed, PlayerID who)
{
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (p && !closed && (queue.size() >= MAX_QUEUED_PACKETS || queuedBytes + p->length > MAX_QUEUED_BYTES)) {
            netLog("Receive queue full, message dropped.");
            delete p;
            return;
        }
        if (p)
            queuedBytes += p->length;
        queue.push_back({p, closed, who});
    }
    arrived = true;
    if (servicing != this)
        announce();
}

// One service round under the lock: the socket, the events, the timers, the flush.
// False when a shutdown has finished its wait. wait: how long the next poll may sleep.
bool Peer::Impl::round(int& wait, Ready& ready)
{
    {
        mutex.lockAfterCallers();
        std::lock_guard<ServiceMutex> lock(mutex, std::adopt_lock);
        if (!stopping)
            serviceStreams(ready);
        ready.count = 0;
        // One pass over the socket, then the events it queued: a second service call
        // would only cost another read and wait that find nothing.
        ENetEvent ev;
        int r = enet_host_service(host, &ev, 0);
        for (int guard = 0; r > 0 && guard < 4096; ++guard) {
            handle(ev);
            r = enet_host_check_events(host, &ev);
        }
        if (stopping) {
            if (allIdle() || timeReached(steadyMs(), stopDeadline))
                return false;
        } else {
            housekeeping();
        }
        enet_host_flush(host);
        held = false;
        if (!stopping)
            updateInterest();
        wait = waitTime();
    }
    announce();
    return true;
}

void Peer::Impl::pollFor(Ready& ready, int wait)
{
    ready.count = std::max(0, ::epoll_wait(epollFd, ready.events, MAX_READY, wait));
    for (int k = 0; k < ready.count; ++k)
        if (tagOwner(ready.events[k].data.u64) == POLL_WAKE) {
            uint64_t n;
            ssize_t r = ::read(wakeFd, &n, sizeof n);
            (void)r;
            wakePending = false;
        }
}

bool Peer::Impl::callerServicing() const
{
    const uint32_t last = callerServiced.load();
    return last != 0 && !timeReached(steadyMs(), last + CALLER_GRACE);
}

void Peer::Impl::run()
{
    servicing = this;
    Ready ready;
    for (;;) {
        // While a caller services the host (Peer::Service), stand by: take over only when
        // it has not for a while, so connections never starve.
        if (!stopping && callerServicing()) {
            std::unique_lock<std::mutex> lock(standbyMutex);
            standbyCv.wait_for(lock, std::chrono::milliseconds(CALLER_GRACE / 2), [this] { return stopping.load(); });
            continue;
        }
        int wait;
        if (!round(wait, ready))
            break;
        pollFor(ready, wait);
    }
    servicing = nullptr;
}

// ---- Peer ----

Peer::Peer() : impl(std::make_unique<Impl>()) { impl->owner = this; }

// Plug-ins are not told: they are not owned, and may be gone already.
Peer::~Peer()
{
    shutdown(0, false);
    if (impl->wakeFd >= 0)
        ::close(impl->wakeFd);
}

namespace {
// The bulk streams' listener on the TCP port of the number bound for UDP; -1 when it
// cannot be had (connections then keep their bulk data on UDP).
int listenForStreams(const ENetAddress& bound)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = bound.host;
    at.sin_port = htons(bound.port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, STREAM_BACKLOG) != 0) {
        netLog("Cannot listen on TCP port " + std::to_string(bound.port) + ": bulk data goes over UDP.");
        ::close(fd);
        return -1;
    }
    return fd;
}
}  // namespace

bool Peer::Initialize(unsigned maxConnections, uint16_t localPort, int threadSleepMs, const char* forceHostAddress)
{
    initEnet();
    if (maxConnections == 0 || maxConnections > 1024)
        return false;
    std::lock_guard<std::mutex> life(impl->lifecycle);
    std::lock_guard<ServiceMutex> lock(impl->mutex);
    if (impl->host)
        return false;
    ENetAddress addr;
    addr.host = ENET_HOST_ANY;
    addr.port = localPort;
    if (forceHostAddress && *forceHostAddress && enet_address_set_host_ip(&addr, forceHostAddress) != 0)
        return false;
    const int epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0) {
        netLog("Cannot wait for sockets: no epoll instance.");
        return false;
    }
    ENetHost* host = enet_host_create(&addr, maxConnections + SPARE_SLOTS, CHANNELS, 0, 0);
    if (!host) {
        ::close(epollFd);
        netLog("Cannot bind UDP port " + std::to_string(localPort) + ".");
        return false;
    }
    // A spawned program must not inherit our socket (it would keep the port bound).
    int flags = fcntl(host->socket, F_GETFD);
    if (flags >= 0)
        fcntl(host->socket, F_SETFD, flags | FD_CLOEXEC);
    host->intercept = interceptDatagram;
    host->maximumPacketSize = MAX_MESSAGE_SIZE + 64;
    host->maximumWaitingData = 8u << 20;
    impl->host = host;
    impl->maxConnections = maxConnections;
    impl->conns.clear();
    impl->conns.resize(host->peerCount);
    for (auto& c : impl->conns)
        c.timeoutMs = impl->defaultTimeout.load();
    impl->indexOwner.assign(maxConnections, -1);
    impl->strayDeadline.assign(host->peerCount, 0);
    impl->pendingPassword.assign(host->peerCount, std::string());
    impl->internalId = toPlayerID(host->address);
    impl->sleepMs = threadSleepMs > 0 ? static_cast<uint32_t>(threadSleepMs) : 1;
    impl->stopping = false;
    impl->callerServiced = 0;
    impl->active = true;
    if (impl->wakeFd < 0)
        impl->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    impl->wakePending = false;
    impl->epollFd = epollFd;
    impl->watch(EPOLL_CTL_ADD, host->socket, EPOLLIN, POLL_SOCKET);
    if (impl->wakeFd >= 0)
        impl->watch(EPOLL_CTL_ADD, impl->wakeFd, EPOLLIN, POLL_WAKE);
    if (impl->offerStreams.load())
        impl->listener = listenForStreams(host->address);
    if (impl->listener >= 0)
        impl->watch(EPOLL_CTL_ADD, impl->listener, EPOLLIN, POLL_LISTENER);
    impl->thread = std::thread([this] { impl->run(); });
    return true;
}

void Peer::Disconnect(unsigned blockMs, uint8_t /*orderingChannel*/) { shutdown(blockMs, true); }

void Peer::shutdown(unsigned blockMs, bool tellPlugins)
{
    std::lock_guard<std::mutex> life(impl->lifecycle);
    {
        std::lock_guard<ServiceMutex> lock(impl->mutex);
        if (!impl->host)
            return;
        impl->active = false;
        for (size_t i = 0; i < impl->conns.size(); ++i) {
            ENetPeer* p = &impl->host->peers[i];
            if (impl->conns[i].state == Impl::State::Accepted)
                enet_peer_disconnect_later(p, END_NOTIFY);
            else if (p->state != ENET_PEER_STATE_DISCONNECTED && impl->conns[i].state != Impl::State::Closing)
                enet_peer_reset(p);
            impl->conns[i].bulk.clear();
            impl->conns[i].bulkBytes = 0;
        }
        enet_host_flush(impl->host);
        impl->stopDeadline = steadyMs() + blockMs;
        // Streams wait untouched until the host goes; ready ones must not keep waking it.
        for (auto& c : impl->conns)
            if (c.tcp && c.interest) {
                epoll_ctl(impl->epollFd, EPOLL_CTL_DEL, c.tcp->fd(), nullptr);
                c.interest = 0;
            }
        for (auto& in : impl->incoming)
            epoll_ctl(impl->epollFd, EPOLL_CTL_DEL, in.tcp->fd(), nullptr);
        if (impl->listener >= 0)
            epoll_ctl(impl->epollFd, EPOLL_CTL_DEL, impl->listener, nullptr);
        impl->stopping = true;
        impl->wake();
    }
    {
        std::lock_guard<std::mutex> standby(impl->standbyMutex);
    }
    impl->standbyCv.notify_all();
    if (impl->thread.joinable())
        impl->thread.join();
    {
        std::lock_guard<ServiceMutex> lock(impl->mutex);
        for (size_t i = 0; i < impl->host->peerCount; ++i) {
            ENetPeer* p = &impl->host->peers[i];
            if (p->state != ENET_PEER_STATE_DISCONNECTED)
                enet_peer_disconnect_now(p, END_NOTIFY);
        }
        enet_host_flush(impl->host);
        enet_host_destroy(impl->host);
        impl->host = nullptr;
        impl->conns.clear();
        impl->incoming.clear();
        if (impl->listener >= 0)
            ::close(impl->listener);
        impl->listener = -1;
        ::close(impl->epollFd);
        impl->epollFd = -1;
        impl->indexOwner.clear();
        impl->strayDeadline.clear();
        impl->pendingPassword.clear();
    }
    impl->clearQueue();
    if (!tellPlugins)
        return;
    std::vector<Plugin*> plugins;
    {
        std::lock_guard<std::mutex> lock(impl->pluginMutex);
        plugins = impl->plugins;
    }
    for (Plugin* p : plugins)
        p->onShutdown(*this);
}

bool Peer::IsActive() const { return impl->active.load(); }

void Peer::SetMaximumIncomingConnections(unsigned count) { impl->maxIncoming = count; }
void Peer::SetBulkStreamOffer(bool offer) { impl->offerStreams = offer; }

bool Peer::HasBulkStream(PlayerID target) const
{
    std::lock_guard<ServiceMutex> lock(impl->mutex);
    const int slot = impl->host ? impl->findAccepted(target) : -1;
    return slot >= 0 && impl->conns[static_cast<size_t>(slot)].stream == Impl::Stream::Up;
}
unsigned Peer::GetMaximumIncomingConnections() const { return impl->maxIncoming.load(); }

void Peer::SetIncomingPassword(const char* passwordData, int passwordDataLength)
{
    std::lock_guard<ServiceMutex> lock(impl->mutex);
    if (!passwordData || passwordDataLength <= 0)
        impl->password.clear();
    else
        impl->password.assign(passwordData, static_cast<size_t>(std::min(passwordDataLength, 255)));
}

bool Peer::Connect(const char* host, uint16_t remotePort, const char* passwordData, int passwordDataLength)
{
    ENetAddress addr;
    if (!resolve(host, remotePort, addr) || remotePort == 0) {
        netLog(std::string("Cannot resolve ") + (host ? host : "") + ".");
        return false;
    }
    if (passwordDataLength > 255 || (passwordDataLength > 0 && !passwordData))
        return false;
    std::lock_guard<ServiceMutex> lock(impl->mutex);
    if (!impl->host || !impl->active)
        return false;
    PlayerID who = toPlayerID(addr);
    for (auto& c : impl->conns)
        if (c.state != Impl::State::Free && c.address == who && c.state != Impl::State::Closing)
            return false;
    ENetPeer* p = enet_host_connect(impl->host, &addr, CHANNELS, CONNECT_MAGIC);
    if (!p)
        return false;
    uint16_t slot = impl->slotOf(p);
    Impl::Conn& c = impl->conns[slot];
    c = Impl::Conn();
    impl->strayDeadline[slot] = 0;
    if (!impl->takeIndex(slot)) {
        enet_peer_reset(p);
        c = Impl::Conn();
        return false;
    }
    c.state = Impl::State::Pending;
    c.outgoing = true;
    c.address = who;
    c.timeoutMs = impl->defaultTimeout.load();
    uint32_t attempt = std::min(CONNECT_TIMEOUT, c.timeoutMs);
    c.deadline = steadyMs() + attempt;
    enet_peer_timeout(p, 0, attempt, attempt);
    impl->pendingPassword[slot] =
        passwordDataLength > 0 ? std::string(passwordData, static_cast<size_t>(passwordDataLength)) : std::string();
    enet_host_flush(impl->host);
    impl->wake();
    return true;
}

bool Peer::Send(const void* data, std::size_t length, PacketPriority priority, PacketReliability reliability,
                uint8_t /*orderingChannel*/, PlayerID target, bool broadcast)
{
    if (!data || length == 0 || length > MAX_MESSAGE_SIZE)
        return false;
    uint8_t channel = CH_RELIABLE;
    enet_uint32 flags = ENET_PACKET_FLAG_RELIABLE;
    if (reliability == UNRELIABLE_SEQUENCED) {
        channel = CH_SEQUENCED;
        flags = 0;
    } else if (reliability == UNRELIABLE) {
        channel = CH_SEQUENCED;
        flags = ENET_PACKET_FLAG_UNSEQUENCED;
    }
    std::lock_guard<ServiceMutex> lock(impl->mutex);
    if (!impl->host || !impl->active)
        return false;
    ENetPacket* pk = enet_packet_create(data, length, flags);
    if (!pk)
        return false;
    bool sent = false;
    for (size_t i = 0; i < impl->conns.size(); ++i) {
        const Impl::Conn& c = impl->conns[i];
        if (c.state != Impl::State::Accepted)
            continue;
        bool to = broadcast ? c.address != target : c.address == target;
        if (!to)
            continue;
        if (enet_peer_send(&impl->host->peers[i], channel, pk) == 0)
            sent = true;
        if (!broadcast)
            break;
    }
    if (pk->referenceCount == 0)
        enet_packet_destroy(pk);
    if (sent && (priority == HIGH_PRIORITY || priority == SYSTEM_PRIORITY)) {
        if (batching == impl.get())
            impl->held = true;
        else
            enet_host_flush(impl->host);
    } else if (sent)
        impl->wake();
    return sent || (broadcast && target == UNASSIGNED_PLAYER_ID);
}

bool Peer::SendBulk(const void* data, std::size_t length, PlayerID target)
{
    if (!data || length == 0 || length > MAX_MESSAGE_SIZE)
        return false;
    const uint8_t* b = static_cast<const uint8_t*>(data);
    return SendBulk(std::vector<uint8_t>(b, b + length), target);
}

bool Peer::SendBulk(std::vector<uint8_t>&& data, PlayerID target)
{
    const std::size_t length = data.size();
    if (length == 0 || length > MAX_MESSAGE_SIZE)
        return false;
    std::lock_guard<ServiceMutex> lock(impl->mutex);
    return impl->queueBulk(target, Impl::BulkItem{std::move(data), nullptr}, length);
}

bool Peer::SendBulk(std::unique_ptr<BulkSource> source, PlayerID target)
{
    if (!source)
        return false;
    const std::size_t length = source->remaining();
    std::lock_guard<ServiceMutex> lock(impl->mutex);
    return impl->queueBulk(target, Impl::BulkItem{{}, std::move(source)}, length);
}

// Drives the plug-ins and returns the next message meant for the game, which the caller must give
// back to DeallocatePacket. Callbacks run on the calling thread without the peer's locks, so they
// may use the peer.
Packet* Peer::Receive()
{
    std::vector<Plugin*> plugins;
    {
        std::lock_guard<std::mutex> lock(impl->pluginMutex);
        plugins = impl->plugins;
    }
    for (Plugin* p : plugins)
        p->onUpdate(*this);
    // The cap keeps one call from running on while plug-ins consume a long transfer. Null can
    // therefore also mean that the cap was reached with packets still queued; the next call goes
    // on from there.
    for (unsigned n = 0; n < MAX_RECEIVE_BATCH; ++n) {
        Impl::Entry e;
        {
            std::lock_guard<std::mutex> lock(impl->queueMutex);
            if (impl->queue.empty())
                return nullptr;
            e = impl->queue.front();
            impl->queue.pop_front();
            if (e.packet)
                impl->queuedBytes -= e.packet->length;
        }
        if (e.closed)
            for (Plugin* p : plugins)
                p->onCloseConnection(*this, e.who);
        if (!e.packet)
            continue;
        bool consumed = false;
        // Plug-ins are asked in the order they were attached, and the first to consume a packet
        // hides it from the rest.
        for (Plugin* p : plugins)
            if (p->onReceive(*this, *e.packet) == PluginResult::Consumed) {
                consumed = true;
                break;
            }
        if (!consumed)
            return e.packet;
        delete e.packet;
    }
    return nullptr;
}

void Peer::DeallocatePacket(Packet* packet) { delete packet; }

std::size_t Peer::GetBulkBacklog(PlayerID target) const
{
    std::lock_guard<ServiceMutex> lock(impl->mutex);
    int slot = impl->findAccepted(target);
    return slot < 0 ? 0 : Impl::backlogOf(impl->conns[static_cast<size_t>(slot)]);
}

void Peer::CloseConnection(PlayerID target, bool sendDisconnectionNotification, uint8_t /*orderingChannel*/)
{
    std::lock_guard<ServiceMutex> lock(impl->mutex);
    if (!impl->host)
        return;
    int slot = impl->findAccepted(target);
    if (slot < 0)
        return;
    Impl::Conn& c = impl->conns[slot];
    ENetPeer* p = &impl->host->peers[slot];
    c.bulk.clear();
    c.bulkBytes = 0;
    if (sendDisconnectionNotification) {
        c.state = Impl::State::Closing;
        c.locallyClosed = true;
        enet_peer_disconnect_later(p, END_NOTIFY);
        enet_host_flush(impl->host);
        impl->wake();
        return;
    }
    // Dropped without a word: ENet reports nothing for a reset, so we report it here.
    enet_peer_reset(p);
    PlayerID who = c.address;
    uint16_t index = c.index;
    impl->freeConn(static_cast<uint16_t>(slot));
    if (impl->reportLocalClose.load())
        impl->pushEvent(ID_DISCONNECTION_NOTIFICATION, index, who, true);
    else
        impl->push(nullptr, true, who);
}

void Peer::SetReportLocalClose(bool report) { impl->reportLocalClose = report; }

int Peer::GetIndexFromPlayerID(PlayerID id) const
{
    std::lock_guard<ServiceMutex> lock(impl->mutex);
    int slot = impl->findAccepted(id);
    return slot < 0 ? -1 : impl->conns[static_cast<size_t>(slot)].index;
}

PlayerID Peer::GetPlayerIDFromIndex(int index) const
{
    std::lock_guard<ServiceMutex> lock(impl->mutex);
    if (index < 0 || static_cast<size_t>(index) >= impl->indexOwner.size() || impl->indexOwner[index] < 0)
        return UNASSIGNED_PLAYER_ID;
    const Impl::Conn& c = impl->conns[static_cast<size_t>(impl->indexOwner[index])];
    return c.state == Impl::State::Accepted ? c.address : UNASSIGNED_PLAYER_ID;
}

bool Peer::GetConnectionList(PlayerID* list, unsigned short* count) const
{
    if (!count)
        return false;
    std::lock_guard<ServiceMutex> lock(impl->mutex);
    unsigned short room = list ? *count : 0xFFFF;
    unsigned short n = 0;
    for (int slot : impl->indexOwner) {
        if (slot < 0 || impl->conns[static_cast<size_t>(slot)].state != Impl::State::Accepted)
            continue;
        if (list) {
            if (n >= room)
                break;
            list[n] = impl->conns[static_cast<size_t>(slot)].address;
        }
        ++n;
    }
    *count = n;
    return impl->host != nullptr;
}

PlayerID Peer::IPToPlayerID(const char* host, uint16_t remotePort) const
{
    initEnet();
    ENetAddress a;
    if (!resolve(host, remotePort, a))
        return UNASSIGNED_PLAYER_ID;
    return toPlayerID(a);
}

bool Peer::Ping(const char* host, uint16_t remotePort, bool onlyReplyOnAcceptingConnections)
{
    ENetAddress addr;
    if (!resolve(host, remotePort, addr) || remotePort == 0)
        return false;
    auto d = encodePing(onlyReplyOnAcceptingConnections ? PING_REQUEST_IF_OPEN : PING_REQUEST, GetTime());
    std::lock_guard<ServiceMutex> lock(impl->mutex);
    if (!impl->host || !impl->active)
        return false;
    ENetBuffer buf;
    buf.data = d.data();
    buf.dataLength = d.size();
    return enet_socket_send(impl->host->socket, &addr, &buf, 1) == static_cast<int>(d.size());
}

int Peer::GetLastPing(PlayerID id) const
{
    std::lock_guard<ServiceMutex> lock(impl->mutex);
    int slot = impl->findAccepted(id);
    if (slot < 0)
        return -1;
    const Impl::Conn& c = impl->conns[static_cast<size_t>(slot)];
    if (c.clock.lastRoundTrip() >= 0)
        return c.clock.lastRoundTrip();
    return static_cast<int>(impl->host->peers[slot].lastRoundTripTime);
}

void Peer::SetOccasionalPing(bool doPing) { impl->occasionalPing = doPing; }

void Peer::SetTimeoutTime(uint32_t timeMs, PlayerID target)
{
    if (timeMs == 0)
        return;
    std::lock_guard<ServiceMutex> lock(impl->mutex);
    if (target == UNASSIGNED_PLAYER_ID) {
        impl->defaultTimeout = timeMs;
        return;
    }
    int slot = impl->findAccepted(target);
    if (slot < 0)
        return;
    impl->conns[static_cast<size_t>(slot)].timeoutMs = timeMs;
    enet_peer_timeout(&impl->host->peers[slot], 0, timeMs, timeMs);
}

namespace {
bool parseIPv4(const char* ip, uint32_t& out)
{
    PlayerID p;
    if (!ip || !PlayerID::fromString(ip, 0, p))
        return false;
    out = p.binaryAddress;
    return true;
}
}  // namespace

void Peer::AddToBanList(const char* ip, uint32_t milliseconds)
{
    uint32_t a;
    if (!parseIPv4(ip, a))
        return;
    uint64_t end = 0;
    if (milliseconds)
        end = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count()) +
              milliseconds;
    std::lock_guard<ServiceMutex> lock(impl->mutex);
    impl->bans[a] = end;
}

void Peer::RemoveFromBanList(const char* ip)
{
    uint32_t a;
    if (!parseIPv4(ip, a))
        return;
    std::lock_guard<ServiceMutex> lock(impl->mutex);
    impl->bans.erase(a);
}

void Peer::ClearBanList()
{
    std::lock_guard<ServiceMutex> lock(impl->mutex);
    impl->bans.clear();
}

bool Peer::IsBanned(const char* ip) const
{
    uint32_t a;
    if (!parseIPv4(ip, a))
        return false;
    std::lock_guard<ServiceMutex> lock(impl->mutex);
    return impl->isBanned(a);
}

PlayerID Peer::GetInternalID() const
{
    std::lock_guard<ServiceMutex> lock(impl->mutex);
    return impl->internalId;
}

PlayerID Peer::GetExternalID(PlayerID target) const
{
    std::lock_guard<ServiceMutex> lock(impl->mutex);
    for (int slot : impl->indexOwner) {
        if (slot < 0)
            continue;
        const Impl::Conn& c = impl->conns[static_cast<size_t>(slot)];
        if (c.state == Impl::State::Accepted && (target == UNASSIGNED_PLAYER_ID || c.address == target))
            return c.external;
    }
    return UNASSIGNED_PLAYER_ID;
}

void Peer::SetSplitMessageProgressInterval(int interval) { impl->splitInterval = std::max(0, interval); }
int Peer::GetSplitMessageProgressInterval() const { return impl->splitInterval.load(); }

void Peer::AttachPlugin(Plugin* plugin)
{
    if (!plugin)
        return;
    {
        std::lock_guard<std::mutex> lock(impl->pluginMutex);
        if (std::find(impl->plugins.begin(), impl->plugins.end(), plugin) != impl->plugins.end())
            return;
        impl->plugins.push_back(plugin);
    }
    // Called after the lock is released, so the plug-in may use the peer from onAttach. A Receive
    // already running works on its own copy of the list and takes in the newcomer from the next
    // call on.
    plugin->onAttach(*this);
}

// A Receive or shutdown running on another thread may still call the plug-in from its copy of the
// list, so the plug-in must outlive that call.
void Peer::DetachPlugin(Plugin* plugin)
{
    {
        std::lock_guard<std::mutex> lock(impl->pluginMutex);
        auto it = std::find(impl->plugins.begin(), impl->plugins.end(), plugin);
        if (it == impl->plugins.end())
            return;
        impl->plugins.erase(it);
    }
    plugin->onDetach(*this);
}

void Peer::SetArrivalSignal(ArrivalSignal* signal) { impl->arrival = signal; }

void Peer::Service(unsigned timeoutMs)
{
    std::unique_lock<std::mutex> life(impl->lifecycle);
    Impl::Ready ready;
    int wait;
    {
        std::lock_guard<ServiceMutex> lock(impl->mutex);
        if (!impl->host || impl->stopping) {
            life.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 1u)));
            return;
        }
        wait = std::min(static_cast<int>(timeoutMs), impl->waitTime());
    }
    impl->callerServiced = steadyMs() | 1;
    impl->pollFor(ready, wait);
    Impl* outer = servicing;
    servicing = impl.get();
    impl->round(wait, ready);
    servicing = outer;
    impl->callerServiced = steadyMs() | 1;
}

Peer::SendBatch::SendBatch(Peer& p) : peer(p), outer(batching) { batching = p.impl.get(); }

Peer::SendBatch::~SendBatch()
{
    batching = outer;
    if (batching == peer.impl.get())
        return;
    std::lock_guard<ServiceMutex> lock(peer.impl->mutex);
    if (peer.impl->held && peer.impl->host) {
        enet_host_flush(peer.impl->host);
        peer.impl->held = false;
    }
}

void ArrivalSignal::Notify()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        raised = true;
    }
    raisedCv.notify_all();
}

bool ArrivalSignal::Wait(unsigned timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    bool was = raisedCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return raised; });
    raised = false;
    return was;
}

uint32_t Peer::GetTime() const { return impl->now(); }
void Peer::SetClockOffsetForTest(int32_t offsetMs) { impl->clockOffset = offsetMs; }

Peer* CreatePeer() { return new Peer; }
void DestroyPeer(Peer* peer) { delete peer; }

}  // namespace net
