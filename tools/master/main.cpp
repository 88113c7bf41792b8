// The master server stand-in as a program: listens on the master port (loopback by
// default) until SIGINT or SIGTERM, writing one line per message it handles.
//   master_standin [--port N] [--bind ADDRESS] [--accounts FILE] [--strict]
//                  [--query-password TEXT] [--update-password TEXT]
//   master_standin --accounts FILE --add-account USER    (reads the password from stdin)

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "tools/master/master_server.h"

#ifndef CV_MASTER_PORT
// Build-time default; a definition from the build takes precedence, and --port overrides either.
#define CV_MASTER_PORT 63500
#endif
#ifndef CV_MASTER_HOST
#define CV_MASTER_HOST "127.0.0.1"
#endif

namespace {

// The only thing the signal handler touches. Stopping the server or printing is not allowed in a
// handler, so main polls this flag and does the work.
std::atomic<bool> quit{false};

void onSignal(int) { quit = true; }

int usage()
{
    std::cerr << "usage: master_standin [--port N] [--bind ADDRESS] [--accounts FILE] [--strict]\n"
                 "                      [--query-password TEXT] [--update-password TEXT]\n"
                 "       master_standin --accounts FILE --add-account USER  (password on stdin)\n";
    return 2;
}

std::string readPassword()
{
    // Prompt and echo changes apply only to a terminal; piped input is read as one plain line. The
    // prompt goes to stderr to keep stdout for results.
    bool tty = isatty(STDIN_FILENO);
    termios old{};
    if (tty) {
        std::cerr << "Password: " << std::flush;
        tcgetattr(STDIN_FILENO, &old);
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string pw;
    std::getline(std::cin, pw);
    if (tty) {
        // Restores the saved settings, or the shell would be left without echo.
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
        std::cerr << "\n";
    }
    return pw;
}

}  // namespace

int main(int argc, char** argv)
{
    master::Options options;
    options.port = CV_MASTER_PORT;
    options.bindAddress = CV_MASTER_HOST;
    std::string accountsFile, addUser;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves i on to the option's value, so it may run only once the name has matched; the &&
        // below ensures that. A missing value gives null and ends in usage.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--strict") {
            options.strict = true;
        } else if ((a == "--port" || a == "--bind" || a == "--accounts" || a == "--add-account" ||
                    a == "--query-password" || a == "--update-password") &&
                   (v = value())) {
            if (a == "--port") {
                char* end = nullptr;
                long p = std::strtol(v, &end, 10);
                // *end rejects trailing text such as "80x". An empty value parses as 0 and fails
                // the range test.
                if (!end || *end || p < 1 || p > 65535)
                    return usage();
                options.port = static_cast<uint16_t>(p);
            } else if (a == "--bind") {
                options.bindAddress = v;
            } else if (a == "--accounts") {
                accountsFile = v;
            } else if (a == "--add-account") {
                addUser = v;
            } else if (a == "--query-password") {
                options.queryPassword = v;
            } else {
                options.updatePassword = v;
            }
        } else {
            return usage();
        }
    }

    master::MasterServer server(options);
    // With --add-account an unreadable file is accepted, so the first account can create it.
    // Otherwise the server refuses to run without the accounts it was told to use.
    if (!accountsFile.empty() && !server.accounts().load(accountsFile) && addUser.empty()) {
        std::cerr << "Cannot read accounts from " << accountsFile << ".\n";
        return 1;
    }
    if (!addUser.empty()) {
        if (accountsFile.empty())
            return usage();
        std::string pw = readPassword();
        // Existing accounts were loaded above, so saving keeps them; a name already present gets
        // the new password.
        bool added = server.accounts().add(addUser, pw);
        std::fill(pw.begin(), pw.end(), '\0');
        if (!added || !server.accounts().save(accountsFile)) {
            std::cerr << "Cannot add the account.\n";
            return 1;
        }
        std::cout << "Account " << addUser << " saved.\n";
        return 0;
    }

    // Set before start so that early events are printed too. std::endl flushes each line, so a
    // pipe or log shows it at once.
    server.setEventSink([](const std::string& line) { std::cout << line << std::endl; });
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    // Writing to a connection the peer has closed would otherwise kill the process; now the write
    // fails with an error.
    signal(SIGPIPE, SIG_IGN);
    if (!server.start())
        return 1;
    // Checks about 50 times a second, so a signal leads to an orderly stop within roughly 20 ms.
    while (!quit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    server.stop();
    std::cout << "Master server stopped." << std::endl;
    return 0;
}
