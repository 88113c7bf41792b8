// Named collision groups: built-in names, numbering in order of first use, the cap.

#include <gtest/gtest.h>

#include <string>

#include "physics/collision_groups.h"
#include "tests/core/capture.h"

namespace {

class CollisionGroupsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registry lives for the whole run; each test starts from an empty one.
        CollisionGroups::groups.clear();
        // The count is reset together with the map, because the tests below expect both the
        // numbering and the number of entries to start afresh.
        CollisionGroups::count = 0;
    }
};

TEST_F(CollisionGroupsTest, FirstCallRegistersTheBuiltInNames)
{
    // The first lookup puts in normal, NC and dynamic as 0 to 2, so moving gets 3; asking again
    // returns 3 and adds nothing.
    EXPECT_EQ(CollisionGroups::getGroup("moving"), 3);
    EXPECT_EQ(CollisionGroups::getGroup("moving"), 3);
    EXPECT_EQ(CollisionGroups::getGroup("normal"), 0);
    EXPECT_EQ(CollisionGroups::getGroup("NC"), 1);
    EXPECT_EQ(CollisionGroups::getGroup("dynamic"), 2);
    EXPECT_EQ(CollisionGroups::count, 4);
}

TEST_F(CollisionGroupsTest, NormalFirstLeavesTheNextNumberAtThree)
{
    EXPECT_EQ(CollisionGroups::getGroup("normal"), 0);
    // Asking for a built-in name uses up no extra number.
    EXPECT_EQ(CollisionGroups::count, 3);
    EXPECT_EQ(CollisionGroups::groups.size(), 3u);
}

TEST_F(CollisionGroupsTest, TheGamesSetUpOrderGivesTheFixedNumbers)
{
    const char* names[] = {"NC",     "dynamic",   "normal",       "myCar",      "specialParticles",
                           "moving", "explosion", "myAuxObjects", "auxObjects", "dynamicNoStatic"};
    // NC and dynamic keep 1 and 2 though asked for before normal; the other names count up from 3
    // in the order asked.
    const int numbers[] = {1, 2, 0, 3, 4, 5, 6, 7, 8, 9};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(CollisionGroups::getGroup(names[i]), numbers[i]) << names[i];
    EXPECT_EQ(CollisionGroups::getGroup("fromASceneFile"), 10);
    EXPECT_EQ(CollisionGroups::getGroup("another"), 11);
    EXPECT_EQ(CollisionGroups::getGroup(""), 12);  // any text is a name
}

TEST_F(CollisionGroupsTest, NamesDifferByCase)
{
    EXPECT_EQ(CollisionGroups::getGroup("NC"), 1);
    EXPECT_EQ(CollisionGroups::getGroup("nc"), 3);
}

TEST_F(CollisionGroupsTest, NumbersStopAtThirtyOneWithOneTrace)
{
    // With 0 to 2 taken, g3 to g31 fill the 29 numbers left, each matching its name.
    for (int i = 3; i < 32; ++i)
        EXPECT_EQ(CollisionGroups::getGroup("g" + std::to_string(i)), i);
    CaptureTrace capture;
    EXPECT_EQ(CollisionGroups::getGroup("oneTooMany"), 0);
    EXPECT_NE(capture.text().find("CollisionGroups::getGroup: no free collision group for oneTooMany, using normal"),
              std::string::npos)
        << capture.text();
    // Emptied so that the repeated refusal can be shown to trace nothing.
    capture.reset();
    EXPECT_EQ(CollisionGroups::getGroup("oneTooMany"), 0);
    EXPECT_EQ(capture.text(), "");
    // A full registry still finds earlier names, and the refused name has not raised the count.
    EXPECT_EQ(CollisionGroups::getGroup("g31"), 31);
    EXPECT_EQ(CollisionGroups::count, 32);
}

}  // namespace
