#include "Game.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <vector>

#include "TestSupport.h"
#include "Config.h"
#include "StreamLoader.h"
#include "Utils.h"

namespace {

using yv::Board;
using yv::ChunkGenerator;
using yv::Coordinates;
using yv::Game;
using yv::SquareState;
using namespace std::chrono_literals;

using ChunkKeys = std::set<std::pair<int, int>>;

class GameEnvironment : public ::testing::Environment {
public:
    void SetUp() override { yv::config["show_overflagged"] = true; }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new GameEnvironment);

// Points the save path into a folder of the test's own, removed with it.
struct SaveDir {
    SaveDir() { yv::config["save_path"] = dir.file("save.yv"); }
    std::string path() const { return dir.path(); }
    yvtest::TempDir dir;
};

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    return names;
}

// New chunks of this board hold no mines, so every test places the mines it needs.
Board quiet_board() {
    return Board(ChunkGenerator(0, 0));
}

// Mines on the outline of the rectangle (x0, y0)-(x1, y1); they bound every flood fill
// started inside.
void mine_outline(Board& board, int x0, int y0, int x1, int y1) {
    for (int x = x0; x <= x1; ++x) {
        board.get(x, y0).is_mine = true;
        board.get(x, y1).is_mine = true;
    }
    for (int y = y0; y <= y1; ++y) {
        board.get(x0, y).is_mine = true;
        board.get(x1, y).is_mine = true;
    }
}

// Chunk (0, 0) fenced in by mines, one more mine at (1, 1) inside it: square (2, 2)
// reads 1 once opened.
Board fenced_board() {
    Board board = quiet_board();
    mine_outline(board, -1, -1, 16, 16);
    board.get(1, 1).is_mine = true;
    return board;
}

int count_state(Board& board, int x0, int y0, int x1, int y1, SquareState state) {
    int n = 0;
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y) n += board.get(x, y).state == state;
    return n;
}

ChunkKeys keys(const yv::ChunkSet& set) {
    ChunkKeys out;
    for (const auto& c : set) out.insert({c.x(), c.y()});
    return out;
}

ChunkKeys nine_around(int cx, int cy) {
    ChunkKeys out;
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy) out.insert({cx + dx, cy + dy});
    return out;
}

struct FakeClock {
    Game::TimePoint now = Game::TimePoint(std::chrono::hours(24 * 365 * 50));
    Game::Clock function() {
        return [this] { return now; };
    }
};

struct FloodCase {
    const char* name;
    std::vector<Coordinates> flags;
    Coordinates start;
    int opened;
    ChunkKeys chunks;
};

TEST(GameFlood, OpensTheConnectedRegionAcrossChunksAndListsItsChunks) {
    std::vector<Coordinates> flag_line;
    for (int y = -4; y <= 19; ++y) flag_line.emplace_back(7, y);
    // The region is the inside of a mined outline from (-5, -5) to (20, 20): 24 x 24
    // squares over nine chunks.
    const std::vector<FloodCase> cases = {
        {"whole region", {}, {0, 0}, 24 * 24, nine_around(0, 0)},
        {"from another chunk", {}, {-3, 18}, 24 * 24, nine_around(0, 0)},
        {"flag line stops it", flag_line, {0, 0}, 11 * 24, {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 0}, {0, 1}}},
        {"single flag is passed round", {{3, 3}}, {0, 0}, 24 * 24 - 1, nine_around(0, 0)},
        {"numbered square opens alone", {}, {-4, 0}, 1, {{-1, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Board board = quiet_board();
        mine_outline(board, -5, -5, 20, 20);
        Game game(std::move(board));
        for (const auto& f : c.flags) game.flag_square_handler(f.x(), f.y());
        game.updated_chunks.clear();

        game.open_square_handler(c.start.x(), c.start.y(), true);

        EXPECT_EQ(count_state(game.board, -5, -5, 20, 20, SquareState::OPENED), c.opened);
        EXPECT_EQ(keys(game.updated_chunks), c.chunks);
        EXPECT_EQ(count_state(game.board, -5, -5, 20, 20, SquareState::FLAGGED), static_cast<int>(c.flags.size()));
        // The numbers at the edge count the outline's mines.
        if (c.opened > 1) {
            EXPECT_EQ(game.board.get(-4, -4).number, 5);
            EXPECT_EQ(game.board.get(-4, 0).number, 3);
            EXPECT_EQ(game.board.get(0, 0).number, 0);
        }
        EXPECT_EQ(game.board.get(-5, -5).state, SquareState::CLOSED);
    }
}

TEST(GameFlood, FillsAMillionSquareRegionWithoutOverflowingTheStack) {
    constexpr int side = 63;  // chunks of mine-free region, inside a ring of mined chunks
    Board board = quiet_board();
    yv::Chunk mined;
    mined.transform([](yv::Square& s) { s.is_mine = true; });
    for (int cx = -1; cx <= side; ++cx)
        for (int cy = -1; cy <= side; ++cy)
            board.add_chunk(Coordinates(cx, cy),
                            cx < 0 || cy < 0 || cx == side || cy == side ? mined : yv::Chunk());
    Game game(std::move(board));

    game.open_square_handler(100, 100, true);

    int opened = 0;
    for (const auto& [c, chunk] : game.board.get_chunks())
        opened += 256 - static_cast<int>(std::count_if(&chunk.chunk[0][0], &chunk.chunk[0][0] + 256,
                                                        [](const yv::Square& s) { return s.state != SquareState::OPENED; }));
    EXPECT_EQ(opened, side * 16 * side * 16);
    EXPECT_EQ(game.updated_chunks.size(), static_cast<size_t>(side * side));
    EXPECT_EQ(game.board.get_chunks().size(), static_cast<size_t>((side + 2) * (side + 2)));
}

struct ChordCase {
    const char* name;
    std::vector<Coordinates> flags;
    int opened;
    ChunkKeys chunks;
};

TEST(GameChord, ChordsOnlyWhenTheFlagsEqualTheNumber) {
    // Chunk (0, 0) inside a mined outline; one mine at (1, 1); the chord is on (2, 2),
    // numbered 1.
    const std::vector<ChordCase> cases = {
        // The corner squares (0, 0), (0, 1) and (1, 0) touch no square numbered 0.
        {"exact flags", {{1, 1}}, 252, {{0, 0}}},
        {"more flags than the number", {{1, 1}, {3, 3}}, 1, {}},
        // (1, 1) comes first in the walk: its chunk is regenerated without mines and the
        // rest of the chord opens the fresh chunk, all of it.
        {"wrong flag opens the mine", {{3, 3}}, 256, nine_around(0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Game game(fenced_board());
        game.open_square_handler(2, 2, true);
        ASSERT_EQ(game.board.get(2, 2).number, 1);
        for (const auto& f : c.flags) game.flag_square_handler(f.x(), f.y());
        game.updated_chunks.clear();

        yvtest::LogCapture log;
        game.open_square_handler(2, 2, true);

        EXPECT_TRUE(log.contains("Number of flags: " + std::to_string(c.flags.size()) + ", square number: 1"));
        EXPECT_EQ(count_state(game.board, 0, 0, 15, 15, SquareState::OPENED), c.opened);
        EXPECT_EQ(keys(game.updated_chunks), c.chunks);
    }
}

// The rules written as plain recursion on the board, to check the game's own fill and
// chord against.
class RecursiveGame {
public:
    explicit RecursiveGame(Board board) : board(std::move(board)) {}

    void open(int x, int y, bool check_flags) {
        const SquareState orig_state = board.get(x, y).state;
        if (orig_state == SquareState::OPENED && check_flags && completely_flagged(x, y))
            yv::utils::for_around(x, y, [&](int nx, int ny) { open(nx, ny, false); });
        if (board.get(x, y).state == SquareState::FLAGGED) return;
        if (board.get(x, y).state == SquareState::OPENED) return;
        board.get(x, y).state = SquareState::OPENED;
        number(x, y);
        const Coordinates chunk = yv::utils::to_chunk_coordinates(Coordinates(x, y));
        updated.insert(chunk);
        if (board.get(x, y).is_mine) {
            board.regenerate_chunk(chunk);
            yv::utils::for_around(chunk.x(), chunk.y(), [&](int kx, int ky) {
                if (Coordinates(kx, ky) == chunk) return;
                for (int lx = 0; lx < 16; ++lx)
                    for (int ly = 0; ly < 16; ++ly) {
                        number(kx * 16 + lx, ky * 16 + ly);
                        overflag_around(kx * 16 + lx, ky * 16 + ly);
                    }
                updated.insert(Coordinates(kx, ky));
            });
            return;
        }
        if (board.get(x, y).number == 0 && orig_state != SquareState::OPENED)
            yv::utils::for_around(x, y, [&](int nx, int ny) { open(nx, ny, false); });
    }

    void flag(int x, int y) {
        yv::Square& square = board.get(x, y);
        if (square.state == SquareState::OPENED) return;
        square.state = square.state == SquareState::FLAGGED ? SquareState::CLOSED : SquareState::FLAGGED;
        const Coordinates chunk = yv::utils::to_chunk_coordinates(Coordinates(x, y));
        overflag_around(x, y);
        if (yv::utils::on_chunk_boundary(yv::utils::to_local_coordinates(Coordinates(x, y))))
            yv::utils::for_around(chunk.x(), chunk.y(), [&](int kx, int ky) { updated.insert(Coordinates(kx, ky)); });
        updated.insert(chunk);
    }

    Board board;
    yv::ChunkSet updated;

private:
    int flags_around(int x, int y) {
        int n = 0;
        yv::utils::for_around(x, y, [&](int nx, int ny) { n += board.get(nx, ny).state == SquareState::FLAGGED; });
        return n;
    }
    bool completely_flagged(int x, int y) { return board.get(x, y).number == flags_around(x, y); }
    void number(int x, int y) {
        yv::Square& square = board.get(x, y);
        if (square.state != SquareState::OPENED) return;
        int n = 0;
        yv::utils::for_around(x, y, [&](int nx, int ny) { n += board.get(nx, ny).is_mine; });
        square.number = static_cast<uint8_t>(n);
    }
    void overflag_around(int x, int y) {
        yv::utils::for_around(x, y, [&](int qx, int qy) {
            yv::Square& square = board.get(qx, qy);
            const int nflags = flags_around(qx, qy);
            const bool overflag = square.state == SquareState::OPENED && nflags > square.number;
            if (square.overflag != overflag) updated.insert(yv::utils::to_chunk_coordinates(Coordinates(qx, qy)));
            square.overflag = overflag;
        });
    }
};

TEST(GameFlood, VisitsSquaresInTheOrderOfTheRecursion) {
    // 4 x 4 chunks of random mines inside a ring of mined chunks. Fresh chunks hold no
    // mines, so a mine hit mid-chord opens a regenerated chunk whose fill depends on the
    // order in which the chord and the fill visit squares.
    std::mt19937 random(20240611);
    Board board = quiet_board();
    yv::Chunk mined;
    mined.transform([](yv::Square& s) { s.is_mine = true; });
    for (int cx = -1; cx <= 4; ++cx)
        for (int cy = -1; cy <= 4; ++cy) board.add_chunk(Coordinates(cx, cy), mined);
    for (int x = 0; x < 64; ++x)
        for (int y = 0; y < 64; ++y) board.get(x, y).is_mine = random() % 100 < 12;
    Game game{Board(board)};
    RecursiveGame reference{Board(board)};

    // Actions stay two squares away from the ring, so only chords with wrong flags and
    // direct opens hit mines, and never in the ring.
    std::uniform_int_distribution<int> coordinate(1, 62);
    int mine_hits = 0;
    for (int step = 0; step < 3000; ++step) {
        const int x = coordinate(random);
        const int y = coordinate(random);
        const bool open = random() % 3 != 0;
        if (open) {
            mine_hits += game.board.get(x, y).is_mine && game.board.get(x, y).state == SquareState::CLOSED;
            game.open_square_handler(x, y, true);
            reference.open(x, y, true);
        } else {
            game.flag_square_handler(x, y);
            reference.flag(x, y);
        }
        ASSERT_EQ(game.board.get_chunks(), reference.board.get_chunks()) << "step " << step;
        ASSERT_EQ(game.updated_chunks, reference.updated) << "step " << step;
        game.updated_chunks.clear();
        reference.updated.clear();
    }
    EXPECT_GT(mine_hits, 10);
}

TEST(GameChord, ASquareOpenBeforeTheChordDoesNotSpreadWhenReopened) {
    // The chord on (15, 5) opens the mine (15, 6) sixth, after its own centre: chunk
    // (0, 0) is regenerated without mines and (15, 5) is opened afresh with number 0.
    Board board = quiet_board();
    mine_outline(board, -1, -1, 32, 16);
    board.get(15, 6).is_mine = true;
    for (int y = 4; y <= 6; ++y) board.get(17, y).is_mine = true;
    Game game(std::move(board));
    game.open_square_handler(15, 5, true);
    for (int y = 4; y <= 6; ++y) game.open_square_handler(16, y, true);
    game.flag_square_handler(14, 4);
    game.updated_chunks.clear();

    game.open_square_handler(15, 5, true);

    EXPECT_EQ(game.board.get(15, 5).state, SquareState::OPENED);
    EXPECT_EQ(game.board.get(15, 5).number, 0);
    EXPECT_EQ(count_state(game.board, 0, 0, 15, 15, SquareState::OPENED), 1);
    EXPECT_EQ(keys(game.updated_chunks), nine_around(0, 0));
}

TEST(GameOpen, RejectedOpensChangeNothing) {
    Game game(fenced_board());
    game.open_square_handler(2, 2, true);
    game.flag_square_handler(5, 5);
    game.updated_chunks.clear();
    const yv::Chunk before = *game.board.get_chunk(0, 0).value();

    game.open_square_handler(5, 5, true);   // flagged
    game.open_square_handler(2, 2, false);  // open, no chord asked for
    game.open_square_handler(2, 2, true);   // open, no flags around: no chord

    EXPECT_EQ(*game.board.get_chunk(0, 0).value(), before);
    EXPECT_TRUE(game.updated_chunks.empty());
}

TEST(GameMine, OpeningAMineRegeneratesItsChunkAndRenumbersTheNeighbours) {
    SaveDir saves;
    {
        Board board = quiet_board();
        board.get(1, 1).is_mine = true;
        board.get(15, 2).is_mine = true;
        Game game(std::move(board));
        // (16, 2) in chunk (1, 0) counts the mine at (15, 2); two flags beside it in
        // chunk (0, 0) mark it over-flagged.
        game.open_square_handler(16, 2, true);
        game.flag_square_handler(15, 1);
        game.flag_square_handler(15, 3);
        ASSERT_EQ(game.board.get(16, 2).number, 1);
        ASSERT_TRUE(game.board.get(16, 2).overflag);
        game.updated_chunks.clear();

        FakeClock clock;
        game.set_clock(clock.function());
        game.save_on_destruct();
        clock.now += 1000s;
        yvtest::LogCapture log;
        game.open_square_handler(1, 1, true);

        EXPECT_EQ(keys(game.updated_chunks), nine_around(0, 0));
        EXPECT_EQ(count_state(game.board, 0, 0, 15, 15, SquareState::CLOSED), 256);
        EXPECT_FALSE(game.board.get(1, 1).is_mine);
        EXPECT_EQ(game.opened.mines, 1);
        EXPECT_EQ(game.opened.mines_at, std::vector<Coordinates>{Coordinates(1, 1)}) << "where, for the players";
        EXPECT_EQ(game.board.get(16, 2).number, 0);
        EXPECT_FALSE(game.board.get(16, 2).overflag);
        EXPECT_EQ(log.count("[Saver]"), 0u) << "no autosave after a mine hit";
        // Renumbering reached the ring of chunks beyond the neighbours.
        EXPECT_TRUE(game.board.get_chunk(2, 2).has_value());
    }
}

// An open does not set over-flag marks, so a mine hit can change one two chunks away; that
// chunk is sent as well, or the players would never see the mark.
TEST(GameMine, AMarkChangedBeyondTheNeighboursListsItsChunk) {
    Board board = quiet_board();
    board.get(5, 5).is_mine = true;
    board.get(31, 4).is_mine = true;
    Game game(std::move(board));
    game.flag_square_handler(33, 5);
    game.flag_square_handler(33, 6);
    game.open_square_handler(32, 5, true);  // numbered 1, two flags beside it, not yet marked
    ASSERT_EQ(game.board.get(32, 5).number, 1);
    ASSERT_FALSE(game.board.get(32, 5).overflag);
    game.updated_chunks.clear();

    game.open_square_handler(5, 5, true);

    EXPECT_TRUE(game.board.get(32, 5).overflag);
    ChunkKeys expected = nine_around(0, 0);
    expected.insert({2, 0});
    EXPECT_EQ(keys(game.updated_chunks), expected);
}

TEST(GameFlag, TogglesClosedSquaresAndLeavesOpenOnesAlone) {
    Board board = quiet_board();
    board.get(1, 1).is_mine = true;
    Game game(std::move(board));
    game.open_square_handler(2, 2, true);
    game.updated_chunks.clear();

    game.flag_square_handler(2, 2);
    EXPECT_EQ(game.board.get(2, 2).state, SquareState::OPENED);
    EXPECT_TRUE(game.updated_chunks.empty());

    game.flag_square_handler(3, 3);
    EXPECT_EQ(game.board.get(3, 3).state, SquareState::FLAGGED);
    game.flag_square_handler(3, 3);
    EXPECT_EQ(game.board.get(3, 3).state, SquareState::CLOSED);
    EXPECT_EQ(keys(game.updated_chunks), (ChunkKeys{{0, 0}}));
}

struct FlagChunksCase {
    Coordinates square;
    bool show_overflagged;
    ChunkKeys chunks;
};

TEST(GameFlag, ListsTheNeighbourChunksForAFlagOnAChunkBorder) {
    const std::vector<FlagChunksCase> cases = {
        {{5, 5}, true, {{0, 0}}},
        {{16, 5}, true, nine_around(1, 0)},
        {{31, 5}, true, nine_around(1, 0)},
        {{5, -16}, true, nine_around(0, -1)},
        {{-1, -1}, true, nine_around(-1, -1)},
        {{16, 5}, false, {{1, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.square.x() << "," << c.square.y() << " " << c.show_overflagged);
        yv::config["show_overflagged"] = c.show_overflagged;
        Game game(quiet_board());
        game.flag_square_handler(c.square.x(), c.square.y());
        EXPECT_EQ(keys(game.updated_chunks), c.chunks);
    }
    yv::config["show_overflagged"] = true;
}

TEST(GameFlag, OverflagMarksFollowTheFlags) {
    Game game(fenced_board());
    game.open_square_handler(2, 2, true);
    ASSERT_EQ(game.board.get(2, 2).number, 1);

    game.flag_square_handler(1, 1);
    EXPECT_FALSE(game.board.get(2, 2).overflag);
    game.flag_square_handler(3, 3);
    EXPECT_TRUE(game.board.get(2, 2).overflag);
    game.flag_square_handler(1, 1);
    EXPECT_FALSE(game.board.get(2, 2).overflag);

    // Without the setting flags leave the marks as they are.
    game.flag_square_handler(1, 1);
    yv::config["show_overflagged"] = false;
    game.flag_square_handler(3, 3);
    EXPECT_TRUE(game.board.get(2, 2).overflag);
    yv::config["show_overflagged"] = true;
}

TEST(GameAutosave, SavesOnlyAfterMoreThan300Seconds) {
    SaveDir saves;
    const std::string save_path = saves.path() + "/save.yv";
    const std::string autosave = save_path + ".autosave";
    {
        FakeClock clock;
        Game game(quiet_board());
        game.set_clock(clock.function());
        game.save_on_destruct();
        yvtest::LogCapture log;

        clock.now += 300500ms;
        game.flag_square_handler(3, 3);
        EXPECT_FALSE(std::filesystem::exists(autosave));
        EXPECT_EQ(log.count("[Saver] Game saved to"), 0u);

        clock.now += 500ms;
        game.flag_square_handler(4, 4);
        EXPECT_TRUE(std::filesystem::exists(autosave));
        EXPECT_TRUE(log.contains("[Saver] Game saved to " + autosave));

        // The interval starts again from the autosave.
        clock.now += 300s;
        game.flag_square_handler(5, 5);
        EXPECT_EQ(log.count("[Saver] Game saved to"), 1u);
        EXPECT_FALSE(std::filesystem::exists(save_path));
    }
    // Destroying the live game saves to the save path itself.
    EXPECT_TRUE(std::filesystem::exists(save_path));
}

// An autosave that falls due while a fill runs is taken there, once, and the fill goes on
// to the end; the journal's records of the action complete the picture after a crash.
TEST(GameAutosave, AnAutosaveDueDuringAFloodFillIsTakenOnceAndTheFillCompletes) {
    SaveDir saves;
    FakeClock clock;
    Board board = quiet_board();
    mine_outline(board, -1, -1, 40, 40);  // a fill over parts of nine chunks
    Game game(std::move(board));
    game.set_clock(clock.function());
    game.save_on_destruct();
    yvtest::LogCapture log;
    clock.now += 301s;
    game.open_square_handler(8, 8, true);
    EXPECT_EQ(log.count("[Saver] Game saved to"), 1u);
    auto autosave = yv::Loader::loadGame(saves.dir.file("save.yv.autosave"));
    ASSERT_TRUE(autosave);
    const int at_autosave = count_state(autosave->board, 0, 0, 39, 39, SquareState::OPENED);
    EXPECT_GT(at_autosave, 0);
    EXPECT_LT(at_autosave, 40 * 40) << "taken within the fill";
    EXPECT_EQ(count_state(game.board, 0, 0, 39, 39, SquareState::OPENED), 40 * 40);
}

// The server's game only notes a due autosave; the server starts it once the action is over.
TEST(GameAutosave, ADeferredAutosaveWaitsUntilStartedAndItsIntervalBeginsThen) {
    SaveDir saves;
    FakeClock clock;
    Board board = quiet_board();
    mine_outline(board, -1, -1, 40, 40);
    Game game(std::move(board));
    game.set_clock(clock.function());
    game.save_on_destruct();
    game.defer_autosaves();
    yvtest::LogCapture log;
    game.flag_square_handler(50, 50);
    EXPECT_EQ(game.autosave_due(), "");
    clock.now += 301s;
    game.open_square_handler(8, 8, true);
    EXPECT_EQ(game.autosave_due(), saves.dir.file("save.yv.autosave"));
    EXPECT_EQ(log.count("[Saver]"), 0u) << "nothing written by the rules";
    game.flag_square_handler(60, 60);
    EXPECT_EQ(game.autosave_due(), saves.dir.file("save.yv.autosave")) << "still due until started";
    game.autosave_started();
    EXPECT_EQ(game.autosave_due(), "");
    clock.now += 300s;
    game.flag_square_handler(61, 61);
    EXPECT_EQ(game.autosave_due(), "");
    clock.now += 1s;
    game.flag_square_handler(62, 62);
    EXPECT_NE(game.autosave_due(), "");
}

// The chunks an action generates on the way are listed, for the journal, with those it
// changed.
TEST(GameChanges, ChunksGeneratedOnTheWayAreListed) {
    Game game(quiet_board());
    const yv::ChunkList before = game.board.get_chunks();
    game.flag_square_handler(15, 15);  // the corner of the origin chunk: its marks read three neighbours
    yv::ChunkSet added;
    for (const auto& [c, chunk] : game.board.get_chunks())
        if (!before.contains(c)) added.insert(c);
    EXPECT_FALSE(added.empty());
    EXPECT_EQ(game.generated_chunks, added);
    EXPECT_TRUE(game.updated_chunks.contains(Coordinates(0, 0)));
}

TEST(GameAutosave, AGameWithoutSavingNeverWritesAFile) {
    SaveDir saves;
    yvtest::LogCapture log;
    {
        FakeClock clock;
        Game game(fenced_board());
        game.set_clock(clock.function());
        clock.now += 1000s;
        game.open_square_handler(2, 2, true);
        game.flag_square_handler(1, 1);
        game.open_square_handler(5, 5, true);
        Game copy(game);
        copy.flag_square_handler(7, 7);
        game.maybe_autosave();
        game.save_game(saves.path() + "/explicit.yv");
    }
    EXPECT_EQ(log.count("[Saver]"), 0u);
    EXPECT_TRUE(files_in(saves.path()).empty());
}

TEST(GameCopy, CopiesTakeTheBoardOnly) {
    SaveDir saves;
    Game game(quiet_board());
    game.save_on_destruct();
    game.flag_square_handler(3, 3);
    yvtest::LogCapture log;
    {
        Game copy(game);
        EXPECT_TRUE(copy.updated_chunks.empty());
        EXPECT_EQ(copy.board.get(3, 3).state, SquareState::FLAGGED);
        Game moved(std::move(copy));
        EXPECT_EQ(moved.board.get(3, 3).state, SquareState::FLAGGED);
    }
    EXPECT_EQ(log.count("[Saver]"), 0u);
}

TEST(GameCopy, ALiveGameMovedFromSavesNothingWhenDestroyed) {
    SaveDir saves;
    yvtest::LogCapture log;
    {
        Game live(quiet_board());
        live.save_on_destruct();
        live.flag_square_handler(3, 3);
        Game taken(std::move(live));
        EXPECT_EQ(taken.board.get(3, 3).state, SquareState::FLAGGED);
    }  // both are destroyed here, while the log is watched
    // Saving what is left in `live` would write an empty board over the save.
    EXPECT_EQ(log.count("[Saver]"), 0u);
}

}  // namespace
