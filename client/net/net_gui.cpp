/*
 * Carries networking's GUI calls to whichever sink is in place, and cleans text from the network
 * before it is shown. gui() looks the sink up at each call, so setSink takes effect from the next
 * call; until then a sink that does nothing and answers empty texts stands in. Neither gui() nor
 * popup() takes the mutex, so the caller must hold it around the call.
 */
#include "client/net/net_gui.h"

#include <atomic>
#include <cstdint>


namespace NetGui {

namespace {

// Until the game's GUI puts its own sink in place the calls go nowhere.
class NoGui : public Sink {
public:
    void addConsoleMessage(const std::string&) override {}
    void addChatMessage(int, const std::string&) override {}
    void addFragMessage(int, const std::string&) override {}
    void setCenterMessage(const std::string&, const std::string&) override {}
    void clearCenterMessage() override {}
    void showWarning(const std::string&, const std::string&, const std::string&, bool) override {}
    void showLoginPopup() override {}
    void setConnectedPanel(const std::string&, bool, const std::string&) override {}
    void setMasterPanel(const std::string&, const std::string&, const std::string&) override {}
    void setDownloadProgress(int, int, const std::string&, int, bool) override {}
    void setWindowVisible(const std::string&, bool) override {}
    void clearCarTabs() override {}
    void fillWeaponLists() override {}
    void addWeapon(const std::string&, float, const std::string&) override {}
    void addCarTab(const std::string&) override {}
    void clearServerList() override {}
    void addServerRow(const std::vector<std::string>&, const std::vector<std::string>&) override {}
    void resetPings() override {}
    void setServerPing(const std::string&, int) override {}
    void updateFragList(int) override {}
    std::string getWindowText(const std::string&) override { return {}; }
    void setWindowText(const std::string&, const std::string&) override {}
};

// Null selects the do-nothing sink. Atomic because one thread may set it while another reads it;
// the pointer is not owned, so a sink must outlive its use here.
std::atomic<Sink*> replacement{nullptr};

}  // namespace

Sink& gui()
{
    static NoGui game;
    Sink* s = replacement.load();
    return s ? *s : game;
}

void setSink(Sink* sink) { replacement.store(sink); }

// The GUI holds it too while it runs the menu script and draws.
std::recursive_mutex& mutex()
{
    static std::recursive_mutex m;
    return m;
}
void lock() { mutex().lock(); }
void unlock() { mutex().unlock(); }
bool tryLock() { return mutex().try_lock(); }

void popup(const std::string& text) { gui().showWarning(text, " ", "Ok", true); }

// Copies whole valid characters and replaces bad bytes one at a time. The bytes E2 41 give "?A":
// E2 announces three bytes and fails, but only E2 is skipped, so the A survives.
std::string displayText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            out += (c < 0x20 || c == 0x7F) ? ' ' : static_cast<char>(c);
            ++i;
            continue;
        }
        // Length and smallest code point of a sequence with this lead byte.
        std::size_t len = 0;
        uint32_t cp = 0, min = 0;
        if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07, min = 0x10000;
        }
        // len stays 0 for a continuation byte or a byte above F7; the second test keeps a sequence
        // cut off by the end of the text from being read past it.
        bool ok = len != 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            ok = (s[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        ok = ok && cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            out += '?';
            ++i;
        }
    }
    return out;
}

}  // namespace NetGui
