// The menus and the HUD in every window size the options offer, and a large one: each
// panel lies inside the window with its controls inside it and their texts unclipped, and
// the panels that show together keep apart. Rectangles are the windows' pixels once the
// slides have ended.
#include "tests/client/gui/gui_fixture.h"

#include <sstream>
#include <utility>
#include <vector>

namespace {

using guitest::GuiTest;
using CEGUI::Rectf;

struct WindowSize {
    int width, height;
};

void PrintTo(const WindowSize& size, std::ostream* out) { *out << size.width << "x" << size.height; }

const WindowSize SIZES[] = {{640, 480},   {800, 600},  {1024, 768},  {1280, 720},
                            {1280, 1024}, {1600, 900}, {1920, 1080}, {1600, 1200}};

// Each window rounds its own position and size to whole pixels.
constexpr float SLACK = 1.0f;

std::string show(const Rectf& r)
{
    std::ostringstream out;
    out << "(" << r.left() << ", " << r.top() << ")-(" << r.right() << ", " << r.bottom() << ")";
    return out.str();
}

bool inside(const Rectf& inner, const Rectf& outer)
{
    return inner.left() >= outer.left() - SLACK && inner.top() >= outer.top() - SLACK &&
           inner.right() <= outer.right() + SLACK && inner.bottom() <= outer.bottom() + SLACK;
}

bool overlap(const Rectf& a, const Rectf& b)
{
    return a.left() < b.right() - SLACK && b.left() < a.right() - SLACK && a.top() < b.bottom() - SLACK &&
           b.top() < a.bottom() - SLACK;
}

Rectf unite(const Rectf& a, const Rectf& b)
{
    return Rectf(std::min(a.left(), b.left()), std::min(a.top(), b.top()), std::max(a.right(), b.right()),
                 std::max(a.bottom(), b.bottom()));
}

struct Piece {
    std::string name;
    Rectf rect;
};

class GuiLayout : public GuiTest, public ::testing::WithParamInterface<WindowSize> {
protected:
    void SetUp() override
    {
        displayWidth = GetParam().width;
        displayHeight = GetParam().height;
        startGui();
    }

    // Long enough for every slide to end.
    static void settle(bool gameInput, bool loadout = false)
    {
        for (int i = 0; i < 45; ++i)
            step(gameInput, loadout);
    }

    Rectf screen() const { return Rectf(0, 0, static_cast<float>(displayWidth), static_cast<float>(displayHeight)); }

    static Rectf rect(const std::string& name)
    {
        CEGUI::Window* x = w(name);
        return x ? x->getUnclippedOuterRect().get() : Rectf(0, 0, 0, 0);
    }

    // The rows made by the code with one prefix, as one piece.
    static Piece rows(const std::string& prefix, int count, const std::string& otherPrefix = "")
    {
        Rectf all = rect(prefix + "0");
        for (int i = 0; i < count; ++i) {
            all = unite(all, rect(prefix + std::to_string(i)));
            if (!otherPrefix.empty())
                all = unite(all, rect(otherPrefix + std::to_string(i)));
        }
        return {prefix, all};
    }
    static Piece piece(const std::string& name) { return {name, rect(name)}; }

    // Shown, inside the window, and every window in it inside its parent's client area
    // (the frame's own parts inside the frame) with its text inside itself.
    void expectWhole(const std::string& name)
    {
        CEGUI::Window* panel = w(name);
        ASSERT_NE(panel, nullptr) << name;
        EXPECT_TRUE(panel->isEffectiveVisible()) << name;
        EXPECT_TRUE(inside(rect(name), screen())) << name << " " << show(rect(name)) << " in " << show(screen());
        expectChildrenInside(panel);
    }

    static void expectChildrenInside(CEGUI::Window* parent)
    {
        const Rectf client = parent->getUnclippedInnerRect().get();
        const Rectf frame = parent->getUnclippedOuterRect().get();
        for (std::size_t i = 0; i < parent->getChildCount(); ++i) {
            CEGUI::Window* child = parent->getChildAtIdx(i);
            if (child->isAutoWindow() || !child->isVisible())
                continue;
            const Rectf r = child->getUnclippedOuterRect().get();
            const std::string path = GameGUI::detail::toUtf8(child->getNamePath());
            EXPECT_TRUE(inside(r, child->isNonClient() ? frame : client))
                << path << " " << show(r) << " in " << show(client);
            expectTextFits(child);
            expectChildrenInside(child);
        }
    }

    // A label's, button's or box's own text on one line is no wider than the window.
    static void expectTextFits(CEGUI::Window* x)
    {
        const std::string type = GameGUI::detail::toUtf8(x->getType());
        const bool checked = type == "TaharezLook/Checkbox" || type == "TaharezLook/RadioButton";
        if (type != "TaharezLook/Label" && type != "TaharezLook/Button" && type != "TaharezLook/StaticText" && !checked)
            return;
        if (x->isPropertyPresent("HorzFormatting") &&
            std::string(x->getProperty("HorzFormatting").c_str()).find("WordWrap") != std::string::npos)
            return;
        const CEGUI::Font* font = x->getFont();
        ASSERT_NE(font, nullptr);
        float room = x->getUnclippedInnerRect().get().getWidth();
        if (checked)  // the box or dot before the text
            room -= x->getUnclippedOuterRect().get().getHeight();
        const float text = font->getTextExtent(x->getText());
        EXPECT_LE(text, room + SLACK) << GameGUI::detail::toUtf8(x->getNamePath()) << " \""
                                      << GameGUI::detail::toUtf8(x->getText()) << "\"";
    }

    static void expectApart(const std::vector<Piece>& pieces)
    {
        for (std::size_t i = 0; i < pieces.size(); ++i)
            for (std::size_t j = i + 1; j < pieces.size(); ++j)
                EXPECT_FALSE(overlap(pieces[i].rect, pieces[j].rect))
                    << pieces[i].name << " " << show(pieces[i].rect) << " and " << pieces[j].name << " "
                    << show(pieces[j].rect);
    }
    void expectInWindow(const std::vector<Piece>& pieces)
    {
        for (const Piece& p : pieces)
            EXPECT_TRUE(inside(p.rect, screen())) << p.name << " " << show(p.rect) << " in " << show(screen());
    }

    static void open(const char* panel)
    {
        for (const char* other : {"JoinPanel", "HostPanel", "OptionsPanel"})
            if (std::string(other) != panel && visible(other))
                GameGUI::animateWin(other, -1);
        GameGUI::animateWin(panel, 1);
        settle(false);
    }
};

TEST_P(GuiLayout, MenusAndTheirPanelsFitAndKeepApart)
{
    GameGUI::setConnectedPanel("Cindervale Listen Server", true, "127.0.0.1:23500");
    GameGUI::showLoginPopup();
    settle(false);
    const std::vector<Piece> menus = {piece("MainMenu"), piece("MasterPanel"), piece("ConnectedPanel")};
    for (const Piece& p : menus)
        expectWhole(p.name);
    // The login box at the start, and a message while connecting, beside the menus.
    for (const char* popup : {"MainMenuGUI/LoginPopup", "MainMenuGUI/WarningPopup"}) {
        if (std::string(popup) == "MainMenuGUI/WarningPopup") {
            GameGUI::setWindowVisible("MainMenuGUI/LoginPopup", false);
            GameGUI::showWarning("Connecting to server...", " ", "Abort", true);
            step(false);
        }
        expectWhole(popup);
        std::vector<Piece> together = menus;
        together.push_back(piece(popup));
        expectApart(together);
    }
    GameGUI::setWindowVisible("MainMenuGUI/WarningPopup", false);

    for (const char* panel : {"JoinPanel", "HostPanel", "OptionsPanel"}) {
        open(panel);
        expectWhole(panel);
        std::vector<Piece> together = menus;
        together.push_back(piece(panel));
        expectApart(together);
    }
    open("HostPanel");
    GameGUI::animateWin("AdvancedPanel", 1);
    settle(false);
    expectWhole("HostPanel/AdvancedPanel");
    expectWhole("HostPanel");

    // What a player needs to join by address.
    open("JoinPanel");
    const Rectf join = w("JoinPanel")->getUnclippedInnerRect().get();
    for (const char* control : {"JoinPanel/HostField", "JoinPanel/HostPortField", "JoinPanel/PasswordField",
                                "JoinPanel/ConnectButton", "JoinPanel/CloseButton"}) {
        EXPECT_TRUE(w(control)->isEffectiveVisible()) << control;
        EXPECT_TRUE(inside(rect(control), join)) << control << " " << show(rect(control)) << " in " << show(join);
        EXPECT_TRUE(inside(rect(control), screen())) << control;
    }
    // The server list's column titles, after the sort arrow's place and before the splitter.
    auto* list = dynamic_cast<CEGUI::MultiColumnList*>(w("JoinPanel/ServerList"));
    ASSERT_NE(list, nullptr);
    CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
    const float inset = images.get("TaharezLook/HeaderBarSortUp").getRenderedSize().d_width + 5 +
                        images.get("TaharezLook/HeaderBarSplitterNormal").getRenderedSize().d_width;
    for (unsigned c = 0; c < list->getColumnCount(); ++c) {
        const CEGUI::ListHeaderSegment& column = list->getHeaderSegmentForColumn(c);
        const std::string title = GameGUI::detail::toUtf8(column.getText());
        EXPECT_LE(column.getFont()->getTextExtent(column.getText()), column.getPixelSize().d_width - inset + SLACK)
            << title;
    }
}

TEST_P(GuiLayout, HudScoreTableAndLoadoutFitAndKeepApart)
{
    GameGUI::setAmmoCounter(1, 100, 12, false, true, "M2 Machine Gun");
    GameGUI::setAmmoCounter(2, 6, 1, true, true, "M79");
    GameGUI::setCenterMessage("Cops win!", "Respawning in 3");
    Game::showFragList = true;
    settle(true);
    ASSERT_TRUE(visible("FragListGUI"));
    ASSERT_TRUE(visible("GameGUI"));
    const Piece scoreTable = piece("FragListGUI");
    const std::vector<Piece> hud = {rows("FragField", 5),
                                    rows("ConsoleField", 5),
                                    rows("SayField", 5),
                                    rows("TopScoreNameField", 5, "TopScoreScoreField"),
                                    rows("StatusField", 2),
                                    piece("GameGUI/WeaponAmmoCounter1"),
                                    piece("GameGUI/WeaponAmmoCounter2")};
    expectInWindow(hud);
    expectApart(hud);
    expectWhole("FragListGUI");  // its rows too
    // The table is drawn over the messages in the middle while Tab is held; the counters,
    // the top scores and the message rows at the top stay clear of it.
    expectApart({scoreTable, hud[0], hud[1], hud[3], hud[5], hud[6]});
    Game::showFragList = false;

    // The music window (Z held) and the chat line (Enter) with the rest of the HUD.
    Game::cursorWhileHeld = true;
    settle(true);
    Game::cursorWhileHeld = false;
    expectWhole("GameGUI/AmpWindow");
    std::vector<Piece> withAmp = hud;
    withAmp.push_back(piece("GameGUI/AmpWindow"));
    expectApart(withAmp);
    Game::chatRequested = true;
    step(true);
    Game::chatRequested = false;
    ASSERT_TRUE(visible("GameGUI/MessageInput"));
    std::vector<Piece> withChat = hud;
    withChat.push_back(piece("GameGUI/MessageInput"));
    expectInWindow(withChat);
    expectApart(withChat);
    Game::chatActive = false;

    for (const char* car : {"Interceptor", "Vanguard", "Scout", "Reapoer"})
        GameGUI::addCarTab(car);
    settle(false, true);
    expectWhole("LoadoutGUI");
    GameGUI::setDownloadProgress(2, 5, "maps/canyon.sdf", 40, true);
    expectWhole("DownloadPanel");
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, GuiLayout, ::testing::ValuesIn(SIZES), [](const auto& info) {
    return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
});

}  // namespace
