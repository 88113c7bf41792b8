#include "client/gui_net.h"

#include "audio/music.h"
#include "core/trace.h"

// Until the networking's operations are in the build these answer as an offline client.

namespace GuiNet {

bool downloading() { return false; }

void connect(const std::string&, int, const std::string&) {}
void disconnect() {}
void hostGame(const std::string&) {}
void setInfo(const std::string&, int) {}
void sendChat() {}
void refreshServerList() {}
void login(const std::string&, const std::string&) {}
void pingServers() {}
void logout() {}

std::vector<GameGUI::FragRow> fragRows(int teamScores[2])
{
    teamScores[0] = teamScores[1] = 0;
    return {};
}

namespace {
void showSongTitle(const std::string& title) { GameGUI::setSongTitle(title); }
}  // namespace

void installHooks() { AL::setSongTitleHook(&showSongTitle); }
void removeHooks() { AL::setSongTitleHook(nullptr); }

}  // namespace GuiNet
