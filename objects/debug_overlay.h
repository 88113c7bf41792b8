#pragma once
// A developer's aid that stays in the game: arrows drawn for one game step (forces,
// corrections) and float variables changed with the digit keys while the game runs.
// The game empties the arrows at the start of each step and draws the overlay once per
// frame, after the scene and before the GUI. Main thread only.

#include <string>
#include <vector>

#include "core/math.h"

namespace DebugOverlay {

struct Arrow {
    Vec3 from;
    Vec3 to;
    Vec3 colour;  // red, green, blue from 0 to 1
};

// The k-th tweakable (counting from 1) is listed as number k and changed with the key of
// SDL code 48 + k: digits 1 to 9, then ':' , ';' and on.
struct Tweak {
    float* value = nullptr;      // owned by the caller, must outlive the overlay's use
    const char* name = nullptr;  // constant text, not owned
    float step = 0;              // change per second while the key is held
};

extern std::vector<Arrow> arrows;
extern std::vector<Tweak> tweaks;  // never shrinks

// World coordinates, drawn by the next frame.
void addArrow(const Vec3& from, const Vec3& to, const Vec3& colour);
void addTweak(const Tweak& tweak);
// The game's step start: arrows of the last step are gone even when no frame drew them.
void clearArrows();

// Depth test off; the arrows in the transformation the scene left loaded (then emptied);
// the tweakables printed and stepped; depth test on.
void draw();

// One drawn frame's change of the tweakables from the keys (part of draw): the key of
// tweakable k held moves it by step x TIMESTEP, down while Left Shift is held as well.
void stepTweaks();
// The text of tweakable k (from 1): "k, name: value".
std::string tweakText(int k, const Tweak& tweak);

// The five strokes of an arrow: shaft from -> to, then four head strokes from `to`.
struct ArrowStrokes {
    Vec3 start[5];
    Vec3 end[5];
};
ArrowStrokes arrowStrokes(const Vec3& from, const Vec3& to);

}  // namespace DebugOverlay

// One arrow in the current GL transformation, line width 3, lighting off meanwhile.
void drawArrow(const Vec3& colour, const Vec3& from, const Vec3& to);
