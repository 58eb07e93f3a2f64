// The score on a real server: what counts to whom, how often it is announced, what a
// joiner is told, and the ".players" file beside the save across a restart.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FrameSocket.h"
#include "Messages.h"
#include "NameSecret.h"
#include "Players.h"
#include "ServerProcess.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using yv::message::MessageWrapper;
using yvtest::FrameSocket;
using yvtest::client_message;
using yvtest::expected_id;
using yvtest::join_as;
using Clock = std::chrono::steady_clock;

// Chunk (0, 0): a ring of mines on 2..8 with one mine in its middle (5, 5), so that no
// square inside spreads; and a ring on 9..15 around 25 squares with no mine, which a
// flood opens without leaving the chunk.
std::string score_chunk() {
    std::string bytes(256, '\0');
    auto mine = [&](int x, int y) { bytes[y * 16 + x] = 0x08; };
    for (int a = 2; a <= 8; ++a)
        for (int b = 2; b <= 8; ++b)
            if (a == 2 || a == 8 || b == 2 || b == 8) mine(a, b);
    mine(5, 5);
    for (int a = 9; a <= 15; ++a)
        for (int b = 9; b <= 15; ++b)
            if (a == 9 || a == 15 || b == 9 || b == 15) mine(a, b);
    return bytes;
}

struct Line {
    int64_t squares = 0;
    int64_t mines = 0;
    std::optional<int32_t> id;
};

class ScoreTest : public ::testing::Test {
protected:
    ScoreTest() {
        yvtest::write_file(dir.file("save.yv"), yvtest::save_file({{{0, 0}, score_chunk()}}));
        start();
    }
    ~ScoreTest() override {
        if (server) {
            EXPECT_EQ(server->stop(SIGINT), std::optional<int>(0)) << server->log();
        }
    }

    void start() { server = std::make_unique<yvtest::ServerProcess>(dir.path()); }
    std::unique_ptr<FrameSocket> connect() { return std::make_unique<FrameSocket>(server->port()); }
    static int32_t id_of(FrameSocket& s) { return expected_id("127.0.0.1" + std::to_string(s.local_port())); }

    static std::map<std::string, Line> table_of(const std::vector<yv::message::Player>& lines) {
        std::map<std::string, Line> table;
        for (const auto& p : lines)
            table[p.name()] = Line{p.squares_opened(), p.mines_hit(),
                                   p.has_id() ? std::optional<int32_t>(p.id()) : std::nullopt};
        return table;
    }

    // Reads score lines into `table` until `done` holds (at most 5 s).
    template <typename Done>
    static void read_scores(FrameSocket& s, std::map<std::string, Line>& table, Done done) {
        const auto deadline = Clock::now() + 5s;
        while (!done() && Clock::now() < deadline) {
            auto m = s.receive(100ms);
            if (m && m->type() == MessageWrapper::PLAYER_UPDATE) {
                const auto& p = m->player();
                table[p.name()] = Line{p.squares_opened(), p.mines_hit(),
                                       p.has_id() ? std::optional<int32_t>(p.id()) : std::nullopt};
            }
        }
    }

    yvtest::TempDir dir;
    std::unique_ptr<yvtest::ServerProcess> server;
};

bool has(const std::map<std::string, Line>& table, const std::string& name, int64_t squares, int64_t mines) {
    const auto it = table.find(name);
    return it != table.end() && it->second.squares == squares && it->second.mines == mines;
}

TEST_F(ScoreTest, OpensFloodsChordsAndMinesCountToThePlayerAndSurviveARestart) {
    auto ann = connect();
    const std::string ann_secret = join_as(*ann, "ann", 4, 4).welcome.welcome().secret();
    auto bob = connect();
    const std::string bob_secret = join_as(*bob, "bob").welcome.welcome().secret();
    ASSERT_TRUE(ann->receive());  // bob's join

    // A flood of the 25 squares inside the second ring.
    ann->send(client_message(MessageWrapper::SQUARE_OPEN, 12, 12));
    // One square opened directly, then a chord around it: its one mine flagged, the
    // seven other closed neighbours open.
    ann->send(client_message(MessageWrapper::SQUARE_OPEN, 4, 4));
    ann->send(client_message(MessageWrapper::SQUARE_FLAG, 5, 5));
    ann->send(client_message(MessageWrapper::SQUARE_OPEN, 4, 4));
    std::map<std::string, Line> seen_by_bob;
    read_scores(*bob, seen_by_bob, [&] { return has(seen_by_bob, "ann", 33, 0); });
    ASSERT_TRUE(has(seen_by_bob, "ann", 33, 0));
    // Bob sets off a mine of the first ring: a mine, and no square.
    bob->send(client_message(MessageWrapper::SQUARE_OPEN, 2, 2));
    read_scores(*bob, seen_by_bob, [&] { return has(seen_by_bob, "bob", 0, 1); });
    ASSERT_TRUE(has(seen_by_bob, "bob", 0, 1));
    EXPECT_EQ(seen_by_bob["ann"].id, id_of(*ann));

    // A later joiner is told the same table, and its own line.
    auto cy = connect();
    const auto joined = join_as(*cy, "cy");
    const std::string cy_secret = joined.welcome.welcome().secret();
    const auto table = table_of(joined.scores);
    EXPECT_EQ(table.size(), 3u);
    EXPECT_TRUE(has(table, "ann", 33, 0));
    EXPECT_TRUE(has(table, "bob", 0, 1));
    EXPECT_TRUE(has(table, "cy", 0, 0));
    EXPECT_EQ(table.at("bob").id, id_of(*bob));
    ASSERT_FALSE(joined.scores.empty());
    EXPECT_EQ(joined.scores.front().name(), "ann");
    EXPECT_EQ(joined.scores.front().x(), 4);

    // Stopped and started again, the server reads its table back from beside the save,
    // with the owners of the names (cy owns hers before she scores).
    ann.reset();
    bob.reset();
    cy.reset();
    ASSERT_EQ(server->stop(SIGINT), std::optional<int>(0)) << server->log();
    const std::string scores = yvtest::read_file(dir.file("save.yv.players"));
    const auto owner = [](const std::string& secret) {
        EXPECT_TRUE(yv::is_name_secret(secret));
        return yv::hash_name_secret(secret);
    };
    // Each left a place behind, and perhaps a second or more of play, beside the score.
    nlohmann::json read = nlohmann::json::parse(scores);
    for (auto& line : read["players"]) {
        EXPECT_TRUE(line.contains("x") && line.contains("y")) << line;
        line.erase("x");
        line.erase("y");
        line.erase("seconds_played");
    }
    EXPECT_EQ(read,
              (nlohmann::json{{"players",
                               {{{"name", "ann"}, {"squares_opened", 33}, {"mines_hit", 0}, {"owner", owner(ann_secret)}},
                                {{"name", "cy"}, {"squares_opened", 0}, {"mines_hit", 0}, {"owner", owner(cy_secret)}},
                                {{"name", "bob"}, {"squares_opened", 0}, {"mines_hit", 1}, {"owner", owner(bob_secret)}}}}}));
    EXPECT_EQ(yvtest::read_file(dir.file("save.yv")).find("players"), std::string::npos);
    start();
    auto again = connect();
    const auto back = yvtest::join_with_secret(*again, "ann", ann_secret);
    EXPECT_EQ(back.welcome.welcome().you().squares_opened(), 33);
    const auto restored = table_of(back.scores);
    EXPECT_TRUE(has(restored, "ann", 33, 0));
    EXPECT_TRUE(has(restored, "bob", 0, 1));
    EXPECT_EQ(restored.at("ann").id, id_of(*again));
    EXPECT_FALSE(restored.at("bob").id);
}

TEST_F(ScoreTest, EachPlayersScoreIsAnnouncedAtMostOnceASecond) {
    auto ann = connect();
    join_as(*ann, "ann");
    auto watcher = connect();
    join_as(*watcher, "watcher");
    ASSERT_TRUE(ann->receive());

    // Every open below changes ann's score: a square far out, a new one each time.
    std::vector<Clock::time_point> arrivals;
    const auto end = Clock::now() + 3500ms;
    int sent = 0;
    while (Clock::now() < end) {
        if (sent < 30) ann->send(client_message(MessageWrapper::SQUARE_OPEN, 1000 + 40 * sent++, 1000));
        while (auto m = watcher->receive(100ms))
            if (m->type() == MessageWrapper::PLAYER_UPDATE && m->player().name() == "ann")
                arrivals.push_back(Clock::now());
    }
    ASSERT_GE(arrivals.size(), 2u);
    EXPECT_LE(arrivals.size(), 5u);
    // The client's 100 ms polling blurs the arrival times a little.
    for (size_t i = 1; i < arrivals.size(); ++i) EXPECT_GE(arrivals[i] - arrivals[i - 1], 800ms);
}

TEST_F(ScoreTest, AnUnreadableTableIsKeptAsideWithOneWarning) {
    server->stop(SIGINT);
    yvtest::write_file(dir.file("save.yv.players"), "{\"players\":[{\"na");
    start();
    auto ann = connect();
    const auto joined = join_as(*ann, "ann");
    ASSERT_EQ(joined.scores.size(), 1u);
    EXPECT_EQ(joined.scores[0].name(), "ann");
    const std::string log = server->log();
    const auto first = log.find("Unusable score table");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("Unusable score table", first + 1), std::string::npos);
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        aside += entry.path().filename().string().rfind("save.yv.players.", 0) == 0;
    EXPECT_EQ(aside, 1);
}

TEST_F(ScoreTest, ATableOfMoreNamesThanTheCapKeepsTheBest) {
    server->stop(SIGINT);
    nlohmann::json players = nlohmann::json::array();
    for (int i = 0; i < 10001; ++i)
        players.push_back({{"name", "p" + std::to_string(i)}, {"squares_opened", i + 1}, {"mines_hit", 0}});
    yvtest::write_file(dir.file("save.yv.players"), nlohmann::json{{"players", players}}.dump());
    start();
    // A newcomer scoring takes the place of the lowest line.
    auto ann = connect();
    const auto joined = join_as(*ann, "ann");
    EXPECT_EQ(joined.scores.size(), 101u);
    EXPECT_EQ(joined.scores.front().name(), "p10000");
    ann->send(client_message(MessageWrapper::SQUARE_OPEN, 12, 12));
    ASSERT_TRUE(ann->receive());
    ann.reset();
    ASSERT_EQ(server->stop(SIGINT), std::optional<int>(0));
    server.reset();
    const auto saved = nlohmann::json::parse(yvtest::read_file(dir.file("save.yv.players")));
    ASSERT_EQ(saved["players"].size(), 10000u);
    std::map<std::string, int64_t> by_name;
    for (const auto& line : saved["players"]) by_name[line["name"]] = line["squares_opened"];
    EXPECT_EQ(by_name["ann"], 25);
    EXPECT_FALSE(by_name.contains("p0"));
    EXPECT_FALSE(by_name.contains("p1"));
    EXPECT_TRUE(by_name.contains("p2"));
    EXPECT_EQ(by_name["p10000"], 10001);
}

TEST(ScoreFiles, TheScoresOfABoardKeptAsideGoWithItAndAutosavesWriteTheirOwn) {
    yvtest::TempDir dir;
    const std::string old_scores = R"({"players":[{"mines_hit":0,"name":"old","squares_opened":5}]})";
    yvtest::write_file(dir.file("save.yv.autosave"), yvtest::save_file({{{0, 0}, std::string(256, '!')}}));
    yvtest::write_file(dir.file("save.yv.autosave.players"), old_scores);
    yvtest::write_file(dir.file("rc.json"), R"({"autosave_interval": 0})");
    // A game that does not load: the newer autosave is kept aside, and its scores beside it.
    yvtest::ServerProcess server(dir.path(), {"-c", "rc.json", "-g", "missing.yv"});
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("save.yv.autosave.", 0) == 0 && name.ends_with(".players")) {
            EXPECT_EQ(yvtest::read_file(entry.path()), old_scores);
            ++kept;
        }
    }
    EXPECT_EQ(kept, 1);

    // The new board starts an empty table; the background autosave writes it beside itself.
    FrameSocket ann(server.port());
    const auto joined = join_as(ann, "ann");
    EXPECT_EQ(joined.scores.size(), 1u);
    ann.send(client_message(MessageWrapper::SQUARE_OPEN, 3, 3));
    // An action once the first second is over autosaves.
    ASSERT_TRUE(yvtest::wait_until(
        [&] {
            ann.send(client_message(MessageWrapper::SQUARE_FLAG, 40, 40));
            return server.log().find("finished in") != std::string::npos;
        },
        10s, 100ms))
        << server.log();
    const auto autosaved = nlohmann::json::parse(yvtest::read_file(dir.file("save.yv.autosave.players")));
    ASSERT_EQ(autosaved["players"].size(), 1u);
    EXPECT_EQ(autosaved["players"][0]["name"], "ann");
    EXPECT_EQ(server.stop(SIGINT), std::optional<int>(0));
    EXPECT_TRUE(std::filesystem::exists(dir.file("save.yv.players")));
}

}  // namespace
