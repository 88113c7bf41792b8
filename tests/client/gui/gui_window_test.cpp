// Window look-up by the game's names, and what the script and layouts give the code.
#include "tests/client/gui/gui_fixture.h"
#include "tests/core/capture.h"

namespace {

using guitest::GuiTest;
using GameGUI::detail::cleanUtf8;

TEST_F(GuiTest, ShippedLayoutsHoldEveryWindowTheCodeUses)
{
    CaptureTrace trace;
    startGui();
    EXPECT_EQ(trace.text().find("no window"), std::string::npos) << trace.text();
    EXPECT_EQ(trace.text().find("GUI error"), std::string::npos) << trace.text();
    EXPECT_EQ(trace.text().find("has no property"), std::string::npos) << trace.text();
    EXPECT_EQ(trace.text().find("menu script"), std::string::npos) << trace.text();
    std::ifstream log("CEGUI.log");
    for (std::string line; std::getline(log, line);)
        EXPECT_EQ(line.find("(Error)"), std::string::npos) << line;
    // What the code casts them to.
    EXPECT_NE(dynamic_cast<CEGUI::MultiColumnList*>(w("JoinPanel/ServerList")), nullptr);
    EXPECT_NE(dynamic_cast<CEGUI::TabControl*>(w("LoadoutGUI/CarTabs")), nullptr);
    EXPECT_NE(dynamic_cast<CEGUI::Slider*>(w("AmpWindow/VolumeSlider")), nullptr);
    EXPECT_NE(dynamic_cast<CEGUI::ToggleButton*>(w("OptionsPanel/CameraLagCheckbox")), nullptr);
    EXPECT_NE(dynamic_cast<CEGUI::ProgressBar*>(w("DownloadPanel/FileProgress")), nullptr);
    for (const char* list : {"HostPanel/AvalMapsList", "LoadoutGUI/PrimaryWeaponList", "AdvancedPanel/CarsList"})
        EXPECT_NE(dynamic_cast<CEGUI::Listbox*>(w(list)), nullptr) << list;
}

TEST_F(GuiTest, NamesResolveBelowTheirFirstPart)
{
    startGui();
    // The same leaf name under different panels is a different window.
    CEGUI::Window* join = w("JoinPanel/PasswordField");
    CEGUI::Window* host = w("HostPanel/PasswordField");
    CEGUI::Window* login = w("LoginPopup/PasswordField");
    ASSERT_NE(join, nullptr);
    EXPECT_NE(join, host);
    EXPECT_NE(login, host);
    EXPECT_EQ(w("MainMenuGUI/JoinPanel/PasswordField"), join);
    EXPECT_EQ(w("FragList/TimeField"), w("FragListGUI/FragList/TimeField"));
    EXPECT_NE(w("FragList/TimeField"), w("HostPanel/TimeField"));
}

TEST_F(GuiTest, AMissingWindowIsNullWithOneTraceLine)
{
    startGui();
    CaptureTrace trace;
    const char* const missing[] = {"NoSuchPanel/HostField", "JoinPanel/NoSuchField", "", "/", "JoinPanel//HostField",
                                   "JoinPanel/", "FragField5", "\xff\xfe"};
    for (const char* name : missing)
        EXPECT_EQ(w(name), nullptr) << name;
    EXPECT_EQ(w("NoSuchPanel/HostField"), nullptr);  // asked again: no second line
    const std::string log = trace.text();
    std::size_t count = 0;
    for (std::size_t p = log.find("no window NoSuchPanel/HostField"); p != std::string::npos;
         p = log.find("no window NoSuchPanel/HostField", p + 1))
        ++count;
    EXPECT_EQ(count, 1u) << log;
    EXPECT_NE(log.find("no window JoinPanel/NoSuchField"), std::string::npos) << log;
}

TEST_F(GuiTest, OperationsOnMissingWindowsDoNothing)
{
    startGui();
    CaptureTrace trace;
    EXPECT_NO_THROW({
        GameGUI::setWindowText("x", "Nope/Nothing");
        GameGUI::setWindowTextUtf8("x", "Nope");
        GameGUI::setWindowValue("Nope", 3);
        GameGUI::setWindowSelected("Nope", true);
        GameGUI::setWindowVisible("Nope", true);
        GameGUI::animateWin("Nope", 1);
        EXPECT_EQ(GameGUI::getWindowText("Nope"), "");
    });
    // Value setters leave windows of other kinds alone.
    GameGUI::setWindowValue("OptionsPanel/NameField", 3);
    GameGUI::setWindowValue("OptionsPanel/SensitivitySlider", std::nanf(""));
    GameGUI::setWindowValue("OptionsPanel/SensitivitySlider", 12);
    EXPECT_FLOAT_EQ(dynamic_cast<CEGUI::Slider*>(w("OptionsPanel/SensitivitySlider"))->getCurrentValue(), 12);
    GameGUI::setWindowSelected("OptionsPanel/CameraLagCheckbox", true);
    EXPECT_TRUE(dynamic_cast<CEGUI::ToggleButton*>(w("OptionsPanel/CameraLagCheckbox"))->isSelected());
    EXPECT_EQ(trace.text().find("GUI error"), std::string::npos) << trace.text();
}

TEST_F(GuiTest, WithoutAGuiEverythingIsQuiet)
{
    EXPECT_FALSE(GameGUI::isInitialised());
    EXPECT_EQ(w("JoinPanel/HostField"), nullptr);
    GameGUI::addChatMessage(0, "nobody sees this");
    GameGUI::update(true, false);
    GameGUI::render();
    EXPECT_EQ(GameGUI::getWindowText("JoinPanel/HostField"), "");
    GameGUI::destroy();
}

TEST_F(GuiTest, EightBitAndUtf8Texts)
{
    startGui();
    GameGUI::setWindowText("\xE9t\xE9", "OptionsPanel/NameField");
    EXPECT_EQ(w("OptionsPanel/NameField")->getText().length(), 3u);
    EXPECT_EQ(text("OptionsPanel/NameField"), "\xC3\xA9t\xC3\xA9");
    GameGUI::setWindowTextUtf8("\xC3\xA9t\xC3\xA9", "OptionsPanel/NameField");
    EXPECT_EQ(w("OptionsPanel/NameField")->getText().length(), 3u);
}

TEST(GuiText, OutsideUtf8IsCleaned)
{
    struct Case {
        const char* what;
        std::string in, out;
    };
    const Case table[] = {
        {"plain", "Kim", "Kim"},
        {"two-byte", "Jos\xC3\xA9", "Jos\xC3\xA9"},
        {"four-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"lone continuation", "a\x80z", "a?z"},
        {"cut at the end", "ab\xE2\x82", "ab??"},
        {"overlong", "\xC0\xAF", "??"},
        {"surrogate", "\xED\xA0\x80", "???"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"control characters", std::string("a\tb\nc\0d", 7), "a b c d"},
    };
    for (const Case& c : table)
        EXPECT_EQ(cleanUtf8(c.in), c.out) << c.what;
    EXPECT_EQ(cleanUtf8(std::string(10000, 'x')).size(), GameGUI::detail::MAX_TEXT_BYTES);
    // A long text is cut between characters, never inside one.
    std::string e;
    for (int i = 0; i < 400; ++i)
        e += "\xC3\xA9";
    const std::string cut = cleanUtf8(e);
    EXPECT_EQ(cut.size() % 2, 0u);
    EXPECT_EQ(cleanUtf8(cut), cut);
}

}  // namespace
