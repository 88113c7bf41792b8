#pragma once
// Runs the built `client` program in a scratch working directory whose data/ links
// to the repository's data (config/ is the test's own), so game.log stays out of the
// repository. Everything waits with a deadline.

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

class ClientProcess {
public:
    // settingsText: the scratch "data/config/settings.cfg", or none for no file at all.
    // dataFiles: files of data/ itself (such as "game.cfg") written instead of linked.
    explicit ClientProcess(std::optional<std::string> settingsText,
                           const std::map<std::string, std::string>& dataFiles = {})
    {
        const char* src = std::getenv("CV_SOURCE_DIR");
        const char* bin = std::getenv("CV_BIN_DIR");
        sourceDir = src ? src : fs::current_path().string();
        program = (fs::path(bin ? bin : "") / "client").string();
        char tmpl[] = "/tmp/cv-client-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        if (!made)
            ADD_FAILURE() << "cannot make a scratch directory";
        dir = made ? made : "/tmp";
        fs::create_directories(dir / "data" / "config");
        for (const auto& entry : fs::directory_iterator(fs::path(sourceDir) / "data"))
            if (entry.path().filename() != "config" && !dataFiles.count(entry.path().filename().string()))
                fs::create_symlink(entry.path(), dir / "data" / entry.path().filename());
        for (const auto& [name, text] : dataFiles)
            std::ofstream(dir / "data" / name) << text;
        if (settingsText)
            std::ofstream(dir / "data" / "config" / "settings.cfg") << *settingsText;
    }

    ~ClientProcess()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir, ec);  // removes the links, not what they point to
    }

    // env: variables to set (an empty value unsets the variable).
    void start(const std::map<std::string, std::string>& env)
    {
        const std::string leakOptions = leakSanitizerOptions();
        pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir.c_str()) != 0)
                _exit(126);
            for (const auto& [k, v] : env) {
                if (v.empty())
                    ::unsetenv(k.c_str());
                else
                    ::setenv(k.c_str(), v.c_str(), 1);
            }
            ::setenv("LSAN_OPTIONS", leakOptions.c_str(), 1);
            FILE* err = std::freopen((dir / "stderr.txt").c_str(), "w", stderr);
            (void)err;
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
    }

    // True when game.log holds `text` before the deadline (false at once if the program ended).
    bool waitForLog(const std::string& text, std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (log().find(text) != std::string::npos)
                return true;
            if (exited())
                return log().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    void signal(int sig) { ::kill(pid, sig); }

    // The exit code, or -1 (and a failure) when the program did not end in time or died of a signal.
    int wait(std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!finished && std::chrono::steady_clock::now() < end) {
            if (!exited())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!finished) {
            ADD_FAILURE() << "client did not end within " << limit.count() << " s";
            return -1;
        }
        if (!WIFEXITED(status)) {
            ADD_FAILURE() << "client died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            return -1;
        }
        return WEXITSTATUS(status);
    }

    std::string log() const { return readFile(dir / "game.log"); }
    std::string errors() const { return readFile(dir / "stderr.txt"); }
    pid_t id() const { return pid; }

    // Sanitizer reports on the client's standard error. Leaks inside system libraries
    // (GL drivers that are unloaded before the report lose their stacks) are accepted;
    // a leak with a frame in our own sources is not.
    void expectNoSanitizerReports() const
    {
        const std::string e = errors();
        EXPECT_EQ(e.find("ERROR: AddressSanitizer"), std::string::npos) << e;
        EXPECT_EQ(e.find("runtime error:"), std::string::npos) << e;
        if (e.find("LeakSanitizer") != std::string::npos) {
            EXPECT_EQ(e.find(sourceDir + "/"), std::string::npos) << e;
        }
    }

private:
    bool exited()
    {
        if (finished)
            return true;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            finished = true;
            pid = -1;
        }
        return finished;
    }

    static std::string leakSanitizerOptions()
    {
        const char* o = std::getenv("LSAN_OPTIONS");
        std::string s = o ? o : "";
        return s + (s.empty() ? "" : ":") + "exitcode=0";
    }

    std::string sourceDir;
    std::string program;
    fs::path dir;
    pid_t pid = -1;
    int status = 0;
    bool finished = false;
};

// The lines of scope "main" (those that begin with "main: "), in order.
inline std::vector<std::string> mainLines(const std::string& log)
{
    std::vector<std::string> out;
    for (const std::string& l : lines(log))
        if (l.rfind("main: ", 0) == 0)
            out.push_back(l.substr(6));
    return out;
}

// True when `wanted` appears in `all` in this order (other items may come between).
inline bool inOrder(const std::vector<std::string>& all, const std::vector<std::string>& wanted)
{
    size_t i = 0;
    for (const std::string& a : all)
        if (i < wanted.size() && a == wanted[i])
            ++i;
    return i == wanted.size();
}
