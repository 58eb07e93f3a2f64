/*
 * Tests the functions that bound how many chunks an open or a flag can add to a board. The first
 * test checks each bound against a hand-made board holding only chunk (0, 0), and confirms the
 * bound functions add no chunks themselves. The second plays random opens and flags on a generated
 * board, taking the bound before each action and checking the growth stays within it.
 */
#include "GrowthBound.h"

#include <gtest/gtest.h>

#include <random>

#include "Config.h"
#include "Game.h"

namespace {

using namespace yv;

TEST(GrowthBound, CountsTheMissingChunksWithinReachOfTheRules) {
    struct Case {
        const char* name;
        bool flag;  // else open
        int x, y;
        int bound;
    };
    // Only chunk (0, 0) exists: a mine at (5, 5), (7, 7) flagged, (9, 9) open and numbered
    // 0 (no flags around, so an open chords), (11, 11) open and numbered 2.
    const Case cases[] = {
        {"closed square inside the chunk", false, 3, 9, 0},
        {"closed square on the corner", false, 0, 0, 3},
        {"closed square on an edge", false, 8, 15, 1},
        {"mine: every chunk within two", false, 5, 5, 24},
        {"square of a missing chunk may be a mine", false, 100, 100, 25},
        {"flagged square", false, 7, 7, 0},
        {"open square that chords", false, 9, 9, 24},
        {"open square that does not chord", false, 11, 11, 0},
        {"flag inside", true, 7, 7, 0},
        {"flag two from the corner", true, 1, 1, 3},
        {"flag far away", true, 100, 100, 1},
        {"flag on an open square", true, 9, 9, 0},
    };
    Board board{ChunkGenerator(0, 0)};
    board.add_chunk(Coordinates(0, 0), yv::Chunk());
    board.get(5, 5).is_mine = true;
    board.get(7, 7).state = SquareState::FLAGGED;
    board.get(9, 9).state = SquareState::OPENED;
    board.get(11, 11).state = SquareState::OPENED;
    board.get(11, 11).number = 2;
    // Worked numbers: a mine reaches every chunk within two, a 5 x 5 block of 25, less the
    // existing (0, 0), giving 24; a square in a missing chunk counts all 25.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int bound =
            c.flag ? yv::new_chunks_bound_flag(board, c.x, c.y, true) : yv::new_chunks_bound_open(board, c.x, c.y);
        EXPECT_EQ(bound, c.bound);
    }
    // The same flag that bounds 3 with true bounds 0 with false.
    EXPECT_EQ(yv::new_chunks_bound_flag(board, 1, 1, false), 0);
    // After every case the board still holds its one chunk.
    EXPECT_EQ(board.get_chunks().size(), 1u);
}

TEST(GrowthBound, NoActionAddsMoreChunksThanItsBoundUnlessItFloods) {
    // On a board of mines no square reads 0, so nothing floods and the bound must hold.
    yv::config["show_overflagged"] = true;
    Game game{Board(ChunkGenerator(1, 0))};
    std::mt19937 random(7);
    std::uniform_int_distribution<int> coordinate(-120, 120);
    for (int i = 0; i < 400; ++i) {
        const int x = coordinate(random);
        const int y = coordinate(random);
        const bool flag = random() % 3 == 0;
        const size_t before = game.board.get_chunks().size();
        // The bound is taken before the action, while the chunks it will add are still missing and
        // so still counted.
        const int bound = flag ? yv::new_chunks_bound_flag(game.board, x, y, true)
                               : yv::new_chunks_bound_open(game.board, x, y);
        if (flag)
            game.flag_square_handler(x, y);
        else
            game.open_square_handler(x, y, true);
        ASSERT_LE(game.board.get_chunks().size() - before, static_cast<size_t>(bound)) << x << ", " << y;
    }
}

}  // namespace
