/*
 * Tests ScoreTable, which keeps per-name totals of squares opened and mines hit with optional
 * statistics, a place and an owner, ranks names by most squares then fewest mines, and holds at
 * most a given number of lines. Scores enter through add, add_stats, keep_place and own, and are
 * read through find, top, owner and spelling_of. to_json and from_json must round-trip text
 * unchanged, and from_json throws std::runtime_error on malformed input. load instead reads a file
 * leniently, skipping bad lines or stopping at a break, logging one warning and moving an
 * unreadable file aside.
 */
#include "ScoreTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using yv::Score;
using yv::ScoreTable;

constexpr int64_t MAX = std::numeric_limits<int64_t>::max();

// Keeps the order it is given, so comparisons check ranking as well as membership.
std::vector<std::string> names_of(const std::vector<ScoreTable::Line>& lines) {
    std::vector<std::string> names;
    for (const auto& line : lines) names.push_back(line.first);
    return names;
}

TEST(ScoreTableTest, AddsUpPerNameAndRanksBySquaresThenFewestMines) {
    ScoreTable table;
    // add refuses an empty name and a score that adds nothing; ann's two accepted adds sum to 15
    // squares and 1 mine.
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
    // bob and cy tie at 15 squares with no mines and come out as bob then cy; ann's single mine
    // puts her below them, and dee with no squares is last.
    EXPECT_EQ(names_of(table.top(10)), (std::vector<std::string>{"bob", "cy", "ann", "dee"}));
    EXPECT_EQ(names_of(table.top(2)), (std::vector<std::string>{"bob", "cy"}));
}

TEST(ScoreTableTest, CrossingTheCapDropsTheLowestScoreButNeverTheNameThatJustScored) {
    ScoreTable table(3);
    table.add("a", 5, 0);
    table.add("b", 3, 0);
    table.add("c", 1, 0);
    // With a cap of 3, adding d makes four lines and the lowest, c with 1 square, is dropped.
    table.add("d", 2, 0);
    EXPECT_EQ(names_of(table.top(10)), (std::vector<std::string>{"a", "b", "d"}));
    // Equal squares: the one with more mines goes first.
    table.add("b", 0, 4);
    // b now has 3 squares and 4 mines; e arrives with 3 and none, so d at 2 squares goes and e
    // ranks above b.
    table.add("e", 3, 0);
    EXPECT_EQ(names_of(table.top(10)), (std::vector<std::string>{"a", "e", "b"}));
    // A newcomer lower than all others still stays; the lowest of the others makes room.
    table.add("f", 1, 0);
    // f is the lowest of all, yet b, the lowest of the others, is the one removed.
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
    // Keys appear alphabetically within a line and lines in ranking order: at 7 squares bob's one
    // mine beats ann's two, the accented name stays as raw UTF-8 bytes, and the text ends with a
    // newline.
    const std::string text = table.to_json();
    EXPECT_EQ(text,
              "{\"players\":[{\"mines_hit\":1,\"name\":\"bob\",\"squares_opened\":7},"
              "{\"mines_hit\":2,\"name\":\"ann \xC3\xA9\",\"squares_opened\":7},"
              "{\"mines_hit\":0,\"name\":\"zed\",\"squares_opened\":1}]}\n");
    const ScoreTable back = ScoreTable::from_json(text);
    EXPECT_EQ(back.to_json(), text);
}

TEST(ScoreTableTest, PlacesAndStatisticsRoundTripAndALineWithoutThemIsWrittenAsBefore) {
    ScoreTable table;
    // add_stats refuses an empty name or all-zero statistics, and keep_place refuses an empty
    // name.
    EXPECT_FALSE(table.add_stats("", yv::Stats{1, 1, 1}));
    EXPECT_FALSE(table.add_stats("ann", yv::Stats{}));
    EXPECT_FALSE(table.keep_place("", yv::Place{1, 2}));
    table.add("ann", 7, 2);
    EXPECT_TRUE(table.add_stats("ann", yv::Stats{3, 4, 65}));
    // Statistics add field by field: Stats{3,4,65} then Stats{0,1,0} give 3 chunks cleared, 5
    // right flags and 65 seconds, as the JSON below shows.
    EXPECT_TRUE(table.add_stats("ann", yv::Stats{0, 1, 0}));
    EXPECT_TRUE(table.keep_place("ann", yv::Place{-40, 2147483647}));
    // Keeping the place a name already has returns false.
    EXPECT_FALSE(table.keep_place("ann", yv::Place{-40, 2147483647}));
    // A name that only played (no square opened) has a line for its place and time.
    EXPECT_TRUE(table.keep_place("bob", yv::Place{0, 0}));
    EXPECT_TRUE(table.add_stats("bob", yv::Stats{0, 0, 5}));
    table.add("cy", 1, 0);
    const std::string text = table.to_json();
    // Optional members are written only when set, so cy's line has just the three count keys, and
    // bob with 0 squares ranks last.
    EXPECT_EQ(text,
              "{\"players\":[{\"chunks_cleared\":3,\"mines_hit\":2,\"name\":\"ann\",\"right_flags\":5,"
              "\"seconds_played\":65,\"squares_opened\":7,\"x\":-40,\"y\":2147483647},"
              "{\"mines_hit\":0,\"name\":\"cy\",\"squares_opened\":1},"
              "{\"mines_hit\":0,\"name\":\"bob\",\"seconds_played\":5,\"squares_opened\":0,\"x\":0,\"y\":0}]}\n");
    const ScoreTable back = ScoreTable::from_json(text);
    EXPECT_EQ(back.to_json(), text);
    EXPECT_EQ(*back.find("ann"), *table.find("ann"));
    EXPECT_EQ(back.find("ann")->place, (yv::Place{-40, 2147483647}));
    // cy never kept a place, so its place reads back empty.
    EXPECT_FALSE(back.find("cy")->place);
}

TEST(ScoreTableTest, FilesWithoutPlacesOrStatisticsReadAsNoneKept) {
    struct Case {
        std::string line;
        Score expected;
    };
    // Score's fields run squares_opened, mines_hit, chunks_cleared, right_flags, seconds_played,
    // place, as these expected values show; y = 2147483648 is one past the largest 32-bit int, so
    // that place is dropped while the squares stay.
    const std::vector<Case> cases = {
        // As every file was written before.
        {R"({"mines_hit":1,"name":"ann","squares_opened":7})", Score{7, 1}},
        {R"({"name":"ann"})", Score{}},
        {R"({"name":"ann","squares_opened":2,"x":5,"y":-6})", Score{2, 0, 0, 0, 0, yv::Place{5, -6}}},
        {R"({"name":"ann","chunks_cleared":1,"right_flags":2,"seconds_played":3})", Score{0, 0, 1, 2, 3}},
        // Half a place, or one no board has, is no place; the line still counts.
        {R"({"name":"ann","squares_opened":2,"x":5})", Score{2, 0}},
        {R"({"name":"ann","squares_opened":2,"x":5,"y":2147483648})", Score{2, 0}},
        {R"({"name":"ann","squares_opened":2,"x":"5","y":[1]})", Score{2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ScoreTable table = ScoreTable::from_json(R"({"players":[)" + c.line + "]}");
        ASSERT_TRUE(table.find("ann"));
        EXPECT_EQ(*table.find("ann"), c.expected);
    }
    // Unlike a bad place, a negative, string or fractional statistic makes the whole table
    // unreadable.
    for (const std::string bad : {R"({"name":"ann","chunks_cleared":-1})", R"({"name":"ann","right_flags":"2"})",
                                  R"({"name":"ann","seconds_played":1.5})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ScoreTable::from_json(R"({"players":[)" + bad + "]}"), std::runtime_error);
    }
}

TEST(ScoreTableTest, ReadingCleansNamesMergesDuplicatesAndKeepsTheBestWithinTheCap) {
    const ScoreTable table = ScoreTable::from_json(
        R"({"players":[{"name":"a\u0001nn","squares_opened":4},{"name":"ann","squares_opened":9,"mines_hit":1},)"
        R"({"name":"\u0007","squares_opened":50},{"name":"bob","squares_opened":2},{"name":"cy","squares_opened":3}]})",
        2);
    // With a cap of 2, ann at 9 and cy at 3 beat bob at 2.
    EXPECT_EQ(names_of(table.top(10)), (std::vector<std::string>{"ann", "cy"}));
    EXPECT_EQ(table.find("ann")->squares_opened, 9);
}

TEST(ScoreTableTest, OwnersAreKeptWithTheirLinesAndNamesAreFoundUnderAnySpelling) {
    const std::string hash_a(64, 'a');
    const std::string hash_b(64, 'b');
    ScoreTable table(3);
    table.add("ann", 5, 0);
    // own accepts a 64-character owner string and refuses an empty name or a string like "not a
    // hash".
    EXPECT_TRUE(table.own("ann", hash_a));
    EXPECT_TRUE(table.own("eve", hash_b));  // owned before it scores: a line of zeros
    EXPECT_FALSE(table.own("", hash_a));
    EXPECT_FALSE(table.own("bob", "not a hash"));
    EXPECT_EQ(*table.owner("ann"), hash_a);
    EXPECT_EQ(table.owner("bob"), nullptr);
    // spelling_of finds a stored name whatever its case, or with a lookalike Cyrillic first
    // letter, and returns the stored spelling.
    EXPECT_EQ(*table.spelling_of("ANN"), "ann");
    EXPECT_EQ(*table.spelling_of("\u0430nn"), "ann");
    EXPECT_EQ(table.spelling_of("bob"), nullptr);

    const std::string text = table.to_json();
    // owner sits between name and squares_opened in key order, and eve's line of zeros is written
    // although it scored nothing.
    EXPECT_EQ(text,
              "{\"players\":[{\"mines_hit\":0,\"name\":\"ann\",\"owner\":\"" + hash_a +
                  "\",\"squares_opened\":5},"
                  "{\"mines_hit\":0,\"name\":\"eve\",\"owner\":\"" + hash_b + "\",\"squares_opened\":0}]}\n");
    ScoreTable back = ScoreTable::from_json(text, 3);
    EXPECT_EQ(back.to_json(), text);
    EXPECT_EQ(*back.owner("eve"), hash_b);

    // A line that scores takes the place of an owned one that does not, owner and all; a
    // table full of scoring lines takes no new owner.
    back.add("bob", 1, 0);
    // Four lines exceed the cap of 3 and eve, with no squares, is the lowest, so it leaves with
    // its owner.
    back.add("cy", 1, 0);
    EXPECT_EQ(back.owner("eve"), nullptr);
    EXPECT_EQ(back.spelling_of("eve"), nullptr);
    // A table full of scoring lines refuses an owner for a new name but accepts one for a name it
    // already holds.
    EXPECT_FALSE(back.own("dee", hash_b));
    EXPECT_FALSE(back.find("dee"));
    EXPECT_TRUE(back.own("bob", hash_b));

    // Of two spellings in an older file the owned one is found.
    const ScoreTable two = ScoreTable::from_json(
        R"({"players":[{"name":"ANN","squares_opened":9},{"name":"ann","squares_opened":1,"owner":")" + hash_a +
        R"("}]})");
    // Both spellings stay as separate lines, and the lookup prefers the owned ann to ANN despite
    // ANN's 9 squares.
    EXPECT_EQ(*two.spelling_of("Ann"), "ann");
    EXPECT_EQ(two.size(), 2u);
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
        R"({"players":[{"name":"a","owner":"abc"}]})",
        R"({"players":[{"name":"a","owner":7}]})",
        R"({"players":[{"name":"a"}]} x)",
        R"({"players":[)" + std::string(1'000'000, '['),
    };
    // Every entry must throw std::runtime_error: not JSON, the wrong shape, a negative, fractional
    // or string count, a bad owner, trailing text, or a million open brackets; failures print only
    // the first 40 characters.
    for (const auto& text : bad)
        EXPECT_THROW(ScoreTable::from_json(text), std::runtime_error) << text.substr(0, 40);
}

TEST(ScoreTableTest, CountsStopAtTheLargestInt64) {
    ScoreTable table;
    // ann starts at MAX-1 squares and MAX mines; adding 5 and 1 saturates both at MAX instead of
    // wrapping, and add still reports true.
    table.add("ann", MAX - 1, MAX);
    EXPECT_TRUE(table.add("ann", 5, 1));
    EXPECT_EQ(table.find("ann")->squares_opened, MAX);
    EXPECT_EQ(table.find("ann")->mines_hit, MAX);
    EXPECT_EQ(ScoreTable::from_json(table.to_json()).to_json(), table.to_json());

    // nlohmann hands numbers past int64_t over as unsigned, then as floating point.
    const std::vector<std::pair<std::string, int64_t>> counts = {
        {"0", 0},
        {"-0", 0},
        {"2.0", 2},
        {"1e3", 1000},
        {"9223372036854774784.0", 9223372036854774784},
        {"9223372036854775807", MAX},
        {"9223372036854775808", MAX},
        {"18446744073709551615", MAX},
        {"18446744073709551616", MAX},
        {"1e300", MAX},
    };
    // 9223372036854774784 is 2^63 - 1024, the largest double below 2^63, so it converts exactly;
    // 2^63 and beyond clamp to MAX whether read as unsigned or as floating point, and -0 reads as
    // 0.
    for (const auto& [text, count] : counts) {
        const ScoreTable read = ScoreTable::from_json(R"({"players":[{"name":"a","squares_opened":)" + text +
                                                      R"(,"mines_hit":)" + text + "}]}");
        ASSERT_TRUE(read.find("a")) << text;
        EXPECT_EQ(read.find("a")->squares_opened, count) << text;
        EXPECT_EQ(read.find("a")->mines_hit, count) << text;
    }
}

TEST(ScoreTableTest, ACapBelowTheFileKeepsTheBestLinesOfAllOfIt) {
    // Many lines over few names and a small cap: lines dropped while reading come back
    // later, better or worse.
    std::string text = R"({"players":[)";
    // A linear congruential step with uint32_t wraparound makes the 600 lines identical on every
    // run.
    uint32_t random = 1;
    for (int i = 0; i < 600; ++i) {
        random = random * 1103515245u + 12345u;
        // Names run p0 to p49, squares 1 to 20 and mines 0 to 3, each taken from different bits of
        // the state.
        text += (i ? "," : "") + std::string(R"({"name":"p)") + std::to_string((random >> 8) % 50) +
                R"(","squares_opened":)" + std::to_string(1 + (random >> 16) % 20) +
                R"(,"mines_hit":)" + std::to_string((random >> 24) % 4) + "}";
    }
    text += "]}";
    const ScoreTable all = ScoreTable::from_json(text);
    for (const std::size_t cap : {0, 1, 3, 20, 49}) {
        ScoreTable best(cap);
        for (const auto& [name, score] : all.top(cap)) best.add(name, score.squares_opened, score.mines_hit);
        // Reading with a cap must equal a table rebuilt from the top cap names of the full read,
        // including cap 0, so a line dropped early cannot cost a name that later lines raise into
        // the top.
        EXPECT_EQ(ScoreTable::from_json(text, cap).to_json(), best.to_json()) << cap;
    }
}

// Counts records at warning severity or above.
std::size_t warnings_in(const yvtest::LogCapture& log) {
    std::size_t n = 0;
    for (const auto& record : log.records()) n += record.severity >= boost::log::trivial::warning;
    return n;
}

TEST(ScoreTableTest, LoadingKeepsTheUsableLinesAndSetsAsideWhatItCannotRead) {
    yvtest::TempDir dir;
    EXPECT_TRUE(ScoreTable::load(dir.file("none.players")).empty());

    // read logs nothing; lines_skipped leaves the file in place; broken_off keeps the lines before
    // the break; unusable keeps none; the last two move the file aside.
    enum class Outcome { read, lines_skipped, broken_off, unusable };
    struct Case {
        std::string text;
        std::string kept;  // the lines the table holds after, as in a file
        Outcome outcome;
        std::string warning;  // follows what the outcome starts its warning with
    };
    // Returns the fixed start of the warning each outcome logs, and an empty string for read,
    // which logs none.
    const auto warning_of = [](Outcome outcome, const std::string& path) {
        switch (outcome) {
        case Outcome::read:
            break;
        case Outcome::lines_skipped:
            return "[Loader] '" + path + "': skipped ";
        case Outcome::broken_off:
            return "[Loader] Score table '" + path + "' breaks off (";
        case Outcome::unusable:
            return "[Loader] Unusable score table '" + path + "' (";
        }
        return std::string();
    };
    const std::string ann = R"({"name":"ann","squares_opened":4})";
    const std::string bob = R"({"name":"bob","mines_hit":2})";
    const std::string full = R"({"players":[{"name":"ann"}]})";
    const std::string deep(1'000'000, '[');
    std::vector<Case> cases = {
        {"{\"players\":[" + ann + "," + bob + "]}", ann + "," + bob, Outcome::read, ""},
        {R"({"players":[{"name":"ann","squares_opened":99999999999999999999}]})",
         R"({"name":"ann","squares_opened":9223372036854775807})", Outcome::read, ""},
        {full + std::string(ScoreTable::MAX_FILE_BYTES - full.size(), ' '), R"({"name":"ann"})", Outcome::read, ""},
        {R"({"players":[3,)" + ann + R"(,{"name":7},)" + bob + "]}", ann + "," + bob, Outcome::lines_skipped,
         "2 unusable score lines (the first: a player is not a JSON object)"},
        {R"({"players":[)" + ann + "," + bob + R"(,{"name":"cy","squ)", ann + "," + bob, Outcome::broken_off,
         "not valid JSON"},
        {R"({"players":[)" + ann + "]} x", ann, Outcome::broken_off, "not valid JSON"},
        // Past what a double holds nlohmann stops the parse.
        {R"({"players":[)" + ann + R"(,{"name":"cy","squares_opened":1e400}]})", ann, Outcome::broken_off,
         "not valid JSON"},
        {"", "", Outcome::unusable, "not valid JSON"},
        {"{not json", "", Outcome::unusable, "not valid JSON"},
        {R"({"players":[{"name":"ann")", "", Outcome::unusable, "not valid JSON"},
        {"[]", "", Outcome::unusable, "the top level is not a JSON object"},
        {R"({"players":{}})", "", Outcome::unusable, "\"players\" is not a list"},
        {R"({"other":[]})", "", Outcome::unusable, "\"players\" is not a list"},
        {deep, "", Outcome::unusable, "the top level is not a JSON object"},
        {R"({"players":[)" + deep, "", Outcome::unusable, "nested deeper than 8 levels"},
        {R"({"players":[)" + ann + R"(,{"name":"cy","x":)" + deep, "", Outcome::unusable, "nested deeper than 8 levels"},
        {R"({"other":)" + deep, "", Outcome::unusable, "nested deeper than 8 levels"},
        {full + std::string(ScoreTable::MAX_FILE_BYTES + 1 - full.size(), ' '), "", Outcome::unusable,
         "larger than 16 MiB"},
    };
    // Each kind of unusable line costs that line only.
    const std::vector<std::string> bad_lines = {
        R"("ann")",
        "null",
        "[]",
        R"([{"name":"cy"}])",
        "{}",
        R"({"squares_opened":1})",
        R"({"name":["cy"]})",
        R"({"name":"cy","squares_opened":-1})",
        R"({"name":"cy","mines_hit":1.5})",
        R"({"name":"cy","mines_hit":-1e3})",
        R"({"name":"cy","squares_opened":"9"})",
        R"({"name":"cy","squares_opened":[9]})",
        R"({"name":"cy","mines_hit":true})",
        R"({"name":"cy","mines_hit":null})",
    };
    // Each bad line sits between ann and bob so both neighbours can be seen to survive.
    for (const auto& bad : bad_lines)
        cases.push_back({"{\"players\":[" + ann + "," + bad + "," + bob + "]}", ann + "," + bob,
                         Outcome::lines_skipped, "1 unusable score line ("});

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string name = "case" + std::to_string(i) + ".players";
        const std::string path = dir.file(name);
        SCOPED_TRACE(name + ": " + c.text.substr(0, 80));
        yvtest::write_file(path, c.text);
        yvtest::LogCapture log;
        const ScoreTable table = ScoreTable::load(path);

        // The kept lines go through from_json and to_json so both sides are compared in one
        // format.
        EXPECT_EQ(table.to_json(), ScoreTable::from_json("{\"players\":[" + c.kept + "]}").to_json());
        EXPECT_EQ(warnings_in(log), c.outcome == Outcome::read ? 0u : 1u);
        if (c.outcome != Outcome::read) {
            // Exactly one warning with the expected start and reason must appear.
            EXPECT_EQ(log.count(warning_of(c.outcome, path) + c.warning), 1u);
        }

        // What was not read is moved out of the way of the next save.
        const bool set_aside = c.outcome == Outcome::broken_off || c.outcome == Outcome::unusable;
        EXPECT_EQ(std::filesystem::exists(path), !set_aside);
        int aside = 0;
        // A set-aside file is recognised by a name starting with the original file name and a dot.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            aside += entry.path().filename().string().rfind(name + ".", 0) == 0;
        EXPECT_EQ(aside, set_aside ? 1 : 0);
    }
}

}  // namespace
