#pragma once
// Sliding windows and tab focus groups of the GUI.

#include <CEGUI/CEGUI.h>

#include <cstddef>
#include <string>
#include <vector>

// A window that slides to one screen edge to hide and back to where the layout put it.
// A slide takes 0.5 s of game time and trails the clock by one step.
class AnimatedWin {
public:
    static constexpr float SLIDE_TIME = 0.5f;

    // direction: the side it hides to, 0 left, 1 top, 2 right, 3 bottom.
    AnimatedWin(CEGUI::Window* window, int direction);

    // Starts a slide to shown (1) or hidden (-1); nothing when that is the last target.
    void start(int newState);
    // Moves the window along a running slide (once per game step).
    void update();

    CEGUI::Window* window;
    bool active = false;
    int direction;
    int state = 0;  // target of the last slide; 0 before the first
    CEGUI::UDim hiddenX, hiddenY;
    CEGUI::UDim shownX, shownY;
    float startTime = 0;
    float lastTime = 0;
};

// Windows between which Tab moves the focus (Shift+Tab backwards), skipping the ones
// that are hidden or disabled. The member with the focus is opaque, the others 0.8.
class TabGroup {
public:
    static constexpr float DIM_ALPHA = 0.8f;

    // The panel that holds the members: its activation gives the focus to the current member.
    void attachPanel(const std::string& panelName);
    void addMember(const std::string& name);

    bool onPanelActivated(const CEGUI::EventArgs& args);
    bool onMemberActivated(const CEGUI::EventArgs& args);
    bool onKey(const CEGUI::EventArgs& args);

    std::size_t memberCount() const { return members.size(); }
    // The current member's name; empty for none.
    std::string currentName() const;
    void clear();

private:
    struct Member {
        std::string name;
        CEGUI::Window* window;
    };
    bool hasCurrent() const { return current < members.size(); }
    std::vector<Member> members;
    std::size_t current = 0;  // members.size(): none
};
