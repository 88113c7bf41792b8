#include "server/link.h"

namespace server {

PeerLink::PeerLink() : peer(net::CreatePeer())
{
    peer->AttachPlugin(&contentTransfer);
    peer->AttachPlugin(&fileTransfer);
    contentTransfer.SetFileListTransferPlugin(&fileTransfer);
}

PeerLink::~PeerLink()
{
    // The peer is shut down while its plugins are still attached, then they are detached, and only
    // then is it destroyed. The plugins are members, so they outlive this body and the peer never
    // holds a pointer to a dead one.
    stop();
    peer->DetachPlugin(&contentTransfer);
    peer->DetachPlugin(&fileTransfer);
    net::DestroyPeer(peer);
}

bool PeerLink::start(unsigned maxPlayers, uint16_t port, const std::string& password)
{
    peer->SetMaximumIncomingConnections(maxPlayers);
    peer->SetIncomingPassword(password.data(), static_cast<int>(password.size()));
    // Kicked players are freed on their end event, so we need it for our own closes too.
    peer->SetReportLocalClose(true);
    // Content downloads go at the speed of a TCP copy where players can reach our TCP port.
    peer->SetBulkStreamOffer(true);
    if (!peer->Initialize(maxPlayers, port, 1, nullptr))
        return false;
    peer->SetOccasionalPing(true);
    return true;
}

void PeerLink::stop()
{
    if (peer->IsActive())
        peer->Disconnect(100, 0);
}

net::Packet* PeerLink::receive() { return peer->Receive(); }

void PeerLink::release(net::Packet* packet) { peer->DeallocatePacket(packet); }

void PeerLink::send(const std::vector<uint8_t>& bytes, net::PacketPriority priority,
                    net::PacketReliability reliability, net::PlayerID target, bool broadcast)
{
    peer->Send(bytes.data(), bytes.size(), priority, reliability, 0, target, broadcast);
}

void PeerLink::beginCycle() { batch.emplace(*peer); }

void PeerLink::endCycle() { batch.reset(); }

// The network thread services the socket itself: a packet is handled on the thread that
// received it, with no hand-over.
void PeerLink::waitForPackets(unsigned timeoutMs) { peer->Service(timeoutMs); }

void PeerLink::closeConnection(net::PlayerID target) { peer->CloseConnection(target, true, 0); }

int PeerLink::indexOf(net::PlayerID id) const { return peer->GetIndexFromPlayerID(id); }

net::PlayerID PeerLink::addressOf(int index) const { return peer->GetPlayerIDFromIndex(index); }

std::vector<net::PlayerID> PeerLink::connections() const
{
    // The count goes in as the capacity of the array and comes back as the number of entries
    // filled. 32 is also the highest maxPlayers that the settings accept.
    net::PlayerID list[32];
    unsigned short count = 32;
    if (!peer->GetConnectionList(list, &count))
        return {};
    return std::vector<net::PlayerID>(list, list + count);
}

int PeerLink::lastPing(net::PlayerID id) const { return peer->GetLastPing(id); }

void PeerLink::setTimeoutTime(uint32_t ms, net::PlayerID target) { peer->SetTimeoutTime(ms, target); }

void PeerLink::addToBanList(const std::string& ip, uint32_t ms) { peer->AddToBanList(ip.c_str(), ms); }

// Clients ask for the content folder and get what they lack, named relative to it.
void PeerLink::setContentDirectory(const std::string& dir) { contentTransfer.SetApplicationDirectory(dir.c_str()); }

void PeerLink::addUploadsFromSubdirectory(const std::string& sub)
{
    contentTransfer.AddUploadsFromSubdirectory(sub.c_str());
}

PeerMasterLink::PeerMasterLink() : peer(net::CreatePeer())
{
    // Only our own connection: the master link takes nothing from anyone else.
    peer->SetMaximumIncomingConnections(0);
    peer->AttachPlugin(&database);
}

PeerMasterLink::~PeerMasterLink()
{
    stop();
    peer->DetachPlugin(&database);
    net::DestroyPeer(peer);
}

// An active peer counts as started, so calling this again does not initialise it twice.
bool PeerMasterLink::start() { return peer->IsActive() || peer->Initialize(1, 0, 1, nullptr); }

bool PeerMasterLink::isActive() const { return peer->IsActive(); }

bool PeerMasterLink::connect(const std::string& host, uint16_t port)
{
    // The address is kept because updateRow sends to it. Connect must therefore have been called
    // before the first row is written.
    master = peer->IPToPlayerID(host.c_str(), port);
    return peer->Connect(host.c_str(), port, nullptr, 0);
}

net::PlayerID PeerMasterLink::externalId() const { return peer->GetExternalID(net::UNASSIGNED_PLAYER_ID); }

net::Packet* PeerMasterLink::receive() { return peer->Receive(); }

void PeerMasterLink::release(net::Packet* packet) { peer->DeallocatePacket(packet); }

bool PeerMasterLink::updateRow(const std::string& table, net::RowUpdateMode mode, bool hasRowId, uint32_t rowId,
                               const std::vector<net::DatabaseCellUpdate>& cells)
{
    return database.UpdateRow(table.c_str(), nullptr, mode, hasRowId, rowId, cells.data(),
                              static_cast<unsigned>(cells.size()), master, false);
}

void PeerMasterLink::stop()
{
    // An inactive peer is left alone, so the destructor may call this again after an explicit
    // stop.
    if (peer->IsActive())
        peer->Disconnect(100, 0);
}

}  // namespace server
