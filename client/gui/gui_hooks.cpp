// The GUI's side of the hooks that lower layers own: networking's GUI calls (its sink),
// the weapons' ammunition counters and the music's song title. The sink stays a forwarder:
// it is what networking calls, and the network tests put a recorder in its place.
#include "audio/music.h"
#include "client/gui/gui_internal.h"
#include "client/net/net_gui.h"
#include "objects/weapon.h"

namespace GameGUI::detail {

namespace {

// Handed to AL::setSongTitleHook as a plain function. GameGUI::setSongTitle goes through run, so a
// title reported on another thread is queued for the main thread.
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
    // The sink's one call with a result. GameGUI::getWindowText uses runNow, so it runs at once
    // even on another thread, while the setters are queued there: text set from such a thread may
    // not be readable yet when this returns.
    std::string getWindowText(const std::string& w) override { return GameGUI::getWindowText(w); }
    // The two sides order these arguments differently: the sink takes the window first, GameGUI
    // the text first. Both are strings, so the compiler would accept a mix-up.
    void setWindowText(const std::string& w, const std::string& t) override { GameGUI::setWindowTextUtf8(t, w); }
};

// Lives as long as the program and holds no data, so the pointer given to NetGui::setSink stays
// valid until removeHooks replaces it with null.
GameGuiSink sink;

}  // namespace

// Plain pointers are stored here, so calling this twice just sets the same three targets again.
void installHooks()
{
    NetGui::setSink(&sink);
    WeaponHud::setAmmoCounter = &GameGUI::setAmmoCounter;
    AL::setSongTitleHook(&showSongTitle);
}

// Disconnects in the reverse order of installHooks. At destroy the lower layers must stop pointing
// at GameGUI, or their later calls would still arrive here.
void removeHooks()
{
    AL::setSongTitleHook(nullptr);
    WeaponHud::setAmmoCounter = nullptr;
    NetGui::setSink(nullptr);
}

}  // namespace GameGUI::detail
