/*
 * Keeps the server's row at the master server current and tracks the verification of players,
 * working on the shared state. registerWithMaster starts the link and asks for a connection; the
 * answer arrives as a packet through drainMasterPeer and handleMasterPacket, which then send any
 * row marked rowWriteDue. The row's id comes back the same way, and until it is known the row can
 * only be added, not updated. sendVerifyChallenge files each challenge in pendingVerifications,
 * where it stays until the master server confirms it, it expires with a kick, or its connection
 * ends.
 */
#include "server/master.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "protocol/messages.h"
#include "server/log.h"
#include "server/network.h"
#include "server/text.h"

namespace server {

namespace {
void notListed(const std::string& why)
{
    logLine(why + " the master server at " + masterAddressText() + "; this server is not listed until it can.");
}

net::DatabaseCellUpdate textCell(const char* column, const std::string& value)
{
    net::DatabaseCellUpdate cell;
    cell.columnName = column;
    cell.columnType = net::Table::STRING;
    cell.cellValue.Set(std::string_view(value));
    return cell;
}

net::DatabaseCellUpdate numberCell(const char* column, double value)
{
    net::DatabaseCellUpdate cell;
    cell.columnName = column;
    cell.columnType = net::Table::NUMERIC;
    cell.cellValue.Set(value);
    return cell;
}

// The row: Host (our address as the master sees it, and the game port), Name, Map,
// Players (connections, joined or not) and Maxplayers. While a new row's id has not come
// back, a second add would leave a stray row behind: the write waits for the id instead.
void writeRow()
{
    // An id of -1 means that no row is known on this connection, so one is added; with any other
    // id that row is updated in place.
    const bool add = state.masterRowId == -1;
    if (add && state.rowAddPending) {
        state.rowWriteDue = true;
        return;
    }
    const std::vector<net::DatabaseCellUpdate> cells = {
        textCell("Host", state.masterPeer->externalId().toString() + ":" + toString(state.port)),
        textCell("Name", state.serverName),
        textCell("Map", state.currentMap),
        numberCell("Players", static_cast<double>(state.gamePeer->connections().size())),
        numberCell("Maxplayers", state.maxPlayers),
    };
    bool sent = add ? state.masterPeer->updateRow(MASTER_TABLE, net::RUM_ADD_NEW_ROW, false, 0, cells)
                    : state.masterPeer->updateRow(MASTER_TABLE, net::RUM_UPDATE_EXISTING_ROW, true,
                                                  static_cast<uint32_t>(state.masterRowId), cells);
    if (!sent) {
        logLine("Couldn't send the server's row to the master server.");
        return;
    }
    // Only an add has an id to wait for. After a failed send neither flag is touched, so a row
    // that was due stays due, and the next registerWithMaster tries again.
    state.rowAddPending = add;
    state.rowWriteDue = false;
}

// A repeated acceptance is ignored. The address the master server sees is taken here and told to
// all players, and a row put off by registerWithMaster goes out once the link counts as connected.
void connectionAccepted()
{
    if (masterConnected)
        return;
    state.masterAttemptPending = false;
    logLine("Connected to master server.");
    state.externalAddress = state.masterPeer->externalId();
    protocol::ServerJoinPacket join;
    join.server = state.externalAddress;
    sendToAll(join.build());
    masterConnected = true;
    if (state.rowWriteDue)
        writeRow();
}

void connectionEnded(Lock& lock)
{
    if (!masterConnected)
        return;
    // The id and the pending add belong to the connection that ended: kept, they would make the
    // next write update by an old id or wait for an answer that is not coming. masterConnected
    // must be false before registerWithMaster, which would otherwise skip connecting.
    state.masterRowId = -1;
    state.rowAddPending = false;
    state.rowWriteDue = false;
    masterConnected = false;
    registerWithMaster(lock);
}

void confirmation(const net::Packet& packet)
{
    protocol::VerifyPacket confirmed;
    switch (confirmed.read(packet.data, packet.length)) {
    case protocol::ReadResult::OK:
        break;
    case protocol::ReadResult::WRONG_LENGTH:
        logLine("Master packet size error, ID_VERIFY");
        return;
    default:
        logLine("Received packet from Master Server, ID: " + toString(protocol::ID_VERIFY));
        return;
    }
    // A confirmation counts for the player it was sent for only: challenge and address.
    auto& pending = state.pendingVerifications;
    auto found = findPendingVerification(pending.begin(), pending.end(), confirmed.challenge, confirmed.player);
    if (found != pending.end())
        pending.erase(found);
}

// On this link ID_DEATH carries the id of the row just added. A write that came in meanwhile, say
// for a map change, was only marked due; it goes out now as an update of that row.
void rowId(const net::Packet& packet)
{
    protocol::RowIdPacket answer;
    switch (answer.read(packet.data, packet.length)) {
    case protocol::ReadResult::OK:
        break;
    case protocol::ReadResult::WRONG_LENGTH:
        logLine("Master packet size error, ID_DEATH");
        return;
    default:
        logLine("Received packet from Master Server, ID: " + toString(protocol::ID_DEATH));
        return;
    }
    state.masterRowId = answer.rowId;
    state.rowAddPending = false;
    if (state.rowWriteDue && masterConnected)
        writeRow();
}

// getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop carries
// on from where it stopped. On false the buffer may be partly filled.
bool fillRandom(void* buffer, std::size_t size)
{
    auto* p = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        ssize_t got = getrandom(p, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}
}  // namespace

std::string masterAddressText() { return state.masterHost + ":" + toString(state.masterPort); }

std::string makeChallenge()
{
    uint32_t values[protocol::CHALLENGE_LENGTH];
    // The fallback overwrites all values, so a partial fill does no harm.
    if (!fillRandom(values, sizeof values)) {
        std::random_device device;
        for (uint32_t& v : values)
            v = device();
    }
    std::string challenge;
    // The remainder 0 to 94 is moved up to 32 to 126, the printable ASCII range: 200 gives 10,
    // then 42, which is '*'.
    for (uint32_t v : values)
        challenge.push_back(static_cast<char>(v % 95 + 32));
    return challenge;
}

// Does nothing without a master peer. When already connected it goes straight to writeRow.
void registerWithMaster(Lock& lock)
{
    if (!state.masterPeer)
        return;
    if (!masterConnected) {
        if (!state.masterPeer->start()) {
            notListed("Couldn't start the link to");
            return;
        }
        // At most one attempt is under way: a call made before the answer arrives does not connect
        // a second time. The flag is cleared by the acceptance or by a refusal.
        if (!state.masterAttemptPending) {
            if (!state.masterPeer->connect(state.masterHost, state.masterPort)) {
                notListed("Couldn't connect to");
                return;
            }
            state.masterAttemptPending = true;
        }
        // The network thread handles the master's answer, so a wait there could only run
        // out, stalling every player for 5 s: the row goes out with the acceptance instead.
        if (!onNetworkThread()) {
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(MASTER_CONNECT_WAIT_MS);
            // The lock is given up for each sleep because the network thread needs it to receive
            // the acceptance and set masterConnected. Shared state may therefore have changed when
            // this returns. Clearing running ends the wait early.
            while (!masterConnected && running && std::chrono::steady_clock::now() < deadline) {
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                lock.lock();
            }
        }
        // The row is not lost: connectionAccepted writes it when the answer comes.
        if (!masterConnected) {
            state.rowWriteDue = true;
            return;
        }
    }
    writeRow();
}

std::deque<PendingVerification>::iterator findPendingVerification(std::deque<PendingVerification>::iterator first,
                                                                  std::deque<PendingVerification>::iterator end,
                                                                  std::string_view challenge,
                                                                  const net::PlayerID& address)
{
    // The text is cut at its first NUL, then to 9 bytes. A made challenge has 8 characters, so the
    // ninth byte keeps a longer text that merely begins with the challenge from matching.
    const std::string_view wanted = challenge.substr(0, challenge.find('\0')).substr(0, 9);
    for (; first != end; ++first)
        if (first->address == address && first->challenge == wanted)
            return first;
    return end;
}

void sendVerifyChallenge(const net::PlayerID& address)
{
    if (!state.verifyPlayers)
        return;
    PendingVerification record;
    record.address = address;
    record.challenge = makeChallenge();
    record.sentAt = now();
    // The start time is stored with the record, since expireVerifications measures the 15 seconds
    // from it.
    state.pendingVerifications.push_back(record);
    protocol::VerifyPacket challenge;
    challenge.challenge = record.challenge;
    challenge.player = address;
    sendTo(address, challenge.build());
}

void expireVerifications()
{
    auto& pending = state.pendingVerifications;
    const uint32_t t = now();
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (elapsed(t, it->sentAt) < VERIFICATION_TIMEOUT_MS)
            continue;
        // The address is copied first because erasing destroys the record and invalidates the
        // iterator. For the same reason the loop ends here, so each cycle kicks at most one player
        // and the next cycle finds the next.
        const net::PlayerID address = it->address;
        pending.erase(it);
        kickPlayer(address, VERIFICATION_FAILED, true, false, 0);
        return;
    }
}

void updateMaster(Lock& lock)
{
    if (!state.masterPeer || elapsed(now(), state.masterUpdateTime) < MASTER_UPDATE_MS)
        return;
    state.masterUpdateTime = now();
    registerWithMaster(lock);
    // A connection still waiting on a challenge gets no second one. As a challenge expires after
    // 15 seconds and rounds are at least 30 apart, one left over from the previous round is
    // normally gone by now.
    for (const net::PlayerID& address : state.gamePeer->connections()) {
        bool waiting = false;
        for (const PendingVerification& p : state.pendingVerifications)
            waiting = waiting || p.address == address;
        if (!waiting && state.gamePeer->indexOf(address) != -1)
            sendVerifyChallenge(address);
    }
}

void handleMasterPacket(const net::Packet& packet, Lock& lock)
{
    const uint8_t id = protocol::packetId(packet.data, packet.length);
    switch (id) {
    case net::ID_CONNECTION_REQUEST_ACCEPTED:
        connectionAccepted();
        return;
    case net::ID_DISCONNECTION_NOTIFICATION:
    case net::ID_CONNECTION_LOST:
        connectionEnded(lock);
        return;
    case protocol::ID_VERIFY:
        confirmation(packet);
        return;
    case protocol::ID_DEATH:
        rowId(packet);
        return;
    default:
        break;
    }
    logLine("Received packet from Master Server, ID: " + toString(id));
    switch (id) {
    case net::ID_CONNECTION_ATTEMPT_FAILED:
    case net::ID_NO_FREE_INCOMING_CONNECTIONS:
    case net::ID_CONNECTION_BANNED:
    case net::ID_INVALID_PASSWORD:
        // Clearing the flag lets the next registerWithMaster, at the latest with the 30-second
        // update, start the peer and connect again. A refusal that arrives while connected, or
        // with no attempt under way, is only logged.
        if (state.masterAttemptPending && !masterConnected) {
            state.masterAttemptPending = false;
            notListed("Couldn't connect to");
            // Nothing to keep until the next attempt starts it again.
            state.masterPeer->stop();
        }
        return;
    default:
        return;
    }
}

void drainMasterPeer(Lock& lock)
{
    if (!state.masterPeer || !state.masterPeer->isActive())
        return;
    // The bound keeps a busy master link from holding up the cycle; packets beyond 1024 wait for
    // the next one.
    for (int n = 0; n < 1024; ++n) {
        net::Packet* packet = state.masterPeer->receive();
        if (!packet)
            return;
        handleMasterPacket(*packet, lock);
        state.masterPeer->release(packet);
    }
}

}  // namespace server
