#pragma once
// The car code (objects/) cannot call the client: it reports shots, broken parts, damage
// and the own car's death, and shows its centre messages, through carLinks
// (objects/car_hooks.h). installCarLinks gives those links the client's networking and
// GUI; the game's start-up calls it once, when it creates the game world, before any
// car is built. (The weapons' ammunition counter hook is the GUI's own: GameGUI::init
// sets it.)

void installCarLinks();
