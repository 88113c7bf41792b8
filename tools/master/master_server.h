#pragma once
// The master server stand-in: logs players in, keeps the table of running game servers,
// answers table queries and forwards verification challenges from a game server's
// players back to that server. It runs on our peer layer, on a thread of its own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/database.h"
#include "platform/net/peer.h"
#include "tools/master/accounts.h"

namespace master {

constexpr const char* TABLE_NAME = "Cindervale";

// Message identifiers and lengths of the exchange (the game's numbering).
constexpr uint8_t ID_LOGIN = 81;
constexpr uint8_t ID_UNAUTHORIZED = 82;
constexpr uint8_t ID_AUTHORIZED = 83;
constexpr uint8_t ID_VERIFY = 84;
constexpr uint8_t ID_SERVERJOIN = 85;
constexpr uint8_t ID_ROW_ID = 88;  // the answer to a row update
constexpr std::size_t LOGIN_LENGTH = 82;
constexpr std::size_t UNAUTHORIZED_LENGTH = 37;
constexpr std::size_t AUTHORIZED_LENGTH = 9;
constexpr std::size_t VERIFY_LENGTH = 22;
constexpr std::size_t SERVERJOIN_LENGTH = 13;
constexpr std::size_t ROW_ID_LENGTH = 9;

struct Options {
    uint16_t port = 63500;
    std::string bindAddress = "127.0.0.1";
    unsigned maxConnections = 64;
    // Verification also requires the challenge's player address to be the client's own
    // (its IP as seen here and the game port from its login).
    bool strict = false;
    std::string queryPassword;   // empty: none
    std::string updatePassword;  // empty: none
};

// How the stand-in answers logins; the wrong kinds exist for the client's tests.
enum class LoginReplies { Normal, None, WrongLength };

class MasterServer {
public:
    explicit MasterServer(Options options = {});
    ~MasterServer();
    MasterServer(const MasterServer&) = delete;
    MasterServer& operator=(const MasterServer&) = delete;

    Accounts& accounts() { return accountStore; }

    bool start();
    void stop();
    bool running() const { return active.load(); }

    // Test controls.
    void setLoginReplies(LoginReplies mode) { loginReplies = mode; }
    void setSilent(bool silent) { silentFlag = silent; }  // answer nothing at all
    void closeConnection(net::PlayerID who);               // with notice: the other side gets 20
    bool sendRaw(net::PlayerID to, const std::vector<uint8_t>& bytes);

    // What happened, one line per received message or action, in order.
    std::vector<std::string> events() const;
    void setEventSink(std::function<void(const std::string&)> sink);
    net::Table table() const;
    std::vector<net::PlayerID> connections() const;
    // The user logged in on that connection, empty when none.
    std::string loggedInUser(net::PlayerID who) const;

private:
    struct Session {
        bool authorised = false;
        std::string user;
        int32_t gamePort = 0;
        net::PlayerID joinedServer;  // from ID_SERVERJOIN
        bool isServer = false;       // has written a row
    };

    void run();
    void handle(net::Packet& p);
    void login(net::Packet& p);
    void serverJoin(net::Packet& p);
    void verify(net::Packet& p);
    void query(net::Packet& p);
    void update(net::Packet& p);
    void connectionEnded(net::PlayerID who);
    void reply(net::PlayerID to, const std::vector<uint8_t>& bytes);
    void event(const std::string& line);

    Options options;
    Accounts accountStore;
    net::Peer peer;
    std::thread worker;
    std::atomic<bool> active{false};
    std::atomic<bool> stopFlag{false};
    std::atomic<LoginReplies> loginReplies{LoginReplies::Normal};
    std::atomic<bool> silentFlag{false};

    mutable std::mutex mutex;  // guards everything below
    std::map<net::PlayerID, Session> sessions;
    net::Table rows;
    std::map<uint32_t, net::PlayerID> owners;  // row id -> connection that wrote it
    uint32_t nextRowId = 1;
    std::vector<std::string> log;
    std::function<void(const std::string&)> sink;
};

}  // namespace master
