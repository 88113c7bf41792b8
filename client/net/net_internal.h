#pragma once
// What the networking module's files share among themselves.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "protocol/messages.h"
#include "platform/net/database.h"
#include "platform/net/file_transfer.h"
#include "platform/net/peer.h"

namespace NetClient::detail {

net::DirectoryDeltaTransfer& deltaTransfer();
net::FileListTransfer& fileTransfer();
net::LightweightDatabaseClient& database();

// Hands an archive's name to the packet handler while it takes packets; false otherwise.
bool enqueueDownload(const std::string& name);

// Sends to the master server (high priority, reliable, ordered); false when not connected.
bool sendToMaster(const protocol::Bytes& message);
// Handles the master packets received so far. The receive thread does it when the GUI
// mutex is free; a main-thread wait for an answer does it itself (it holds that mutex).
void receiveMasterPackets();
void handleMasterPackets();
// Frees the master packets not handled (the master peer is going).
void dropMasterPackets();
// The master server's address once its connection was accepted.
net::PlayerID masterAddress();

// Engine::simTime, as the receive thread may read it.
float gameTime();

// One line of the log under that scope.
void log(const char* scope, const std::string& text);

// Moves a score or count by delta, held to the range of its field: the server sets these
// to any value its messages carry.
inline void addCount(int32_t& counter, int32_t delta)
{
    const int64_t sum = static_cast<int64_t>(counter) + delta;
    counter = sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : static_cast<int32_t>(sum);
}

// How long a disconnect lets the peer's goodbye go out (ms). In-process runs without a
// peer set 0.
extern std::atomic<int> disconnectWaitMs;

// Reaps the listen server once it has ended.
void reapListenServer();

}  // namespace NetClient::detail
