// The operations through which the client shows things in the GUI's windows: message
// rows, the centre message, the scoreboard, the server list, popups and panels, the HUD
// counters, the download panel and the loadout lists.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "engine/engine.h"
#include "client/gui/gui_internal.h"
#include "client/net/net_client.h"
#include "core/config_handler.h"
#include "core/strings.h"
#include "core/trace.h"

namespace GameGUI {

using namespace detail;

namespace detail {

namespace {

using CEGUI::UDim;

// Rows a list takes from outside at most; more are dropped with a log line.
constexpr unsigned MAX_LIST_ROWS = 1024;

// Without the font defined the row keeps the one it has, since CEGUI throws when asked for an
// unknown font.
void setRowFont(CEGUI::Window* w)
{
    if (w && CEGUI::FontManager::getSingleton().isDefined(FFB))
        w->setFont(FFB);
}

// A null parent gives null, which the callers pass on, so a layout without that window costs its
// rows and nothing more. With an empty name CEGUI makes up a unique one.
CEGUI::Window* makeWindow(const char* type, const std::string& name, CEGUI::Window* parent, UDim x, UDim y, UDim width,
                          UDim height)
{
    if (!parent)
        return nullptr;
    CEGUI::WindowManager& wm = CEGUI::WindowManager::getSingleton();
    CEGUI::Window* w = name.empty() ? wm.createWindow(type) : wm.createWindow(type, name);
    parent->addChild(w);
    w->setPosition(CEGUI::UVector2(x, y));
    w->setSize(CEGUI::USize(width, height));
    return w;
}

// A HUD text row: no frame or background over the scene, and clicks go through it.
CEGUI::Window* makeTextRow(const std::string& name, CEGUI::Window* parent, UDim x, UDim y, UDim width, UDim height)
{
    CEGUI::Window* w = makeWindow("TaharezLook/StaticText", name, parent, x, y, width, height);
    if (!w)
        return nullptr;
    // These properties belong to the StaticText look, so the rows have to be windows of that type.
    w->setProperty("FrameEnabled", "False");
    w->setProperty("BackgroundEnabled", "False");
    w->setMousePassThroughEnabled(true);
    // Row texts come from players and servers; with parsing on, CEGUI would read square brackets
    // in them as markup.
    w->setTextParsingEnabled(false);
    return w;
}

CEGUI::Window* makeBar(CEGUI::Window* parent, UDim y)
{
    CEGUI::Window* w =
        makeWindow("TaharezLook/FrameWindow", "", parent, UDim(0, 0), y, UDim(0, px(800)), UDim(0, px(30)));
    if (!w)
        return nullptr;
    for (const char* p : {"SizingEnabled", "TitlebarEnabled", "DragMovingEnabled", "CloseButtonEnabled"})
        w->setProperty(p, "False");
    // The look gives frames a tenth of the screen at least: a bar one row high would
    // otherwise cover the rows below it.
    w->setMinSize(CEGUI::USize(UDim(0, 0), UDim(0, 0)));
    // Set a second time because makeWindow's size was applied while the look's minimum still held.
    w->setSize(CEGUI::USize(UDim(0, px(800)), UDim(0, px(30))));
    w->setMousePassThroughEnabled(true);
    return w;
}

std::string indexed(const char* prefix, int i) { return prefix + std::to_string(i); }

// Empty means exactly one blank, which is what clearRow writes. A row with the text "" counts as
// filled, and a row without a window counts as empty.
bool isEmpty(const Row& r) { return !r.window || toUtf8(r.window->getText()) == " "; }

// The stamp moves with the text, so a message keeps its age when it changes rows and still expires
// on time.
void copyRow(Row& to, const Row& from, bool colours)
{
    if (to.window && from.window) {
        to.window->setText(from.window->getText());
        if (colours && from.window->isPropertyPresent("TextColours"))
            setProperty(to.window, "TextColours", toUtf8(from.window->getProperty("TextColours")));
    }
    to.stamp = from.stamp;
}

void clearRow(Row& r)
{
    if (r.window)
        r.window->setText(" ");
    // The timers skip rows stamped -1, so a cleared row does not expire again.
    r.stamp = -1;
}

// Stamping with the current game time starts the row's life over. Null colours leave the row's
// colours as they are.
void fillRow(Row& r, const std::string& text, const char* colours)
{
    setPlainText(r.window, text);
    if (colours)
        setProperty(r.window, "TextColours", colours);
    r.stamp = Engine::simTime;
}

// Drops row 0, the oldest, and moves the others up. Going upward reads each row before it is
// overwritten: 1 goes to 0, 2 to 1, and so on to 4 to 3; then row 4 is cleared.
void scrollRows(Row (&rows)[MESSAGE_ROWS], bool colours)
{
    for (int i = 0; i + 1 < MESSAGE_ROWS; ++i)
        copyRow(rows[i], rows[i + 1], colours);
    clearRow(rows[MESSAGE_ROWS - 1]);
}

void addRowMessage(Row (&rows)[MESSAGE_ROWS], const std::string& text, const char* colours)
{
    // Rows fill from the top, so a filled last row means the area is full and one line has to go
    // first.
    if (!isEmpty(rows[MESSAGE_ROWS - 1]))
        scrollRows(rows, colours != nullptr);
    // The text goes into the first free row that has a window. If none of the rows has one, the
    // message is dropped.
    for (Row& r : rows)
        if (isEmpty(r) && r.window) {
            fillRow(r, text, colours);
            return;
        }
}

void setCell(CEGUI::Window* w, const std::string& text, const char* colours)
{
    if (!w)
        return;
    setPlainText(w, text);
    setProperty(w, "TextColours", colours);
}

// Each entry of a folder that is a file whose name's first ".cfg" is its end; folder
// errors are logged with the entry's name and the scan goes on.
template <class F>
void forEachCfgFile(const std::string& folder, F&& f)
{
    namespace fs = std::filesystem;
    // With an error code, a folder that is absent or cannot be read is logged here instead of
    // throwing.
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) {
        TraceScope trace("GameGUI");
        trace << folder << " " << ec.message() << std::endl;
        return;
    }
    for (; it != end; it.increment(ec)) {
        if (ec) {
            TraceScope trace("GameGUI");
            trace << folder << " " << ec.message() << std::endl;
            return;
        }
        const std::string name = it->path().filename().string();
        // Inside the loop, so a file that cannot be examined costs just its own entry. A
        // filesystem error thrown by f is caught here as well; other exceptions end the scan.
        try {
            if (it->is_directory())
                continue;
            // "Cop1.cfg" is taken, as 4 + 4 is its length of 8. "a.cfg.cfg" is skipped: its first
            // ".cfg" is at 1, and 1 + 4 is not 9.
            const std::size_t pos = name.find(".cfg");
            if (pos == std::string::npos || pos + 4 != name.size())
                continue;
            f(it->path(), name);
        } catch (const fs::filesystem_error& e) {
            TraceScope trace("GameGUI");
            trace << name << " " << e.what() << std::endl;
        }
    }
}

// Null both for a window that does not exist and for one of another type, so callers need a single
// test.
CEGUI::Listbox* listbox(const std::string& name) { return dynamic_cast<CEGUI::Listbox*>(win(name)); }
CEGUI::MultiColumnList* serverList() { return dynamic_cast<CEGUI::MultiColumnList*>(win("JoinPanel/ServerList")); }

void addListItem(CEGUI::Listbox* list, const std::string& text, const std::string& tooltip, bool selected)
{
    if (!list)
        return;
    if (list->getItemCount() >= MAX_LIST_ROWS) {
        TraceScope trace("GameGUI");
        trace << "list " << toUtf8(list->getName()) << " full, dropped " << cleanUtf8(text) << std::endl;
        return;
    }
    CEGUI::ListboxTextItem* item = makeItem(text);
    if (!tooltip.empty())
        item->setTooltipText(fromUtf8(tooltip));
    // The list owns the item from here on and deletes it. It must be added before it is selected,
    // because CEGUI rejects a selection of an item that is not in the list.
    list->addItem(item);
    if (selected)
        list->setItemSelectState(item, true);
}

// The list's column whose trimmed header is that name, or -1.
int columnNamed(CEGUI::MultiColumnList* list, const std::string& name)
{
    // Headers are trimmed before the comparison, so padding in the layout does not matter; the
    // name itself is compared as given.
    for (unsigned c = 0; c < list->getColumnCount(); ++c)
        if (trim(toUtf8(list->getHeaderSegmentForColumn(c).getText())) == name)
            return static_cast<int>(c);
    return -1;
}

bool rowSelected(CEGUI::MultiColumnList* list, unsigned row)
{
    // One selected cell is enough to count the whole row as selected; empty cells are passed over.
    for (unsigned c = 0; c < list->getColumnCount(); ++c) {
        const CEGUI::MCLGridRef ref(row, c);
        if (list->getItemAtGridReference(ref) && list->isItemSelected(ref))
            return true;
    }
    return false;
}

// Puts text into a cell, making its item when the row has none; a selected row stays selected.
void setServerCell(CEGUI::MultiColumnList* list, unsigned row, unsigned col, const std::string& text)
{
    // Read before the cell changes, because a newly made item starts out unselected.
    const bool selected = rowSelected(list, row);
    const CEGUI::MCLGridRef ref(row, col);
    // An existing item is changed in place, and CEGUI's list does not notice that by itself.
    // Callers must call handleUpdatedItemData afterwards.
    if (CEGUI::ListboxItem* item = list->getItemAtGridReference(ref))
        item->setText(fromUtf8(text));
    else
        list->setItem(makeItem(text), ref);
    if (selected)
        list->setItemSelectState(ref, true);
}

}  // namespace

// The rows in pixels of the design window, scaled like the layouts.
void createRows()
{
    State& s = state();
    for (int i = 0; i < MESSAGE_ROWS; ++i) {
        const float f = static_cast<float>(i);
        Row& k = s.frag[i];
        // Positions pair a share of the parent with an offset: (1, -300) is 300 design pixels left
        // of the right edge. The rows start 20, 40, 60, 80 and 100 pixels from the top, closer
        // together than their height of 35.
        k.window = makeTextRow(indexed("FragField", i), s.gameGUI, UDim(1, px(-300)), UDim(0, px(20 * (f + 1))),
                               UDim(0, px(280)), UDim(0, px(35)));
        if (k.window)
            k.window->setProperty("HorzFormatting", "RightAligned");
        Row& c = s.console[i];
        c.window = makeTextRow(indexed("ConsoleField", i), s.gameGUI, UDim(0, px(20)), UDim(0, px(20 * (f + 1))),
                               UDim(0, px(580)), UDim(0, px(35)));
        Row& y = s.say[i];
        // Chat is stacked upward from the bottom: row 0 is 225 design pixels above the lower edge
        // and row 4 is 305 above it. addChatMessage relies on this, putting the newest line in row
        // 0.
        y.window = makeTextRow(indexed("SayField", i), s.gameGUI, UDim(0, px(50)), UDim(1, px(-225 - 20 * f)),
                               UDim(1, px(-200)), UDim(0, px(35)));
        for (Row* r : {&k, &c, &y}) {
            setRowFont(r->window);
            // Needed on a new window too: its text is "" and not the single blank that isEmpty
            // looks for, so it would pass for a filled row.
            clearRow(*r);
        }
    }
    // The bars are made before the cells, so that the texts, which are added later, lie above
    // them.
    makeBar(s.fragListGUI, UDim(0, px(40)));
    // A bar behind every second line: i = 1 is at 70 + 30 = 100 and i = 9 at 340, the same heights
    // as the cells made below.
    for (int i = 1; i < FRAG_LIST_ROWS; i += 2)
        makeBar(s.fragListGUI, UDim(0, px(70 + 30 * static_cast<float>(i))));
    const UDim cellHeight(0, px(30));
    for (int i = 0; i < FRAG_LIST_ROWS; ++i) {
        const UDim y(0, px(70 + 30 * static_cast<float>(i)));
        // The fields stay null when there is no score window; setCell skips those.
        s.nameField[i] =
            makeTextRow(indexed("NameField", i), s.fragListGUI, UDim(0, px(10)), y, UDim(0, px(500)), cellHeight);
        s.fragsField[i] =
            makeTextRow(indexed("FragsField", i), s.fragListGUI, UDim(0, px(500)), y, UDim(0, px(100)), cellHeight);
        s.deathsField[i] =
            makeTextRow(indexed("DeathsField", i), s.fragListGUI, UDim(0, px(600)), y, UDim(0, px(100)), cellHeight);
        s.pingField[i] =
            makeTextRow(indexed("PingField", i), s.fragListGUI, UDim(0, px(700)), y, UDim(0, px(100)), cellHeight);
    }
    for (int i = 0; i < TOP_SCORE_ROWS; ++i) {
        // Counted from the lower edge: the five lines start 130, 110, 90, 70 and 50 design pixels
        // above it.
        const UDim y(1, px(-130 + 20 * static_cast<float>(i)));
        const UDim height(0, px(35));
        s.topName[i] =
            makeTextRow(indexed("TopScoreNameField", i), s.gameGUI, UDim(1, px(-250)), y, UDim(0, px(200)), height);
        s.topScore[i] =
            makeTextRow(indexed("TopScoreScoreField", i), s.gameGUI, UDim(1, px(-50)), y, UDim(0, px(50)), height);
        if (s.topName[i])
            s.topName[i]->setProperty("HorzFormatting", "RightAligned");
        if (s.topScore[i])  // a gap after the right-aligned name
            s.topScore[i]->setProperty("HorzFormatting", "CentreAligned");
        for (CEGUI::Window* w : {s.topName[i], s.topScore[i]}) {
            setRowFont(w);
            if (w)
                w->setText(" ");
        }
    }
    for (int i = 0; i < 2; ++i) {
        // These windows come from the layout and are looked up, not made, so each may be null.
        s.statusField[i] = win(indexed("StatusField", i));
        setRowFont(s.statusField[i]);
        if (s.statusField[i])
            s.statusField[i]->setTextParsingEnabled(false);
        s.teamScore[i] = win(indexed("FragList/TeamScore", i));
    }
    s.centreStamp = -1;
}

void fillMapList()
{
    // Without the list, the maps are still found and logged, and addListItem drops them.
    CEGUI::Listbox* list = listbox("HostPanel/AvalMapsList");
    forEachCfgFile("data/maps/", [&](const std::filesystem::path& path, const std::string& name) {
        TraceScope trace("GameGUI::fillMapList");
        trace << "Found map: " << path.string() << std::endl;
        // Cuts the four characters of ".cfg": "Town.cfg" is listed as "Town".
        addListItem(list, name.substr(0, name.size() - 4), "", false);
    });
}

void runMessageTimers()
{
    State& s = state();
    const float now = Engine::simTime;
    // The -1 test matters: at game time 10 an empty row would otherwise seem 11 seconds old and be
    // scrolled away. Row 0 holds the oldest message, so it alone is checked, and at most one line
    // goes per call.
    if (s.frag[0].stamp != -1 && now - s.frag[0].stamp > KILL_ROW_TIME)
        scrollFragMessages();
    if (s.console[0].stamp != -1 && now - s.console[0].stamp > CONSOLE_ROW_TIME)
        scrollConsoleMessages();
    // One outdated row is enough to call expireChatMessage, which finds the oldest row by itself.
    // The break limits this to one line per call.
    for (const Row& r : s.say)
        if (r.stamp != -1 && now - r.stamp > CHAT_ROW_TIME) {
            expireChatMessage();
            break;
        }
    if (s.centreStamp != -1 && now - s.centreStamp > CENTRE_MESSAGE_TIME)
        clearCenterMessage();
}

}  // namespace detail

// ---- message areas ------------------------------------------------------------------

void addFragMessage(int colour, const std::string& text)
{
    // The text is captured by value because run may queue the work until after the caller's string
    // is gone. The same holds for the other setters here.
    run("GameGUI::addFragMessage", [=] { addRowMessage(state().frag, text, colourFor(colour)); });
}

void scrollFragMessages()
{
    run("GameGUI::scrollFragMessages", [] { scrollRows(state().frag, true); });
}

void addConsoleMessage(const std::string& text)
{
    // Console lines pass no colours, so the rows keep the ones they have, and scrolling does not
    // copy colours either.
    run("GameGUI::addConsoleMessage", [=] { addRowMessage(state().console, text, nullptr); });
}

void scrollConsoleMessages()
{
    run("GameGUI::scrollConsoleMessages", [] { scrollRows(state().console, false); });
}

void addChatMessage(int colour, const std::string& text)
{
    run("GameGUI::addChatMessage", [=] {
        Row(&rows)[MESSAGE_ROWS] = state().say;
        // Goes from the bottom of the array so that each row is copied before it is overwritten. A
        // message in row 4 is lost when a new one comes in.
        for (int i = MESSAGE_ROWS - 2; i >= 0; --i)
            if (!isEmpty(rows[i]))
                copyRow(rows[i + 1], rows[i], true);
        // Row 0 is always the newest here, the reverse of the frag and console rows, where new
        // text goes below the old.
        fillRow(rows[0], text, colourFor(colour));
    });
}

void expireChatMessage()
{
    run("GameGUI::expireChatMessage", [] {
        Row(&rows)[MESSAGE_ROWS] = state().say;
        // New chat enters at row 0, so the highest row with a stamp holds the oldest message. The
        // rows below it stay where they are.
        for (int i = MESSAGE_ROWS - 1; i >= 0; --i)
            if (rows[i].stamp != -1) {
                clearRow(rows[i]);
                return;
            }
    });
}

void setCenterMessage(const std::string& first, const std::string& second)
{
    run("GameGUI::setCenterMessage", [=] {
        State& s = state();
        // A single blank as the first line means "keep what is there"; an empty text does clear
        // it. The second line is replaced in both cases, and the time starts again for the two
        // together.
        if (first != " ")
            setPlainText(s.statusField[0], first);
        setPlainText(s.statusField[1], second);
        s.centreStamp = Engine::simTime;
    });
}

void clearCenterMessage()
{
    run("GameGUI::clearCenterMessage", [] {
        State& s = state();
        // Emptied with "" and not a blank: these fields are no message rows, and isEmpty is not
        // asked about them.
        for (CEGUI::Window* w : s.statusField)
            if (w)
                w->setText("");
        // Stops the timer, or runMessageTimers would clear the message again on each call.
        s.centreStamp = -1;
    });
}

// ---- scoreboard -------------------------------------------------------------------

namespace {
// The networking's sorted frag rows and team scores as the score table shows them.
std::vector<FragRow> fragRows(int teamScores[2])
{
    // Reads networking's shared tables, so it must be called with the GUI mutex held;
    // updateFragList does so inside run.
    teamScores[0] = NetClient::teamScores[0];
    teamScores[1] = NetClient::teamScores[1];
    std::vector<FragRow> rows;
    // Keeps the loop inside the table whatever the count says.
    const int count = std::clamp(NetClient::fragRowCount, 0, NetClient::MAX_FRAG_ROWS);
    for (int i = 0; i < count; ++i) {
        const NetClient::FragRow& r = NetClient::fragRows[i];
        rows.push_back({r.name, r.frags, r.deaths, r.ping, r.team});
    }
    return rows;
}
}  // namespace

void updateFragList(int teams)
{
    run("GameGUI::updateFragList", [=] {
        int scores[2] = {0, 0};
        // Read inside the work and not before it: a call queued from another thread shows the
        // scores as they are when it runs, not when it was made.
        const std::vector<FragRow> rows = fragRows(scores);
        showFragList(teams, rows, scores);
    });
}

void showFragList(int teams, const std::vector<FragRow>& rows, const int teamScores[2])
{
    // Copied into an array of its own because the parameter is really a pointer. Capturing that
    // would copy the address, which may be dead when queued work runs.
    const int scores[2] = {teamScores[0], teamScores[1]};
    run("GameGUI::showFragList", [=] {
        State& s = state();
        // Held to 0, 1 or 2, since it is the limit for indexes into scores and teamScore below.
        const int t = teams < 0 ? 0 : (teams > 2 ? 2 : teams);
        const char* white = colourFor(-1);
        const int count = static_cast<int>(std::min<std::size_t>(rows.size(), FRAG_LIST_ROWS));
        for (int i = 0; i < count; ++i) {
            const FragRow& r = rows[static_cast<std::size_t>(i)];
            // A team's colour is used only for a team that takes part: team 1 is coloured when t
            // is 2 and white when t is 1. Without teams everyone is white.
            const char* c = (t != 0 && r.team >= 0 && r.team < t) ? colourFor(r.team) : white;
            setCell(s.nameField[i], r.name, c);
            setCell(s.fragsField[i], std::to_string(r.frags), c);
            setCell(s.deathsField[i], std::to_string(r.deaths), c);
            setCell(s.pingField[i], std::to_string(r.ping), c);
            // Without teams the corner list shows the first five players, who lead because the
            // rows arrive sorted. With two teams it is filled further down instead.
            if (t == 0 && i < TOP_SCORE_ROWS) {
                setCell(s.topName[i], r.name, white);
                setCell(s.topScore[i], std::to_string(r.frags), white);
            }
        }
        // Lines beyond the players are blanked, or those who have left would stay on the board.
        for (int i = count; i < FRAG_LIST_ROWS; ++i) {
            for (CEGUI::Window* w : {s.nameField[i], s.fragsField[i], s.deathsField[i], s.pingField[i]})
                setCell(w, "", white);
            if (t == 0 && i < TOP_SCORE_ROWS) {
                setCell(s.topName[i], "", white);
                setCell(s.topScore[i], "", white);
            }
        }
        // The loops split the two score fields at t: with t = 1 the first shows its score and the
        // second "---".
        for (int k = 0; k < t; ++k)
            setCell(s.teamScore[k], std::to_string(scores[k]), colourFor(k));
        for (int k = t; k < 2; ++k)
            setCell(s.teamScore[k], "---", colourFor(k));
        if (t == 2) {
            // Only a real lead puts team 1 on top. With 3 against 5 the Scavengers come first; at
            // 4 all, the Cops do.
            const bool scavengersLead = scores[0] < scores[1];
            const int first = scavengersLead ? 1 : 0;
            const char* const names[2] = {"Cops", "Scavengers"};
            for (int row = 0; row < 2; ++row) {
                const int team = row == 0 ? first : 1 - first;
                setCell(s.topName[row], names[team], colourFor(team));
                setCell(s.topScore[row], std::to_string(scores[team]), colourFor(team));
            }
            // Clears what an earlier round without teams may have left in the other three lines.
            for (int i = 2; i < TOP_SCORE_ROWS; ++i) {
                setCell(s.topName[i], "", white);
                setCell(s.topScore[i], "", white);
            }
        }
    });
}

// ---- server list ------------------------------------------------------------------

void clearServerList()
{
    run("GameGUI::clearServerList", [] {
        if (CEGUI::MultiColumnList* list = serverList()) {
            list->clearAllSelections();
            list->resetList();
        }
    });
}

void addServerRow(const std::vector<std::string>& columnNames, const std::vector<std::string>& cells)
{
    run("GameGUI::addServerRow", [=] {
        CEGUI::MultiColumnList* list = serverList();
        if (!list)
            return;
        TraceScope trace("GameGUI::addServerRow");
        if (list->getRowCount() >= MAX_LIST_ROWS) {
            trace << "server list full, row dropped" << std::endl;
            return;
        }
        const unsigned row = list->addRow();
        // Names and cells belong together by position; if one list is longer, its surplus is
        // ignored.
        const std::size_t n = std::min(columnNames.size(), cells.size());
        for (std::size_t k = 0; k < n; ++k) {
            trace << cleanUtf8(columnNames[k]) << std::endl;
            // Cells are placed by header text, so the sender need not know the order of the
            // columns, and a name without a column is dropped. A new item is made for each match
            // because the list owns and deletes its items.
            for (unsigned c = 0; c < list->getColumnCount(); ++c)
                if (trim(toUtf8(list->getHeaderSegmentForColumn(c).getText())) == columnNames[k])
                    list->setItem(makeItem(cells[k]), CEGUI::MCLGridRef(row, c));
        }
    });
}

// Copies the selected server's address into the join panel's fields. If one of the checks fails,
// the fields keep their text.
void selectServer()
{
    run("GameGUI::selectServer", [] {
        CEGUI::MultiColumnList* list = serverList();
        if (!list)
            return;
        CEGUI::ListboxItem* selected = list->getFirstSelectedItem();
        const int host = columnNamed(list, "Host");
        if (!selected || host < 0)
            return;
        // The selected item can be in whichever column was clicked, so the row is found first and
        // the Host cell read from there.
        const unsigned row = list->getItemRowIndex(selected);
        CEGUI::ListboxItem* cell = list->getItemAtGridReference(CEGUI::MCLGridRef(row, static_cast<unsigned>(host)));
        if (!cell)
            return;
        std::vector<std::string> parts;
        split(toUtf8(cell->getText()), ":", parts);
        // Exactly host and port are expected: "server:1234" fills the fields with "server" and
        // "1234". An address with no colon or with several is ignored.
        if (parts.size() != 2)
            return;
        setWindowTextUtf8(parts[0], "JoinPanel/HostField");
        setWindowTextUtf8(parts[1], "JoinPanel/HostPortField");
    });
}

void resetPings()
{
    run("GameGUI::resetPings", [] {
        CEGUI::MultiColumnList* list = serverList();
        const int ping = list ? columnNamed(list, "Ping") : -1;
        if (ping < 0)
            return;
        // Each row shows 999 until setServerPing puts a measured time in its place.
        for (unsigned r = 0; r < list->getRowCount(); ++r)
            setServerCell(list, r, static_cast<unsigned>(ping), "999");
        // Once after the loop is enough to make the list take in the changed texts.
        list->handleUpdatedItemData();
    });
}

void setServerPing(const std::string& address, int milliseconds)
{
    run("GameGUI::setServerPing", [=] {
        CEGUI::MultiColumnList* list = serverList();
        if (!list)
            return;
        const int ping = columnNamed(list, "Ping");
        const int host = columnNamed(list, "Host");
        if (ping < 0 || host < 0)
            return;
        for (unsigned r = 0; r < list->getRowCount(); ++r) {
            const CEGUI::ListboxItem* cell = list->getItemAtGridReference(CEGUI::MCLGridRef(r, static_cast<unsigned>(host)));
            // The whole text of the Host cell has to match, port included. The first matching row
            // is updated and the search ends there.
            if (!cell || toUtf8(cell->getText()) != address)
                continue;
            char text[16];
            // The blank in the format keeps a place for the sign: 5 becomes "  5", 42 becomes "
            // 42" and 123 becomes " 123". The longest int fits easily into 16 bytes.
            std::snprintf(text, sizeof text, "% 3d", milliseconds);
            setServerCell(list, r, static_cast<unsigned>(ping), text);
            const CEGUI::ListHeaderSegment::SortDirection direction = list->getSortDirection();
            // CEGUI sorts again only when the direction really changes. Passing through Ascending
            // and None forces that, and then the previous direction is restored.
            list->setSortDirection(CEGUI::ListHeaderSegment::Ascending);
            list->setSortDirection(CEGUI::ListHeaderSegment::None);
            list->setSortDirection(direction);
            list->handleUpdatedItemData();
            // Leave right away: after sorting, r may stand for a different server.
            return;
        }
    });
}

// ---- popups and panels ------------------------------------------------------------

void showWarning(const std::string& row1, const std::string& row2, const std::string& buttonText, bool shown)
{
    run("GameGUI::showWarning", [=] {
        Engine::setInputMode(false);
        if (CEGUI::Window* popup = win("MainMenuGUI/WarningPopup")) {
            popup->setVisible(shown);
            if (shown)
                popup->moveToFront();
        }
        if (CEGUI::Window* button = win("MainMenuGUI/WarningPopup/WarningOkButton")) {
            setPlainText(button, buttonText);
            // A single blank as the button's text means no button, so the player cannot dismiss
            // the popup with it.
            button->setVisible(buttonText != " ");
        }
        setPlainText(win("MainMenuGUI/WarningPopup/WarningRow1"), row1);
        setPlainText(win("MainMenuGUI/WarningPopup/WarningRow2"), row2);
    });
}

void showLoginPopup()
{
    run("GameGUI::showLoginPopup", [] {
        Engine::setInputMode(false);
        if (CEGUI::Window* popup = win("MainMenuGUI/LoginPopup")) {
            popup->setVisible(true);
            popup->moveToFront();
        }
        // Gives the name field the keyboard, so the player can type without clicking first.
        if (CEGUI::Window* user = win("LoginPopup/UserNameField"))
            user->activate();
    });
}

void setConnectedPanel(const std::string& serverName, bool shown, const std::string& serverAddress)
{
    run("GameGUI::setConnectedPanel", [=] {
        setPlainText(win("ConnectedPanel/ServerName"), serverName);
        setPlainText(win("ConnectedPanel/ServerAddress"), serverAddress);
        if (CEGUI::Window* panel = win("ConnectedPanel"))
            panel->setVisible(shown);
        // Remembered apart from the window, so connectedShown answers even when the layout has no
        // such panel.
        state().connectedShown = shown;
    });
}

void setMasterPanel(const std::string& status, const std::string& user, const std::string& buttonText)
{
    run("GameGUI::setMasterPanel", [=] {
        setPlainText(win("MasterPanel/ConnectedLabel"), status);
        setPlainText(win("MasterPanel/UserLabel"), user);
        setPlainText(win("MasterPanel/LogButton"), buttonText);
    });
}

bool connectedShown()
{
    // Takes the lock itself, as the answer is returned directly. A setConnectedPanel call from
    // another thread shows up here once its queued work has run.
    Lock lock;
    return state().connectedShown;
}

// ---- HUD and download -------------------------------------------------------------

void setAmmoCounter(int slot, int capacity, int used, bool reloading, bool visible, const std::string& name)
{
    // The number becomes part of the window's name, and there are counters 1 and 2. Refused before
    // queueing, so other slots take no place in the queue.
    if (slot != 1 && slot != 2)
        return;
    run("GameGUI::setAmmoCounter", [=] {
        const std::string w = "GameGUI/WeaponAmmoCounter" + std::to_string(slot);
        CEGUI::Window* counter = win(w);
        if (!counter)
            return;
        counter->setVisible(visible);
        // A hidden counter keeps its old texts, which are replaced the next time it is shown.
        if (!visible)
            return;
        // Widened before subtracting so that extreme values cannot overflow an int. A capacity of
        // 30 with 12 used leaves 18: the bar stands at 0.6 and the text reads "18/30". If more is
        // used than fits, the bar is held at 0.
        const long long left = static_cast<long long>(capacity) - used;
        // A weapon file may give no capacity at all: an empty bar, never a division by zero.
        const float fill = capacity > 0 ? static_cast<float>(left) / static_cast<float>(capacity) : 0.0f;
        if (auto* bar = dynamic_cast<CEGUI::ProgressBar*>(win(w + "/Progress")))
            bar->setProgress(std::clamp(fill, 0.0f, 1.0f));
        setPlainText(win(w + "/Digit"), reloading ? std::string("Reloading...")
                                                  : std::to_string(left) + "/" + std::to_string(capacity));
        // A single blank leaves the name that is already shown.
        if (name != " ")
            setPlainText(win(w + "/Name"), name);
    });
}

void setDownloadProgress(int fileNumber, int fileCount, const std::string& fileName, int percent, bool visible)
{
    run("GameGUI::setDownloadProgress", [=] {
        if (visible) {
            const float p = static_cast<float>(percent) * 0.01f;
            // Files count from 1. File 2 of 4 at 50 percent gives (1 + 0.5) / 4 = 0.375. A count
            // of 0 leaves the bar empty instead of dividing by it.
            const float total = fileCount > 0 ? (static_cast<float>(fileNumber - 1) + p) / static_cast<float>(fileCount) : 0.0f;
            if (auto* bar = dynamic_cast<CEGUI::ProgressBar*>(win("DownloadPanel/TotalProgress")))
                bar->setProgress(std::clamp(total, 0.0f, 1.0f));
            setPlainText(win("DownloadPanel/TotalLabel"),
                         "File " + std::to_string(fileNumber) + " of " + std::to_string(fileCount));
            if (auto* bar = dynamic_cast<CEGUI::ProgressBar*>(win("DownloadPanel/FileProgress")))
                bar->setProgress(std::clamp(p, 0.0f, 1.0f));
            setPlainText(win("DownloadPanel/FileLabel"), fileName + " - " + std::to_string(percent) + "%");
        }
        // Comes after the contents, so the panel does not appear with the values of the previous
        // download.
        if (CEGUI::Window* panel = win("DownloadPanel"))
            panel->setVisible(visible);
    });
}

// ---- loadout ------------------------------------------------------------------------

void fillWeaponLists()
{
    run("GameGUI::fillWeaponLists", [] {
        for (const char* name : {"LoadoutGUI/PrimaryWeaponList", "LoadoutGUI/SecondaryWeaponList"})
            if (CEGUI::Listbox* list = listbox(name)) {
                list->resetList();
                // "None" has to be the first item: validateLoadout falls back to index 0, and
                // l_setCarInfo reads this word as no weapon.
                addListItem(list, "None", "Leave hardpoint empty.", false);
                // The list's own text, which getWindowText returns, is separate from its items and
                // has to be reset as well.
                list->setText("None");
            }
    });
}

void loadLoadoutLists()
{
    run("GameGUI::loadLoadoutLists", [] {
        TraceScope trace("GameGUI::loadLoadoutLists");
        CEGUI::Listbox* primary = listbox("LoadoutGUI/PrimaryWeaponList");
        CEGUI::Listbox* secondary = listbox("LoadoutGUI/SecondaryWeaponList");
        CEGUI::Listbox* hostWeapons = listbox("AdvancedPanel/WeaponsList");
        forEachCfgFile("data/weapons/", [&](const std::filesystem::path&, const std::string& file) {
            trace << "Found weapon: " << file << std::endl;
            const std::string name = file.substr(0, file.size() - 4);
            // Stays at -1 when the configuration cannot be had or names no mount point. The weapon
            // then enters neither loadout list but still appears in the host's list.
            float mount = -1;
            std::string tooltip = " ";
            if (const ConfigFile* cfg = ConfigHandler::aquire("weapons/" + name)) {
                mount = cfg->getFloat("mountPoint", -1);
                tooltip = cfg->getString("tooltip", " ");
            }
            // Mount point 0 fits both lists, 1 the primary and 2 the secondary. Comparing floats
            // exactly works because these whole numbers have exact values.
            if (mount == 0 || mount == 1)
                addListItem(primary, name, tooltip, false);
            if (mount == 0 || mount == 2)
                addListItem(secondary, name, tooltip, false);
            // Added already selected, like the cars below, so a host starts with everything
            // allowed.
            addListItem(hostWeapons, name, tooltip, true);
        });
        CEGUI::Listbox* cars = listbox("AdvancedPanel/CarsList");
        forEachCfgFile("data/cars/", [&](const std::filesystem::path&, const std::string& file) {
            // The prefix is the first argument here, the text to search the second.
            if (!startsWith("Cop", file))
                return;
            // Drops "Cop" in front and ".cfg" at the end, 3 + 4 = 7 characters: "CopTank.cfg" has
            // 11, so 4 are kept from position 3, giving "Tank".
            const std::string name = file.substr(3, file.size() - 7);
            trace << "Found car: " << name << std::endl;
            addListItem(cars, name, "", true);
        });
    });
}

void addWeapon(const std::string& name, float mountPoint, const std::string& tooltip)
{
    run("GameGUI::addWeapon", [=] {
        const auto addUnlessThere = [&](const char* listName) {
            CEGUI::Listbox* list = listbox(listName);
            // Compared by the shown text, so a weapon announced twice, or already listed, is not
            // added again.
            if (list && !list->findItemWithText(fromUtf8(name), nullptr))
                addListItem(list, name, tooltip, false);
        };
        // The same mount rule as in loadLoadoutLists; keep the two in step.
        if (mountPoint == 0 || mountPoint == 1)
            addUnlessThere("LoadoutGUI/PrimaryWeaponList");
        if (mountPoint == 0 || mountPoint == 2)
            addUnlessThere("LoadoutGUI/SecondaryWeaponList");
    });
}

namespace {
CEGUI::TabControl* carTabs() { return dynamic_cast<CEGUI::TabControl*>(win("LoadoutGUI/CarTabs")); }

// Half the bar's share of each tab on either side of its text, less the texts' own share,
// so the tabs fill the bar instead of running past its end (CEGUI adds the padding to
// each text's width). At least a few pixels stay on either side.
UDim tabPadding(CEGUI::TabControl* tabs)
{
    // There must be at least one tab, since the count is a divisor; addCarTab calls this after
    // adding its page.
    const float n = static_cast<float>(tabs->getTabCount());
    const float scale = 0.5f / n;
    float texts = 0;
    if (const CEGUI::Font* font = tabs->getFont())
        for (std::size_t i = 0; i < tabs->getTabCount(); ++i)
            texts += font->getTextExtent(tabs->getTabContentsAtIndex(i)->getText());
    // Take 4 tabs in an 800 pixel bar with texts of 240 in all. The scale 0.125 is 100 pixels,
    // less 240 / 8 = 30, so 70 on either side; 8 times 70 plus 240 fills the 800. For texts of 900
    // the offset would be -112.5, but the minimum of 4 - 100 = -96 leaves 4 pixels.
    const float minimum = 4.0f - scale * tabs->getPixelSize().d_width;
    return UDim(scale, std::max(-texts / (2 * n), minimum));
}
}  // namespace

void clearCarTabs()
{
    run("GameGUI::clearCarTabs", [] {
        CEGUI::TabControl* tabs = carTabs();
        if (!tabs)
            return;
        // Index 0 each time, because the remaining tabs move down when one is removed.
        while (tabs->getTabCount() > 0) {
            CEGUI::Window* page = tabs->getTabContentsAtIndex(0);
            tabs->removeTab(page->getName());
            // removeTab merely detaches the page. It has to be destroyed too, after its name has
            // been used, or the pages would pile up.
            CEGUI::WindowManager::getSingleton().destroyWindow(page);
        }
    });
}

void addCarTab(const std::string& carName)
{
    run("GameGUI::addCarTab", [=] {
        CEGUI::TabControl* tabs = carTabs();
        if (!tabs)
            return;
        // The name becomes a window name: one plain path component.
        if (!isPlainName(carName) || carName.size() > 64) {
            TraceScope trace("GameGUI::addCarTab");
            trace << "car name refused: " << cleanUtf8(carName) << std::endl;
            return;
        }
        // A car that already has a tab is left as it is, so repeated announcements do no harm.
        for (std::size_t i = 0; i < tabs->getTabCount(); ++i)
            if (toUtf8(tabs->getTabContentsAtIndex(i)->getName()) == carName)
                return;
        // The page's name is the car's name, which is what the test for duplicates above compares.
        CEGUI::Window* page = CEGUI::WindowManager::getSingleton().createWindow("TaharezLook/FrameWindow", carName);
        for (const char* p : {"SizingEnabled", "TitlebarEnabled", "DragMovingEnabled", "CloseButtonEnabled"})
            page->setProperty(p, "False");
        page->setTextParsingEnabled(false);
        page->setText(carName);
        // Fills the whole content area of the tab control whatever its size.
        page->setArea(CEGUI::URect(UDim(0, 0), UDim(0, 0), UDim(1, 0), UDim(1, 0)));
        tabs->addTab(page);
        // Has to follow addTab: the padding applies to all tabs and depends on their new number
        // and texts.
        tabs->setTabTextPadding(tabPadding(tabs));
    });
}

// Undoes a choice of two weapons when the primary one does not allow a secondary. The list named
// by which, true for the primary, goes back to its first item and the other keeps its selection.
void validateLoadout(bool which)
{
    run("GameGUI::validateLoadout", [=] {
        CEGUI::Listbox* primary = listbox("LoadoutGUI/PrimaryWeaponList");
        CEGUI::Listbox* secondary = listbox("LoadoutGUI/SecondaryWeaponList");
        if (!primary || !secondary)
            return;
        const CEGUI::ListboxItem* p = primary->getFirstSelectedItem();
        const CEGUI::ListboxItem* q = secondary->getFirstSelectedItem();
        // With an empty slot on either side there is nothing to forbid, and the check needs
        // exactly one selected primary weapon.
        if (!p || !q || p->getText() == "None" || q->getText() == "None" || primary->getSelectedCount() != 1)
            return;
        const ConfigFile* cfg = ConfigHandler::aquire("weapons/" + toUtf8(p->getText()));
        // A weapon whose configuration cannot be had, or does not mention the setting, counts as
        // not allowing a secondary.
        if (cfg && cfg->getFloat("secondaryAllowed", 0) != 0)
            return;
        CEGUI::Listbox* list = which ? primary : secondary;
        list->clearAllSelections();
        // The cast is needed because a bare 0 could also mean a null item pointer, which the other
        // overload takes. Index 0 is "None" once fillWeaponLists has run.
        if (list->getItemCount() > 0)
            list->setItemSelectState(static_cast<std::size_t>(0), true);
    });
}

// ---- other ------------------------------------------------------------------------

void setSongTitle(const std::string& title)
{
    run("GameGUI::setSongTitle", [=] { setPlainText(win("AmpWindow/NameLabel"), title); });
}

void setWindowText(const std::string& text, const std::string& windowName)
{
    run("GameGUI::setWindowText", [=] {
        if (CEGUI::Window* w = win(windowName)) {
            w->setTextParsingEnabled(false);
            // For Latin-1 text. UTF-8 belongs in setWindowTextUtf8, as here a letter of two bytes
            // would show as two characters.
            w->setText(fromLatin1(text));
        }
    });
}

void setWindowTextUtf8(const std::string& text, const std::string& windowName)
{
    run("GameGUI::setWindowTextUtf8", [=] { setPlainText(win(windowName), text); });
}

std::string getWindowText(const std::string& windowName)
{
    std::string text;
    // Must not be queued: the work writes to a local variable by reference, and the caller needs
    // the text now. A window that does not exist gives an empty text, just like one that has none.
    runNow("GameGUI::getWindowText", [&] {
        if (const CEGUI::Window* w = win(windowName))
            text = toUtf8(w->getText());
    });
    return text;
}

void setWindowValue(const std::string& windowName, float value)
{
    // Keeps infinities and NaN out of the widgets' own arithmetic.
    if (!std::isfinite(value))
        return;
    run("GameGUI::setWindowValue", [=] {
        CEGUI::Window* w = win(windowName);
        // The window's real type decides which call fits. A null window or another type matches
        // neither, and nothing happens.
        if (auto* bar = dynamic_cast<CEGUI::Scrollbar*>(w))
            bar->setScrollPosition(value);
        else if (auto* slider = dynamic_cast<CEGUI::Slider*>(w))
            slider->setCurrentValue(value);
    });
}

void setWindowSelected(const std::string& windowName, bool selected)
{
    run("GameGUI::setWindowSelected", [=] {
        // Covers check boxes and radio buttons alike, which share this base class in CEGUI; other
        // windows are left alone.
        if (auto* box = dynamic_cast<CEGUI::ToggleButton*>(win(windowName)))
            box->setSelected(selected);
    });
}

void setWindowVisible(const std::string& windowName, bool visible)
{
    run("GameGUI::setWindowVisible", [=] {
        if (CEGUI::Window* w = win(windowName))
            w->setVisible(visible);
    });
}

}  // namespace GameGUI
