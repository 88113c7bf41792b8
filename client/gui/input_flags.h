#pragma once
// The game step's input state that the GUI reads at each update. The game's key handling
// sets them (client/game/game_frame.cpp), except chatActive, which the GUI sets while its
// chat input is open. They live here, below the game, so the GUI reads them without
// reaching up.

namespace Game {

extern bool showFragList;     // Tab held in game control
extern bool chatRequested;    // Enter pressed in game control this step: the GUI opens the chat input
extern bool chatActive;       // the chat input is open (set by the GUI); l and z do nothing meanwhile
extern bool cursorWhileHeld;  // GUI control because z is held

}  // namespace Game
