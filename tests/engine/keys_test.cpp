// The four-state key encoding and the key-code mapping, without SDL events.
#include <gtest/gtest.h>

#include "engine/engine.h"

namespace {

using namespace Engine;

// Checks the three state functions against a full table of the four key states, then the lookup
// from key codes to slots and the read and consume calls built on it. The tables keys and
// specialKeys are globals, so the fixture empties them before and after each test; the state
// functions need no fixture because they take and return plain values.
struct Transition {
    int from;
    int afterDown;
    int afterUp;
    int afterConsume;
};

TEST(KeyStates, TransitionTable)
{
    const Transition table[] = {
        {KEY_UP, KEY_PRESSED, KEY_UP, KEY_UP},
        {KEY_HELD, KEY_HELD, KEY_UP, KEY_HELD},
        {KEY_RELEASED, KEY_PRESSED, KEY_RELEASED, KEY_UP},
        {KEY_PRESSED, KEY_PRESSED, KEY_RELEASED, KEY_HELD},
    };
    for (const Transition& t : table) {
        SCOPED_TRACE(t.from);
        EXPECT_EQ(keyDownState(t.from), t.afterDown);
        EXPECT_EQ(keyUpState(t.from), t.afterUp);
        EXPECT_EQ(consumedState(t.from), t.afterConsume);
    }
}

class KeyCodes : public ::testing::Test {
protected:
    void SetUp() override { clearAll(); }
    void TearDown() override { clearAll(); }
    static void clearAll()
    {
        for (int& k : keys)
            k = 0;
        for (int& k : specialKeys)
            k = 0;
    }
};

TEST_F(KeyCodes, CodesMapToTheirSlots)
{
    EXPECT_EQ(keyState('a'), &keys['a']);
    EXPECT_EQ(keyState(0), &keys[0]);
    EXPECT_EQ(keyState(255), &keys[255]);
    // A character passed as a signed byte.
    EXPECT_EQ(keyState(-1), &keys[255]);
    // Negative codes down to -128 gain 256: -128 gives slot 128, and 0xE9 as a signed byte is -23,
    // which gives 233.
    EXPECT_EQ(keyState(-128), &keys[128]);
    EXPECT_EQ(keyState(static_cast<signed char>(0xE9)), &keys[0xE9]);
    EXPECT_EQ(keyState(273), &specialKeys[0]);  // up
    EXPECT_EQ(keyState(282), &specialKeys[4]);  // F1
    EXPECT_EQ(keyState(308), &specialKeys[10]); // left alt
}

TEST_F(KeyCodes, OtherCodesReadFalseAndConsumeNothing)
{
    // -129 and 256 sit just outside the accepted bytes, and 277, 285 and 309 in gaps around the
    // special keys.
    for (int code : {-129, 256, 277, 285, 309, 1000, -100000}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(keyState(code), nullptr);
        EXPECT_FALSE(isKeyDown(code));
        EXPECT_FALSE(wasKeyPressed(code));
        consumeKeyPress(code);
    }
}

TEST_F(KeyCodes, ReadAndConsumeUseBitsOfTheState)
{
    keys['q'] = KEY_PRESSED;
    EXPECT_TRUE(isKeyDown('q'));
    EXPECT_TRUE(wasKeyPressed('q'));
    consumeKeyPress('q');
    EXPECT_EQ(keys['q'], KEY_HELD);
    EXPECT_TRUE(isKeyDown('q'));
    EXPECT_FALSE(wasKeyPressed('q'));

    // A released key still carries its press, so consuming it ends in KEY_UP rather than KEY_HELD.
    specialKeys[specialKeyIndex(305)] = KEY_RELEASED;
    EXPECT_FALSE(isKeyDown(305));
    EXPECT_TRUE(wasKeyPressed(305));
    consumeKeyPress(305);
    EXPECT_EQ(specialKeys[specialKeyIndex(305)], KEY_UP);
}

}  // namespace
