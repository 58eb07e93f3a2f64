/*
 * Tests how raw curses key codes become commands and movements, and how the line editor builds
 * wide-character text from bytes fed to it one at a time. normalise_key lowers some command
 * letters, keeps the capital movement letters and turns each Enter key into a space. movement_key
 * maps arrows, hjkl, HJKL with a step of 5, and wasd to a direction, a step and an announced flag.
 * The editor cases feed byte sequences through key() and compare text and cursor; a last test
 * checks the character limit, the UTF-8 output and the enter and escape outcomes.
 */
#include "Keys.h"
#include "LineEditor.h"

#include <curses.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace yv;

// B, Q, V and W are lowered, the capital movement and other letters keep their case, each Enter
// key becomes a space, and other keys pass through unchanged.
TEST(Keys, CommandLettersInEitherCaseEnterIsSpace) {
    struct Case {
        int key, expected;
    };
    for (const Case& c : {Case{'B', 'b'}, Case{'Q', 'q'}, Case{'V', 'v'}, Case{'W', 'w'}, Case{'f', 'f'}, Case{'H', 'H'},
                          Case{'J', 'J'}, Case{'K', 'K'}, Case{'L', 'L'}, Case{'N', 'N'}, Case{'P', 'P'}, Case{'F', 'F'}, Case{'M', 'M'}, Case{'m', 'm'}, Case{'n', 'n'}, Case{'\n', ' '}, Case{'\r', ' '},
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
    // Keys that move nothing give no value, a resize included.
    for (int key : {int('f'), int(' '), int('x'), int('0'), KEY_RESIZE}) EXPECT_FALSE(movement_key(key).has_value()) << key;
}

// Keys as curses hands them over: UTF-8 one byte at a time.
std::vector<int> typed(const std::string& text) {
    std::vector<int> keys;
    // Each char goes through unsigned char, so bytes above 0x7F arrive as 128 to 255, as curses
    // gives them, not as negative values.
    for (const char c : text) keys.push_back(static_cast<unsigned char>(c));
    return keys;
}

TEST(LineEditor, TypingAndEditing) {
    struct Case {
        const char* what;
        std::vector<std::vector<int>> keys;
        std::wstring text;
        std::size_t cursor;
    };
    // The cursor counts characters, not bytes: the second case types 13 bytes that make 7
    // characters.
    const std::vector<Case> cases = {
        {"plain", {typed("hi there")}, L"hi there", 8},
        {"accents and wide characters", {typed("caf\xC3\xA9 \xE6\xBC\xA2\xF0\x9F\x98\x80")}, L"caf\u00e9 \u6f22\U0001F600", 7},
        {"backspace takes a whole wide character", {typed("a\xE6\xBC\xA2"), {KEY_BACKSPACE}}, L"a", 1},
        {"DEL and Ctrl-H are backspace too", {typed("abc"), {127, 8}}, L"a", 1},
        {"backspace at the start", {typed("ab"), {KEY_HOME, KEY_BACKSPACE}}, L"ab", 0},
        {"left, right and insertion", {typed("ac"), {KEY_LEFT}, typed("b"), {KEY_RIGHT, KEY_RIGHT}, typed("d")}, L"abcd", 4},
        {"home and end", {typed("bc"), {KEY_HOME}, typed("a"), {KEY_END}, typed("d")}, L"abcd", 4},
        {"delete under the cursor", {typed("abc"), {KEY_HOME, KEY_DC}}, L"bc", 0},
        {"controls and stray bytes are not text", {{1, '\t'}, typed("a\x80\xFF"), {KEY_F(2)}, typed("b")}, L"ab", 2},
        {"a character cut short by another key", {typed("\xC3"), {KEY_LEFT}, typed("\xA9x")}, L"x", 1},
        {"a C1 control is not text", {typed("a\xC2\x9B" "b")}, L"ab", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LineEditor editor(200);
        for (const auto& keys : c.keys)
            for (const int k : keys) EXPECT_NE(editor.key(k), LineEditor::Outcome::enter);
        EXPECT_EQ(editor.text(), c.text);
        EXPECT_EQ(editor.cursor(), c.cursor);
    }
}

TEST(LineEditor, AtMostItsLimitInCharactersAndUtf8Out) {
    LineEditor editor(200);
    for (int i = 0; i < 250; ++i)
        for (const int k : typed("\xC3\xA9")) editor.key(k);
    // 250 two-byte characters are typed and 200 kept: the limit counts characters, not bytes.
    EXPECT_EQ(editor.text().size(), 200u);
    std::string expected;
    for (int i = 0; i < 200; ++i) expected += "\xC3\xA9";
    EXPECT_EQ(editor.utf8(), expected);

    editor.clear();
    for (const int k : typed("a\xE6\xBC\xA2\xF0\x9F\x98\x80")) editor.key(k);
    EXPECT_EQ(editor.utf8(), "a\xE6\xBC\xA2\xF0\x9F\x98\x80");
    EXPECT_EQ(editor.key('\n'), LineEditor::Outcome::enter);
    EXPECT_EQ(editor.key(KEY_ENTER), LineEditor::Outcome::enter);
    EXPECT_EQ(editor.key(27), LineEditor::Outcome::escape);
    EXPECT_EQ(editor.utf8(), "a\xE6\xBC\xA2\xF0\x9F\x98\x80") << "the owner clears it";
}
