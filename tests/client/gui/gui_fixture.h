#pragma once
// The game's GUI on CEGUI's null renderer (no display needed) with the shipped script and
// layouts, in a scratch working directory whose data/ links to the repository's data, so
// CEGUI.log stays out of the repository. SDL runs its dummy video driver for Engine.

#include <gtest/gtest.h>

#include <CEGUI/RendererModules/Null/Renderer.h>
#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "engine/engine.h"
#include "client/game/game.h"
#include "client/gui/gui_internal.h"
#include "core/config_handler.h"

namespace guitest {

namespace fs = std::filesystem;

inline void destroyNull(CEGUI::Renderer* r) { CEGUI::NullRenderer::destroy(*static_cast<CEGUI::NullRenderer*>(r)); }

inline fs::path sourceDir()
{
    const char* src = std::getenv("CV_SOURCE_DIR");
    return src ? fs::path(src) : fs::current_path();
}

class GuiTest : public ::testing::Test {
protected:
    // files: data files written instead of linked ("weapons/X.cfg"); a folder of data/
    // that holds one of them is made fresh, the others are linked.
    void startGui(const std::map<std::string, std::string>& files = {})
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_Surface* screen = SDL_SetVideoMode(displayWidth, displayHeight, 32, SDL_SWSURFACE);
        ASSERT_NE(screen, nullptr);
        Engine::init(screen);
        Engine::simTime = 100.0f;
        Game::chatActive = Game::chatRequested = Game::cursorWhileHeld = Game::showFragList = false;

        home = fs::current_path();
        char tmpl[] = "/tmp/cv-gui-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        const fs::path data = sourceDir() / "data";
        fs::create_directories(dir / "data");
        std::map<std::string, bool> ownFolders;
        for (const auto& [name, text] : files)
            ownFolders[fs::path(name).begin()->string()] = true;
        for (const auto& entry : fs::directory_iterator(data)) {
            const std::string name = entry.path().filename().string();
            if (!ownFolders.count(name))
                fs::create_symlink(entry.path(), dir / "data" / name);
        }
        for (const auto& [name, text] : files) {
            fs::create_directories((dir / "data" / name).parent_path());
            std::ofstream(dir / "data" / name) << text;
        }
        fs::current_path(dir);
        ConfigHandler::clearForTests();
        renderer = &CEGUI::NullRenderer::create();
        // the game's window
        renderer->setDisplaySize(CEGUI::Sizef(static_cast<float>(displayWidth), static_cast<float>(displayHeight)));
        GameGUI::detail::initWith(*renderer, destroyNull, false);
        ASSERT_TRUE(GameGUI::isInitialised());
    }

    void TearDown() override
    {
        GameGUI::destroy();
        ConfigHandler::clearForTests();
        Game::chatActive = Game::chatRequested = Game::cursorWhileHeld = Game::showFragList = false;
        if (!dir.empty()) {
            fs::current_path(home);
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
        SDL_Quit();
    }

    static CEGUI::Window* w(const std::string& name) { return GameGUI::win(name); }
    static std::string text(const std::string& name) { return GameGUI::getWindowText(name); }
    static std::string colours(const std::string& name)
    {
        CEGUI::Window* x = w(name);
        return x ? std::string(x->getProperty("TextColours").c_str()) : std::string();
    }
    static bool visible(const std::string& name)
    {
        CEGUI::Window* x = w(name);
        return x && x->isVisible();
    }
    // One game step of the GUI at a later game time.
    static void step(bool gameInput, bool loadout = false, float dt = 1.0f / 60)
    {
        Engine::simTime += dt;
        GameGUI::update(gameInput, loadout);
    }

    CEGUI::NullRenderer* renderer = nullptr;
    fs::path home, dir;
    int displayWidth = 1024, displayHeight = 768;  // the window the GUI starts in
};

}  // namespace guitest
