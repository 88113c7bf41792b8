/*
 * Decides zoom, respawn timing and spawn points from the arguments alone, keeping nothing between
 * calls. The zoom functions share one index, and both zoomView and zoomLookFactors switch to the
 * sight below -1. The caller keeps the granted and requested pair for chooseSpawnPoint, which when
 * connected needs one call to ask and a later one to use the answer.
 */
#include "client/game/world_rules.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/strings.h"

// ---- zoom -----------------------------------------------------------------------

int nextZoomIndex(int index, const ZoomInput& input, int sightLevels)
{
    if (input.wheelUp)
        --index;
    if (input.wheelDown)
        ++index;
    // Replaces the wheel's result instead of adding to it. The clamp still applies: with one sight
    // level -3 becomes -2, and with none it becomes -1, outside the sight.
    if (input.sightKey)
        index = SIGHT_KEY_ZOOM;
    // A negative level count is taken as 0, which keeps the lower bound at or below -1; std::clamp
    // needs it not to exceed the upper one.
    const int nearest = -1 - std::max(sightLevels, 0);
    return std::clamp(index, nearest, MAX_ZOOM_INDEX);
}

ZoomView zoomView(int index)
{
    ZoomView v;
    if (index >= 1) {
        v.offsetDistance = 4.0f * static_cast<float>(index);
    } else if (index == 0) {
        v.offsetDistance = 2.0f;
    } else if (index == -1) {
        v.offsetDistance = 1.0f;
    } else {
        v.gunSight = true;
        v.offsetHeight = 0.2f;
        v.offsetDistance = -2.0f;
        // Each step below -1 doubles the factor: index -2 gives 2, index -3 gives 4.
        v.lens = std::pow(2.0f, static_cast<float>(-1 - index));
    }
    return v;
}

void zoomLookFactors(int index, float& x, float& y)
{
    // Index -3 gives x = 0.75 squared = 0.5625 and y = 2.25, so looking slows down as the sight
    // gets stronger.
    x = index < -1 ? std::pow(0.75f, static_cast<float>(-1 - index)) : 1.0f;
    y = 4.0f * x;
}

// ---- respawn timeline ------------------------------------------------------------

RespawnStep respawnStep(float t, const RespawnFlags& flags)
{
    RespawnStep step;
    if (!flags.matchEnded) {
        step.showMessage = true;
        if (t <= RESPAWN_AFTER)
            step.message = "Ready to respawn in " + floatToString(RESPAWN_AFTER - t, 1) + " seconds.";
        else if (t <= FORCED_RESPAWN_AFTER)
            step.message =
                "Ready to respawn, forcing respawn in " + floatToString(FORCED_RESPAWN_AFTER - t, 1) + " seconds.";
        else
            step.message = "Respawning...";
    }
    // A local copy, so that a panel opened in this very step already holds back the respawn below.
    bool loadoutOpen = flags.loadoutOpen;
    if (t > LOADOUT_AFTER && !flags.loadoutConfirmed && !flags.loadoutShown) {
        step.openLoadout = true;
        loadoutOpen = true;
    }
    // At t = 6 an open, unconfirmed panel blocks the respawn, while a confirmed one allows it;
    // past 15 the panel no longer matters. respawnEnabled is required in every case.
    step.respawnDue = flags.respawnEnabled && t > RESPAWN_AFTER &&
                      (flags.loadoutConfirmed || !loadoutOpen || t > FORCED_RESPAWN_AFTER);
    return step;
}

// ---- spawn point choice ----------------------------------------------------------

namespace {
int pickFrom(const std::vector<int>* list, int fallback, const SpawnContext& c)
{
    // Also keeps the modulo below from dividing by zero.
    if (!list || list->empty())
        return fallback;
    return (*list)[static_cast<std::size_t>(c.random()) % list->size()];
}

// Without a callback no car counts as near. The index is not checked here, so callers must test
// its range first.
bool nearOther(const SpawnContext& c, int point)
{
    return c.nearOtherCar && c.nearOtherCar((*c.points)[static_cast<std::size_t>(point)].translation());
}
}  // namespace

int chooseSpawnPoint(int& granted, int& requested, const SpawnContext& c)
{
    const int count = c.points ? static_cast<int>(c.points->size()) : 0;
    if (count == 0) {
        granted = requested = -1;
        return -1;
    }
    if (!c.connected) {
        // Offline every point is granted at once.
        granted = requested = static_cast<int>(static_cast<unsigned>(c.random()) % static_cast<unsigned>(count));
    } else if (granted == -1 && requested == -1) {
        int b = static_cast<int>(static_cast<unsigned>(c.random()) % static_cast<unsigned>(count));
        if (c.teamGame) {
            if (c.team == 1)
                b = pickFrom(c.scavengerPoints, b, c);
            else if (c.team == 0)
                b = pickFrom(c.copPoints, b, c);
            else
                return -1;  // no team, no spawn in a team game
        }
        // Leaves requested at -1, so the next call draws another point.
        if (b < 0 || b >= count || nearOther(c, b))
            return -1;
        if (c.sendQuery)
            c.sendQuery(b);
        // With requested set and granted still -1, later calls take the waiting branch and send no
        // second query.
        requested = b;
        return -1;
    } else if (granted == -1) {
        return -1;  // waiting for the server's answer
    }

    const int point = granted;
    const bool valid = granted == requested && point >= 0 && point < count;
    // Cleared before the checks, so an answer is used once: if point 3 is granted but a car stands
    // near it, this call returns -1 and the next starts afresh.
    granted = requested = -1;
    if (!valid || nearOther(c, point))
        return -1;
    return point;
}
