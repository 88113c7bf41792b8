// The stand-in as a program on the master port: accounts added on its command line,
// then a login and a table query against it.

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/bytes.h"
#include "platform/net/database.h"
#include "tests/platform/net/net_test_util.h"
#include "tools/master/accounts.h"

// POSIX has programs declare this themselves; it hands the test's environment to the spawned
// program.
extern char** environ;

using namespace net;
using namespace nettest;

namespace {

std::string program()
{
    // Without the variable the program is looked for in the current directory.
    const char* bin = std::getenv("CV_BIN_DIR");
    return std::string(bin ? bin : ".") + "/master_standin";
}

// Runs the program with stdin from a file and waits for it.
int runWithInput(const std::vector<std::string>& args, const std::string& input)
{
    char tmpl[] = "/tmp/cv-master-in-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0)
        return -1;
    if (write(fd, input.data(), input.size()) != ssize_t(input.size()))
        return -1;
    // The child shares this descriptor's file offset, so without rewinding it would start at the
    // end and read nothing.
    lseek(fd, 0, SEEK_SET);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fd, 0);
    // The argument list holds bare pointers into prog and copy, so both must stay alive and
    // unchanged until the spawn. The null pointer marks its end.
    std::vector<char*> argv;
    std::string prog = program();
    argv.push_back(prog.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The child has its own descriptor by now, so the parent can close and delete the file while
    // it is still being read.
    close(fd);
    unlink(tmpl);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // Exit codes are never negative, so -1 can stand for a failed spawn or a death by signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Stops the program however the test ends.
struct Child {
    pid_t pid = -1;
    ~Child() { stop(); }
    int stop()
    {
        // With a pid of 0 or -1, kill would signal a whole group of processes instead of one
        // child.
        if (pid <= 0)
            return -1;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        // Clearing the pid keeps the destructor from signalling again after an explicit stop.
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST(MasterProgram, LogsInAndAnswersQueriesOnTheMasterPort)
{
    char dir[] = "/tmp/cv-master-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string accounts = std::string(dir) + "/accounts.txt";
    // The password goes in through standard input and the name on the command line. Each run adds
    // to the same file, so two lines are expected below.
    ASSERT_EQ(runWithInput({"--accounts", accounts, "--add-account", "Bob"}, "x\n"), 0);
    ASSERT_EQ(runWithInput({"--accounts", accounts, "--add-account", "Ann"}, "y\n"), 0);
    std::ifstream f(accounts);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_EQ(text.find(master::loginDigest("Bob", "x")), std::string::npos);

    std::string prog = program();
    std::string acc = accounts;
    char* argv[] = {prog.data(), const_cast<char*>("--accounts"), acc.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // Declared before the spawn, so a failed assertion further down still ends the program.
    Child child;
    ASSERT_EQ(posix_spawn(&child.pid, prog.c_str(), &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);

    Peer client;
    LightweightDatabaseClient db;
    client.AttachPlugin(&db);
    ASSERT_TRUE(client.Initialize(1, 0, 1));
    Inbox in(client);
    // ENet repeats the connection request until the program is up; a failed attempt
    // (the program took long to start) is tried once more.
    bool connected = false;
    for (int attempt = 0; attempt < 2 && !connected; ++attempt) {
        ASSERT_TRUE(client.Connect(CV_MASTER_HOST, CV_MASTER_PORT, nullptr, 0));
        // Each attempt waits up to 7 seconds for either an acceptance or a failure message. Both
        // set answered, but just the acceptance sets connected.
        auto end = Clock::now() + 7s;
        bool answered = false;
        while (Clock::now() < end && !answered) {
            in.drain();
            for (auto& m : in.kept) {
                connected = connected || m.id() == ID_CONNECTION_REQUEST_ACCEPTED;
                answered = answered || connected || m.id() == ID_CONNECTION_ATTEMPT_FAILED;
            }
            std::this_thread::sleep_for(2ms);
        }
        // A failure message left from the first attempt would otherwise end the second one at
        // once.
        in.kept.clear();
    }
    ASSERT_TRUE(connected);
    PlayerID masterId = client.IPToPlayerID(CV_MASTER_HOST, CV_MASTER_PORT);

    // The login is 82 bytes: the id, 4 zeros, 32 for the name, 41 for the digest with its
    // terminator and 4 for the game port. Message 83 is the acceptance.
    ByteWriter w;
    w.u8(81);
    w.zeros(4);
    w.text("Ann", 32);
    w.text(master::loginDigest("Ann", "y"), 41);
    w.i32(1);
    ASSERT_TRUE(sendBytes(client, w.data, masterId));
    EXPECT_TRUE(in.expect(83));
    ASSERT_TRUE(db.QueryTable("Cindervale", nullptr, nullptr, 0, nullptr, 0, masterId, false));
    auto reply = in.expect(ID_DATABASE_QUERY_REPLY);
    ASSERT_TRUE(reply);
    Table t;
    // The first byte is the message id, so the table starts one byte later.
    ASSERT_TRUE(DeserializeTable(reply->bytes.data() + 1, reply->bytes.size() - 1, t));
    EXPECT_EQ(t.GetColumnCount(), 5u);
    // The columns are there from the start, but no game server has added a row.
    EXPECT_EQ(t.GetRowCount(), 0u);

    client.Disconnect(100);
    client.DetachPlugin(&db);
    // Zero means that the program handled SIGTERM and exited normally; a death by the signal would
    // give -1.
    EXPECT_EQ(child.stop(), 0);
    std::filesystem::remove_all(dir);
}

}  // namespace
