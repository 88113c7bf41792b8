#pragma once
// What the menu script's functions change in the game being played: the chase camera's
// lag and the car and weapons of the next spawn. The game world fills it (GameWorld),
// so that the GUI, which sits below the game, reaches the world without including it.

#include <string>

class MenuWorld {
public:
    virtual ~MenuWorld() = default;

    // The chase camera follows with lag (on) or without; nothing without a camera.
    virtual void setCameraLag(bool on) = 0;
    // The car and weapons the own car is respawned with: a car file ("cars/" + family +
    // model) and two weapon files ("weapons/" + name, or empty for none); ready: the player
    // confirmed them. The loadout is no longer open.
    virtual void setNextLoadout(const std::string& carFile, const std::string weapons[2], bool ready) = 0;

    // The world the functions act on; null without one (GameWorld::luaWorld is this pointer).
    static MenuWorld* current;
};
