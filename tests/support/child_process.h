// A program the tests start in a folder of its own: its standard input a pipe that stays
// open until closed (the server ends when it closes), its output collected as it comes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ChildProcess {
public:
    using ms = std::chrono::milliseconds;

    // Standard error goes to the file errors, or into the output when it is empty.
    // Throws std::runtime_error when the program cannot be started.
    ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& dir,
                 const std::filesystem::path& errors = {});
    ~ChildProcess();  // kills a program still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits for output containing text (from offset from on); true when it came.
    bool waitFor(const std::string& text, ms timeout = ms(10000), std::size_t from = 0);
    // The first line that begins with prefix, waiting until it comes, the program ends or
    // the time is up; empty when it did not come.
    std::string waitForLine(const std::string& prefix, ms timeout);
    // How much output has come so far: an offset for waitFor and after.
    std::size_t mark();
    // The output from offset from on.
    std::string after(std::size_t from);
    bool saw(const std::string& text);
    std::string output();
    void type(const std::string& line);
    void closeInput();
    void signal(int sig);
    // The exit code (128 + signal), or -1 when it is still running after the timeout.
    int waitExit(ms timeout = ms(10000));
    bool exited() { return waitExit(ms(0)) >= 0; }
    // Closes its input, SIGTERM, then SIGKILL after five seconds.
    void stop();
    pid_t pid() const { return child; }

private:
    void readLoop();
    pid_t child = -1;
    int input = -1;
    int outputFd = -1;
    std::thread reader;
    std::mutex mutex;
    std::condition_variable changed;
    std::string text;
    bool ended = false;
    int status = 0;
};
