#include "yv/ScoreTable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using yv::Score;
using yv::ScoreTable;

std::vector<std::string> names_of(const std::vector<ScoreTable::Line>& lines) {
    std::vector<std::string> names;
    for (const auto& line : lines) names.push_back(line.first);
    return names;
}

TEST(ScoreTableTest, AddsUpPerNameAndRanksBySquaresThenFewestMines) {
    ScoreTable table;
    EXPECT_FALSE(table.add("", 5, 1));
    EXPECT_FALSE(table.add("ann", 0, 0));
    EXPECT_TRUE(table.add("ann", 10, 0));
    EXPECT_TRUE(table.add("ann", 5, 1));
    EXPECT_TRUE(table.add("bob", 15, 0));
    EXPECT_TRUE(table.add("cy", 15, 0));
    EXPECT_TRUE(table.add("dee", 0, 3));
    EXPECT_EQ(table.find("ann")->squares_opened, 15);
    EXPECT_EQ(table.find("ann")->mines_hit, 1);
    EXPECT_FALSE(table.find(""));
    EXPECT_EQ(names_of(table.top(10)), (std::vector<std::string>{"bob", "cy", "ann", "dee"}));
    EXPECT_EQ(names_of(table.top(2)), (std::vector<std::string>{"bob", "cy"}));
}

TEST(ScoreTableTest, CrossingTheCapDropsTheLowestScoreButNeverTheNameThatJustScored) {
    ScoreTable table(3);
    table.add("a", 5, 0);
    table.add("b", 3, 0);
    table.add("c", 1, 0);
    table.add("d", 2, 0);
    EXPECT_EQ(names_of(table.top(10)), (std::vector<std::string>{"a", "b", "d"}));
    // Equal squares: the one with more mines goes first.
    table.add("b", 0, 4);
    table.add("e", 3, 0);
    EXPECT_EQ(names_of(table.top(10)), (std::vector<std::string>{"a", "e", "b"}));
    // A newcomer lower than all others still stays; the lowest of the others makes room.
    table.add("f", 1, 0);
    EXPECT_EQ(names_of(table.top(10)), (std::vector<std::string>{"a", "e", "f"}));
    EXPECT_EQ(table.size(), 3u);
    // Adding to a name already there drops nobody.
    table.add("f", 1, 0);
    EXPECT_EQ(table.size(), 3u);
}

TEST(ScoreTableTest, JsonRoundTripIsSortedAndStable) {
    ScoreTable table;
    table.add("zed", 1, 0);
    table.add("ann \xC3\xA9", 7, 2);
    table.add("bob", 7, 1);
    const std::string text = table.to_json();
    EXPECT_EQ(text,
              "{\"players\":[{\"mines_hit\":1,\"name\":\"bob\",\"squares_opened\":7},"
              "{\"mines_hit\":2,\"name\":\"ann \xC3\xA9\",\"squares_opened\":7},"
              "{\"mines_hit\":0,\"name\":\"zed\",\"squares_opened\":1}]}\n");
    const ScoreTable back = ScoreTable::from_json(text);
    EXPECT_EQ(back.to_json(), text);
}

TEST(ScoreTableTest, ReadingCleansNamesMergesDuplicatesAndKeepsTheBestWithinTheCap) {
    const ScoreTable table = ScoreTable::from_json(
        R"({"players":[{"name":"a\u0001nn","squares_opened":4},{"name":"ann","squares_opened":9,"mines_hit":1},)"
        R"({"name":"\u0007","squares_opened":50},{"name":"bob","squares_opened":2},{"name":"cy","squares_opened":3}]})",
        2);
    EXPECT_EQ(names_of(table.top(10)), (std::vector<std::string>{"ann", "cy"}));
    EXPECT_EQ(table.find("ann")->squares_opened, 9);
}

TEST(ScoreTableTest, MalformedTablesAreRefusedWithAReason) {
    const std::vector<std::string> bad = {
        "",
        "{not json",
        "[]",
        R"({"players":{}})",
        R"({"players":[3]})",
        R"({"players":[{"squares_opened":1}]})",
        R"({"players":[{"name":"a","squares_opened":-1}]})",
        R"({"players":[{"name":"a","mines_hit":1.5}]})",
        R"({"players":[{"name":"a","squares_opened":"9"}]})",
    };
    for (const auto& text : bad) EXPECT_THROW(ScoreTable::from_json(text), std::runtime_error) << text;
}

TEST(ScoreTableTest, AMissingFileIsAnEmptyTableAndACorruptOneIsKeptAside) {
    yvtest::TempDir dir;
    EXPECT_TRUE(ScoreTable::load(dir.file("none.players")).empty());

    const std::string path = dir.file("save.yv.players");
    yvtest::write_file(path, "{\"players\":[{\"name\":\"ann\"");
    yvtest::LogCapture log;
    EXPECT_TRUE(ScoreTable::load(path).empty());
    EXPECT_EQ(log.count("Unusable score table"), 1u);
    EXPECT_FALSE(std::filesystem::exists(path));
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        aside += entry.path().filename().string().rfind("save.yv.players.", 0) == 0;
    EXPECT_EQ(aside, 1);
}

}  // namespace
