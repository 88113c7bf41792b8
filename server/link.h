#pragma once
// The game peer and the master-server link as the server uses them. PeerLink and
// PeerMasterLink forward to the peer layer; tests put fakes in their place to script
// connections and record every send.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/database.h"
#include "platform/net/file_transfer.h"
#include "platform/net/peer.h"

namespace server {

class GameLink {
public:
    virtual ~GameLink() = default;

    // Accepts up to maxPlayers connections on port, each presenting password.
    // False when the port cannot be bound.
    virtual bool start(unsigned maxPlayers, uint16_t port, const std::string& password) = 0;
    // Notifies every connection and stops (waits at most 100 ms).
    virtual void stop() = 0;

    // The next packet or event, or null; give it back with release.
    virtual net::Packet* receive() = 0;
    virtual void release(net::Packet* packet) = 0;
    virtual void send(const std::vector<uint8_t>& bytes, net::PacketPriority priority,
                      net::PacketReliability reliability, net::PlayerID target, bool broadcast) = 0;
    // Closes with notification; the end event (20) follows later.
    virtual void closeConnection(net::PlayerID target) = 0;

    virtual int indexOf(net::PlayerID id) const = 0;
    virtual net::PlayerID addressOf(int index) const = 0;
    // Accepted connections in slot order.
    virtual std::vector<net::PlayerID> connections() const = 0;
    virtual int lastPing(net::PlayerID id) const = 0;
    virtual void setTimeoutTime(uint32_t ms, net::PlayerID target) = 0;
    virtual void addToBanList(const std::string& ip, uint32_t ms) = 0;

    // Content offered for download: the folder, and a sub-folder whose files replace
    // what was offered under it before.
    virtual void setContentDirectory(const std::string& dir) = 0;
    virtual void addUploadsFromSubdirectory(const std::string& sub) = 0;

    // The network thread's cycle: its urgent sends wait for endCycle and then leave
    // together, one datagram per connection. Both on the same thread.
    virtual void beginCycle() {}
    virtual void endCycle() {}
    // Sleeps until a packet or event is waiting for receive, or timeoutMs passed (serviced
    // on the calling thread).
    virtual void waitForPackets(unsigned timeoutMs)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 1u)));
    }
};

// The production link on a peer of the peer layer.
class PeerLink : public GameLink {
public:
    PeerLink();
    ~PeerLink() override;

    bool start(unsigned maxPlayers, uint16_t port, const std::string& password) override;
    void stop() override;
    net::Packet* receive() override;
    void release(net::Packet* packet) override;
    void send(const std::vector<uint8_t>& bytes, net::PacketPriority priority, net::PacketReliability reliability,
              net::PlayerID target, bool broadcast) override;
    void closeConnection(net::PlayerID target) override;
    int indexOf(net::PlayerID id) const override;
    net::PlayerID addressOf(int index) const override;
    std::vector<net::PlayerID> connections() const override;
    int lastPing(net::PlayerID id) const override;
    void setTimeoutTime(uint32_t ms, net::PlayerID target) override;
    void addToBanList(const std::string& ip, uint32_t ms) override;
    void setContentDirectory(const std::string& dir) override;
    void addUploadsFromSubdirectory(const std::string& sub) override;
    void beginCycle() override;
    void endCycle() override;
    void waitForPackets(unsigned timeoutMs) override;

private:
    net::FileListTransfer fileTransfer;
    net::DirectoryDeltaTransfer contentTransfer;
    net::Peer* peer;
    std::optional<net::Peer::SendBatch> batch;
};

// The link to the master server: one outgoing connection and the database client.
class MasterLink {
public:
    virtual ~MasterLink() = default;

    // Starts the peer (one connection, any local port). True when it runs.
    virtual bool start() = 0;
    virtual bool isActive() const = 0;
    // Starts connecting; the answer arrives later as a packet (16, or 17 and the refusals).
    // False when the attempt cannot even start.
    virtual bool connect(const std::string& host, uint16_t port) = 0;
    // Our address as the master server sees it; UNASSIGNED_PLAYER_ID while unknown.
    virtual net::PlayerID externalId() const = 0;
    virtual net::Packet* receive() = 0;
    virtual void release(net::Packet* packet) = 0;
    // Adds or updates a row of a table at the master server.
    virtual bool updateRow(const std::string& table, net::RowUpdateMode mode, bool hasRowId, uint32_t rowId,
                           const std::vector<net::DatabaseCellUpdate>& cells) = 0;
    // Notifies the master server and stops (waits at most 100 ms).
    virtual void stop() = 0;
};

class PeerMasterLink : public MasterLink {
public:
    PeerMasterLink();
    ~PeerMasterLink() override;

    bool start() override;
    bool isActive() const override;
    bool connect(const std::string& host, uint16_t port) override;
    net::PlayerID externalId() const override;
    net::Packet* receive() override;
    void release(net::Packet* packet) override;
    bool updateRow(const std::string& table, net::RowUpdateMode mode, bool hasRowId, uint32_t rowId,
                   const std::vector<net::DatabaseCellUpdate>& cells) override;
    void stop() override;

private:
    net::LightweightDatabaseClient database;
    net::Peer* peer;
    net::PlayerID master;
};

}  // namespace server
