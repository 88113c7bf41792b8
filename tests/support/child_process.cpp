/*
 * Starts a program with pipes on its standard streams and gathers its output on a second thread.
 * readLoop appends to text under the mutex and wakes the waiters, and the methods that search or
 * copy text take the same mutex. The exit is noticed when waitExit polls, and input, ended and
 * status have no lock, so calls that touch them belong on one thread.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

extern char** environ;

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& dir, const std::filesystem::path& errors)
{
    int in[2], out[2];
    // The child keeps only the dup2 copies, which lack O_CLOEXEC. If it inherited the write end of
    // its own input, closeInput would never give it end of file.
    if (pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (errors.empty())
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Actions run in the order added, so a relative errors path is opened before the change of
    // folder.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of all, so all must not change from here until the spawn.
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held out[1], readLoop would never see end of file and the join would hang.
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        throw std::runtime_error("posix_spawn " + program);
    }
    input = in[1];
    outputFd = out[0];
    reader = std::thread([this] { readLoop(); });
}

ChildProcess::~ChildProcess()
{
    if (waitExit(ms(0)) < 0) {
        kill(child, SIGKILL);
        waitExit(ms(5000));
    }
    closeInput();
    if (reader.joinable())
        reader.join();
    close(outputFd);
}

void ChildProcess::readLoop()
{
    char buf[4096];
    while (true) {
        // Reads without the lock, so a silent child does not block the other methods.
        const ssize_t n = read(outputFd, buf, sizeof buf);
        if (n <= 0)
            break;
        std::lock_guard<std::mutex> lock(mutex);
        text.append(buf, static_cast<std::size_t>(n));
        changed.notify_all();
    }
}

bool ChildProcess::waitFor(const std::string& wanted, ms timeout, std::size_t from)
{
    std::unique_lock<std::mutex> lock(mutex);
    // Searches the whole text from the offset each time, so a match split over two reads is found.
    return changed.wait_for(lock, timeout, [&] { return text.find(wanted, from) != std::string::npos; });
}

std::string ChildProcess::waitForLine(const std::string& prefix, ms timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    auto find = [&] {
        // output() locks the mutex itself, so find must run without it held.
        std::istringstream in(output());
        for (std::string l; std::getline(in, l);)
            if (l.rfind(prefix, 0) == 0)
                return l;
        return std::string();
    };
    while (std::chrono::steady_clock::now() < end && !exited()) {
        const std::string l = find();
        if (!l.empty())
            return l;
        std::unique_lock<std::mutex> lock(mutex);
        // An exit does not notify changed, so the wait is cut into short steps.
        changed.wait_for(lock, ms(50));
    }
    return find();
}

std::size_t ChildProcess::mark()
{
    std::lock_guard<std::mutex> lock(mutex);
    return text.size();
}

std::string ChildProcess::after(std::size_t from)
{
    std::lock_guard<std::mutex> lock(mutex);
    // substr would throw for an offset past the end.
    return from < text.size() ? text.substr(from) : std::string();
}

bool ChildProcess::saw(const std::string& wanted)
{
    std::lock_guard<std::mutex> lock(mutex);
    return text.find(wanted) != std::string::npos;
}

std::string ChildProcess::output()
{
    std::lock_guard<std::mutex> lock(mutex);
    return text;
}

void ChildProcess::type(const std::string& line)
{
    const std::string l = line + "\n";
    if (input >= 0 && ::write(input, l.data(), l.size()) < 0)
        closeInput();
}

void ChildProcess::closeInput()
{
    if (input >= 0)
        close(input);
    input = -1;
}

void ChildProcess::signal(int sig)
{
    // Once the child is reaped, its pid may belong to another process.
    if (!ended)
        kill(child, sig);
}

int ChildProcess::waitExit(ms timeout)
{
    if (ended)
        return status;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int s = 0;
        if (waitpid(child, &s, WNOHANG) == child) {
            ended = true;
            // A child killed by SIGKILL (9) gives 137. Results are never negative, which leaves -1
            // for a timeout.
            status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
            return status;
        }
        // Tested after the poll, so a zero timeout still checks once.
        if (std::chrono::steady_clock::now() >= until)
            return -1;
        std::this_thread::sleep_for(ms(10));
    }
}

void ChildProcess::stop()
{
    closeInput();
    if (waitExit(ms(0)) >= 0)
        return;
    signal(SIGTERM);
    if (waitExit(ms(5000)) < 0) {
        signal(SIGKILL);
        waitExit(ms(5000));
    }
}
