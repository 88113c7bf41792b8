#include "server/link.h"

namespace server {

PeerLink::PeerLink() : peer(net::CreatePeer()) {}

PeerLink::~PeerLink() { net::DestroyPeer(peer); }

bool PeerLink::start(unsigned maxPlayers, uint16_t port, const std::string& password)
{
    peer->SetMaximumIncomingConnections(maxPlayers);
    peer->SetIncomingPassword(password.data(), static_cast<int>(password.size()));
    // Kicked players are freed on their end event, so we need it for our own closes too.
    peer->SetReportLocalClose(true);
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

void PeerLink::closeConnection(net::PlayerID target) { peer->CloseConnection(target, true, 0); }

int PeerLink::indexOf(net::PlayerID id) const { return peer->GetIndexFromPlayerID(id); }

net::PlayerID PeerLink::addressOf(int index) const { return peer->GetPlayerIDFromIndex(index); }

std::vector<net::PlayerID> PeerLink::connections() const
{
    net::PlayerID list[32];
    unsigned short count = 32;
    if (!peer->GetConnectionList(list, &count))
        return {};
    return std::vector<net::PlayerID>(list, list + count);
}

int PeerLink::lastPing(net::PlayerID id) const { return peer->GetLastPing(id); }

void PeerLink::setTimeoutTime(uint32_t ms, net::PlayerID target) { peer->SetTimeoutTime(ms, target); }

void PeerLink::addToBanList(const std::string& ip, uint32_t ms) { peer->AddToBanList(ip.c_str(), ms); }

// The directory-delta transfer of the peer layer is not there yet; until it is, the
// folder is kept up to date but not offered.
void PeerLink::setContentDirectory(const std::string& dir) { contentDir = dir; }

void PeerLink::addUploadsFromSubdirectory(const std::string&) {}

}  // namespace server
