#include "Keys.h"

#include <curses.h>

#include <gtest/gtest.h>

using namespace yv;

TEST(Keys, CommandLettersInEitherCaseEnterIsSpace) {
    struct Case {
        int key, expected;
    };
    for (const Case& c : {Case{'B', 'b'}, Case{'Q', 'q'}, Case{'V', 'v'}, Case{'W', 'w'}, Case{'f', 'f'}, Case{'H', 'H'},
                          Case{'J', 'J'}, Case{'K', 'K'}, Case{'L', 'L'}, Case{'N', 'N'}, Case{'P', 'P'}, Case{'F', 'F'}, Case{'n', 'n'}, Case{'\n', ' '}, Case{'\r', ' '},
                          Case{KEY_ENTER, ' '}, Case{'?', '?'}, Case{KEY_UP, KEY_UP}}) {
        EXPECT_EQ(normalise_key(c.key), c.expected) << c.key;
    }
}

TEST(Keys, MovementKeys) {
    struct Case {
        int key;
        int direction, step;
        bool announced;
    };
    for (const Case& c : {Case{KEY_LEFT, KEY_LEFT, 1, true}, Case{'h', KEY_LEFT, 1, true}, Case{'j', KEY_DOWN, 1, true},
                          Case{'k', KEY_UP, 1, true}, Case{'l', KEY_RIGHT, 1, true}, Case{'H', KEY_LEFT, 5, true},
                          Case{'J', KEY_DOWN, 5, true}, Case{'K', KEY_UP, 5, true}, Case{'L', KEY_RIGHT, 5, true},
                          Case{'w', KEY_UP, 1, false}, Case{'a', KEY_LEFT, 1, false}, Case{'s', KEY_DOWN, 1, false},
                          Case{'d', KEY_RIGHT, 1, false}}) {
        const auto m = movement_key(c.key);
        ASSERT_TRUE(m.has_value()) << c.key;
        EXPECT_EQ(m->direction, c.direction) << c.key;
        EXPECT_EQ(m->step, c.step) << c.key;
        EXPECT_EQ(m->announced, c.announced) << c.key;
    }
    for (int key : {int('f'), int(' '), int('x'), int('0'), KEY_RESIZE}) EXPECT_FALSE(movement_key(key).has_value()) << key;
}
