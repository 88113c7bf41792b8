#pragma once
// Our UDP peer: connections with reliable and sequenced messages, connection events,
// timestamps, pings, bans, passwords and plug-ins, on ENet (an implementation detail;
// see WIRE.md for the bytes on the wire), with an optional TCP stream per connection for
// bulk data.
//
// Threads: every peer services its socket on a thread of its own from Initialize to
// Disconnect, so a caller that does not Receive for a while does not time its
// connections out. All operations may be called from any thread. Plug-ins run on the
// thread that calls Receive, outside the peer's lock, so they may call Send or
// Disconnect themselves.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/net/message_ids.h"
#include "platform/net/player_id.h"

namespace net {

class Peer;

// Milliseconds of the process's monotonic clock, wrapping at 2^32. All processes on one
// machine share it. Ages are int32_t(now - then).
uint32_t GetTime();

// One received message or connection event. It owns its bytes, so it stays valid after
// its peer has shut down; give it back with Peer::DeallocatePacket (or delete it).
struct Packet {
    // Connection index (slot) of the sender, 0 .. maxConnections-1; NO_INDEX for an
    // unconnected pong.
    uint16_t playerIndex = NO_INDEX;
    PlayerID playerId;     // the sender's address
    uint32_t length = 0;   // bytes in data
    uint32_t bitSize = 0;  // length * 8
    uint8_t* data = nullptr;

    static constexpr uint16_t NO_INDEX = 0xFFFF;

    Packet() = default;
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;
    // A packet holding a copy of the given bytes.
    static Packet* make(const void* bytes, std::size_t size);
    // A packet holding these bytes, taken over.
    static Packet* adopt(std::unique_ptr<uint8_t[]> bytes, std::size_t size);

private:
    std::unique_ptr<uint8_t[]> storage;
};

// Lets a thread sleep until one of the peers it reads has queued a packet
// (Peer::SetArrivalSignal), instead of polling Receive on a fixed cadence.
class ArrivalSignal {
public:
    // Raised by the peers; a raise before Wait is not lost.
    void Notify();
    // Until raised or timeoutMs passed; true when raised. Lowers the signal.
    bool Wait(unsigned timeoutMs);

private:
    std::mutex mutex;
    std::condition_variable raisedCv;
    bool raised = false;
};

// Bulk messages made as the connection has room for them, so that a large transfer is
// read out piece by piece instead of being queued whole. Called under the peer's lock,
// on whichever thread services it: it must not call the peer.
class BulkSource {
public:
    virtual ~BulkSource() = default;
    // The next message into out (empty on entry); false when there are no more.
    virtual bool next(std::vector<uint8_t>& out) = 0;
    // Bytes still to come, about.
    virtual std::size_t remaining() const = 0;
};

// What a plug-in did with a packet that it was offered.
enum class PluginResult { Pass, Consumed };

// Extensions that see every received packet before the application does (the file
// transfer and the database client). All calls come from the peer, on the thread that
// calls Receive (attach and detach: on the thread that calls those).
class Plugin {
public:
    virtual ~Plugin() = default;
    virtual void onAttach(Peer& /*peer*/) {}
    virtual void onDetach(Peer& /*peer*/) {}
    // The peer is shutting down (Disconnect): drop everything pending.
    virtual void onShutdown(Peer& /*peer*/) {}
    // Once per Receive call, before any packet.
    virtual void onUpdate(Peer& /*peer*/) {}
    // A connection ended (any cause); called before its end event is offered.
    virtual void onCloseConnection(Peer& /*peer*/, PlayerID /*who*/) {}
    virtual PluginResult onReceive(Peer& /*peer*/, Packet& /*packet*/) { return PluginResult::Pass; }
};

class Peer {
public:
    // Opaque; public only so that the implementation's free helpers can name it.
    struct Impl;

    Peer();
    ~Peer();  // shuts down at once when still active; plug-ins are not told
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Binds UDP localPort (0: any free port) on forceHostAddress (null: all addresses)
    // and starts the service thread. maxConnections (1..1024) bounds all connections,
    // incoming and outgoing; connection indices run 0 .. maxConnections-1 and are given
    // when a connection is accepted (or, for our own, started), so connections still in
    // their handshake hold none.
    // threadSleepMs: the service thread's longest wait while it has data to hand on
    // (0 counts as 1). Otherwise it sleeps until a datagram, a call or a time-out of the
    // transport needs it.
    // False when already active or the port cannot be bound.
    bool Initialize(unsigned maxConnections, uint16_t localPort, int threadSleepMs,
                    const char* forceHostAddress = nullptr);
    // Notifies every connection, services for at most blockMs so the notices (and the
    // reliable data queued before them) can go, then shuts down. Pending received packets
    // are dropped and plug-ins get onShutdown. Inactive afterwards.
    void Disconnect(unsigned blockMs, uint8_t orderingChannel = 0);
    bool IsActive() const;

    // Incoming connections accepted at most (default 0: every incoming one is refused
    // with ID_NO_FREE_INCOMING_CONNECTIONS). Survives Initialize and Disconnect.
    void SetMaximumIncomingConnections(unsigned count);
    unsigned GetMaximumIncomingConnections() const;
    // The bytes a connecting peer must present (length 0: none). Compared exactly.
    void SetIncomingPassword(const char* passwordData, int passwordDataLength);
    // Whether incoming connections are offered a bulk stream: a TCP connection to this
    // peer's port number that carries their bulk data (SendBulk, both ways) instead of
    // UDP, at the speed of a TCP copy. A connection whose stream does not come up within
    // 3 s keeps its bulk data on UDP. Off by default; read by Initialize, and survives
    // Disconnect. The connecting side needs no setting: it takes up every offer.
    void SetBulkStreamOffer(bool offer);
    // Whether that connection's bulk data goes over its own stream now.
    bool HasBulkStream(PlayerID target) const;

    // Starts a connection; the answer arrives later as a packet: ID_CONNECTION_REQUEST_ACCEPTED,
    // ID_CONNECTION_ATTEMPT_FAILED, ID_NO_FREE_INCOMING_CONNECTIONS, ID_CONNECTION_BANNED or
    // ID_INVALID_PASSWORD. host is dotted text or a name. False at once when inactive, the
    // host cannot be resolved, or there is no free connection slot.
    bool Connect(const char* host, uint16_t remotePort, const char* passwordData, int passwordDataLength);

    // Sends one message. HIGH and SYSTEM priority go to the socket at once (at the end of
    // an open SendBatch of this thread); the others with the service thread's next round,
    // which the send starts early. broadcast false: to target only; broadcast true: to every
    // accepted connection except target (UNASSIGNED_PLAYER_ID: to all). Reliable kinds go
    // in send order on one stream; unreliable sequenced ones on another, so a lost
    // reliable message never holds them up. False when inactive, the length is 0 or above
    // MAX_MESSAGE_SIZE, or the target is not an accepted connection.
    bool Send(const void* data, std::size_t length, PacketPriority priority, PacketReliability reliability,
              uint8_t orderingChannel, PlayerID target, bool broadcast);
    // Reliable, in order, on a stream of its own that is paced so that bulk data never
    // holds up Send's messages by more than a small window: the connection's bulk stream
    // (SetBulkStreamOffer), or else a UDP channel of its own. For the transfer plug-ins.
    // Bulk data waits while the connection's stream is still coming up. A stream that
    // breaks ends its connection as lost, since what it carried cannot be resent.
    // False too when the connection's backlog would pass MAX_BULK_BACKLOG, or its stream
    // has broken.
    bool SendBulk(const void* data, std::size_t length, PlayerID target);
    // The same, taking the bytes over instead of copying them.
    bool SendBulk(std::vector<uint8_t>&& data, PlayerID target);
    // The messages of source, in their order after what is queued already, each made
    // when the connection has room for it.
    bool SendBulk(std::unique_ptr<BulkSource> source, PlayerID target);
    // Bulk bytes queued for that connection and not yet handed to the network.
    std::size_t GetBulkBacklog(PlayerID target) const;
    static constexpr std::size_t MAX_MESSAGE_SIZE = 256 * 1024;
    static constexpr std::size_t MAX_BULK_BACKLOG = 128u << 20;

    // The next packet, or null. Timestamps behind ID_TIMESTAMP arrive converted to this
    // peer's clock. Plug-ins see each packet first and may consume it.
    Packet* Receive();
    void DeallocatePacket(Packet* packet);
    // Services the socket on the calling thread: sleeps until a datagram, a wake-up
    // (a send or call that needs the socket) or at most timeoutMs, then receives, runs
    // the transport's timers and sends, so what arrived is ready for Receive at once,
    // with no hand-over between threads. While a thread calls it at least every 200 ms,
    // the peer's own service thread stands by. Not while Disconnect runs on another
    // thread (it waits for the call to end).
    void Service(unsigned timeoutMs);
    // Raised whenever a packet is queued for Receive (null: none). Not owned; it must
    // outlive the peer's activity or be unset first.
    void SetArrivalSignal(ArrivalSignal* signal);

    // While one is open on a thread, the HIGH and SYSTEM priority sends of that thread to
    // this peer wait for its end and then leave together: one datagram per connection
    // for a cycle's messages, instead of one per message. Order is unchanged.
    class SendBatch {
    public:
        explicit SendBatch(Peer& peer);
        ~SendBatch();
        SendBatch(const SendBatch&) = delete;
        SendBatch& operator=(const SendBatch&) = delete;

    private:
        Peer& peer;
        Impl* outer;
    };

    // Closes one connection. With notification, the reliable data queued before the notice
    // goes first and the remote side gets ID_DISCONNECTION_NOTIFICATION; without it the
    // remote side gets ID_CONNECTION_LOST after its time-out. This side gets an
    // ID_DISCONNECTION_NOTIFICATION for it only when SetReportLocalClose(true).
    void CloseConnection(PlayerID target, bool sendDisconnectionNotification, uint8_t orderingChannel = 0);
    // Whether connections that this side closes (CloseConnection, a refusal excluded) end
    // with an ID_DISCONNECTION_NOTIFICATION packet here too. Off by default. A server
    // that frees a player's record on the end event turns it on, so that every
    // ID_NEW_INCOMING_CONNECTION is followed by exactly one end event (20 or 21).
    void SetReportLocalClose(bool report);

    // Connection index of an accepted connection, -1 for anything else.
    int GetIndexFromPlayerID(PlayerID id) const;
    // Address of the accepted connection at that index, UNASSIGNED_PLAYER_ID otherwise.
    PlayerID GetPlayerIDFromIndex(int index) const;
    // The accepted connections in index order; *count holds the room in list on entry
    // (list may be null to ask only for the count) and the number written on return.
    bool GetConnectionList(PlayerID* list, unsigned short* count) const;
    // Dotted text (or a name) and a port as a PlayerID; UNASSIGNED_PLAYER_ID when it
    // cannot be resolved.
    PlayerID IPToPlayerID(const char* host, uint16_t remotePort) const;

    // Unconnected ping: the system at host:port answers with an ID_PONG packet
    // [27, our send time (u32)] whether or not we are connected to it. With
    // onlyReplyOnAcceptingConnections, only a system with a free incoming slot answers.
    bool Ping(const char* host, uint16_t remotePort, bool onlyReplyOnAcceptingConnections);
    // Round-trip time of the connection in ms; -1 when there is no such connection.
    int GetLastPing(PlayerID id) const;
    // Keep measuring round-trip time and clock difference on idle connections.
    void SetOccasionalPing(bool doPing);
    // Time after which a silent connection is reported lost (ID_CONNECTION_LOST).
    // UNASSIGNED_PLAYER_ID: the default for connections made later (10000 ms at start).
    void SetTimeoutTime(uint32_t timeMs, PlayerID target);

    // Refuses connections from this dotted IPv4 address (ID_CONNECTION_BANNED) for
    // milliseconds (0: until removed). Existing connections stay.
    void AddToBanList(const char* ip, uint32_t milliseconds = 0);
    void RemoveFromBanList(const char* ip);
    void ClearBanList();
    bool IsBanned(const char* ip) const;

    // The local bound address (after Disconnect: the last one).
    PlayerID GetInternalID() const;
    // Our address as target sees it (from its acceptance); UNASSIGNED_PLAYER_ID as target:
    // the first accepted connection's view. UNASSIGNED_PLAYER_ID when unknown.
    PlayerID GetExternalID(PlayerID target) const;

    // Progress reports for every interval-th part of a split transfer (0: none).
    void SetSplitMessageProgressInterval(int interval);
    int GetSplitMessageProgressInterval() const;

    // The plug-in is not owned; detach it before destroying it. Attaching twice is a no-op.
    void AttachPlugin(Plugin* plugin);
    void DetachPlugin(Plugin* plugin);

    // This peer's clock: net::GetTime() plus the test offset below.
    uint32_t GetTime() const;
    // Tests only: shifts this peer's clock, as if it ran on another machine.
    void SetClockOffsetForTest(int32_t offsetMs);

private:
    void shutdown(unsigned blockMs, bool tellPlugins);
    std::unique_ptr<Impl> impl;
};

// Where the layer's log lines go (dropped messages, refusals); null restores the default,
// which writes them through the scope tracer.
void SetLogHandler(void (*handler)(const char* line));

// The factory the programs use; a Peer may also be made directly.
Peer* CreatePeer();
void DestroyPeer(Peer* peer);

}  // namespace net
