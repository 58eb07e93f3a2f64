/*
 * Tests Roster, which holds the other players, our own identity from a welcome, and the score
 * lines, together with the label helpers and StatsBox that read from it. A welcome replaces the
 * whole list, while join and quit change it one player at a time. join returns the ID it dropped
 * to stay within MAX_OTHER_PLAYERS. update keeps score lines by name, within MAX_SCORE_LINES. The
 * helpers at the top build protocol messages with only the fields a case needs.
 */
#include "Roster.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "StatsBox.h"
#include "yarv.pb.h"

using namespace yv;

namespace {

// Score fields are set only when a count is nonzero, so a player scoring zero carries neither
// field.
message::Player player(int id, const std::string& name, int64_t opened = 0, int64_t mines = 0) {
    message::Player p;
    p.set_x(0);
    p.set_y(0);
    p.set_id(id);
    if (!name.empty()) p.set_name(name);
    if (opened || mines) {
        p.set_squares_opened(opened);
        p.set_mines_hit(mines);
    }
    return p;
}

// Passing no `you` gives a welcome without one, as a server that sends none would.
message::Welcome welcome(std::optional<message::Player> you, std::vector<message::Player> others) {
    message::Welcome w;
    w.set_version(1);
    w.set_nplayers(static_cast<int>(others.size()));
    for (const auto& p : others) *w.add_players() = p;
    if (you) *w.mutable_you() = *you;
    return w;
}

std::vector<std::string> names(const std::vector<ScoreLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.name);
    return out;
}

}  // namespace

TEST(Roster, AWelcomeReplacesEveryoneAndTellsWhoWeAre) {
    Roster r;
    r.join(player(5, "old"));
    // Our own ID is also listed among the others here, and the roster leaves it out.
    r.welcome(welcome(player(1, "ann"), {player(2, "bob"), player(3, ""), player(1, "ann")}));
    EXPECT_EQ(r.own_id, 1);
    EXPECT_EQ(r.own_label(), "ann");
    EXPECT_EQ(r.ids(), (std::vector<int>{2, 3})) << "the one that went is gone, and we are not among the others";
    EXPECT_EQ(r.label(2), "bob");
    // An unnamed player is labelled by eight upper-case hex digits of its ID; 255 gives 000000FF.
    EXPECT_EQ(r.label(3), "00000003") << "a player without a name is shown by ID";

    // An old server: no `you`, no names.
    r.welcome(welcome(std::nullopt, {player(255, "")}));
    EXPECT_FALSE(r.own_id.has_value());
    EXPECT_EQ(r.own_label(), "");
    EXPECT_EQ(r.label(255), "000000FF");
}

TEST(Roster, NamesAreCleanedOnArrival) {
    Roster r;
    r.join(player(7, "e\x1b[2Jvil\n"));
    // The escape byte and the newline are removed, while the printable rest stays.
    EXPECT_EQ(r.label(7), "e[2Jvil");
    r.quit(7);
    EXPECT_FALSE(r.knows(7));
}

TEST(Roster, LabelsForTheStatusLine) {
    Roster r;
    r.join(player(9, "cat"));
    EXPECT_EQ(player_label(r, player(9, "")), "cat") << "a quit without a name is named from the list";
    EXPECT_EQ(player_label(r, player(9, "dog")), "dog");
    // With no name in the message or in the list, the label is Player followed by the ID in hex:
    // 10 gives 0000000A.
    EXPECT_EQ(player_label(r, player(10, "")), "Player 0000000A");
}

TEST(Roster, ScoreTableSortsAndAlwaysKeepsOurLine) {
    Roster r;
    r.welcome(welcome(player(1, "me"), {}));
    EXPECT_FALSE(r.has_score());
    EXPECT_TRUE(r.score_table(5).empty()) << "no table before the server sends one";

    r.update(player(2, "a", 50, 1));
    r.update(player(3, "b", 70, 0));
    r.update(player(4, "c", 50, 0));
    r.update(player(0, "", 999, 0));  // nameless: not kept
    EXPECT_EQ(r.score_lines(), 4u) << "our own line, with zeros, is part of the table";
    // Sorted by squares opened, highest first. c and a both opened 50, and c, with fewer mines
    // hit, comes first.
    EXPECT_EQ(names(r.score_table(10)), (std::vector<std::string>{"b", "c", "a", "me"}));
    // When the limit would cut our line off, it takes the last row instead; with one row, only
    // ours is left.
    EXPECT_EQ(names(r.score_table(2)), (std::vector<std::string>{"b", "me"}));
    EXPECT_EQ(names(r.score_table(1)), (std::vector<std::string>{"me"}));

    r.update(player(1, "me", 60, 3));
    r.update(player(3, "b", 80, 0));  // a later line for the same name replaces it
    const auto table = r.score_table(2);
    ASSERT_EQ(names(table), (std::vector<std::string>{"b", "me"}));
    EXPECT_EQ(table[0].squares_opened, 80);
    EXPECT_EQ(table[1].squares_opened, 60);
    EXPECT_EQ(table[1].mines_hit, 3);
    EXPECT_EQ(r.score_lines(), 4u);
}

TEST(Roster, PlayersAreListedByName) {
    Roster r;
    r.join(player(30, "zed"));
    r.join(player(10, "amy"));
    r.join(player(20, ""));
    // 40 is unknown to the roster yet still ordered, so the order covers every cursor. 20 reads
    // 00000014 and 40 reads 00000028, both before amy and zed.
    CursorMap cursors{{10, {}}, {20, {}}, {30, {}}, {40, {}}};
    // IDs in hex sort before letters, like names that start with a digit.
    EXPECT_EQ(r.in_order(cursors), (std::vector<int>{20, 40, 10, 30}));
}

TEST(Roster, KeepsAtMostSoManyPlayersDroppingTheLongestKnownFirst) {
    Roster r;
    r.welcome(welcome(player(1, "me"), {}));
    const int first = 100;
    const int n = static_cast<int>(MAX_OTHER_PLAYERS);
    std::vector<int> dropped;
    for (int id = first; id < first + n + 3; ++id)
        if (const auto d = r.join(player(id, "p" + std::to_string(id)))) dropped.push_back(*d);
    // The n + 3 joins go three past the limit, and the three oldest are dropped in the order they
    // joined.
    EXPECT_EQ(dropped, (std::vector<int>{first, first + 1, first + 2}));
    EXPECT_EQ(r.players(), MAX_OTHER_PLAYERS);
    EXPECT_FALSE(r.knows(first + 2));
    // Joining again makes a player the newest: the next to go is the one after it.
    EXPECT_EQ(r.join(player(first + 3, "again")), std::nullopt);
    EXPECT_EQ(r.join(player(1, "me")), std::nullopt) << "we are not among the others";
    // first + 3 rejoined, so first + 4 is now the oldest left.
    EXPECT_EQ(r.join(player(7, "new")), std::optional<int>(first + 4));
    EXPECT_EQ(r.label(first + 3), "again");
    r.quit(first + 3);
    EXPECT_EQ(r.players(), MAX_OTHER_PLAYERS - 1);
    EXPECT_EQ(r.join(player(8, "room")), std::nullopt) << "a quit made room";
}

TEST(Roster, KeepsAtMostSoManyScoreLinesDroppingTheLowestButNeverOurs) {
    Roster r;
    r.welcome(welcome(player(1, "me"), {}));
    r.update(player(1, "me", 0, 9));  // the lowest of all
    const int n = static_cast<int>(MAX_SCORE_LINES);
    // Lines s0 to s(n + 4) open 1 to n + 5 squares, more lines than the limit holds.
    for (int i = 0; i < n + 5; ++i) r.update(player(0, "s" + std::to_string(i), i + 1));
    // A count no real server sends still ranks, last.
    r.update(player(0, "hostile", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min()));
    EXPECT_EQ(r.score_lines(), MAX_SCORE_LINES);
    const auto table = r.score_table(MAX_SCORE_LINES);
    ASSERT_EQ(table.size(), MAX_SCORE_LINES);
    // Of the n + 7 lines, ours and the top n - 1 remain: s(n + 4) down to s6.
    EXPECT_EQ(table.front().name, "s" + std::to_string(n + 4));
    EXPECT_EQ(table[table.size() - 2].name, "s6") << "s0 to s5 were the lowest";
    // Ours is the lowest of all, with nothing opened and nine mines hit, and is kept all the same,
    // in last place.
    EXPECT_EQ(table.back().name, "me");
    EXPECT_EQ(names(r.score_table(2)), (std::vector<std::string>{"s" + std::to_string(n + 4), "me"}));
}

TEST(Roster, StatisticsComeWithTheScoreLinesAndTheBoxListsThemOursMarked) {
    Roster roster;
    roster.welcome(welcome(player(1, "bob"), {}));
    roster.update(player(2, "ann", 9, 1));
    int own = 0;
    // No statistics counted yet, or a server that keeps none: the box says so.
    EXPECT_FALSE(roster.has_stats());
    EXPECT_EQ(StatsBox::text(roster, &own), (std::vector<std::wstring>{L"No statistics yet.", L"(A server of an older version keeps none.)"}));
    // own is set to -1 when no row is ours.
    EXPECT_EQ(own, -1);

    message::Player bob = player(1, "bob", 3, 0);
    bob.set_chunks_cleared(2);
    bob.set_right_flags(17);
    bob.set_seconds_played(3900);
    // A line carrying chunks_cleared, right_flags and seconds_played is what makes has_stats true.
    roster.update(bob);
    EXPECT_TRUE(roster.has_stats());
    const std::vector<std::wstring> text = StatsBox::text(roster, &own);
    ASSERT_EQ(text.size(), 3u);
    EXPECT_EQ(text[0], L"Name              Chunks   Flags      Played");
    EXPECT_EQ(text[1], L"ann                    0       0         0 s");
    // 3900 s reads 1 h 5 m in the two-unit form; ann, with no statistics, is listed with zeros,
    // and the rows go by name.
    EXPECT_EQ(text[2], L"bob                    2      17     1 h 5 m");
    // own is the index of our row counting the header, here 2.
    EXPECT_EQ(own, 2);
}
