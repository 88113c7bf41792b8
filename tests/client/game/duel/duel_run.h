#pragma once
// A duel over the network: the real `server` with a flat map of its own and the shipped
// cars and weapons, and two `duel_player` clients (tests/client/duel/duel_player.cpp),
// each in a scratch working directory whose data/ links to the repository's. Everything
// waits with a deadline, and every process is ended when the duel is over.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

namespace duelrun {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline std::string sourceDir()
{
    const char* s = std::getenv("CV_SOURCE_DIR");
    return s ? s : fs::current_path().string();
}
inline std::string binDir()
{
    const char* b = std::getenv("CV_BIN_DIR");
    return b ? b : ".";
}

inline void writeFile(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A flat field with a spawn point for each family: what the one-world duel stands on.
inline const char* FIELD_SCENE = R"(Scene {
  Static {
    Box { Name { field } Pos { 0 -1 0 } Dims { 250 1 250 } }
  }
  Special {
    Meta { Name { MetaSpawnCop1 } Pos { 20 1.5 40 } }
    Meta { Name { MetaSpawnScav1 } Pos { -20 1.5 40 } }
  }
}
)";

// A program of the duel, ended with SIGTERM.
class Process : public ChildProcess {
public:
    using ChildProcess::ChildProcess;
    ~Process() { stop(); }
};

class Scratch {
public:
    explicit Scratch(const std::string& tag)
    {
        std::string tmpl = "/tmp/cv-duel-" + tag + "-XXXXXX";
        if (const char* made = ::mkdtemp(tmpl.data()))
            dir = made;
    }
    ~Scratch()
    {
        if (std::getenv("CV_KEEP_DUEL"))  // for a look at the logs afterwards
            return;
        std::error_code ec;
        fs::remove_all(dir, ec);  // the links, not what they point to
    }
    fs::path dir;
};

inline void linkData(const fs::path& to, const std::vector<std::string>& except)
{
    fs::create_directories(to / "data");
    for (const auto& e : fs::directory_iterator(fs::path(sourceDir()) / "data")) {
        const std::string name = e.path().filename().string();
        bool skip = false;
        for (const std::string& x : except)
            skip = skip || name == x;
        if (!skip)
            fs::create_symlink(e.path(), to / "data" / name);
    }
}

struct Velocity {
    float x = 0, y = 0, z = 0;
};

struct Side {
    bool destroyed = false;
    int rounds = -1;     // fired by the shooter / replayed on the victim's client
    float seconds = -1;  // from the first shot to the victim's destruction as that side saw it
    std::string output;  // everything it printed
    std::string errors;  // its standard error (sanitizer reports)
    std::vector<Velocity> slugs;  // each slug's velocity as it left the gun, in order
};

inline std::string readText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The slugs of a player's trace ("slug who=... v=x,y,z" lines).
inline std::vector<Velocity> readSlugs(const fs::path& trace)
{
    std::vector<Velocity> out;
    std::ifstream in(trace);
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("slug ", 0) != 0)
            continue;
        const std::size_t at = l.find(" v=");
        Velocity v;
        if (at != std::string::npos && std::sscanf(l.c_str() + at + 3, "%f,%f,%f", &v.x, &v.y, &v.z) == 3)
            out.push_back(v);
    }
    return out;
}

struct Duel {
    Side shooter, victim;
    std::string serverOutput;
};

inline void readResult(const std::string& line, Side& side)
{
    auto value = [&](const char* key) {
        const std::size_t at = line.find(key);
        return at == std::string::npos ? std::string() : line.substr(at + std::strlen(key));
    };
    side.destroyed = value(" destroyed=").rfind('1', 0) == 0;
    side.rounds = std::atoi(value(" rounds=").c_str());
    side.seconds = static_cast<float>(std::atof(value(" seconds=").c_str()));
}

struct DuelSetup {
    std::string weapon = "M2 Machine Gun";
    std::string victimCar = "cars/ScavengerScout";
    int port = 13400;
    float range = 30;
    float limit = 120;          // seconds of fire
    uint32_t cursor = 0;        // where the shooter's first burst starts in the random table
    bool sight = false;         // the shooter fires from its gun sight
    float drive = 0;            // the victim drives back and forth at this speed
    std::string traceDir;       // where the players' traces are kept too; empty: not kept
};

// Runs one duel to its end (or its time limit) and returns what each side reported.
inline Duel runDuel(const DuelSetup& setup)
{
    Duel duel;
    Scratch server("server"), victimDir("victim"), shooterDir("shooter");
    const std::string port = std::to_string(setup.port);

    fs::create_directories(server.dir / "data/maps");
    for (const char* d : {"cars", "weapons"})
        fs::create_symlink(fs::path(sourceDir()) / "data" / d, server.dir / "data" / d);
    writeFile(server.dir / "data/maps/duelfield.cfg",
              "levelFile = \"maps/duelfield.sdf\"\ndrawDistance = 400\nradiationRadius = 240\n");
    writeFile(server.dir / "data/maps/duelfield.sdf", FIELD_SCENE);
    writeFile(server.dir / "maplist.txt", "duelfield\n");
    writeFile(server.dir / "data/config/server.cfg",
              "port = " + port +
                  "\nname = \"Duel\"\nmaxPlayers = 4\ngameMode = 0\nmaxScore = 100\nmaxMapTime = 60\n"
                  "map = \"maplist.txt\"\naddToMaster = 0\nallowedCars = \"Scout, Interceptor, Vanguard, Reaper\"\n"
                  "allowedWeapons = \"M2 Machine Gun, M79, Minigun, Sniper .50cal, Grenade Sniper\"\n");
    for (const Scratch* p : {&victimDir, &shooterDir}) {
        linkData(p->dir, {"config"});
        writeFile(p->dir / "data/config/settings.cfg",
                  "width = 320\nheight = 240\nanisotropy = 1\nshadowQuality = 256\nmasterVolume = 0\n"
                  "musicVolume = 0\ncallsign = \"" +
                      std::string(p == &victimDir ? "Victim" : "Shooter") + "\"\n");
    }

    Process srv(binDir() + "/server", {}, server.dir);
    if (srv.waitForLine("Receive thread started.", std::chrono::seconds(20)).empty()) {
        duel.serverOutput = srv.output();
        return duel;
    }
    auto args = [&](const char* role) {
        std::vector<std::string> a = {"--role", role, "--port", port, "--range", std::to_string(setup.range),
                                      "--limit", std::to_string(setup.limit)};
        if (std::string(role) == "victim") {
            a.insert(a.end(), {"--car", setup.victimCar, "--drive", std::to_string(setup.drive)});
        } else {
            a.insert(a.end(), {"--car", "cars/CopScout", "--weapon", setup.weapon, "--cursor",
                               std::to_string(setup.cursor), "--sight", setup.sight ? "1" : "0"});
        }
        a.insert(a.end(), {"--trace", ((std::string(role) == "victim" ? victimDir : shooterDir).dir / "trace.txt").string()});
        return a;
    };
    Process victim(binDir() + "/duel_player", args("victim"), victimDir.dir, victimDir.dir / "stderr.txt");
    // The victim joins first, so the shooter finds it there.
    victim.waitForLine("READY", std::chrono::seconds(60));
    Process shooter(binDir() + "/duel_player", args("shooter"), shooterDir.dir, shooterDir.dir / "stderr.txt");
    const auto fightLimit = std::chrono::seconds(90 + static_cast<int>(setup.limit));
    const std::string shot = shooter.waitForLine("RESULT", fightLimit);
    const std::string hit = victim.waitForLine("RESULT", std::chrono::seconds(20));
    readResult(shot, duel.shooter);
    readResult(hit, duel.victim);
    shooter.stop();
    victim.stop();
    duel.shooter.output = shooter.output();
    duel.victim.output = victim.output();
    duel.serverOutput = srv.output();
    duel.shooter.errors = readText(shooterDir.dir / "stderr.txt");
    duel.victim.errors = readText(victimDir.dir / "stderr.txt");
    duel.shooter.slugs = readSlugs(shooterDir.dir / "trace.txt");
    duel.victim.slugs = readSlugs(victimDir.dir / "trace.txt");
    if (!setup.traceDir.empty()) {
        std::error_code ec;
        fs::copy_file(shooterDir.dir / "trace.txt", fs::path(setup.traceDir) / "shooter.trace",
                      fs::copy_options::overwrite_existing, ec);
        fs::copy_file(victimDir.dir / "trace.txt", fs::path(setup.traceDir) / "victim.trace",
                      fs::copy_options::overwrite_existing, ec);
    }
    return duel;
}

}  // namespace duelrun
