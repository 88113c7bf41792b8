#include "client/game.h"

namespace Game {

// Filled by the game step: shortcuts and input modes, level change, GUI update,
// queued network messages, world and cars, turret aim, camera rays, aim points,
// the own car's state and audio.
void update() {}

// Filled by the frame drawing: the scene with fog, the zoom overlay, the debug
// overlay, the GUI and the aim marks.
void render(float) {}

}  // namespace Game
