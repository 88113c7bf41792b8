#pragma once
// Stays as a seam: networking's GUI calls go through this sink, which the GUI fills and the
// network tests replace with a recorder, and the GUI mutex is taken here.
// The GUI operations that networking and the packet handler use, and the GUI mutex they
// are made under. The GUI fills the sink at its init (client/gui); a test puts a recorder
// in its place. Texts are UTF-8. Colours are a team (0 Cops, 1 Scavengers) or -1 for none.

#include <mutex>
#include <string>
#include <vector>

namespace NetGui {

class Sink {
public:
    virtual ~Sink() = default;
    virtual void addConsoleMessage(const std::string& text) = 0;
    virtual void addChatMessage(int colour, const std::string& text) = 0;
    virtual void addFragMessage(int colour, const std::string& text) = 0;
    // A first line of " " keeps the first line that is shown.
    virtual void setCenterMessage(const std::string& first, const std::string& second) = 0;
    virtual void clearCenterMessage() = 0;
    virtual void showWarning(const std::string& first, const std::string& second, const std::string& button,
                             bool visible) = 0;
    virtual void showLoginPopup() = 0;
    virtual void setConnectedPanel(const std::string& serverName, bool shown, const std::string& address) = 0;
    virtual void setMasterPanel(const std::string& status, const std::string& user, const std::string& button) = 0;
    virtual void setDownloadProgress(int file, int files, const std::string& name, int percent, bool visible) = 0;
    virtual void setWindowVisible(const std::string& window, bool visible) = 0;
    virtual void clearCarTabs() = 0;
    virtual void fillWeaponLists() = 0;
    virtual void addWeapon(const std::string& name, float mountPoint, const std::string& tooltip) = 0;
    virtual void addCarTab(const std::string& name) = 0;
    virtual void clearServerList() = 0;
    virtual void addServerRow(const std::vector<std::string>& columns, const std::vector<std::string>& cells) = 0;
    virtual void resetPings() = 0;
    virtual void setServerPing(const std::string& address, int milliseconds) = 0;
    virtual void updateFragList(int teams) = 0;
    virtual std::string getWindowText(const std::string& window) = 0;
    virtual void setWindowText(const std::string& window, const std::string& text) = 0;
};

// The sink in use: the one set, else the game's GUI.
Sink& gui();
// Tests: replaces the game's GUI (null puts it back).
void setSink(Sink* sink);

// The GUI mutex (recursive): taken around every call above, and by the GUI itself for
// its own work (GameGUI::mutex is this one). It lives for the whole process.
std::recursive_mutex& mutex();
void lock();
void unlock();
// False when another thread holds it.
bool tryLock();

class Lock {
public:
    Lock() { lock(); }
    ~Lock() { unlock(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

// "Popup" of the connection messages: (text, " ", "Ok", shown).
void popup(const std::string& text);

// A text from the network as the GUI may show it: valid UTF-8 (a byte that does not
// belong to a whole character becomes "?") without control characters (they become blanks).
std::string displayText(const std::string& text);

}  // namespace NetGui
