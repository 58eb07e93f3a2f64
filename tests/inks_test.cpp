/*
 * Tests how player colours are chosen: the fnv1a hash, player_colour as that hash modulo the
 * palette size, and player_colours_of, which gives each player in a list a colour that stays the
 * same whatever the list's order. It also checks that the palettes for terminals of 8, 16 and 256
 * colours avoid the board's own inks, and that cube_rgb matches terminal colours.
 */
#include "Inks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace yv::inks;

namespace {

// Converts the strings to string_views for player_colours_of; names outlives the call, so the
// views stay valid.
std::vector<std::size_t> colours_of(const std::vector<std::string>& names, std::size_t count) {
    return player_colours_of(std::vector<std::string_view>(names.begin(), names.end()), count);
}

TEST(Inks, TheHashIsFixedAndTheSameNameAlwaysWantsTheSameColour) {
    // The published FNV-1a values: every client computes these.
    EXPECT_EQ(fnv1a(""), 0x811c9dc5u);
    EXPECT_EQ(fnv1a("a"), 0xe40c292cu);
    EXPECT_EQ(fnv1a("foobar"), 0xbf9cf968u);
    // A palette of size 0 gives colour 0 instead of taking a modulo by zero.
    EXPECT_EQ(player_colour("ann", 8), fnv1a("ann") % 8);
    EXPECT_EQ(player_colour("ann", 0), 0u);
    // A player alone in the list gets exactly the colour its name hashes to.
    for (const std::string name : {"ann", "bob", "0000002A", "Bartholomew123"})
        EXPECT_EQ(colours_of({name}, 8), std::vector<std::size_t>{player_colour(name, 8)}) << name;
}

TEST(Inks, NamesSpreadOverThePalette) {
    // 800 names go over 6 or 8 colours. Each colour must fall strictly between half and one and a
    // half times the even share; with 8 colours the share is 100, so 51 to 149 uses are accepted.
    for (const std::size_t count : {6u, 8u}) {
        std::vector<int> uses(count, 0);
        for (int i = 0; i < 800; ++i) ++uses[player_colour("player" + std::to_string(i), count)];
        const int even = 800 / static_cast<int>(count);
        for (std::size_t c = 0; c < count; ++c)
            EXPECT_TRUE(uses[c] > even / 2 && uses[c] < even * 3 / 2) << count << " colours, colour " << c << ": " << uses[c];
    }
}

TEST(Inks, PlayersHereGetDistinctColoursWhateverOrderTheyAreKnownIn) {
    struct Case {
        std::vector<std::string> names;
        std::size_t count;
    };
    // No case has more names than colours, so every colour in a case must differ.
    const Case cases[] = {
        {{"me", "ann", "bob"}, 8},
        {{"a", "b", "c", "d", "e", "f", "g", "h"}, 8},
        {{"x1", "x2", "x3", "x4", "x5", "x6"}, 6},
        {{"0000000A", "zed", "Zed", "me"}, 6},
    };
    for (const Case& c : cases) {
        const std::vector<std::size_t> colours = colours_of(c.names, c.count);
        EXPECT_EQ(std::set<std::size_t>(colours.begin(), colours.end()).size(), c.names.size()) << c.names[0];
        // Another screen lists the same players in another order: each keeps its colour.
        std::vector<std::string> reversed(c.names.rbegin(), c.names.rend());
        std::vector<std::size_t> back = colours_of(reversed, c.count);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, colours) << c.names[0];
    }
    // Past the palette's size colours are shared, each at most twice for twice as many.
    std::vector<std::string> many;
    for (int i = 0; i < 16; ++i) many.push_back("p" + std::to_string(i));
    const std::vector<std::size_t> shared = colours_of(many, 8);
    for (std::size_t c = 0; c < 8; ++c) EXPECT_EQ(std::count(shared.begin(), shared.end(), c), 2) << c;
}

// Each board ink has a cube index for 256-colour terminals and a basic index for smaller ones.
// Player colours must avoid all cube indices at 256 colours and all basic ones at 16, and no
// palette may repeat a colour.
TEST(Inks, PlayerColoursStayClearOfTheBoardsOwnWhereTheTerminalHasRoom) {
    std::set<short> board;
    for (const Ink& ink : number_ink) board.insert(ink.cube);
    board.insert(flag_ink.cube);
    for (const short c : player_colours(256)) EXPECT_EQ(board.count(c), 0u) << c;
    EXPECT_EQ(player_colours(256).size(), 8u);
    std::set<short> basic;
    for (const Ink& ink : number_ink) basic.insert(ink.basic);
    basic.insert(flag_ink.basic);
    for (const short c : player_colours(16)) EXPECT_EQ(basic.count(c), 0u) << c;
    EXPECT_EQ(player_colours(8).size(), 6u);
    for (const auto colours : {8, 16, 256}) {
        const auto p = player_colours(colours);
        EXPECT_EQ(std::set<short>(p.begin(), p.end()).size(), p.size()) << colours;
    }
}

// cube_rgb maps a 256-colour index to RGB, and an Ink's rgb() uses its cube index.
TEST(Inks, CubeColoursAreWhatTerminalsShow) {
    EXPECT_EQ(cube_rgb(16), (Rgb{0, 0, 0}));
    EXPECT_EQ(cube_rgb(33), (Rgb{0, 135, 255}));
    EXPECT_EQ(cube_rgb(196), (Rgb{255, 0, 0}));
    EXPECT_EQ(cube_rgb(208), (Rgb{255, 135, 0}));
    EXPECT_EQ(cube_rgb(231), (Rgb{255, 255, 255}));
    EXPECT_EQ(number_ink[1].rgb(), cube_rgb(number_ink[1].cube));
}

}  // namespace
