/*
 * Takes administrator commands from standard input and from clients and runs them through one
 * dispatcher, executeCommand(). runConsole() reads whole lines and logs each reply;
 * handleRemoteConsole() first decides whether the sender may give commands and sends the reply
 * back as a chat message. Commands work on the shared server state, so the caller hands in the
 * server lock it holds. readKey() and runConsole() share the text buffer without a lock, so they
 * must not read at the same time. Waits are cut into 50 ms steps so that clearing running ends
 * them.
 */
#include "server/console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <vector>

#include "core/strings.h"
#include "server/log.h"
#include "server/maps.h"
#include "server/master.h"
#include "server/messages.h"
#include "server/network.h"
#include "server/text.h"

namespace server {

namespace {
constexpr int POLL_MS = 50;
// Text without a newline is cut into lines at this length, so pending cannot grow without end.
constexpr std::size_t MAX_LINE = 4096;

enum class Input { Line, Nothing, End };

std::string pending;
bool inputEnded = false;

// Waits up to POLL_MS for standard input; false at its end.
bool fill()
{
    if (inputEnded)
        return false;
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    int n = poll(&fd, 1, POLL_MS);
    if (n <= 0)
        return true;
    char buf[1024];
    ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
    if (got < 0)
        return errno == EINTR || errno == EAGAIN;
    if (got == 0) {
        // Remembered, so that takeLine() can hand out a last line that has no newline.
        inputEnded = true;
        return false;
    }
    pending.append(buf, static_cast<std::size_t>(got));
    return true;
}

// Serves stored text first and reads only when that holds no line. A line completed by the read is
// returned by the next call, so callers loop on Nothing.
Input takeLine(std::string& line)
{
    std::size_t end = pending.find('\n');
    if (end == std::string::npos && pending.size() >= MAX_LINE)
        end = MAX_LINE;
    if (end == std::string::npos && inputEnded && !pending.empty())
        end = pending.size();
    if (end != std::string::npos) {
        line = pending.substr(0, end);
        pending.erase(0, end < pending.size() ? end + 1 : end);
        // Input with CR LF line ends leaves a CR here, and "quit" with a CR attached would match
        // no command.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return Input::Line;
    }
    // When the end is met with text still pending, the answer is Nothing; the next call then
    // returns that text as the last line.
    if (!fill() && pending.empty())
        return Input::End;
    return Input::Nothing;
}

int readTerminalKey()
{
    termios old;
    if (tcgetattr(STDIN_FILENO, &old) != 0)
        return -1;
    termios raw = old;
    // Without ICANON a key arrives before Enter is pressed, and without ECHO it is not shown.
    // Ctrl+C keeps its effect, as ISIG is left as it was.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    int key = -1;
    while (running) {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        if (poll(&fd, 1, POLL_MS) <= 0)
            continue;
        unsigned char c;
        if (read(STDIN_FILENO, &c, 1) == 1)
            key = c;
        break;
    }
    // Reached from each way out of the loop, so the terminal does not stay in this mode after a
    // key, a failed read or a shutdown.
    tcsetattr(STDIN_FILENO, TCSANOW, &old);
    return key;
}
}  // namespace

int readKey()
{
    // Text already in pending was read ahead and comes before any new key, so it is used up first
    // through takeLine().
    if (isatty(STDIN_FILENO) && pending.empty())
        return readTerminalKey();
    std::string line;
    while (running) {
        switch (takeLine(line)) {
        case Input::Line:
            return line.empty() ? '\n' : static_cast<unsigned char>(line[0]);
        case Input::End:
            return -1;
        case Input::Nothing:
            break;
        }
    }
    return -1;
}

namespace {
// The longest ban whose milliseconds the peer's 32-bit ban time holds.
constexpr int64_t MAX_BAN_MINUTES = 0xFFFFFFFFll / 60000;

std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Left-aligned in a column; a longer text pushes the rest to the right.
std::string column(const std::string& text, std::size_t width)
{
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

void writeHelp()
{
    static const char* const rows[][2] = {
        {"status", "View list of connected players"},
        {"kick <ID>", "Kick player with ID"},
        {"map <MAP>", "Change map to MAP"},
        {"maplist <F>", "Load maplist F, or default if F is unspecified"},
        {"nextmap", "Load next map in maplist"},
        {"rconpw <PW>", "Set remote console password to PW"},
        {"say <MSG>", "Broadcast MSG to all players"},
        {"quit", "Shutdown server"},
    };
    logLine("Available commands:");
    for (const auto& row : rows)
        logLine(column(row[0], 12) + row[1]);
}

void writeStatus()
{
    logLine("ID   Name           IP                    Frags  Deaths");
    for (const net::PlayerID& address : state.gamePeer->connections()) {
        const int slot = state.gamePeer->indexOf(address);
        if (slot < 0 || slot >= MAX_PLAYERS)
            continue;
        const PlayerInfo& rec = state.players[static_cast<std::size_t>(slot)];
        logLine(column(toString(slot), 5) + column(rec.name, 15) + column(address.toStringWithPort(), 22) +
                column(toString(rec.frags), 7) + toString(rec.deaths));
    }
}

// Everything goes on one line because the reply is sent as one chat message, such as "0: Red 3:
// Blue ".
std::string remoteStatus()
{
    std::string text;
    for (const net::PlayerID& address : state.gamePeer->connections()) {
        const int slot = state.gamePeer->indexOf(address);
        if (slot >= 0 && slot < MAX_PLAYERS)
            text += toString(slot) + ": " + state.players[static_cast<std::size_t>(slot)].name + " ";
    }
    return text;
}

// The player that a kick or ban names: a connection index, else the first record of
// that name; UNASSIGNED_PLAYER_ID when that is nobody who is connected.
net::PlayerID findTarget(const std::string& word)
{
    // A number whose connection is free falls through to the names, so a player called "7" can
    // still be found while index 7 is unused.
    const int n = toInt(word, -1);
    if (n >= 0 && n < MAX_PLAYERS) {
        const net::PlayerID address = state.gamePeer->addressOf(n);
        if (address != net::UNASSIGNED_PLAYER_ID)
            return address;
    }
    for (int s = 0; s < MAX_PLAYERS; ++s)
        if (state.players[static_cast<std::size_t>(s)] == word)
            return state.gamePeer->addressOf(s);
    return net::UNASSIGNED_PLAYER_ID;
}

std::string noSuchPlayer(const std::string& word) { return "No player with ID/name " + word; }

std::string kick(const std::vector<std::string>& words)
{
    if (words.size() < 2)
        return "Usage: kick <ID/name>";
    const net::PlayerID target = findTarget(words[1]);
    if (target == net::UNASSIGNED_PLAYER_ID)
        return noSuchPlayer(words[1]);
    kickPlayer(target, "Kicked by console.", true, false, 10);
    return "Kicked player.";
}

std::string ban(const std::vector<std::string>& words)
{
    if (words.size() < 2)
        return "Usage: ban <ID/name> <time>";
    // "ban 3" means 10 minutes and "ban 3 60" an hour; "ban 3 x" gives -1 and so the usage text.
    int64_t minutes = words.size() >= 3 ? toInt(words[2], -1) : 10;
    // A negative time (or a word that is no number) has no meaning as a ban.
    if (minutes < 0)
        return "Usage: ban <ID/name> <time>";
    // The cap is 71582: times 60000 that is 4294920000 ms, which fits 32 bits, while 71583 minutes
    // would be 4294980000 and wrap.
    if (minutes > MAX_BAN_MINUTES)
        minutes = MAX_BAN_MINUTES;
    const net::PlayerID target = findTarget(words[1]);
    if (target == net::UNASSIGNED_PLAYER_ID)
        return noSuchPlayer(words[1]);
    kickPlayer(target, "Banned by console.", true, true, minutes);
    return "Banned player for " + toString(minutes) + " minute(s).";
}

std::string say(const std::vector<std::string>& words)
{
    std::string text;
    for (std::size_t i = 1; i < words.size(); ++i)
        text += words[i] + " ";
    sendToAll(serverChatMessage(text));
    return {};
}

std::string rconpw(const std::vector<std::string>& words, bool fromConsole)
{
    if (words.size() < 2) {
        state.rconPassword.clear();
        // Otherwise clients authorised under the old password would be back in as soon as a new
        // one is set.
        state.rconAuthorized.fill(false);
        state.listenHostAuthorized = false;
        return "Remote console is now disabled.";
    }
    state.rconPassword = words[1];
    // The console's replies are the server's log: the password stays out of it.
    if (fromConsole)
        return "Remote console password is now set.";
    return "Remote console password is now \"" + state.rconPassword + "\".";
}

// Compares without stopping at the first difference, so the time taken tells nothing
// about how much of a guess was right.
bool samePassword(std::string_view given, std::string_view password)
{
    // A length difference alone makes the result false: with "abab" given for "ab", each byte
    // matches through the modulo, yet diff starts at 1. The loop runs over the whole guess
    // whatever it finds.
    unsigned diff = given.size() == password.size() ? 0u : 1u;
    for (std::size_t i = 0; i < given.size(); ++i)
        diff |= static_cast<unsigned char>(given[i]) ^
                static_cast<unsigned char>(password.empty() ? 0 : password[i % password.size()]);
    return diff == 0;
}

// A remote-console line as it may be logged: the argument of "auth" and "rconpw" (a
// password) is left out.
std::string loggable(const std::string& text)
{
    std::vector<std::string> words;
    split(text, " \t\n", words);
    if (words.empty())
        return text;
    const std::string first = lowerCase(words[0]);
    // A prefix is enough, because handleRemoteConsole() also looks at just the first four
    // characters: "auth:word" would otherwise show its password in the log.
    for (const char* secret : {"auth", "rconpw"})
        if (first.rfind(secret, 0) == 0)
            return secret;
    return text;
}

bool authorised(int slot, const net::PlayerID& sender)
{
    // A grant belongs to a slot, so the range is checked before indexing; the listen host is known
    // by its address and needs no slot.
    if (slot >= 0 && slot < MAX_PLAYERS && state.rconAuthorized[static_cast<std::size_t>(slot)])
        return true;
    return state.listenHostAuthorized && state.listenHost != net::UNASSIGNED_PLAYER_ID && sender == state.listenHost;
}
}  // namespace

// Runs one line and returns the reply, empty when there is nothing to answer. Only the first word
// is lower-cased, so map names, player names and passwords keep their case. For help and status,
// fromConsole selects a table written to the log; a remote caller gets a short text instead.
std::string executeCommand(const std::string& line, bool fromConsole, Lock& lock)
{
    std::vector<std::string> words;
    split(line, " \t\n", words);
    if (words.empty())
        return {};
    const std::string command = lowerCase(words[0]);
    if (command == "help") {
        if (!fromConsole)
            return "status, kick <ID>, rconpw <PW>, say <MSG>, quit";
        writeHelp();
        return {};
    }
    if (command == "status") {
        if (!fromConsole)
            return remoteStatus();
        writeStatus();
        return {};
    }
    if (command == "quit") {
        running = false;
        return "Quitting.";
    }
    if (command == "nextmap")
        return changeMap("Admin triggered nextmap", "", lock).empty() ? "Map not found!" : "";
    if (command == "kick")
        return kick(words);
    if (command == "ban")
        return ban(words);
    if (command == "map") {
        if (words.size() < 2)
            return "Usage: map <mapname>";
        if (changeMap("Admin changed map", words[1], lock).empty())
            return "Map not found!";
        return "Changing map to " + state.currentMap;
    }
    if (command == "maplist") {
        // A remote caller names one map list in the server's own folder, nothing else.
        if (!fromConsole && words.size() >= 2 && !isMapListName(words[1], true))
            return "Usage: maplist <file.txt>";
        // The rotation's message is not shown.
        if (words.size() < 2)
            loadDefaultMapList();
        else
            loadMapList(words[1]);
        return {};
    }
    if (command == "rconpw")
        return rconpw(words, fromConsole);
    if (command == "verify") {
        const net::PlayerID first = state.gamePeer->addressOf(0);
        if (first != net::UNASSIGNED_PLAYER_ID)
            sendVerifyChallenge(first);
        return {};
    }
    if (command == "say")
        return say(words);
    return "Unrecognised command. Use \"help\" to view list of commands.";
}

// The branches go from closed console to password to command. In "auth secret" the password starts
// at index 5, after one separator. An authorised client that sends a wrong password falls through
// to the command branch, where "auth" is unrecognised.
void handleRemoteConsole(int slot, const net::PlayerID& sender, const std::string& text, Lock& lock)
{
    const bool host = state.listenHost != net::UNASSIGNED_PLAYER_ID && sender == state.listenHost;
    std::string reply;
    if (state.rconPassword.empty() && !host) {
        logLine("Client tried to auth, but rcon is disabled.");
        reply = "Remote console is disabled.";
    } else if (text.compare(0, 4, "auth") == 0 &&
               samePassword(text.size() > 5 ? std::string_view(text).substr(5) : std::string_view(),
                            state.rconPassword)) {
        if (slot >= 0 && slot < MAX_PLAYERS)
            state.rconAuthorized[static_cast<std::size_t>(slot)] = true;
        logLine("Client authed.");
        reply = "Successfully authed.";
    } else if (authorised(slot, sender)) {
        logLine("Received /rcon command: " + loggable(text));
        reply = executeCommand(text, false, lock);
    } else {
        logLine("Received /rcon command, but client wasn't authed.");
        reply = "Not authed, use \"/rcon auth <PASSWORD>\" to auth.";
    }
    if (!reply.empty())
        sendTo(sender, serverChatMessage(reply));
}

void runConsole()
{
    // Prints one prompt per command: the inner loop keeps waiting on Nothing without a new prompt
    // and leaves after one line.
    while (running) {
        logPrompt();
        std::string line;
        while (running) {
            Input got = takeLine(line);
            if (got == Input::Nothing)
                continue;
            if (got == Input::End) {
                logLine("");
                logLine("Standard input closed, shutting down.");
                running = false;
                break;
            }
            std::string reply;
            {
                // Held for the command alone, not while waiting for input, so other work on the
                // server state can go on.
                Lock lock(serverLock);
                reply = executeCommand(line, true, lock);
            }
            logLine(reply);
            break;
        }
    }
}

}  // namespace server
