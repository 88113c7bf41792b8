#pragma once
// A recording GUI and log watcher for the networking tests: every GUI call becomes one
// line "operation|argument|...", every log line is kept, and both can be waited for.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "client/net/net_gui.h"
#include "client/net/net_log.h"

namespace nettest {

using namespace std::chrono_literals;

// Lines from any thread, waited for by the test thread.
class Lines {
public:
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
        changed.notify_all();
    }
    std::vector<std::string> all() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    bool has(const std::string& line) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& l : lines)
            if (l == line)
                return true;
        return false;
    }
    // A line that begins with the prefix.
    bool hasPrefix(const std::string& prefix) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& l : lines)
            if (l.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }
    int count(const std::string& line) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const auto& l : lines)
            n += l == line;
        return n;
    }
    bool waitFor(const std::string& line, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] {
            for (const auto& l : lines)
                if (l == line)
                    return true;
            return false;
        });
    }
    bool waitForPrefix(const std::string& prefix, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] {
            for (const auto& l : lines)
                if (l.compare(0, prefix.size(), prefix) == 0)
                    return true;
            return false;
        });
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.clear();
    }

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
};

inline std::string join(const std::vector<std::string>& parts, const char* sep = ",")
{
    std::string s;
    for (std::size_t i = 0; i < parts.size(); ++i)
        s += (i ? sep : "") + parts[i];
    return s;
}

class RecordingGui : public NetGui::Sink {
public:
    Lines calls;
    std::map<std::string, std::string> texts;  // window texts the code reads
    std::mutex textMutex;

    void setText(const std::string& window, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(textMutex);
        texts[window] = text;
    }

    void addConsoleMessage(const std::string& t) override { calls.add("console|" + t); }
    void addChatMessage(int c, const std::string& t) override { calls.add("chat|" + std::to_string(c) + "|" + t); }
    void addFragMessage(int c, const std::string& t) override { calls.add("frag|" + std::to_string(c) + "|" + t); }
    void setCenterMessage(const std::string& a, const std::string& b) override { calls.add("center|" + a + "|" + b); }
    void clearCenterMessage() override { calls.add("clearCenter"); }
    void showWarning(const std::string& a, const std::string& b, const std::string& button, bool v) override
    {
        calls.add("warning|" + a + "|" + b + "|" + button + "|" + (v ? "shown" : "hidden"));
    }
    void showLoginPopup() override { calls.add("loginPopup"); }
    void setConnectedPanel(const std::string& name, bool shown, const std::string& address) override
    {
        calls.add("connected|" + name + "|" + (shown ? "shown" : "hidden") + "|" + address);
    }
    void setMasterPanel(const std::string& s, const std::string& u, const std::string& b) override
    {
        calls.add("master|" + s + "|" + u + "|" + b);
    }
    void setDownloadProgress(int f, int n, const std::string& name, int percent, bool v) override
    {
        calls.add("progress|" + std::to_string(f) + "|" + std::to_string(n) + "|" + name + "|" +
                  std::to_string(percent) + "|" + (v ? "shown" : "hidden"));
    }
    void setWindowVisible(const std::string& w, bool v) override { calls.add("visible|" + w + "|" + (v ? "1" : "0")); }
    void clearCarTabs() override { calls.add("clearCarTabs"); }
    void fillWeaponLists() override { calls.add("fillWeaponLists"); }
    void addWeapon(const std::string& n, float m, const std::string& t) override
    {
        calls.add("weapon|" + n + "|" + std::to_string(static_cast<int>(m)) + "|" + t);
    }
    void addCarTab(const std::string& n) override { calls.add("carTab|" + n); }
    void clearServerList() override { calls.add("clearServerList"); }
    void addServerRow(const std::vector<std::string>& cols, const std::vector<std::string>& cells) override
    {
        calls.add("serverRow|" + join(cols) + "|" + join(cells));
    }
    void resetPings() override { calls.add("resetPings"); }
    void setServerPing(const std::string& a, int ms) override
    {
        calls.add("ping|" + a);
        std::lock_guard<std::mutex> lock(textMutex);
        pings[a] = ms;
    }
    void updateFragList(int teams) override { calls.add("fragList|" + std::to_string(teams)); }
    std::string getWindowText(const std::string& w) override
    {
        std::lock_guard<std::mutex> lock(textMutex);
        auto it = texts.find(w);
        return it == texts.end() ? std::string() : it->second;
    }
    void setWindowText(const std::string& w, const std::string& t) override { calls.add("text|" + w + "|" + t); }

    std::map<std::string, int> pings;
};

// Installs a recording GUI and a log watcher for one test.
class NetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NetGui::setSink(&gui);
        NetLog::setWatcher([this](const std::string& line) { log.add(line); });
    }
    void TearDown() override
    {
        NetLog::setWatcher({});
        NetGui::setSink(nullptr);
    }
    RecordingGui gui;
    Lines log;
};

}  // namespace nettest
