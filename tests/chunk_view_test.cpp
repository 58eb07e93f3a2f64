#include "yv/ChunkView.h"

#include <string>

#include <gtest/gtest.h>

#include "PtyScreen.h"
#include "yv/Board.h"

using namespace yv;
using yvtest::PtyScreen;

namespace {

// The 59 x 23 main window of an 80 x 24 terminal.
class ChunkViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        main.nowrap = true;
        board.set_client_mode(true);
    }

    // Chunk (2, -1) holds global (40, -3); the map puts chunk (0, 0) in cell (9, 11).
    void enter_at(int gx, int gy) {
        cursor = CursorData{9, 11, gx - 9, gy - 11, 0};
        view.switched_in_handler();
    }

    static Chunk chunk_where(int opened, int flagged) {
        Chunk chunk;
        int n = 0;
        for (auto& row : chunk.chunk)
            for (auto& square : row) {
                if (n < opened) square.state = SquareState::OPENED;
                else if (n < opened + flagged) square.state = SquareState::FLAGGED;
                ++n;
            }
        return chunk;
    }

    PtyScreen screen{80, 24};
    Window main{0, 0, 59, 23};
    Window sidebar{59, 0, 20, 23};
    Board board{ChunkGenerator(0, 0)};
    CursorData cursor;
    ChunkView view{cursor, main, sidebar};
    CursorMap cursors;
};

TEST_F(ChunkViewTest, EnteringPlacesTheMapCursorOnTheBoardCursorsChunk) {
    board.add_chunk(Coordinates(2, -1), chunk_where(0, 0));
    enter_at(40, -3);
    EXPECT_EQ(view.chunk_cursor.x, 11);
    EXPECT_EQ(view.chunk_cursor.y, 10);
    EXPECT_EQ(view.chunk_cursor.offset_x, -9);
    EXPECT_EQ(view.chunk_cursor.offset_y, -11);
    EXPECT_FALSE(view.moved);
    view.draw_main(board, cursors);
    EXPECT_EQ(PtyScreen::text(main, 10, 33, 3), L"[ ]");
}

struct CellCase {
    const char* name;
    int opened;
    int flagged;
    bool under_cursor;
    std::wstring text;
    short pair;
};

class ChunkViewCells : public ChunkViewTest, public ::testing::WithParamInterface<CellCase> {};

TEST_P(ChunkViewCells, ShowsHowFarAChunkIsPlayed) {
    const CellCase& c = GetParam();
    if (c.opened >= 0) board.add_chunk(Coordinates(1, 1), chunk_where(c.opened, c.flagged));
    enter_at(0, 0);
    if (c.under_cursor) {
        view.chunk_cursor.x = 10;
        view.chunk_cursor.y = 12;
    }
    view.draw_main(board, cursors);
    EXPECT_EQ(PtyScreen::text(main, 12, 30, 3), c.text);
    for (int column = 30; column < 33; ++column) EXPECT_EQ(PtyScreen::cell(main, 12, column).pair, c.pair);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, ChunkViewCells,
    ::testing::Values(CellCase{"untouched", 0, 0, false, L"   ", 0}, CellCase{"untouched_cursor", 0, 0, true, L"[ ]", 0},
                      CellCase{"in_progress", 1, 0, false, L" ! ", 13},
                      CellCase{"in_progress_flag_only", 0, 1, true, L"[!]", 13},
                      CellCase{"finished", 200, 56, false, L"   ", 19}, CellCase{"finished_cursor", 256, 0, true, L"[ ]", 19},
                      CellCase{"missing", -1, 0, false, L"   ", 0}, CellCase{"missing_cursor", -1, 0, true, L"   ", 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct ClampCase {
    const char* name;
    int x, y;
    int key;
    int end_x, end_y;
};

class ChunkViewClamps : public ChunkViewTest, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(ChunkViewClamps, TheMapCursorStaysInOrStepsBackToTheMap) {
    const ClampCase& c = GetParam();
    view.chunk_cursor.x = c.x;
    view.chunk_cursor.y = c.y;
    EXPECT_EQ(view.handle_input(c.key), DRAW_ALL);
    EXPECT_EQ(view.chunk_cursor.x, c.end_x);
    EXPECT_EQ(view.chunk_cursor.y, c.end_y);
    EXPECT_TRUE(view.moved);
}

// 19 cells across (0..18), 23 down (0..22).
INSTANTIATE_TEST_SUITE_P(Clamps, ChunkViewClamps,
                         ::testing::Values(ClampCase{"left_at_0", 0, 5, KEY_LEFT, 0, 5},
                                           ClampCase{"left", 4, 5, KEY_LEFT, 3, 5},
                                           ClampCase{"right_at_18", 18, 5, KEY_RIGHT, 18, 5},
                                           ClampCase{"right", 17, 5, KEY_RIGHT, 18, 5},
                                           ClampCase{"up_at_0", 4, 0, KEY_UP, 4, 0},
                                           ClampCase{"down_at_22", 4, 22, KEY_DOWN, 4, 22},
                                           ClampCase{"down", 4, 21, KEY_DOWN, 4, 22},
                                           ClampCase{"outside_right_refuses_right", 39, 5, KEY_RIGHT, 39, 5},
                                           ClampCase{"outside_right_steps_left", 39, 5, KEY_LEFT, 38, 5},
                                           ClampCase{"outside_left_steps_right", -3, 5, KEY_RIGHT, -2, 5},
                                           ClampCase{"outside_left_refuses_left", -3, 5, KEY_LEFT, -3, 5},
                                           ClampCase{"below_steps_up", 4, 30, KEY_UP, 4, 29},
                                           ClampCase{"above_steps_down", 4, -2, KEY_DOWN, 4, -1},
                                           ClampCase{"other_key", 4, 5, 'x', 4, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChunkViewTest, FarChunkStartsOutsideTheMap) {
    enter_at(30 * 16 + 3, 5);
    EXPECT_EQ(view.chunk_cursor.x, 39);
}

TEST_F(ChunkViewTest, LeavingPutsTheBoardCursorInTheMiddleOfThePickedChunk) {
    enter_at(40, -3);
    view.switched_out_handler();
    EXPECT_EQ(cursor.to_global(), Coordinates(40, -3)) << "nothing handled, nothing moves";

    view.handle_input(KEY_UP);
    view.handle_input(KEY_LEFT);
    view.switched_out_handler();
    // Chunk (1, -2): its square (8, 8) is global (24, -24), in the middle of the window.
    EXPECT_EQ(cursor.to_global(), Coordinates(24, -24));
    EXPECT_EQ(cursor.x, 9);
    EXPECT_EQ(cursor.y, 11);
    EXPECT_FALSE(view.moved);
}

TEST_F(ChunkViewTest, ANewLayoutKeepsOriginInTheMiddleAndTheCursorOnItsChunk) {
    enter_at(40, -3);
    main.resize(0, 0, 80, 23);
    view.center_cursor();
    EXPECT_EQ(view.chunk_cursor.offset_x, -13);
    EXPECT_EQ(view.chunk_cursor.offset_y, -11);
    EXPECT_EQ(view.chunk_cursor.x, 15);
    EXPECT_EQ(view.chunk_cursor.y, 10);
    view.center_cursor(5, 5);  // the centring keys have no counterpart on the map
    EXPECT_EQ(view.chunk_cursor.x, 15);
}

TEST_F(ChunkViewTest, IsCurrentChunkComparesWithTheBoardCursorsChunk) {
    cursor = CursorData{9, 11, 31, -14, 0};  // global (40, -3): chunk (2, -1)
    Chunk chunk;
    EXPECT_TRUE(view.is_current_chunk(2, -1, chunk));
    EXPECT_FALSE(view.is_current_chunk(2, 0, chunk));
}

}  // namespace
