#include "PlayerPresenter.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Colours.h"
#include "Messages.h"
#include "yarv.pb.h"

using namespace yv;
using message::MessageWrapper;
using namespace std::chrono_literals;

namespace {

message::Player player(int id, const std::string& name = "", int x = 0, int y = 0) {
    message::Player p;
    p.set_id(id);
    p.set_x(x);
    p.set_y(y);
    if (!name.empty()) p.set_name(name);
    return p;
}

// A join in the field the first servers used (`player`) or in `playerJoin`.
MessageWrapper join(const message::Player& p, bool in_player_join = false) {
    MessageWrapper w;
    w.set_type(MessageWrapper::PLAYER_JOIN);
    *(in_player_join ? w.mutable_playerjoin() : w.mutable_player()) = p;
    return w;
}

MessageWrapper quit(int id, const std::string& name = "") {
    MessageWrapper w;
    w.set_type(MessageWrapper::PLAYER_QUIT);
    *w.mutable_playerquit() = player(id, name);
    return w;
}

MessageWrapper score(int id, const std::string& name, int64_t opened) {
    MessageWrapper w;
    w.set_type(MessageWrapper::PLAYER_UPDATE);
    *w.mutable_player() = player(id, name);
    w.mutable_player()->set_squares_opened(opened);
    w.mutable_player()->set_mines_hit(0);
    return w;
}

MessageWrapper welcome(const message::Player& you, const std::vector<message::Player>& others) {
    MessageWrapper w;
    w.set_type(MessageWrapper::WELCOME);
    w.mutable_welcome()->set_version(1);
    w.mutable_welcome()->set_nplayers(static_cast<int>(others.size()));
    for (const auto& p : others) *w.mutable_welcome()->add_players() = p;
    *w.mutable_welcome()->mutable_you() = you;
    return w;
}

bool player_colour(int c) { return c >= colour::first_player && c < colour::first_player + colour::player_pairs; }

class PlayerPresenterTest : public ::testing::Test {
protected:
    int changes = 0;
    std::vector<std::string> told;
    PlayerPresenter players{[this] { ++changes; }, [this](std::string_view text) { told.emplace_back(text); }, 8};
};

TEST_F(PlayerPresenterTest, AJoinAddsACursorInAPlayerColourAndSaysWho) {
    struct Case {
        MessageWrapper message;
        int id;
        std::string said;
    };
    const Case cases[] = {
        {join(player(7, "ann", 3, -2)), 7, "ann joined"},
        {join(player(8, "", -4, 5), true), 8, "Player 00000008 joined"},
        {join(player(9, "e\x1b[2Jvil")), 9, "e[2Jvil joined"},
    };
    for (const Case& c : cases) {
        const message::Player& p = c.message.has_playerjoin() ? c.message.playerjoin() : c.message.player();
        players.joined(c.message);
        players.settle_colours();
        ASSERT_EQ(players.cursors().count(c.id), 1u) << c.said;
        const CursorData& cursor = players.cursors().at(c.id);
        EXPECT_EQ(cursor.x, p.x()) << c.said;
        EXPECT_EQ(cursor.y, p.y()) << c.said;
        EXPECT_TRUE(player_colour(cursor.color)) << c.said;
        EXPECT_TRUE(players.roster().knows(c.id)) << c.said;
        EXPECT_EQ(told.back(), c.said);
    }
    EXPECT_EQ(changes, 3);
}

TEST_F(PlayerPresenterTest, MovesKeepTheColourAndAQuitRemovesTheCursorAndTheName) {
    players.joined(join(player(7, "ann")));
    players.joined(join(player(8)));
    players.settle_colours();
    const int colour = players.cursors().at(7).color;

    players.moved(yvtest::cursor_move(10, -3, 7));
    players.settle_colours();
    EXPECT_EQ(players.cursors().at(7).x, 10);
    EXPECT_EQ(players.cursors().at(7).y, -3);
    EXPECT_EQ(players.cursors().at(7).color, colour);

    // A quit is told by the name it carries, else by the one known before it.
    players.quit(quit(7));
    players.quit(quit(8, "bea"));
    players.quit(quit(12345));
    EXPECT_TRUE(players.cursors().empty());
    EXPECT_FALSE(players.roster().knows(7));
    EXPECT_EQ(told, (std::vector<std::string>{"ann joined", "Player 00000008 joined", "ann left", "bea left",
                                              "Player 00003039 left"}));
    EXPECT_EQ(changes, 6);
}

TEST_F(PlayerPresenterTest, AWelcomeReplacesEveryone) {
    players.joined(join(player(5, "bob")));
    players.joined(join(player(6, "gone")));
    told.clear();

    players.welcome(welcome(player(1, "me"), {player(5, "bob", 2, 2), player(9, "cy", -1, 4), player(1, "me")}));
    players.settle_colours();
    EXPECT_EQ(players.cursors().size(), 2u) << "the one who went is gone, and we are not among the others";
    EXPECT_EQ(players.cursors().at(5).x, 2);
    EXPECT_TRUE(player_colour(players.cursors().at(9).color));
    EXPECT_EQ(players.roster().own_label(), "me");
    EXPECT_TRUE(told.empty()) << "the players already here are not announced";

    // Our own join, echoed by the server, is no other player; nor is our own move in a
    // batch of everyone's.
    players.joined(join(player(1, "me")));
    players.moved(yvtest::cursor_move(3, 3, 1));
    EXPECT_EQ(players.cursors().count(1), 0u);
    EXPECT_TRUE(told.empty());
}

// Three screens, one per player: each sees every player in the same colour, itself
// included, and the colours differ; after a reconnection under new IDs they are the same.
TEST(PlayerColours, EveryScreenShowsAPlayerInTheSameDistinctColour) {
    const std::vector<std::string> names = {"ann", "bob", "cy"};
    std::vector<std::unique_ptr<PlayerPresenter>> screens;
    for (int me = 0; me < 3; ++me) {
        screens.push_back(std::make_unique<PlayerPresenter>([] {}, [](std::string_view) {}, 8));
        std::vector<message::Player> others;
        for (int i = 0; i < 3; ++i)
            if (i != me) others.push_back(player(10 + i, names[i]));
        screens.back()->welcome(welcome(player(10 + me, names[me]), others));
        screens.back()->settle_colours();
    }
    std::set<int> seen;
    for (int who = 0; who < 3; ++who) {
        const int own = screens[who]->own_colour();
        EXPECT_TRUE(player_colour(own));
        seen.insert(own);
        for (int on = 0; on < 3; ++on) {
            if (on != who) {
                EXPECT_EQ(screens[on]->cursors().at(10 + who).color, own) << names[who] << " on " << names[on];
            }
        }
    }
    EXPECT_EQ(seen.size(), 3u);

    // ann's screen after a restart of the server: new IDs, the same names, the same colours.
    PlayerPresenter& ann = *screens[0];
    const int bob = ann.cursors().at(11).color;
    ann.welcome(welcome(player(20, "ann"), {player(22, "cy"), player(21, "bob")}));
    ann.settle_colours();
    EXPECT_EQ(ann.cursors().at(21).color, bob);
    EXPECT_EQ(ann.own_colour(), screens[1]->cursors().at(10).color);

    // A player known by ID takes its name's colour once a score line names it.
    ann.add(player(30));
    ann.update(score(30, "dee", 1));
    ann.settle_colours();
    PlayerPresenter other([] {}, [](std::string_view) {}, 8);
    other.welcome(welcome(player(1, "bob"), {player(2, "ann"), player(3, "cy"), player(4, "dee")}));
    other.settle_colours();
    EXPECT_EQ(ann.cursors().at(30).color, other.cursors().at(4).color);
}

TEST_F(PlayerPresenterTest, AScoreLineNamesAPlayerKnownByIdAndFillsTheTable) {
    players.joined(join(player(3)));
    EXPECT_EQ(players.roster().label(3), "00000003");
    players.update(score(3, "carl", 4));
    EXPECT_EQ(players.roster().label(3), "carl");
    ASSERT_EQ(players.roster().score_table(5).size(), 1u);
    EXPECT_EQ(players.roster().score_table(5)[0].squares_opened, 4);
    players.quit(quit(3));
    EXPECT_EQ(told.back(), "carl left");
}

TEST_F(PlayerPresenterTest, NextGoesRoundThePlayersInTheSidebarOrder) {
    EXPECT_EQ(players.next(1), std::nullopt) << "nobody else is here";
    players.add(player(2, "bob"));
    players.add(player(5, "ann"));
    players.add(player(9, "cy"));
    std::vector<int> visits;
    for (int direction : {1, 1, 1, 1, -1, -1}) visits.push_back(*players.next(direction));
    EXPECT_EQ(visits, (std::vector<int>{5, 2, 9, 5, 9, 2}));

    // After the one visited last has gone, the round starts again.
    players.quit(quit(2));
    EXPECT_EQ(players.next(-1), 9);
    EXPECT_EQ(told, std::vector<std::string>{"bob left"}) << "added players are not announced";
}

}  // namespace

namespace {

TEST_F(PlayerPresenterTest, CursorsGoWithThePlayersTheRosterDropsForRoom) {
    const int n = static_cast<int>(MAX_OTHER_PLAYERS);
    for (int id = 1000; id < 1000 + n; ++id) players.joined(join(player(id, "", id, 0)));
    EXPECT_EQ(players.cursors().size(), MAX_OTHER_PLAYERS);
    // A move from someone never announced adds them, and the longest known goes.
    players.moved(yvtest::cursor_move(5, 5, 7));
    EXPECT_EQ(players.cursors().count(7), 1u);
    EXPECT_EQ(players.cursors().count(1000), 0u);
    EXPECT_FALSE(players.roster().knows(1000));
    players.joined(join(player(8)));
    EXPECT_EQ(players.cursors().count(1001), 0u);
    EXPECT_EQ(players.cursors().size(), MAX_OTHER_PLAYERS);
    EXPECT_EQ(players.roster().players(), MAX_OTHER_PLAYERS);
}

}  // namespace

namespace {

// Players known before a loss who come back, in our WELCOME or soon after it, are told
// together as back; newcomers and late comers still join.
TEST(PlayerPresenterReconnect, RejoinsAfterALossFoldIntoOneLine) {
    using Clock = PlayerPresenter::Clock;
    Clock::time_point now{};
    std::vector<std::string> told;
    PlayerPresenter players([] {}, [&](std::string_view text) { told.emplace_back(text); }, 8, [&] { return now; });
    players.welcome(welcome(player(1, "me"), {player(5, "bob"), player(6, "cy")}));
    players.joined(join(player(7, "dan")));
    players.joined(join(player(8, "eve")));
    players.joined(join(player(9)));
    told.clear();

    now += 1s;
    players.lost();
    EXPECT_EQ(players.roster().unseen_since(), now) << "the players are only last seen";
    now += 5s;
    players.lost();  // another failed attempt: still seen last at the loss
    EXPECT_EQ(players.roster().unseen_since(), now - 5s);
    EXPECT_EQ(players.roster().players(), 5u);

    // A server that sends a WELCOME and drops us: one back, the others still expected.
    now += 1s;
    players.welcome(welcome(player(101, "me"), {player(55, "bob")}));
    EXPECT_FALSE(players.roster().unseen_since());
    now += 1s;
    players.lost();
    now += 10s;
    players.welcome(welcome(player(102, "me"), {player(56, "bob"), player(61, "cy")}));
    now += 10s;
    players.joined(join(player(71, "dan")));
    players.joined(join(player(72, "zed")));
    players.joined(join(player(73)));  // no name to know it by
    now += PlayerPresenter::back_within;
    players.joined(join(player(81, "eve")));
    EXPECT_EQ(told, (std::vector<std::string>{"Reconnected; 1 player back", "Reconnected; 2 players back",
                                              "Reconnected; 3 players back", "zed joined", "Player 00000049 joined",
                                              "eve joined"}));
}

}  // namespace
