// The world's decisions without GL or physics: names, zoom, respawn timeline, spawn choice.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "client/game/world_rules.h"

namespace {

// ---- names ----

TEST(WorldNames, FamiliesPrefixesAndBaseNames)
{
    // The family is found even in a name without its folder ("Cop" gives 0), while the base name
    // is what remains after the full prefix. "cars/Cop" has 8 characters, so "cars/CopScout"
    // leaves "Scout" and the 3 characters of "Cop" leave an empty string.
    struct Case {
        const char* car;
        int type;
        const char* base;
    } cases[] = {
        {"cars/CopScout", 0, "Scout"},
        {"cars/ScavengerReaper", 1, "Reaper"},
        {"cars/RabbitCar", 2, ""},
        {"", 2, ""},
        {"Cop", 0, ""},        // shorter than the prefix it is cut by
        {"cars/Cop", 0, ""},   // nothing after the family
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.car);
        EXPECT_EQ(carTypeOf(c.car), c.type);
        EXPECT_EQ(carBaseName(c.car), c.base);
    }
    // Family 2 has an empty prefix, which matches the empty base name of cars/RabbitCar above. The
    // numbers outside 0 to 2, negative ones included, get the bare folder.
    const std::pair<int, const char*> prefixes[] = {
        {0, "cars/Cop"}, {1, "cars/Scavenger"}, {2, ""}, {3, "cars/"}, {-7, "cars/"}, {255, "cars/"},
    };
    for (const auto& [family, prefix] : prefixes)
        EXPECT_EQ(carTypePrefix(family), prefix) << family;
    // Prefix and base name must join back into the full name that carBaseName took apart.
    EXPECT_EQ(carTypePrefix(0) + "Scout", "cars/CopScout");
    // "weapons/" is 8 characters long; a name shorter than that, such as "M79", gives an empty
    // string instead of a cut out of range.
    EXPECT_EQ(weaponBaseName("weapons/M2 Machine Gun"), "M2 Machine Gun");
    EXPECT_EQ(weaponBaseName("M79"), "");
    EXPECT_EQ(weaponBaseName(""), "");
}

TEST(WorldNames, FixedFieldsAreReadUpToTheirWidth)
{
    // All 32 bytes are filled, so there is no zero byte to stop at and the read has to end at the
    // length of the view.
    const char full[32] = {'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A',
                           'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A'};
    const std::string wider(40, 'B');
    EXPECT_EQ(fixedName(std::string_view(full, 32)), std::string(32, 'A'));  // no terminator
    EXPECT_EQ(fixedName(wider), std::string(32, 'B'));
    // The length 10 is passed by hand (5 letters, the zero byte, 4 letters), because a view built
    // from the bare literal would end at the zero byte and hide the junk from the test.
    EXPECT_EQ(fixedName(std::string_view("Scout\0junk", 10)), "Scout");
    EXPECT_EQ(fixedName(""), "");

    EXPECT_TRUE(isContentName("Sniper .50cal"));
    EXPECT_TRUE(isContentName("Scout"));
    // Each of these must be refused: the empty name, names with a slash or backslash, and a
    // control character. Spaces and dots inside a name are fine, as the two names above show.
    for (const char* bad : {"", "../cars/CopScout", "sub/x", "/etc/passwd", "a\\b", "tab\there"})
        EXPECT_FALSE(isContentName(bad)) << bad;
}

// ---- zoom ----

ZoomInput up() { return {true, false, false}; }
// The second flag raises the index by one, which moves the camera away; the first flag, set by
// up(), lowers it.
ZoomInput down() { return {false, true, false}; }
ZoomInput sight() { return {false, false, true}; }

TEST(Zoom, WheelAndSightKeyWithinTheCarsLevels)
{
    // Indices run from 4 (furthest) through -1 (nearest outside view) into the gun sight at -2 and
    // -3. The lowest index allowed is -1 - sightLevels, and the sight key jumps straight to it:
    // with two levels 1 becomes -3, with none it becomes -1.
    struct Case {
        const char* what;
        int start;
        std::vector<ZoomInput> inputs;
        int sightLevels;
        int expected;
    } cases[] = {
        {"two clicks nearer", 1, {up(), up()}, 0, -1},
        {"a third stays without sight levels", 1, {up(), up(), up()}, 0, -1},
        {"a third enters the sight with one level", 1, {up(), up(), up()}, 1, -2},
        {"sight key with two levels", 1, {sight()}, 2, -3},
        {"sight key without levels", 1, {sight()}, 0, -1},
        {"sight key with one level", 4, {sight()}, 1, -2},
        {"never further than 4", 3, {down(), down(), down()}, 0, 4},
        {"out of the sight", -3, {down()}, 2, -2},
        {"broken turret drops the sight", -3, {ZoomInput{}}, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int index = c.start;
        // Each result is the start of the next input, so the limits are tested over a sequence: 1,
        // 0, -1, then -1 again without sight levels. An input with no flag set still applies the
        // limit, which is how -3 falls back to -1 when the levels are gone.
        for (const ZoomInput& in : c.inputs)
            index = nextZoomIndex(index, in, c.sightLevels);
        EXPECT_EQ(index, c.expected);
    }
}

TEST(Zoom, OffsetLensAndLookFactorsByIndex)
{
    // Outside the sight the lens and look factors stay the same and the distance changes. Inside
    // it the distance is fixed, the lens doubles per level (2, 4) and both look factors shrink by
    // 0.75 per level: 4 * 0.75 = 3, then 3 * 0.75 = 2.25.
    struct Case {
        int index;
        bool sight;
        float height, distance, lens, lookX, lookY;
    } cases[] = {
        {4, false, 0.6f, 16.0f, 1.0f, 1.0f, 4.0f},  {1, false, 0.6f, 4.0f, 1.0f, 1.0f, 4.0f},
        {0, false, 0.6f, 2.0f, 1.0f, 1.0f, 4.0f},   {-1, false, 0.6f, 1.0f, 1.0f, 1.0f, 4.0f},
        {-2, true, 0.2f, -2.0f, 2.0f, 0.75f, 3.0f}, {-3, true, 0.2f, -2.0f, 4.0f, 0.5625f, 2.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const ZoomView v = zoomView(c.index);
        EXPECT_EQ(v.gunSight, c.sight);
        EXPECT_FLOAT_EQ(v.offsetHeight, c.height);
        EXPECT_FLOAT_EQ(v.offsetDistance, c.distance);
        EXPECT_FLOAT_EQ(v.lens, c.lens);
        float x = 0, y = 0;
        zoomLookFactors(c.index, x, y);
        EXPECT_FLOAT_EQ(x, c.lookX);
        EXPECT_FLOAT_EQ(y, c.lookY);
    }
}

// ---- respawn timeline, driven by a clock of its own ----

// Plays a death through the timeline at the fixed step, applying what each step asks
// for as the world does, until the car respawns or the clock runs out.
struct TimelineRun {
    // Carried from step to step: respawnStep reports what is due, and run() writes the
    // consequences back here for the next call. Tests preset flags before run() to start from
    // another situation.
    RespawnFlags flags;
    bool confirmAtLoadout = false;  // the player confirms as soon as the panel opens
    float respawnedAt = -1;         // seconds after death, -1 never
    float loadoutOpenedAt = -1;
    int loadoutOpenings = 0;
    std::vector<std::pair<float, std::string>> messages;

    // Times are kept relative to the death, so the results do not depend on deathTime. A run that
    // reaches the limit without a respawn leaves respawnedAt at -1.
    void run(float deathTime, float limit)
    {
        const float step = 1.0f / 60.0f;
        for (float now = deathTime; now < deathTime + limit; now += step) {
            const float t = now - deathTime;
            const RespawnStep s = respawnStep(t, flags);
            if (s.showMessage)
                messages.emplace_back(t, s.message);
            if (s.openLoadout) {
                // loadoutShown keeps the panel from opening again in later steps, and loadoutOpen
                // holds the respawn back. Both must be set before the next respawnStep call.
                flags.loadoutOpen = flags.loadoutShown = true;
                ++loadoutOpenings;
                // Keeps the time of the first opening; a repeated opening would show in the count
                // instead.
                if (loadoutOpenedAt < 0)
                    loadoutOpenedAt = t;
                // loadoutOpen stays set here, so a confirmation has to release the respawn even
                // while the panel counts as open.
                if (confirmAtLoadout)
                    flags.loadoutConfirmed = true;
            }
            if (s.respawnDue) {
                respawnedAt = t;
                return;
            }
        }
    }

    // Messages are stored in rising time order, so the first one at or after t is the nearest
    // later one. The result is empty if none follows.
    std::string messageNear(float t) const
    {
        for (const auto& [at, text] : messages)
            if (at >= t)
                return text;
        return "";
    }
};

TEST(RespawnTimeline, AnOpenLoadoutHoldsTheRespawnUntilItIsForced)
{
    // Nothing confirms or closes the panel in this run, so it holds the respawn from second 5
    // until the forced one at second 15.
    TimelineRun run;
    run.run(1000.0f, 30.0f);
    EXPECT_NEAR(run.loadoutOpenedAt, 2.0f, 0.02f);
    EXPECT_EQ(run.loadoutOpenings, 1);
    // The respawn comes with the first step past 15 s. A step is 1/60 s, about 0.017, so it is
    // late by less than the tolerance of 0.02 and, as the next check demands, not early.
    EXPECT_NEAR(run.respawnedAt, 15.0f, 0.02f);
    EXPECT_GT(run.respawnedAt, 15.0f);
    // The countdown aims at 5 s at first (5 - 1 = 4.0). Once that has passed with the panel open
    // it aims at the forced respawn (15 - 6 = 9.0).
    EXPECT_EQ(run.messageNear(1.0f), "Ready to respawn in 4.0 seconds.");
    EXPECT_EQ(run.messageNear(6.0f), "Ready to respawn, forcing respawn in 9.0 seconds.");
    EXPECT_EQ(run.messages.back().second, "Respawning...");
}

TEST(RespawnTimeline, AConfirmedLoadoutRespawnsAfterFiveSeconds)
{
    // The panel opens at 2 s and is confirmed in the same step, so the 5 s minimum decides and not
    // the 15 s limit.
    TimelineRun run;
    run.confirmAtLoadout = true;
    run.run(0.0f, 30.0f);
    EXPECT_NEAR(run.respawnedAt, 5.0f, 0.02f);
    EXPECT_GT(run.respawnedAt, 5.0f);
    EXPECT_EQ(run.loadoutOpenings, 1);
}

TEST(RespawnTimeline, AClosedLoadoutOrAConfirmationBeforeDeathNeedsNoWait)
{
    // Confirmed before the loadout would open: it never opens, respawn after 5 s.
    TimelineRun confirmed;
    confirmed.flags.loadoutConfirmed = true;
    confirmed.run(0.0f, 30.0f);
    EXPECT_EQ(confirmed.loadoutOpenings, 0);
    EXPECT_NEAR(confirmed.respawnedAt, 5.0f, 0.02f);

    // The player closed the panel (Escape): the loadout is shown once, then no wait.
    TimelineRun closed;
    // loadoutOpen stays false here: the shown flag alone keeps the panel from opening, and with no
    // open panel nothing delays the respawn beyond 5 s.
    closed.flags.loadoutShown = true;
    closed.run(0.0f, 30.0f);
    EXPECT_EQ(closed.loadoutOpenings, 0);
    EXPECT_NEAR(closed.respawnedAt, 5.0f, 0.02f);
}

TEST(RespawnTimeline, AnEndedMatchShowsNoCountdownAndDoesNotRespawn)
{
    TimelineRun run;
    run.flags.matchEnded = true;
    run.flags.respawnEnabled = false;
    // 20 s lies beyond the forced respawn at 15 s, so respawnedAt still being -1 shows that the
    // force does not apply either.
    run.run(0.0f, 20.0f);
    EXPECT_TRUE(run.messages.empty());
    EXPECT_LT(run.respawnedAt, 0.0f);
    EXPECT_EQ(run.loadoutOpenings, 1);  // the loadout still opens for the next match
}

// ---- spawn choice ----

class SpawnChoice : public ::testing::Test {
protected:
    // Six points stand along x, 10 apart, so point i is at x = 10 * i. The team lists hold indices
    // into points. The context keeps pointers to these members, so a test that changes a list
    // after SetUp changes what the chooser sees.
    void SetUp() override
    {
        for (int i = 0; i < 6; ++i) {
            Pose p;
            p.setTranslation({static_cast<float>(10 * i), 2, 0});
            points.push_back(p);
        }
        cops = {1, 3};
        scavengers = {4};
        context.points = &points;
        context.copPoints = &cops;
        context.scavengerPoints = &scavengers;
        // Random numbers come from a script: the values in randomValues in order, then 0 once they
        // are used up. The chooser brings them into range itself, so values beyond the point count
        // are allowed.
        context.random = [this] { return randomValues.empty() ? 0 : next(); };
        context.sendQuery = [this](int p) { queries.push_back(p); };
    }
    // Takes the first value off the list, which must not be empty; the lambda in SetUp checks that
    // before it calls.
    int next()
    {
        const int v = randomValues.front();
        randomValues.erase(randomValues.begin());
        return v;
    }

    std::vector<Pose> points;
    std::vector<int> cops, scavengers, randomValues, queries;
    SpawnContext context;
    // Passed by reference and rewritten by chooseSpawnPoint. -1 means no grant and no open
    // request.
    int granted = -1, requested = -1;
};

TEST_F(SpawnChoice, OfflineGrantsARandomPointAtOnce)
{
    // 15 % 6 = 3. Offline there is no server to ask, so the point is returned from the same call
    // and both states stay at -1.
    randomValues = {15};
    EXPECT_EQ(chooseSpawnPoint(granted, requested, context), 15 % 6);
    EXPECT_EQ(granted, -1);
    EXPECT_EQ(requested, -1);
    EXPECT_TRUE(queries.empty());
}

TEST_F(SpawnChoice, ATeamGamePicksFromTheTeamsPoints)
{
    context.connected = true;
    context.teamGame = true;
    // Cop points are {1, 3}: 5 and 1 both leave 1 modulo 2, which selects point 3. With a single
    // scavenger point every number leads to index 0, point 4.
    struct Case {
        int team;
        std::vector<int> random;
        int asked;  // -1: no query
    } cases[] = {
        {0, {5, 1}, 3},   // second of the cop points
        {1, {2, 7}, 4},   // the only scavenger point
        {2, {0}, -1},     // no team: never
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.team);
        context.team = c.team;
        randomValues = c.random;
        queries.clear();
        // An open request would suppress the next query, so each case has to begin without one.
        granted = requested = -1;
        // -1 even when a query goes out: online, the point is not returned until the server has
        // granted it.
        EXPECT_EQ(chooseSpawnPoint(granted, requested, context), -1);
        if (c.asked < 0) {
            EXPECT_TRUE(queries.empty());
            EXPECT_EQ(requested, -1);
        } else {
            EXPECT_EQ(queries, std::vector<int>{c.asked});
            EXPECT_EQ(requested, c.asked);
        }
    }
}

TEST_F(SpawnChoice, ATeamWithoutPointsAndDeathmatchUseAnyPoint)
{
    context.connected = true;
    // With its list empty, team 1 falls back to all six points, so 5 % 6 selects point 5.
    scavengers.clear();
    context.teamGame = true;
    context.team = 1;
    randomValues = {5};
    chooseSpawnPoint(granted, requested, context);
    EXPECT_EQ(requested, 5);

    granted = requested = -1;
    context.teamGame = false;
    context.team = 2;  // no team is fine outside team games
    randomValues = {8};
    chooseSpawnPoint(granted, requested, context);
    // 8 % 6 = 2, taken from all points although the cop list is filled.
    EXPECT_EQ(requested, 2);
}

TEST_F(SpawnChoice, TheServersAnswerIsUsedOnceAndChecked)
{
    // The test plays the server by writing both variables. Equal values within range are a grant,
    // -1 in both is a refusal, and requested alone means the answer is still awaited.
    context.connected = true;
    randomValues = {3};
    EXPECT_EQ(chooseSpawnPoint(granted, requested, context), -1);
    ASSERT_EQ(requested, 3);
    // Waiting: no new query.
    EXPECT_EQ(chooseSpawnPoint(granted, requested, context), -1);
    EXPECT_EQ(queries.size(), 1u);
    // Granted.
    granted = requested = 3;
    EXPECT_EQ(chooseSpawnPoint(granted, requested, context), 3);
    // Both are reset once the grant is used, so the same answer cannot spawn the car a second
    // time.
    EXPECT_EQ(granted, -1);
    EXPECT_EQ(requested, -1);
    // Refused (-1 in both): a new query next time.
    granted = requested = -1;
    randomValues = {1};
    chooseSpawnPoint(granted, requested, context);
    EXPECT_EQ(queries.size(), 2u);
    // An answer outside the level's points is not used.
    granted = requested = 99;
    EXPECT_EQ(chooseSpawnPoint(granted, requested, context), -1);
    EXPECT_EQ(granted, -1);
    EXPECT_EQ(requested, -1);
}

TEST_F(SpawnChoice, APointNearAnotherCarIsNotTaken)
{
    context.nearOtherCar = [](const Vec3& p) { return p.x == 20.0f; };  // point 2
    randomValues = {2};
    // An occupied point ends the attempt for this call. A further draw would give 0, and point 0
    // is free, so -1 shows that no other point is tried.
    EXPECT_EQ(chooseSpawnPoint(granted, requested, context), -1);  // offline, occupied
    context.connected = true;
    randomValues = {2};
    EXPECT_EQ(chooseSpawnPoint(granted, requested, context), -1);
    // The point is checked before the server is asked, so an occupied one costs no query.
    EXPECT_TRUE(queries.empty());
    granted = requested = 2;  // granted, but a car has driven onto it meanwhile
    EXPECT_EQ(chooseSpawnPoint(granted, requested, context), -1);
}

}  // namespace
