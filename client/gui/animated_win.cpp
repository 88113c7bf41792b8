/*
 * Slides GUI windows to and from a screen edge, and moves the keyboard focus around a group of
 * windows. AnimatedWin fixes its two end positions when constructed; start then chooses the
 * target, and repeated update calls do the moving. TabGroup reacts to CEGUI events and keeps its
 * current index, the active window and the alpha values in step. Both hold plain window pointers
 * they do not own, and the event handlers are bound to the group's address, so the group must stay
 * in place while those events can arrive.
 */
#include "client/gui/animated_win.h"

#include "engine/engine.h"
#include "client/gui/game_gui.h"

// Must run while the window is at its layout position, since that is recorded as the shown end.
// For a window 200 pixels wide with no relative part, hiding to the left gives an x of -200, just
// off the screen.
AnimatedWin::AnimatedWin(CEGUI::Window* w, int dir) : window(w), direction(dir)
{
    const CEGUI::UVector2 pos = w->getPosition();
    const CEGUI::USize size = w->getSize();
    shownX = pos.d_x;
    shownY = pos.d_y;
    // Both axes start as shown and the switch changes only one, so the final setPosition in update
    // leaves the other axis where it was.
    hiddenX = shownX;
    hiddenY = shownY;
    switch (direction) {
    case 0:
        hiddenX = CEGUI::UDim(0, -size.d_width.d_offset);
        break;
    case 1:
        hiddenY = CEGUI::UDim(0, -size.d_height.d_offset);
        break;
    case 2:
        hiddenX = CEGUI::UDim(0, static_cast<float>(Engine::width));
        break;
    default:
        hiddenY = CEGUI::UDim(0, static_cast<float>(Engine::height));
        break;
    }
}

void AnimatedWin::start(int newState)
{
    // Repeating the current target leaves a running slide alone instead of restarting its clock.
    if (newState == state)
        return;
    // Equal times make the first update compute f = 0, which places the window at the end opposite
    // the target.
    startTime = lastTime = Engine::simTime;
    active = true;
    state = newState;
}

void AnimatedWin::update()
{
    if (!active)
        return;
    const float now = Engine::simTime;
    // Sets the exact end position, because the trailing movement can stop short of it. A hidden
    // window is also made invisible, but only once its slide is over.
    if (now > startTime + SLIDE_TIME) {
        if (state == 1) {
            window->setPosition(CEGUI::UVector2(shownX, shownY));
        } else {
            window->setPosition(CEGUI::UVector2(hiddenX, hiddenY));
            window->setVisible(false);
        }
        active = false;
        return;
    }
    // The time of the previous update, so the movement trails by one step.
    const float f = 2.0f * (lastTime - startTime);
    // The factor 2 in f is 1 / SLIDE_TIME, so the two must change together: 0.25 s into the slide
    // f is 0.5, halfway.
    const bool horizontal = direction == 0 || direction == 2;
    CEGUI::UVector2 pos = window->getPosition();
    if (state == 1) {
        if (horizontal)
            pos.d_x = hiddenX + (shownX - hiddenX) * f;
        else
            pos.d_y = hiddenY + (shownY - hiddenY) * f;
    } else {
        if (horizontal)
            pos.d_x = shownX - (shownX - hiddenX) * f;
        else
            pos.d_y = shownY - (shownY - hiddenY) * f;
    }
    window->setPosition(pos);
    // Made visible only after the move, so that a window sliding in first appears at its hidden
    // end.
    if (!window->isVisible())
        window->setVisible(true);
    lastTime = now;
}

// ---- TabGroup ------------------------------------------------------------------------

void TabGroup::attachPanel(const std::string& panelName)
{
    CEGUI::Window* panel = GameGUI::win(panelName);
    if (!panel)
        return;
    panel->subscribeEvent(CEGUI::Window::EventCharacterKey, CEGUI::Event::Subscriber(&TabGroup::onKey, this));
    panel->subscribeEvent(CEGUI::Window::EventActivated, CEGUI::Event::Subscriber(&TabGroup::onPanelActivated, this));
}

void TabGroup::addMember(const std::string& name)
{
    CEGUI::Window* w = GameGUI::win(name);
    if (!w)
        return;
    w->subscribeEvent(CEGUI::Window::EventCharacterKey, CEGUI::Event::Subscriber(&TabGroup::onKey, this));
    w->subscribeEvent(CEGUI::Window::EventActivated, CEGUI::Event::Subscriber(&TabGroup::onMemberActivated, this));
    w->setAlpha(DIM_ALPHA);
    if (members.empty()) {
        // The list is still empty here, so if this raises the activation event, onMemberActivated
        // returns at once; the alpha is therefore set by hand.
        w->activate();
        w->setAlpha(1.0f);
    }
    members.push_back({name, w});
    current = 0;
}

std::string TabGroup::currentName() const { return hasCurrent() ? members[current].name : std::string(); }

// Forgets the windows without destroying them. The subscriptions remain, but with an empty list
// the handlers change nothing.
void TabGroup::clear()
{
    members.clear();
    current = 0;
}

bool TabGroup::onPanelActivated(const CEGUI::EventArgs&)
{
    if (!members.empty() && hasCurrent())
        members[current].window->activate();
    return true;
}

bool TabGroup::onMemberActivated(const CEGUI::EventArgs& args)
{
    const CEGUI::Window* activated = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    // Also ends the event raised by onKey, which has already made the window current.
    if (members.empty() || (hasCurrent() && members[current].window == activated))
        return true;
    if (hasCurrent())
        members[current].window->setAlpha(DIM_ALPHA);
    std::size_t found = 0;  // the first member when none is that window
    for (std::size_t i = 0; i < members.size(); ++i)
        if (members[i].window == activated) {
            found = i;
            break;
        }
    current = found;
    members[current].window->setAlpha(1.0f);
    return true;
}

bool TabGroup::onKey(const CEGUI::EventArgs& args)
{
    const auto& key = static_cast<const CEGUI::KeyEventArgs&>(args);
    // Codepoint 9 is the tab character; returning false reports any other key as not handled.
    if (key.codepoint != 9 || members.empty())
        return false;
    const std::size_t n = members.size();
    std::size_t start = hasCurrent() ? current : 0;
    // If the current member has lost the focus, the search starts from the member that is active;
    // if none is, it starts from the current one.
    if (!(hasCurrent() && members[current].window->isActive())) {
        for (std::size_t i = 0; i < n; ++i)
            if (members[i].window->isActive()) {
                start = i;
                break;
            }
    }
    const bool backwards = (key.sysKeys & CEGUI::Shift) != 0;
    std::size_t i = start;
    for (;;) {
        // Adding n before subtracting keeps the unsigned index from wrapping below zero: with
        // three members, backwards from 0 gives (0 + 3 - 1) % 3 = 2.
        i = backwards ? (i + n - 1) % n : (i + 1) % n;
        // A full circle means no other member can take the focus, so nothing changes; a group of
        // one ends here on the first pass.
        if (i == start)
            return false;
        const CEGUI::Window* w = members[i].window;
        if (w->isEffectiveVisible() && !w->isEffectiveDisabled())
            break;
    }
    // Set before activate, so that the resulting event finds this member already current.
    current = i;
    members[start].window->setAlpha(DIM_ALPHA);
    members[i].window->activate();
    members[i].window->setAlpha(1.0f);
    return true;
}
