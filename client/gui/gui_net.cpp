/*
 * Connects the GUI with the client's networking in both directions. Requests from the GUI pass
 * straight on to NetClient, while fragRows copies its score table into the GUI's own row type. In
 * the other direction NetGui, the weapon HUD and the music call back into GameGUI through one
 * stateless sink and two function hooks. installHooks makes those connections and removeHooks
 * undoes them; the score table is to be read with the GUI mutex held.
 */
#include "client/gui/gui_net.h"

#include <algorithm>

#include "audio/music.h"
#include "client/net/net_client.h"
#include "client/net/net_gui.h"
#include "objects/weapon.h"

namespace GuiNet {

// A snapshot of a flag that may change right after it is read, so ask again instead of keeping the
// answer.
bool downloading() { return NetClient::downloading.load(); }

void connect(const std::string& host, int port, const std::string& password) { NetClient::connect(host, port, password); }
void disconnect() { NetClient::disconnect(); }
void hostGame(const std::string& command) { NetClient::hostGame(command); }
void setInfo(const std::string& name, int port) { NetClient::setInfo(name, port); }
void sendChat() { NetClient::sendChat(); }
void refreshServerList() { NetClient::refreshServerList(); }
void login(const std::string& user, const std::string& password) { NetClient::login(user, password); }
void pingServers() { NetClient::pingServers(); }
void logout() { NetClient::logout(); }

// teamScores must have room for two values; both are written even when there are no rows.
std::vector<GameGUI::FragRow> fragRows(int teamScores[2])
{
    teamScores[0] = NetClient::teamScores[0];
    teamScores[1] = NetClient::teamScores[1];
    std::vector<GameGUI::FragRow> rows;
    // The count is held to the size of the table, so a negative or too large value cannot lead the
    // loop outside fragRows.
    const int count = std::clamp(NetClient::fragRowCount, 0, NetClient::MAX_FRAG_ROWS);
    for (int i = 0; i < count; ++i) {
        const NetClient::FragRow& r = NetClient::fragRows[i];
        // The row is filled by position: name, frags, deaths, ping, team. Reordering the members
        // of GameGUI::FragRow would silently mix up the numbers.
        rows.push_back({r.name, r.frags, r.deaths, r.ping, r.team});
    }
    return rows;
}

namespace {

void showSongTitle(const std::string& title) { GameGUI::setSongTitle(title); }

// Networking's GUI calls, carried out by GameGUI (texts are UTF-8 on both sides).
class GameGuiSink : public NetGui::Sink {
public:
    void addConsoleMessage(const std::string& t) override { GameGUI::addConsoleMessage(t); }
    void addChatMessage(int c, const std::string& t) override { GameGUI::addChatMessage(c, t); }
    void addFragMessage(int c, const std::string& t) override { GameGUI::addFragMessage(c, t); }
    void setCenterMessage(const std::string& a, const std::string& b) override { GameGUI::setCenterMessage(a, b); }
    void clearCenterMessage() override { GameGUI::clearCenterMessage(); }
    void showWarning(const std::string& a, const std::string& b, const std::string& button, bool shown) override
    {
        GameGUI::showWarning(a, b, button, shown);
    }
    void showLoginPopup() override { GameGUI::showLoginPopup(); }
    void setConnectedPanel(const std::string& name, bool shown, const std::string& address) override
    {
        GameGUI::setConnectedPanel(name, shown, address);
    }
    void setMasterPanel(const std::string& status, const std::string& user, const std::string& button) override
    {
        GameGUI::setMasterPanel(status, user, button);
    }
    void setDownloadProgress(int file, int files, const std::string& name, int percent, bool visible) override
    {
        GameGUI::setDownloadProgress(file, files, name, percent, visible);
    }
    void setWindowVisible(const std::string& w, bool visible) override { GameGUI::setWindowVisible(w, visible); }
    void clearCarTabs() override { GameGUI::clearCarTabs(); }
    void fillWeaponLists() override { GameGUI::fillWeaponLists(); }
    void addWeapon(const std::string& name, float mount, const std::string& tip) override
    {
        GameGUI::addWeapon(name, mount, tip);
    }
    void addCarTab(const std::string& name) override { GameGUI::addCarTab(name); }
    void clearServerList() override { GameGUI::clearServerList(); }
    void addServerRow(const std::vector<std::string>& columns, const std::vector<std::string>& cells) override
    {
        GameGUI::addServerRow(columns, cells);
    }
    void resetPings() override { GameGUI::resetPings(); }
    void setServerPing(const std::string& address, int ms) override { GameGUI::setServerPing(address, ms); }
    void updateFragList(int teams) override { GameGUI::updateFragList(teams); }
    // Answers at once on whichever thread asks, because the caller waits for the value.
    std::string getWindowText(const std::string& w) override { return GameGUI::getWindowText(w); }
    // Window and text change places between the two interfaces; both are strings, so a mix-up
    // would still compile.
    void setWindowText(const std::string& w, const std::string& t) override { GameGUI::setWindowTextUtf8(t, w); }
};

// NetGui receives the address of this object, so it has to exist for as long as the sink is
// installed; static storage sees to that.
GameGuiSink sink;

}  // namespace

// The three targets are independent of each other, and installing them again changes nothing.
void installHooks()
{
    NetGui::setSink(&sink);
    WeaponHud::setAmmoCounter = &GameGUI::setAmmoCounter;
    AL::setSongTitleHook(&showSongTitle);
}

// Goes backwards through installHooks and leaves null in all three places, so no pointer into the
// GUI remains there.
void removeHooks()
{
    AL::setSongTitleHook(nullptr);
    WeaponHud::setAmmoCounter = nullptr;
    NetGui::setSink(nullptr);
}

}  // namespace GuiNet
