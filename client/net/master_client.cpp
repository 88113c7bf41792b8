// The master-server exchange: login, the server table and its pings, logout.
//
// Answers are handled under the GUI mutex. The receive thread takes them in and handles
// them when that mutex is free; a wait of the main thread for an answer (which runs
// inside the menu script, with the mutex held) handles them itself, so the wait ends
// when the answer comes instead of running into its time-out.

#include "client/net/master_client.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "client/net/net_client.h"
#include "client/net/net_gui.h"
#include "client/net/net_internal.h"
#include "protocol/messages.h"
#include "client/net/sha1.h"
#include "engine/settings.h"
#include "protocol/master_address.h"
#include "core/strings.h"

namespace MasterClient {

// A number is held to the int range before the cast, because converting a larger double is
// undefined; NaN fails v == v and shows as 0, as an empty cell does. The fraction is dropped, so
// 42.9 becomes "   42", while 12345 takes six characters with its leading blank. The longest case,
// INT_MIN with 11 characters, fits the buffer.
std::string cellText(net::Table::ColumnType type, const net::Table::Cell& cell)
{
    switch (type) {
    case net::Table::NUMERIC: {
        const double v = cell.isEmpty ? 0.0 : cell.i;
        const int n = v >= static_cast<double>(INT_MAX) ? INT_MAX
                      : v <= static_cast<double>(INT_MIN) ? INT_MIN
                      : v == v                            ? static_cast<int>(v)
                                                          : 0;
        char text[16];
        std::snprintf(text, sizeof text, "% 5d", n);
        return text;
    }
    case net::Table::STRING:
        return cell.isEmpty ? std::string() : NetGui::displayText(cell.c);
    default:
        return " ";
    }
}

// Five digits at most keep the running port below 100000, so the int can't overflow, and the range
// is tested afterwards: "70000" is read in full and then refused, "00080" gives 80. Testing each
// character also rejects signs and blanks. The host part is left to fromString, whose verdict is
// returned.
bool parseHost(const std::string& text, net::PlayerID& out)
{
    std::vector<std::string> parts;
    split(text, ":", parts);
    if (parts.size() != 2 || parts[1].empty() || parts[1].size() > 5)
        return false;
    int port = 0;
    for (char c : parts[1]) {
        if (c < '0' || c > '9')
            return false;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535)
        return false;
    return net::PlayerID::fromString(parts[0], static_cast<uint16_t>(port), out);
}

// Stops at the shorter of the column list and the row, so a short row gives fewer texts rather
// than a read past its end. The address is parsed from the text just made; a "Host" cell that
// doesn't parse keeps its text but adds no address.
std::vector<std::string> rowTexts(const net::Table& table, const net::Table::Row& row,
                                  std::vector<net::PlayerID>& addresses)
{
    std::vector<std::string> texts;
    const auto& columns = table.GetColumns();
    for (std::size_t k = 0; k < columns.size() && k < row.cells.size(); ++k) {
        texts.push_back(cellText(columns[k].type, row.cells[k]));
        net::PlayerID id;
        if (columns[k].name == "Host" && parseHost(texts.back(), id))
            addresses.push_back(id);
    }
    return texts;
}

}  // namespace MasterClient

namespace NetClient {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto ANSWER_WAIT = 5s;
const char* const NOT_LOGGED_IN = "Not logged in to master server.";

// Master packets received and not yet handled, in arrival order.
std::mutex inboxMutex;
std::deque<net::Packet*> inbox;
// One handler of master packets at a time (taken after the GUI mutex).
std::mutex handlingMutex;
// The table's addresses and the master's own.
std::mutex listMutex;
std::vector<net::PlayerID> addresses;
// Taken from the packet that accepts the connection; sendToMaster, the table query and logout
// address the master by it.
net::PlayerID masterId;

void log(const std::string& text) { detail::log("NetClient::master", text); }

void loggedOut()
{
    NetGui::gui().setMasterPanel(NOT_LOGGED_IN, " ", "Login");
    masterLoggedIn = false;
}

// Byte 0 is the message id, so the table starts at byte 1; the length is tested first because
// length - 1 must not go below zero. Addresses go into the shared list under listMutex, which is
// released before the GUI is called. Rows are appended, so both lists have to be emptied before a
// query, as refreshServerList does.
void tableReply(const net::Packet& p)
{
    net::Table table;
    if (p.length < 1 || !net::DeserializeTable(p.data + 1, p.length - 1, table)) {
        log("Deserialization of table failed.");
        return;
    }
    std::vector<std::string> columns;
    for (const auto& c : table.GetColumns())
        columns.push_back(NetGui::displayText(c.name));
    for (const auto& row : table.GetRows()) {
        std::vector<net::PlayerID> found;
        std::vector<std::string> cells = MasterClient::rowTexts(table, row, found);
        {
            std::lock_guard<std::mutex> lock(listMutex);
            addresses.insert(addresses.end(), found.begin(), found.end());
        }
        NetGui::gui().addServerRow(columns, cells);
    }
}

// Handles one packet; false when it was refused and the rest must wait.
bool handleOne(net::Packet& p)
{
    // Runs with the GUI mutex and handlingMutex held. Answers that settle a request raise
    // masterReplied, which ends waitForAnswer; an unknown id counts as handled, so the queue moves
    // on.
    const uint8_t id = protocol::packetId(p.data, p.length);
    switch (id) {
    case net::ID_CONNECTION_REQUEST_ACCEPTED: {
        {
            std::lock_guard<std::mutex> lock(listMutex);
            masterId = p.playerId;
        }
        protocol::LoginPacket login;
        login.userName = protocol::cutText(userName, protocol::NAME_WIDTH);
        login.passwordDigest = passwordDigest;
        login.gamePort = clientPort;
        // Depends on masterId being stored above, since sendToMaster reads it back through
        // masterAddress. The logged-in flag goes up once the login is sent, and a refusal takes it
        // down again through loggedOut.
        detail::sendToMaster(login.build());
        masterLoggedIn = true;
        break;
    }
    case net::ID_CONNECTION_ATTEMPT_FAILED:
        masterPeer->Disconnect(100);
        loggedOut();
        NetGui::popup("Failed to connect to master server.");
        break;
    case net::ID_DISCONNECTION_NOTIFICATION:
    case net::ID_CONNECTION_LOST:
        NetGui::gui().showLoginPopup();
        loggedOut();
        masterPeer->Disconnect(100);
        break;
    case protocol::ID_AUTHORIZED: {
        protocol::AuthorizedPacket answer;
        if (answer.read(p.data, p.length) == protocol::ReadResult::WRONG_LENGTH) {
            log("Master packet size error, ID_AUTHORIZED");
            return false;
        }
        NetGui::gui().setMasterPanel("Logged in to master server as", NetGui::displayText(userName), "Logout");
        masterLoggedIn = true;
        masterReplied = true;
        break;
    }
    case protocol::ID_UNAUTHORIZED: {
        protocol::UnauthorizedPacket answer;
        if (answer.read(p.data, p.length) == protocol::ReadResult::WRONG_LENGTH) {
            log("Master packet size error, ID_UNAUTHORIZED");
            return false;
        }
        loggedOut();
        NetGui::popup(NetGui::displayText(answer.reason));
        masterPeer->Disconnect(100);
        masterReplied = true;
        break;
    }
    case net::ID_DATABASE_QUERY_REPLY:
        masterLoggedIn = true;
        tableReply(p);
        masterReplied = true;
        break;
    case net::ID_DATABASE_UNKNOWN_TABLE:
        log("Unknown table.");
        masterReplied = true;
        break;
    case net::ID_DATABASE_INCORRECT_PASSWORD:
        log("Incorrect password.");
        masterReplied = true;
        break;
    case net::ID_PONG:
        // One id byte and a four-byte send time, lowest byte first: 10 27 00 00 in hex is 10000.
        // The row to update is found by the sender's address and port, and an age below zero is
        // shown as 0.
        if (p.length == 5) {
            uint32_t sent = 0;
            for (int i = 0; i < 4; ++i)
                sent |= static_cast<uint32_t>(p.data[1 + i]) << (8 * i);
            const int32_t ms = std::max<int32_t>(0, protocol::messageAge(masterPeer->GetTime(), sent));
            NetGui::gui().setServerPing(p.playerId.toStringWithPort(), ms);
        }
        break;
    default:
        break;
    }
    return true;
}

// Waits up to 5 s for an answer of the master server, handling what comes meanwhile.
void waitForAnswer()
{
    const auto deadline = Clock::now() + ANSWER_WAIT;
    while (Clock::now() < deadline) {
        detail::handleMasterPackets();
        // exchange reads and clears the flag in one step, so an answer ends one wait only. Callers
        // clear it before they send a request, or a leftover answer would end the wait at once.
        if (masterReplied.exchange(false))
            return;
        std::this_thread::sleep_for(1ms);
    }
}

void pingListed()
{
    // Works on a copy, so listMutex isn't held while the pings go out. The old pings are reset
    // before the first one is sent, so a quick answer can't be wiped again. masterPeer must exist.
    const std::vector<net::PlayerID> list = serverList();
    if (list.empty())
        return;
    {
        NetGui::Lock lock;
        NetGui::gui().resetPings();
    }
    for (const net::PlayerID& a : list) {
        log("Sending PING to " + a.toStringWithPort());
        masterPeer->Ping(a.toString().c_str(), a.port, false);
    }
}

}  // namespace

namespace detail {

bool sendToMaster(const protocol::Bytes& message)
{
    if (!masterPeer || !masterPeer->IsActive() || message.empty())
        return false;
    return masterPeer->Send(message.data(), message.size(), net::HIGH_PRIORITY, net::RELIABLE_ORDERED,
                            protocol::ORDERING_CHANNEL, masterAddress(), false);
}

net::PlayerID masterAddress()
{
    std::lock_guard<std::mutex> lock(listMutex);
    return masterId;
}

void receiveMasterPackets()
{
    if (masterPeer && masterPeer->IsActive()) {
        // Packets leave the peer even when they can't be handled now, and the inbox keeps their
        // order. From here on the inbox owns them, until handleMasterPackets or dropMasterPackets
        // deletes them.
        while (net::Packet* p = masterPeer->Receive()) {
            std::lock_guard<std::mutex> lock(inboxMutex);
            inbox.push_back(p);
        }
    }
    {
        std::lock_guard<std::mutex> lock(inboxMutex);
        if (inbox.empty())
            return;
    }
    // A main-thread wait that holds the GUI mutex handles them itself.
    if (!NetGui::tryLock())
        return;
    handleMasterPackets();
    NetGui::unlock();
}

void handleMasterPackets()
{
    NetGui::Lock gui;
    std::lock_guard<std::mutex> handling(handlingMutex);
    while (true) {
        net::Packet* p;
        {
            std::lock_guard<std::mutex> lock(inboxMutex);
            if (inbox.empty())
                return;
            // The packet stays at the front while it is handled without inboxMutex, so the receive
            // thread can go on appending. pop_front still removes the same packet, because new
            // ones go to the back and handlingMutex keeps a second handler out.
            p = inbox.front();
        }
        const bool handled = handleOne(*p);
        {
            std::lock_guard<std::mutex> lock(inboxMutex);
            inbox.pop_front();
        }
        delete p;
        // A refused answer is given back unhandled; the others wait for the next round.
        if (!handled)
            return;
    }
}

// Must not run while a packet is being handled, since handleOne works on the front packet without
// inboxMutex.
void dropMasterPackets()
{
    std::lock_guard<std::mutex> lock(inboxMutex);
    for (net::Packet* p : inbox)
        delete p;
    inbox.clear();
}

}  // namespace detail

std::vector<net::PlayerID> serverList()
{
    std::lock_guard<std::mutex> lock(listMutex);
    return addresses;
}

namespace {
// The master server the settings name ("masterHost", "masterPort"), read at each login.
protocol::MasterAddress settingsMasterAddress()
{
    if (!settings)
        return {};
    std::vector<std::string> problems;
    const protocol::MasterAddress address = protocol::masterAddressFrom(*settings, problems);
    for (const std::string& line : problems)
        log(line);
    return address;
}
}  // namespace

void login(const std::string& user, const std::string& password)
{
    log("Attempting to log in...");
    if (!masterPeer)
        return;
    // Opens an inactive peer again, on the port that init kept in masterLocalPort, and attaches
    // the table plug-in anew.
    if (!masterPeer->IsActive() && masterPeer->Initialize(1, masterLocalPort, 0))
        masterPeer->AttachPlugin(&detail::database());
    std::string digest;
    const DigestCodes codes = loginDigest(user, password, digest);
    if (codes.input != Sha1::SUCCESS) {
        log("SHA-1 input error; " + std::to_string(codes.input));
        return;
    }
    if (codes.result != Sha1::SUCCESS) {
        log("SHA-1 compute error; " + std::to_string(codes.result));
        return;
    }
    {
        // The receive thread sends them when the master accepts the connection.
        NetGui::Lock gui;
        // Both locks, in the order handleMasterPackets takes them, keep handleOne from reading a
        // new name with an old digest.
        std::lock_guard<std::mutex> handling(handlingMutex);
        userName = user;
        passwordDigest = digest;
    }
    // With a session already up, the connection step is skipped and only the list is fetched
    // again. Otherwise masterReplied is cleared before Connect, as the answer could come before
    // waitForAnswer starts.
    if (!masterLoggedIn) {
        masterReplied = false;
        const protocol::MasterAddress master = settingsMasterAddress();
        if (!masterPeer->Connect(master.host.c_str(), master.port, nullptr, 0)) {
            log("Failed to initialize connection to login server.");
            NetGui::Lock lock;
            NetGui::popup("Failed to initialize connection to login server.");
            return;
        }
        waitForAnswer();
    }
    if (masterLoggedIn)
        refreshServerList();
}

void refreshServerList()
{
    {
        std::lock_guard<std::mutex> lock(listMutex);
        addresses.clear();
    }
    if (!masterLoggedIn) {
        NetGui::Lock lock;
        NetGui::gui().showLoginPopup();
        return;
    }
    {
        NetGui::Lock lock;
        NetGui::gui().clearServerList();
    }
    masterReplied = false;
    // tableReply shows the rows while waitForAnswer runs. Pings then go to the addresses gathered
    // by that time; rows that arrive after the 5 s are listed, but wait for the next pingServers.
    if (detail::database().QueryTable("Cindervale", "", nullptr, 0, nullptr, 0, detail::masterAddress(), false))
        waitForAnswer();
    if (!masterLoggedIn)
        log("No response from Master Server.");
    else
        pingListed();
}

void pingServers()
{
    if (!masterPeer || !masterPeer->IsActive()) {
        refreshServerList();
        return;
    }
    pingListed();
}

void logout()
{
    if (!masterLoggedIn) {
        NetGui::Lock lock;
        NetGui::gui().showLoginPopup();
        return;
    }
    // Closing asks for a notice to the master, and the pause gives it time to leave before the
    // peer is shut. This method takes the GUI lock only after both pauses, for loggedOut.
    masterPeer->CloseConnection(detail::masterAddress(), true, 0);
    std::this_thread::sleep_for(100ms);
    masterPeer->Disconnect(100);
    std::this_thread::sleep_for(300ms);
    NetGui::Lock lock;
    loggedOut();
}

}  // namespace NetClient
