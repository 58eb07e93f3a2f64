/*
 * Exercises the round trip between Saver::saveGame, which writes a board as JSON, and
 * Loader::loadGame, which reads it back into a Game. Saved output is compared byte for byte with
 * what the nlohmann JSON library itself dumps for the same board, built by library_dump, so
 * escaping and key order must match the library exactly. Loader tests feed hand-written files and
 * check both the empty result and the exact error text logged through a LogCapture. A lowered
 * process file-size limit makes a save fail partway, to check that the previous file survives and
 * no temporary file is left.
 */
#include "Saver.h"
#include "StreamLoader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <random>

#include "Config.h"
#include "SaveFormat.h"
#include "TestSupport.h"

namespace {

using yv::Board;
using yv::Chunk;
using yv::ChunkGenerator;
using yv::Coordinates;
using yv::Game;
using yv::json;
using yv::Loader;
using yv::Saver;
using Severity = boost::log::trivial::severity_level;

// Fills the 256 squares in row order, flat index i taking byte_at(i), so one formula sets every
// square of a chunk.
Chunk chunk_of_bytes(const std::function<uint8_t(int)>& byte_at) {
    Chunk chunk;
    auto* bytes = reinterpret_cast<uint8_t*>(chunk.chunk.data());
    for (int i = 0; i < 256; ++i) bytes[i] = byte_at(i);
    return chunk;
}

// Builds a game whose board, seeded by ChunkGenerator(0, 0), holds the listed chunks, so a test
// controls every chunk that gets saved.
Game game_with(const std::vector<std::pair<Coordinates, Chunk>>& chunks) {
    Board board(ChunkGenerator(0, 0));
    for (const auto& [c, chunk] : chunks) board.add_chunk(c, chunk);
    return Game(std::move(board));
}

// What the JSON library writes for the same board: each chunk's bytes taken as the
// characters U+0000..U+00FF, in UTF-8.
std::string library_dump(const Game& game) {
    // Each chunk goes under the key "x:y" next to version 1, the layout the saver has to reproduce
    // exactly.
    json document;
    document["version"] = 1;
    for (const auto& [c, chunk] : game.board.get_chunks()) {
        std::string text;
        for (const auto& row : chunk.chunk) {
            for (const auto& square : row) {
                const uint8_t b = square.to_byte();
                // Bytes from 0x80 up become two-byte UTF-8: 0xE9 gives 0xC0|(0xE9>>6) = 0xC3 and
                // then 0x80|(0xE9&0x3F) = 0xA9.
                if (b < 0x80) {
                    text += static_cast<char>(b);
                } else {
                    text += static_cast<char>(0xC0 | (b >> 6));
                    text += static_cast<char>(0x80 | (b & 0x3F));
                }
            }
        }
        document["chunks"][std::to_string(c.x()) + ":" + std::to_string(c.y())] = text;
    }
    // dump() writes compact JSON with object keys in std::map order, that is by byte comparison,
    // which fixes the order the saver must use.
    return document.dump();
}

// The bytes the rules can leave in a chunk: closed or flagged with or without a mine,
// opened with numbers 0 to 8, with and without the over-flag mark.
std::vector<uint8_t> rule_bytes() {
    // After the four fixed bytes, each number n from 0 to 8 adds 0x01 + 16n and 0x05 + 16n, so n =
    // 3 adds 0x31 and 0x35 and the list holds 22 bytes.
    std::vector<uint8_t> bytes = {0x00, 0x08, 0x02, 0x0A};
    for (int n = 0; n <= 8; ++n) {
        bytes.push_back(static_cast<uint8_t>(0x01 + 16 * n));
        bytes.push_back(static_cast<uint8_t>(0x05 + 16 * n));
    }
    return bytes;
}

// True when some error-level record contains needle; records at other severities never count.
bool has_error(const yvtest::LogCapture& log, const std::string& needle) {
    for (const auto& r : log.records())
        if (r.severity == Severity::error && r.message.find(needle) != std::string::npos) return true;
    return false;
}

TEST(Saver, WritesTheExactBytesOfASmallBoard) {
    yvtest::TempDir dir;
    Chunk mined;
    mined.chunk[0][1].is_mine = true;
    mined.chunk[0][2].state = yv::SquareState::OPENED;
    mined.chunk[0][2].number = 1;
    const Game game = game_with({{{0, 0}, mined}, {{-1, 0}, Chunk()}});
    yvtest::LogCapture log;

    ASSERT_TRUE(Saver::saveGame(game, dir.file("save.yv")));

    std::string empty;
    for (int i = 0; i < 256; ++i) empty += "\\u0000";
    // Row 0 begins with 0x00, then 0x08 for the mine, which JSON escapes as \b, then 0x11 for the
    // square opened with number 1, followed by 253 zero bytes.
    const std::string first_row = "\\u0000\\b\\u0011" + [] {
        std::string rest;
        for (int i = 3; i < 256; ++i) rest += "\\u0000";
        return rest;
    }();
    // "-1:0" precedes "0:0" because '-' sorts before '0', and "chunks" precedes "version".
    const std::string expected =
        "{\"chunks\":{\"-1:0\":\"" + empty + "\",\"0:0\":\"" + first_row + "\"},\"version\":1}";
    const std::string written = yvtest::read_file(dir.file("save.yv"));
    EXPECT_EQ(written, expected);
    EXPECT_EQ(written, library_dump(game));

    EXPECT_TRUE(log.contains("[Saver] Game saved to " + dir.file("save.yv")));
    size_t debug_records = 0;
    for (const auto& r : log.records())
        if (r.severity == Severity::debug && r.message.starts_with("[Saver] Writing chunk ")) ++debug_records;
    EXPECT_EQ(debug_records, 2u);
    EXPECT_TRUE(log.contains("[Saver] Writing chunk -1:0 to save file."));
    // The directory must hold only save.yv after the write.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file is left";
}

TEST(Saver, MatchesTheJsonLibraryForEveryByte) {
    yvtest::TempDir dir;
    struct Case {
        const char* name;
        std::function<uint8_t(int)> bytes;
    };
    // The first case keeps every byte below 0x80 so only escaping matters, the second covers all
    // 256 values including two-byte UTF-8, and the third repeats rule_bytes across the chunk.
    const std::vector<Case> cases = {
        {"bytes below 0x80 twice over", [](int i) { return static_cast<uint8_t>(i & 0x7F); }},
        {"every byte", [](int i) { return static_cast<uint8_t>(i); }},
        {"the rules' bytes", [](int i) { return rule_bytes()[i % rule_bytes().size()]; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty chunk at -12:40 sits beside the patterned one so the separator and order
        // between two keys are compared too.
        const Game game = game_with({{{3, -7}, chunk_of_bytes(c.bytes)}, {{-12, 40}, Chunk()}});
        ASSERT_TRUE(Saver::saveGame(game, dir.file("save.yv")));
        EXPECT_EQ(yvtest::read_file(dir.file("save.yv")), library_dump(game));
    }
}

TEST(Saver, WritesTheKeysInByteOrder) {
    yvtest::TempDir dir;
    std::vector<std::pair<Coordinates, Chunk>> chunks;
    // A 25 by 25 grid with x in steps of 7 and y in steps of 131 gives 625 keys of mixed signs and
    // lengths, where byte order differs from numeric order, e.g. "14:0" sorts before "7:0".
    for (int x = -12; x <= 12; ++x)
        for (int y = -12; y <= 12; ++y) chunks.push_back({{x * 7, y * 131}, Chunk()});
    // Extreme x values test signs and widths in to_string; -(extreme / 3) truncates toward zero,
    // so the smallest int gives y = 715827882 without overflow.
    for (int extreme : {2147483647, -2147483647 - 1, 134217727, -134217728, 100, -100, 1000000})
        chunks.push_back({{extreme, -(extreme / 3)}, Chunk()});
    const Game game = game_with(chunks);
    ASSERT_TRUE(Saver::saveGame(game, dir.file("save.yv")));
    EXPECT_EQ(yvtest::read_file(dir.file("save.yv")), library_dump(game));
}

// With no chunks the saver leaves out the chunks member rather than writing an empty object.
TEST(Saver, AnEmptyBoardHasNoChunksMember) {
    yvtest::TempDir dir;
    Game game(Board(ChunkGenerator(0, 0)));
    ASSERT_TRUE(Saver::saveGame(game, dir.file("save.yv")));
    EXPECT_EQ(yvtest::read_file(dir.file("save.yv")), "{\"version\":1}");
}

// The four chunks cover the rule bytes, a descending run, every byte value, and alternating 0x81
// and 0x85; integer division puts the third at x = 134217727, y = -134217728.
TEST(SaveLoad, EveryByteComesBackAsItWas) {
    yvtest::TempDir dir;
    const auto bytes = rule_bytes();
    const std::vector<std::pair<Coordinates, Chunk>> chunks = {
        {{0, 0}, chunk_of_bytes([&](int i) { return bytes[i % bytes.size()]; })},
        {{-1, -1}, chunk_of_bytes([](int i) { return static_cast<uint8_t>(255 - i); })},
        {{2147483647 / 16, -2147483647 / 16 - 1}, chunk_of_bytes([](int i) { return static_cast<uint8_t>(i); })},
        {{5, 5}, chunk_of_bytes([](int i) { return i % 2 ? 0x81 : 0x85; })},
    };
    const Game game = game_with(chunks);
    ASSERT_TRUE(Saver::saveGame(game, dir.file("save.yv")));

    yvtest::LogCapture log;
    auto loaded = Loader::loadGame(dir.file("save.yv"));
    ASSERT_TRUE(loaded.has_value());
    // Chunks must compare equal square for square, and a freshly loaded game lists no updated
    // chunks.
    EXPECT_EQ(loaded->board.get_chunks(), game.board.get_chunks());
    EXPECT_TRUE(loaded->updated_chunks.empty());
    EXPECT_TRUE(log.contains("[Loader] Successfully loaded savegame '" + dir.file("save.yv") + "'!"));

    // Saving what was loaded gives the same file again.
    ASSERT_TRUE(Saver::saveGame(*loaded, dir.file("again.yv")));
    EXPECT_EQ(yvtest::read_file(dir.file("again.yv")), yvtest::read_file(dir.file("save.yv")));
}

TEST(SaveLoad, RepeatedSavesAreIdentical) {
    yvtest::TempDir dir;
    Board board;
    // board.get is called at 200 positions, x from -1600 to 1584 and y from 0 to 192, to fill the
    // board.
    for (int i = 0; i < 200; ++i) board.get(i * 16 - 1600, (i % 13) * 16);
    const Game game(std::move(board));
    ASSERT_TRUE(Saver::saveGame(game, dir.file("a.yv")));
    ASSERT_TRUE(Saver::saveGame(game, dir.file("b.yv")));
    // Writing a.yv again after b.yv checks that saving over an existing file gives the same bytes
    // as a fresh save.
    ASSERT_TRUE(Saver::saveGame(game, dir.file("a.yv")));
    EXPECT_EQ(yvtest::read_file(dir.file("a.yv")), yvtest::read_file(dir.file("b.yv")));
}

TEST(Saver, SavingIntoAMissingDirectoryReturnsFalse) {
    yvtest::TempDir dir;
    const std::string path = dir.file("missing/save.yv");
    const Game game = game_with({{{0, 0}, Chunk()}});
    yvtest::LogCapture log;
    bool result = true;
    // Failure must come back as false plus an error record, not as an exception.
    EXPECT_NO_THROW(result = Saver::saveGame(game, path));
    EXPECT_FALSE(result);
    EXPECT_TRUE(has_error(log, "[Saver] Unable to open game for saving, do you have permissions to open '" + path + "'?"));
}

// A file size limit makes the writes fail part-way, as a full disk would.
class FileSizeLimit {
public:
    // The SIGXFSZ handler is set to ignore before the limit is lowered, because by default that
    // signal ends a process that writes past the limit; ignored, the write returns an error
    // instead.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        previous_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Puts back the original limit and handler so later tests write files without a cap.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous_handler);
    }

private:
    // The limits in force before the constructor ran.
    rlimit saved{};
    // Handler returned by std::signal, reinstated in the destructor.
    void (*previous_handler)(int) = nullptr;
};

TEST(Saver, AFailedWriteLeavesThePreviousFileIntact) {
    yvtest::TempDir dir;
    const std::string path = dir.file("save.yv");
    // A small save first, so there is a previous file whose bytes must survive the failed save.
    ASSERT_TRUE(Saver::saveGame(game_with({{{0, 0}, Chunk()}}), path));
    const std::string previous = yvtest::read_file(path);

    Board board;
    // The 300 chunks must give a save larger than the 100000-byte cap below, or saveGame would
    // succeed.
    for (int i = 0; i < 300; ++i) board.get(i * 16, 0);
    const Game big(std::move(board));
    yvtest::LogCapture log;
    bool result = true;
    {
        FileSizeLimit limit(100000);
        result = Saver::saveGame(big, path);
    }

    EXPECT_FALSE(result);
    EXPECT_TRUE(has_error(log, "[Saver] Unable to save game to '" + path + "': write failed: "));
    EXPECT_FALSE(log.contains("[Saver] Game saved to"));
    // The earlier contents must still be at the path, and no other file may remain in the
    // directory.
    EXPECT_EQ(yvtest::read_file(path), previous);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file is left";
}

TEST(Loader, AMissingFileGivesNoGame) {
    yvtest::TempDir dir;
    yvtest::LogCapture log;
    EXPECT_FALSE(Loader::loadGame(dir.file("nothing.yv")).has_value());
    EXPECT_TRUE(has_error(log, "[Loader] Unable to open savegame, does '" + dir.file("nothing.yv") + "' exist?"));
}

TEST(Loader, AnotherVersionGivesNoGame) {
    yvtest::TempDir dir;
    yvtest::write_file(dir.file("v2.yv"), "{\"chunks\":{},\"version\":2}");
    yvtest::LogCapture log;
    EXPECT_FALSE(Loader::loadGame(dir.file("v2.yv")).has_value());
    // The version is checked and reported by its number even though the chunks object is valid and
    // empty.
    EXPECT_TRUE(has_error(log, "[Loader] Save game uses YV_FORMAT_VERSION 2, instead of required 1"));
}

// A missing chunks member is accepted and gives a board with no chunks, matching what the saver
// writes for an empty board.
TEST(Loader, AFileWithoutChunksGivesAnEmptyBoard) {
    yvtest::TempDir dir;
    yvtest::write_file(dir.file("empty.yv"), "{\"version\":1}");
    auto game = Loader::loadGame(dir.file("empty.yv"));
    ASSERT_TRUE(game.has_value());
    EXPECT_TRUE(game->board.get_chunks().empty());
}

TEST(Loader, MalformedFilesGiveAnErrorAndNoGame) {
    const std::string full(256, 'A');
    struct Case {
        const char* name;
        std::string content;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"empty file", "", "not valid JSON"},
        {"not JSON", "{\"chunks\":", "not valid JSON"},
        {"array", "[1,2]", "the top level is not a JSON object"},
        {"no version", "{\"chunks\":{}}", "there is no \"version\""},
        {"version a string", "{\"version\":\"1\"}", "\"version\" is not a number"},
        {"version a fraction", "{\"version\":1.5}", "\"version\" is not an integer"},
        {"chunks an array", "{\"chunks\":[],\"version\":1}", "\"chunks\" is not an object"},
        {"chunk a number", "{\"chunks\":{\"0:0\":5},\"version\":1}", "the chunk \"0:0\" is not a string"},
        {"key without colon", "{\"chunks\":{\"00\":\"" + full + "\"},\"version\":1}", "the key \"00\" is not two integers"},
        {"key with a letter", "{\"chunks\":{\"a:1\":\"" + full + "\"},\"version\":1}", "the key \"a:1\" is not"},
        {"key with trailing text", "{\"chunks\":{\"1:2:3\":\"" + full + "\"},\"version\":1}", "the key \"1:2:3\" is not"},
        {"key empty half", "{\"chunks\":{\"1:\":\"" + full + "\"},\"version\":1}", "the key \"1:\" is not"},
        {"key out of range", "{\"chunks\":{\"9999999999:0\":\"" + full + "\"},\"version\":1}", "is not two integers"},
        {"short chunk", "{\"chunks\":{\"0:0\":\"abc\"},\"version\":1}", "the chunk \"0:0\" holds 3 characters instead of 256"},
        {"character above U+00FF", "{\"chunks\":{\"0:0\":\"\\u0100" + full + "\"},\"version\":1}", "above U+00FF"},
    };
    yvtest::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("bad.yv");
        yvtest::write_file(path, c.content);
        yvtest::LogCapture log;
        std::optional<Game> game;
        // Each case must fail without throwing; one error must name the file and one must state
        // the specific problem.
        EXPECT_NO_THROW(game = Loader::loadGame(path));
        EXPECT_FALSE(game.has_value());
        EXPECT_TRUE(has_error(log, "[Loader] Malformed savegame '" + path + "': " )) << testing::PrintToString(log.messages());
        EXPECT_TRUE(has_error(log, c.problem)) << testing::PrintToString(log.messages());
    }

    yvtest::LogCapture log;
    // Passing the directory itself as the path is reported as a malformed savegame that cannot be
    // read, not as a missing file.
    EXPECT_FALSE(Loader::loadGame(dir.path()).has_value());
    EXPECT_TRUE(has_error(log, "[Loader] Malformed savegame '" + dir.path() + "': cannot be read"));
}

TEST(Loader, LongerChunkStringsAndLeadingZerosAreAccepted) {
    yvtest::TempDir dir;
    yvtest::write_file(dir.file("save.yv"),
                       "{\"chunks\":{\"-01:2\":\"" + std::string(256, '!') + "xyz\"},\"version\":1.0}");
    auto game = Loader::loadGame(dir.file("save.yv"));
    ASSERT_TRUE(game.has_value());
    ASSERT_EQ(game->board.get_chunks().size(), 1u);
    const Chunk& chunk = game->board.get_chunks().at(Coordinates(-1, 2));
    // Square [15][15] is the 256th character, '!' rather than the trailing 'z', so the first 256
    // characters fill the chunk.
    EXPECT_EQ(chunk.chunk[15][15].to_byte(), '!');
}

}  // namespace
