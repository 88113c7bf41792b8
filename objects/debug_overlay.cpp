/*
 * Keeps two shared lists, arrows and tweakables, which callers fill at any point and draw()
 * consumes once per frame. Each arrow becomes five line strokes through arrowStrokes and
 * drawArrow, and the arrow list is then emptied. The tweakables stay listed; draw() prints them
 * and then lets stepTweaks change their values from the held keys.
 */
#include "objects/debug_overlay.h"

#include <FTGL/ftgl.h>

#include <cstdio>
#include <string>

#include "engine/engine.h"
#include "platform/physics/joint.h"
#include "render/font_cache.h"
#include "render/gl.h"
#include "render/view.h"

namespace DebugOverlay {

std::vector<Arrow> arrows;
std::vector<Tweak> tweaks;

namespace {
constexpr int LEFT_SHIFT = 304;
constexpr float HEAD = 0.15f;

// The cache keeps the font; asking it each frame costs a look-up and survives a reset
// of the cache. A font that could not be loaded is not asked for again.
bool fontMissing = false;
}  // namespace

void addArrow(const Vec3& from, const Vec3& to, const Vec3& colour) { arrows.push_back({from, to, colour}); }

void addTweak(const Tweak& tweak) { tweaks.push_back(tweak); }

void clearArrows() { arrows.clear(); }

std::string tweakText(int k, const Tweak& tweak)
{
    char text[256];
    std::snprintf(text, sizeof text, "%d, %s: %.4f", k, tweak.name ? tweak.name : "",
                  tweak.value ? static_cast<double>(*tweak.value) : 0.0);
    return text;
}

void stepTweaks()
{
    const bool down = Engine::isKeyDown(LEFT_SHIFT);
    for (size_t i = 0; i < tweaks.size(); ++i) {
        const Tweak& t = tweaks[i];
        // A tweakable without a value is skipped but keeps its place, so the keys of those after
        // it do not shift.
        if (!t.value || !Engine::isKeyDown(48 + static_cast<int>(i) + 1))
            continue;
        const float change = t.step * TIMESTEP;
        *t.value += down ? -change : change;
    }
}

ArrowStrokes arrowStrokes(const Vec3& from, const Vec3& to)
{
    const Vec3 d = to - from;
    const float len = d.length();
    // An arrow of zero length is not divided by its length: u stays zero and the base of the head
    // falls on its tip.
    const Vec3 u = len > 0 ? d / len : d;
    Vec3 t1, t2;
    phys::normalToTangents(d, t1, t2);
    const Vec3 back = to - u * HEAD;
    ArrowStrokes s;
    s.start[0] = from;
    s.end[0] = to;
    const Vec3 heads[4] = {back + t1 * HEAD, back - t1 * HEAD, back + t2 * HEAD, back - t2 * HEAD};
    for (int i = 0; i < 4; ++i) {
        s.start[i + 1] = to;
        s.end[i + 1] = heads[i];
    }
    return s;
}

void draw()
{
    glDisable(GL_DEPTH_TEST);
    for (const Arrow& a : arrows)
        drawArrow(a.colour, a.from, a.to);
    arrows.clear();

    if (!tweaks.empty()) {
        FTFont* font = nullptr;
        if (!fontMissing) {
            font = FTGLFontManager::instance().GetFont("ARIAL.TTF", 12);
            fontMissing = !font;
        }
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        glTranslatef(0, 0, 2 * frustumNear);
        glColor3f(1, 0.5f, 1);
        glEnable(GL_TEXTURE_2D);
        // The scale comes before the offsets, so those are in scaled units: 200 is 0.1 to the left
        // and up, and a row of 15 is 0.0075.
        glScalef(0.0005f, 0.0005f, 1);
        glTranslatef(-200, 200, 0);
        for (size_t i = 0; i < tweaks.size(); ++i) {
            if (font) {
                const std::string text = tweakText(static_cast<int>(i) + 1, tweaks[i]);
                glPushMatrix();
                font->Render(text.c_str());
                glPopMatrix();
            }
            glTranslatef(0, -15, 0);
        }
        // Runs after the printing, so the list shows the values from before this change. It also
        // runs when the font is missing.
        stepTweaks();
        glDisable(GL_TEXTURE_2D);
        glPopMatrix();
    }
    glEnable(GL_DEPTH_TEST);
}

}  // namespace DebugOverlay

// Lighting ends up on and the colour white whatever they were before, and the line width stays 3.
void drawArrow(const Vec3& colour, const Vec3& from, const Vec3& to)
{
    const DebugOverlay::ArrowStrokes s = DebugOverlay::arrowStrokes(from, to);
    glPushMatrix();
    glDisable(GL_LIGHTING);
    glLineWidth(3);
    glColor3f(colour.x, colour.y, colour.z);
    glBegin(GL_LINES);
    for (int i = 0; i < 5; ++i) {
        glVertex3f(s.start[i].x, s.start[i].y, s.start[i].z);
        glVertex3f(s.end[i].x, s.end[i].y, s.end[i].z);
    }
    glEnd();
    glEnable(GL_LIGHTING);
    glPopMatrix();
    glColor3f(1, 1, 1);
}
