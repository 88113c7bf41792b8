#pragma once
// The server's state in a temporary working directory with a small content tree, a fake
// peer and a fake clock; log lines are collected.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client_messages.h"
#include "fake_link.h"
#include "server/log.h"
#include "server/network.h"
#include "server/state.h"

namespace fs = std::filesystem;

inline void writeFile(const fs::path& p, const std::string& text)
{
    if (p.has_parent_path())
        fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A temporary folder as the working directory for the life of the object.
class TempWorkDir {
public:
    TempWorkDir()
    {
        old = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "cv-server-XXXXXX").string();
        dir = mkdtemp(pattern.data());
        fs::current_path(dir);
    }
    ~TempWorkDir()
    {
        fs::current_path(old);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;

private:
    fs::path old;
};

class ServerTest : public ::testing::Test {
protected:
    TempWorkDir work;
    FakeLink link;
    FakeClock clock;
    std::vector<std::string> lines;

    void SetUp() override
    {
        server::resetState();
        // This thread runs the cycles, as the network thread does.
        server::markNetworkThread(true);
        server::state.gamePeer = &link;
        server::state.clock = &clock;
        server::state.random.seed(7);
        server::state.contentDir = "ServerContent/23500";
        for (const char* sub : {"maps", "weapons", "cars"})
            fs::create_directories(fs::path(server::state.contentDir) / sub);
        for (const char* map : {"alpha", "beta"}) {
            writeFile(fs::path("data/maps") / (std::string(map) + ".cfg"), std::string("cfg of ") + map);
            writeFile(fs::path("data/maps") / (std::string(map) + ".sdf"), std::string("sdf of ") + map);
        }
        server::state.mapRotation = {"alpha", "beta"};
        server::state.allowedCarList = {"", "Scout", "Reaper"};
        server::state.allowedWeaponList = {"", "M79", "Minigun"};
        server::prepareSlots();
        server::setLogSink([this](const std::string& l) { lines.push_back(l); });
    }
    void TearDown() override { server::setLogSink(nullptr); }

    // Handles everything the fake peer has queued.
    void pump()
    {
        server::Lock lock(server::serverLock);
        while (net::Packet* p = link.receive()) {
            server::handlePacket(*p, lock);
            link.release(p);
        }
    }
    void cycle()
    {
        server::Lock lock(server::serverLock);
        server::runCycle(lock);
    }
    void send(int slot, const std::vector<uint8_t>& bytes)
    {
        link.inject(slot, bytes);
        pump();
    }
    // A connected player who has sent its information.
    void join(int slot, const std::string& name)
    {
        link.connect(slot);
        link.inject(slot, cm::info(name));
        pump();
    }
    server::PlayerInfo& rec(int slot) { return server::state.players[static_cast<std::size_t>(slot)]; }
    bool logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    std::string allLines() const
    {
        std::string s;
        for (auto& l : lines)
            s += l + "\n";
        return s;
    }
};
