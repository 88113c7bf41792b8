#pragma once
// What the GUI asks of the client's networking and of the other modules it hooks into.
// Each is one small function, so the GUI does not depend on how they are built.

#include <string>
#include <vector>

#include "client/gui/game_gui.h"

namespace GuiNet {

// The content of the current server is on its way.
bool downloading();

void connect(const std::string& host, int port, const std::string& password);
void disconnect();
// Starts the listen server ("Server.exe gamestarted").
void hostGame(const std::string& command);
// Empty name: the options panel's name field.
void setInfo(const std::string& name, int port);
void sendChat();
void refreshServerList();
void login(const std::string& user, const std::string& password);
void pingServers();
// Logs in or out of the master server.
void logout();

// The sorted frag rows and the team scores (GUI mutex held).
std::vector<GameGUI::FragRow> fragRows(int teamScores[2]);

// The song title, the HUD counters and the networking's GUI calls reach GameGUI.
void installHooks();
void removeHooks();

}  // namespace GuiNet
