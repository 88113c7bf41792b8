/*
 * Runs a small message server on a net::Peer: start() opens the port and launches a worker thread,
 * which polls packets and hands them to handle(), where the first byte picks the handler. Logins
 * and server joins fill a session per connection, row updates fill the shared table, and a
 * verification is passed on only when the sender's session and the target server's session both
 * allow it. Sessions, rows, row owners and the log share one mutex. Handlers drop that mutex
 * before they log or reply, since event() locks it again and std::mutex is not recursive. When a
 * connection ends, its session and rows go with it.
 */
#include "tools/master/master_server.h"

#include <chrono>
#include <cstring>

#include "core/bytes.h"

namespace master {

namespace {

// Printable text for a log line: a name from outside may hold anything.
std::string printable(const std::string& s)
{
    std::string out;
    // Each byte outside 32 to 126 becomes one '?', so a line break in a name cannot split a log
    // line: "a\nb" gives "a?b".
    for (unsigned char c : s)
        out += (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
    return out;
}

// Builds a zeroed message with only the id set. The length must be at least 1; bytes 1 to 4 stay
// zero, and payloads in this file start at offset 5.
std::vector<uint8_t> header(uint8_t id, std::size_t length)
{
    std::vector<uint8_t> b(length, 0);
    b[0] = id;
    return b;
}

}  // namespace

MasterServer::MasterServer(Options o) : options(std::move(o))
{
    // The columns must exist before the first update, because update() drops cells whose name and
    // type match no column here.
    rows.AddColumn("Host", net::Table::STRING);
    rows.AddColumn("Name", net::Table::STRING);
    rows.AddColumn("Map", net::Table::STRING);
    rows.AddColumn("Players", net::Table::NUMERIC);
    rows.AddColumn("Maxplayers", net::Table::NUMERIC);
}

MasterServer::~MasterServer() { stop(); }

bool MasterServer::start()
{
    if (active)
        return false;
    peer.SetMaximumIncomingConnections(options.maxConnections);
    peer.SetOccasionalPing(true);
    // On failure active is still false, so stop() has nothing to undo and start() may be tried
    // again.
    if (!peer.Initialize(options.maxConnections, options.port, 1,
                         options.bindAddress.empty() ? nullptr : options.bindAddress.c_str())) {
        event("Cannot listen on " + options.bindAddress + ":" + std::to_string(options.port) + ".");
        return false;
    }
    // Cleared before the thread starts: after an earlier stop() it is still true, and run() would
    // return at once.
    stopFlag = false;
    active = true;
    worker = std::thread([this] { run(); });
    event("Master server listening on " + options.bindAddress + ":" + std::to_string(options.port) + ".");
    return true;
}

// Must not be called on the worker thread, for instance from an event sink while a packet is
// handled, because a thread cannot join itself.
void MasterServer::stop()
{
    if (!active)
        return;
    stopFlag = true;
    // The worker has to be finished before the peer is disconnected, as it keeps calling Receive()
    // until then.
    if (worker.joinable())
        worker.join();
    peer.Disconnect(100);
    active = false;
}

void MasterServer::run()
{
    while (!stopFlag) {
        // The cap on one batch makes the loop come back to stopFlag even when packets arrive
        // without a pause.
        for (int n = 0; n < 1000; ++n) {
            net::Packet* p = peer.Receive();
            if (!p)
                break;
            // Handlers get a reference into the peer's packet, which is released right after; what
            // must last is copied out.
            handle(*p);
            peer.DeallocatePacket(p);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void MasterServer::event(const std::string& line)
{
    // The sink is copied under the lock and called after it, so it may itself call events() or
    // table(). It runs on whichever thread logged the line, the worker or a caller of start() or
    // closeConnection().
    std::function<void(const std::string&)> s;
    {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(line);
        // Trims in blocks rather than line by line: the 10001st line drops the oldest 5000 and
        // leaves 5001.
        if (log.size() > 10000)
            log.erase(log.begin(), log.begin() + 5000);
        s = sink;
    }
    if (s)
        s(line);
}

std::vector<std::string> MasterServer::events() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return log;
}

void MasterServer::setEventSink(std::function<void(const std::string&)> s)
{
    std::lock_guard<std::mutex> lock(mutex);
    sink = std::move(s);
}

net::Table MasterServer::table() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return rows;
}

std::vector<net::PlayerID> MasterServer::connections() const
{
    net::PlayerID list[256];
    // Goes in as the room in the list and is read afterwards as the number of entries filled.
    unsigned short n = 256;
    peer.GetConnectionList(list, &n);
    return std::vector<net::PlayerID>(list, list + n);
}

std::string MasterServer::loggedInUser(net::PlayerID who) const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Uses find() because operator[] would create a session for an unknown connection.
    auto it = sessions.find(who);
    return it != sessions.end() && it->second.authorised ? it->second.user : std::string();
}

void MasterServer::closeConnection(net::PlayerID who)
{
    peer.CloseConnection(who, true);
    // A close of our own brings no end event, so the connection's rows go now.
    connectionEnded(who);
}

// Unlike reply(), this ignores the silent flag.
bool MasterServer::sendRaw(net::PlayerID to, const std::vector<uint8_t>& bytes)
{
    return peer.Send(bytes.data(), bytes.size(), net::HIGH_PRIORITY, net::RELIABLE_ORDERED, 0, to, false);
}

void MasterServer::reply(net::PlayerID to, const std::vector<uint8_t>& bytes)
{
    // Silence stops only the sending; sessions, rows and the log still change as usual.
    if (silentFlag)
        return;
    peer.Send(bytes.data(), bytes.size(), net::HIGH_PRIORITY, net::RELIABLE_ORDERED, 0, to, false);
}

void MasterServer::handle(net::Packet& p)
{
    if (p.length == 0)
        return;
    uint8_t id = p.data[0];
    std::string from = p.playerId.toStringWithPort();
    switch (id) {
    case net::ID_NEW_INCOMING_CONNECTION: {
        std::lock_guard<std::mutex> lock(mutex);
        // Assigns a fresh session, so a connection that reuses an address does not inherit a login
        // or server status.
        sessions[p.playerId] = Session();
    }
        event("Connection from " + from + ".");
        return;
    case net::ID_DISCONNECTION_NOTIFICATION:
    case net::ID_CONNECTION_LOST:
        // Logged before the clean-up so that the "removed" lines for its rows follow it.
        event((id == net::ID_CONNECTION_LOST ? "Lost " : "Disconnected ") + from + ".");
        connectionEnded(p.playerId);
        return;
    case ID_LOGIN:
        login(p);
        return;
    case ID_SERVERJOIN:
        serverJoin(p);
        return;
    case ID_VERIFY:
        verify(p);
        return;
    case net::ID_DATABASE_QUERY_REQUEST:
        query(p);
        return;
    case net::ID_DATABASE_UPDATE_ROW:
        update(p);
        return;
    default:
        event("Ignored message " + std::to_string(id) + " (" + std::to_string(p.length) + " bytes) from " + from +
              ".");
        return;
    }
}

void MasterServer::login(net::Packet& p)
{
    std::string from = p.playerId.toStringWithPort();
    // The fields fill the message exactly: 5 skipped bytes, 32 of user, 41 of digest and 4 of port
    // make 82.
    if (p.length != LOGIN_LENGTH) {
        event("Login of wrong length " + std::to_string(p.length) + " from " + from + " ignored.");
        return;
    }
    ByteReader r(p.data, p.length);
    r.skip(5);
    std::string user = r.text(32);
    std::string digest = r.text(41);
    int32_t gamePort = r.i32();
    // The digest field spans bytes 37 to 77, so byte 77 is its last and must be the terminating
    // zero.
    bool good = r.ok() && p.data[77] == 0 && accountStore.check(user, digest);
    {
        std::lock_guard<std::mutex> lock(mutex);
        Session& s = sessions[p.playerId];
        // A refused login also withdraws an earlier accepted one on the same connection.
        s.authorised = good;
        s.user = good ? user : std::string();
        s.gamePort = gamePort;
    }
    // The digest is a password equivalent: it never goes into the log.
    event("Login of " + printable(user) + " from " + from + (good ? " accepted." : " refused."));
    // Read once so that one login sees a single mode even if a test changes it meanwhile. With
    // None the session has already been updated; only the answer is missing.
    LoginReplies mode = loginReplies;
    if (mode == LoginReplies::None)
        return;
    if (good) {
        auto b = header(ID_AUTHORIZED, mode == LoginReplies::WrongLength ? AUTHORIZED_LENGTH - 1 : AUTHORIZED_LENGTH);
        reply(p.playerId, b);
    } else {
        auto b = header(ID_UNAUTHORIZED,
                        mode == LoginReplies::WrongLength ? UNAUTHORIZED_LENGTH - 1 : UNAUTHORIZED_LENGTH);
        const char reason[] = "Invalid user name or password.";
        // The text is 30 bytes and the room 32, or 31 in the short form, so at least one zero from
        // header() ends it.
        std::memcpy(b.data() + 5, reason, std::min(sizeof reason - 1, b.size() - 5));
        reply(p.playerId, b);
    }
}

void MasterServer::serverJoin(net::Packet& p)
{
    if (p.length != SERVERJOIN_LENGTH) {
        event("Server join of wrong length " + std::to_string(p.length) + " ignored.");
        return;
    }
    ByteReader r(p.data, p.length);
    r.skip(5);
    net::PlayerID server;
    server.binaryAddress = 0;
    r.bytes(&server.binaryAddress, 4);
    server.port = r.u16();
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The server is not looked up here; verify() does that, so a join may come before the
        // server has written its row.
        sessions[p.playerId].joinedServer = server;
    }
    event(p.playerId.toStringWithPort() + " joined server " + server.toStringWithPort() + ".");
}

void MasterServer::verify(net::Packet& p)
{
    std::string from = p.playerId.toStringWithPort();
    if (p.length != VERIFY_LENGTH) {
        event("Verification of wrong length " + std::to_string(p.length) + " from " + from + " dropped.");
        return;
    }
    net::PlayerID server;
    std::string why;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = sessions.find(p.playerId);
        if (it == sessions.end() || !it->second.authorised) {
            why = "not logged in";
        } else {
            server = it->second.joinedServer;
            // Sessions are keyed by the address seen here, so the joined address must equal the
            // one the game server's own connection has. isServer is set once that connection
            // writes a row.
            auto sv = sessions.find(server);
            if (server == net::UNASSIGNED_PLAYER_ID || sv == sessions.end() || !sv->second.isServer) {
                why = "no such server";
            } else if (options.strict) {
                ByteReader r(p.data, p.length);
                // The address lies at bytes 14 to 17 and the port at 18 to 19.
                r.skip(14);
                uint32_t ip = 0;
                r.bytes(&ip, 4);
                uint16_t port = r.u16();
                if (ip != p.playerId.binaryAddress || port != static_cast<uint16_t>(it->second.gamePort))
                    why = "challenge for another player";
            }
        }
    }
    // A dropped verification is only logged; the client gets no answer.
    if (!why.empty()) {
        event("Verification from " + from + " dropped: " + why + ".");
        return;
    }
    std::vector<uint8_t> out = header(ID_VERIFY, VERIFY_LENGTH);
    // Copies bytes 5 to 21 unchanged and leaves bytes 1 to 4 zero. The message goes to the game
    // server, not back to the sender.
    std::memcpy(out.data() + 5, p.data + 5, VERIFY_LENGTH - 5);
    reply(server, out);
    event("Verification from " + from + " confirmed to " + server.toStringWithPort() + ".");
}

void MasterServer::query(net::Packet& p)
{
    std::string from = p.playerId.toStringWithPort();
    net::TableQuery q;
    if (!net::decodeTableQuery(p.data, p.length, q)) {
        event("Malformed table query from " + from + " ignored.");
        return;
    }
    if (q.tableName != TABLE_NAME) {
        event("Query of unknown table " + printable(q.tableName) + " from " + from + ".");
        reply(p.playerId, {net::ID_DATABASE_UNKNOWN_TABLE});
        return;
    }
    if (q.password != options.queryPassword) {
        event("Query with a wrong password from " + from + ".");
        reply(p.playerId, {net::ID_DATABASE_INCORRECT_PASSWORD});
        return;
    }
    std::vector<uint8_t> out = {net::ID_DATABASE_QUERY_REPLY};
    unsigned count;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The subset is taken and serialized under the lock, so the reply shows one consistent
        // state and the logged count matches it.
        net::Table t = rows.Subset(q.columns, q.rowIds);
        count = t.GetRowCount();
        net::SerializeTable(t, out);
    }
    event("Query from " + from + ": " + std::to_string(count) + " rows.");
    reply(p.playerId, out);
}

void MasterServer::update(net::Packet& p)
{
    std::string from = p.playerId.toStringWithPort();
    net::RowUpdate u;
    if (!net::decodeRowUpdate(p.data, p.length, u)) {
        event("Malformed row update from " + from + " ignored.");
        return;
    }
    if (u.tableName != TABLE_NAME) {
        event("Update of unknown table " + printable(u.tableName) + " from " + from + ".");
        reply(p.playerId, {net::ID_DATABASE_UNKNOWN_TABLE});
        return;
    }
    if (u.password != options.updatePassword) {
        event("Update with a wrong password from " + from + ".");
        reply(p.playerId, {net::ID_DATABASE_INCORRECT_PASSWORD});
        return;
    }
    uint32_t rowId = 0;
    std::string note;
    bool written = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        net::Table::Row* row = nullptr;
        // A new row takes the next free id, and an id sent along with RUM_ADD_NEW_ROW is ignored.
        // Only an update of an existing row without an id is refused.
        if (u.mode == net::RUM_ADD_NEW_ROW || !u.hasRowId) {
            if (u.mode == net::RUM_UPDATE_EXISTING_ROW) {
                note = "update without a row id";
            } else {
                rowId = nextRowId++;
                row = rows.AddRow(rowId);
                owners[rowId] = p.playerId;
            }
        } else {
            rowId = u.rowId;
            auto owner = owners.find(rowId);
            // Rows and owners are added and removed together, so an id without an owner has no row
            // yet and may be claimed.
            if (owner != owners.end() && owner->second != p.playerId) {
                note = "row " + std::to_string(rowId) + " belongs to another server";
            } else {
                row = rows.GetRowByID(rowId);
                if (!row) {
                    row = rows.AddRow(rowId);
                    owners[rowId] = p.playerId;
                    // Keeps later automatic ids clear of chosen ones: if row 7 is claimed while
                    // the next id is 3, the next becomes 8.
                    if (rowId >= nextRowId)
                        nextRowId = rowId + 1;
                }
            }
        }
        if (row) {
            written = true;
            // This is what lets verify() accept the connection as a target, even if all cells
            // below are left out.
            sessions[p.playerId].isServer = true;
            for (const auto& c : u.cells) {
                int col = rows.ColumnIndex(c.columnName);
                // The index is tested before it is used. A bad cell is skipped and noted while the
                // others are still written.
                if (col < 0 || rows.GetColumns()[size_t(col)].type != c.columnType) {
                    note += " Unknown column " + printable(c.columnName) + " left out.";
                    continue;
                }
                net::Table::Cell cell = c.cellValue;
                if (c.columnName == "Host" && !cell.isEmpty) {
                    // The host is the server's address as we see it: a server names no other.
                    std::string text = cell.c;
                    std::size_t colon = text.find(':');
                    std::string seen = p.playerId.toString();
                    std::string port = colon == std::string::npos ? std::string() : text.substr(colon + 1);
                    // Only the part before the colon is compared and replaced, so "lan:7777" keeps
                    // its port 7777. Without a colon, substr() takes the whole text.
                    if (text.substr(0, colon) != seen) {
                        note += " Host corrected to the address it came from.";
                        cell.Set(seen + (colon == std::string::npos ? "" : ":" + port));
                    }
                }
                rows.GetRowByID(rowId)->cells[size_t(col)] = cell;
            }
        }
    }
    // A refusal is logged without a reply, unlike a wrong table or password.
    if (!written) {
        event("Row update from " + from + " refused: " + note + ".");
        return;
    }
    // Notes on a written row begin with a space, so they are appended as they are.
    event("Row " + std::to_string(rowId) + " written by " + from + "." + (note.empty() ? "" : note));
    std::vector<uint8_t> out = header(ID_ROW_ID, ROW_ID_LENGTH);
    // Lowest byte first from offset 5: row 258 is sent as 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i)
        out[5 + i] = static_cast<uint8_t>(rowId >> (8 * i));
    reply(p.playerId, out);
}

// Does nothing for a connection already cleaned up, so a repeated call does no harm.
void MasterServer::connectionEnded(net::PlayerID who)
{
    std::vector<uint32_t> gone;
    {
        std::lock_guard<std::mutex> lock(mutex);
        sessions.erase(who);
        // Owners are keyed by row id, so the whole map is searched; one connection may own several
        // rows.
        for (auto it = owners.begin(); it != owners.end();) {
            if (it->second == who) {
                rows.RemoveRow(it->first);
                gone.push_back(it->first);
                // Erased last because the row id is read from this entry; erase() returns the next
                // valid iterator.
                it = owners.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (uint32_t id : gone)
        event("Row " + std::to_string(id) + " removed.");
}

}  // namespace master
