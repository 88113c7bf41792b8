// Placeholder bodies; the ENet implementation follows.
#include "platform/net/peer.h"

#include <chrono>

namespace net {

uint32_t GetTime()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

Packet* Packet::make(const void* bytes, std::size_t size)
{
    Packet* p = new Packet;
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    p->storage.assign(b, b + size);
    p->data = p->storage.data();
    p->length = static_cast<uint32_t>(size);
    p->bitSize = p->length * 8;
    return p;
}

struct Peer::Impl {};

Peer::Peer() : impl(std::make_unique<Impl>()) {}
Peer::~Peer() = default;
bool Peer::Initialize(unsigned, uint16_t, int, const char*) { return false; }
void Peer::Disconnect(unsigned, uint8_t) {}
bool Peer::IsActive() const { return false; }
void Peer::SetMaximumIncomingConnections(unsigned) {}
unsigned Peer::GetMaximumIncomingConnections() const { return 0; }
void Peer::SetIncomingPassword(const char*, int) {}
bool Peer::Connect(const char*, uint16_t, const char*, int) { return false; }
bool Peer::Send(const void*, std::size_t, PacketPriority, PacketReliability, uint8_t, PlayerID, bool) { return false; }
bool Peer::SendBulk(const void*, std::size_t, PlayerID) { return false; }
Packet* Peer::Receive() { return nullptr; }
void Peer::DeallocatePacket(Packet* packet) { delete packet; }
void Peer::CloseConnection(PlayerID, bool, uint8_t) {}
void Peer::SetReportLocalClose(bool) {}
int Peer::GetIndexFromPlayerID(PlayerID) const { return -1; }
PlayerID Peer::GetPlayerIDFromIndex(int) const { return UNASSIGNED_PLAYER_ID; }
bool Peer::GetConnectionList(PlayerID*, unsigned short* count) const { if (count) *count = 0; return true; }
PlayerID Peer::IPToPlayerID(const char*, uint16_t) const { return UNASSIGNED_PLAYER_ID; }
bool Peer::Ping(const char*, uint16_t, bool) { return false; }
int Peer::GetLastPing(PlayerID) const { return -1; }
void Peer::SetOccasionalPing(bool) {}
void Peer::SetTimeoutTime(uint32_t, PlayerID) {}
void Peer::AddToBanList(const char*, uint32_t) {}
void Peer::RemoveFromBanList(const char*) {}
void Peer::ClearBanList() {}
bool Peer::IsBanned(const char*) const { return false; }
PlayerID Peer::GetInternalID() const { return UNASSIGNED_PLAYER_ID; }
PlayerID Peer::GetExternalID(PlayerID) const { return UNASSIGNED_PLAYER_ID; }
void Peer::SetSplitMessageProgressInterval(int) {}
int Peer::GetSplitMessageProgressInterval() const { return 0; }
void Peer::AttachPlugin(Plugin*) {}
void Peer::DetachPlugin(Plugin*) {}
uint32_t Peer::GetTime() const { return net::GetTime(); }
void Peer::SetClockOffsetForTest(int32_t) {}

Peer* CreatePeer() { return new Peer; }
void DestroyPeer(Peer* peer) { delete peer; }

}  // namespace net
