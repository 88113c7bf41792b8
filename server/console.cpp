#include "server/console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <vector>

#include "core/strings.h"
#include "server/log.h"

namespace server {

namespace {
constexpr int POLL_MS = 50;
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
        inputEnded = true;
        return false;
    }
    pending.append(buf, static_cast<std::size_t>(got));
    return true;
}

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
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return Input::Line;
    }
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
    tcsetattr(STDIN_FILENO, TCSANOW, &old);
    return key;
}
}  // namespace

int readKey()
{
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

std::string executeCommand(const std::string& line, bool /*fromConsole*/, Lock& /*lock*/)
{
    std::vector<std::string> words;
    split(line, " \t\n", words);
    if (words.empty())
        return {};
    std::string command = words[0];
    for (char& c : command)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (command == "quit") {
        running = false;
        return "Quitting.";
    }
    return "Unrecognised command. Use \"help\" to view list of commands.";
}

void handleRemoteConsole(int /*slot*/, const net::PlayerID& sender, const std::string& /*text*/, Lock& /*lock*/)
{
    // The remote console comes with the console commands; until then nothing is run.
    logLine("Received /rcon command from " + sender.toStringWithPort() + "; the remote console is not available.");
}

void runConsole()
{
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
                Lock lock(serverLock);
                reply = executeCommand(line, true, lock);
            }
            logLine(reply);
            break;
        }
    }
}

}  // namespace server
