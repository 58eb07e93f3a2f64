/*
 * Tests the chunk map on an 80 x 24 pseudo-terminal. Each test places the board cursor and drives
 * the view through switched_in_handler(), handle_input(), handle_mouse() and
 * switched_out_handler(), then reads the map cursor, picked_chunk() or the cells draw_main()
 * wrote. A map cell is three columns wide, so cell (cx, cy) starts at column 3 * cx of row cy, and
 * picked_chunk() is the map cursor plus its offsets.
 */
#include "ChunkView.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Chunks.h"
#include "Colours.h"
#include "EdgePointer.h"
#include "PtyScreen.h"
#include "Board.h"

using namespace yv;
using yvtest::PtyScreen;

namespace {

// The 59 x 23 main window of an 80 x 24 terminal: a map of 19 x 21 cells over two rows of
// legend.
class ChunkViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        main.nowrap = true;
        board.set_client_mode(true);
        // Each move the view reports through moves_event is recorded in moves, so tests can check
        // what was announced.
        moves_event.connect([this](int x, int y) { moves.emplace_back(x, y); });
    }

    // The board cursor in the middle of the window on global (gx, gy); the map opens with
    // that square's chunk in its middle cell (9, 10).
    void enter_at(int gx, int gy) {
        // A board cursor's global square is its screen position plus its offset, so (9 + gx - 9,
        // 11 + gy - 11) is (gx, gy). Squares fall into chunks of 16 by floor division, so (40, -3)
        // lies in chunk (2, -1).
        cursor = CursorData{9, 11, gx - 9, gy - 11, 0};
        view.switched_in_handler();
    }

    PtyScreen screen{80, 24};
    Window main{0, 0, 59, 23};
    Window sidebar{59, 0, 20, 23};
    Board board{ChunkGenerator(0, 0)};
    CursorData cursor;
    SquareEvent moves_event;
    std::vector<std::pair<int, int>> moves;
    // It is declared after cursor, main, sidebar and moves_event, the members it is built from, so
    // those are constructed first.
    ChunkView view{cursor, main, sidebar, moves_event};
    CursorMap cursors;
};

TEST_F(ChunkViewTest, EnteringPlacesTheMapCursorOnTheBoardCursorsChunk) {
    board.add_chunk(Coordinates(2, -1), yvtest::chunk_with(0, 0));
    enter_at(40, -3);  // chunk (2, -1)
    // Cell (9, 10) is the middle of the 19 x 21 grid, and offsets of -7 and -11 turn it into chunk
    // (2, -1).
    EXPECT_EQ(view.chunk_cursor.x, 9);
    EXPECT_EQ(view.chunk_cursor.y, 10);
    EXPECT_EQ(view.chunk_cursor.offset_x, -7);
    EXPECT_EQ(view.chunk_cursor.offset_y, -11);
    EXPECT_EQ(view.picked_chunk(), Coordinates(2, -1));
    EXPECT_FALSE(view.moved);
    EXPECT_EQ(view.shown_down(), 21);
    view.draw_main(board, cursors);
    // Cell 9 starts at column 27. The brackets are the map cursor, and @ marks the board cursor's
    // chunk.
    EXPECT_EQ(PtyScreen::text(main, 10, 27, 3), L"[@]") << "our own chunk";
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
    // An opened count of -1 adds no chunk, which gives the missing cases.
    if (c.opened >= 0) board.add_chunk(Coordinates(1, 1), yvtest::chunk_with(c.opened, c.flagged));
    enter_at(0, 0);
    // Chunk (1, 1) lies one cell right of and below the origin's cell (9, 10), at (10, 11), which
    // covers row 11, columns 30 to 32.
    if (c.under_cursor) {
        view.chunk_cursor.x = 10;
        view.chunk_cursor.y = 11;
    }
    view.draw_main(board, cursors);
    EXPECT_EQ(PtyScreen::text(main, 11, 30, 3), c.text);
    for (int column = 30; column < 33; ++column) EXPECT_EQ(PtyScreen::cell(main, 11, column).pair, c.pair);
}

// These cases show that one opened square or a single flag is enough for the in-progress mark,
// that 256 squares opened or flagged show as finished, and that a chunk not held looks untouched.
INSTANTIATE_TEST_SUITE_P(
    Cells, ChunkViewCells,
    ::testing::Values(CellCase{"untouched", 0, 0, false, L"   ", 0}, CellCase{"untouched_cursor", 0, 0, true, L"[ ]", 0},
                      CellCase{"in_progress", 1, 0, false, L" ! ", 13},
                      CellCase{"in_progress_flag_only", 0, 1, true, L"[!]", 13},
                      CellCase{"finished", 200, 56, false, L"   ", 19}, CellCase{"finished_cursor", 256, 0, true, L"[ ]", 19},
                      CellCase{"missing", -1, 0, false, L"   ", 0}, CellCase{"missing_cursor", -1, 0, true, L"[ ]", 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct ScrollCase {
    const char* name;
    int x, y;
    int key;
    int end_x, end_y;
    // How far the map scrolled.
    int scroll_x, scroll_y;
    bool moved;
};

class ChunkViewScrolls : public ChunkViewTest, public ::testing::WithParamInterface<ScrollCase> {};

// One step moves one cell, and L, K and H move five. A move that would leave the 19 x 21 grid
// stops at the rim and shifts the offset by the rest, so L from column 16 ends at 18 and scrolls
// 3.
TEST_P(ChunkViewScrolls, TheMapCursorMovesAndTheMapScrollsAtItsEdges) {
    const ScrollCase& c = GetParam();
    enter_at(0, 0);
    view.chunk_cursor.x = c.x;
    view.chunk_cursor.y = c.y;
    const Coordinates offsets(view.chunk_cursor.offset_x, view.chunk_cursor.offset_y);
    // Every key, even one the map ignores, asks for a full redraw; moved stays false only for the
    // unbound key.
    EXPECT_EQ(view.handle_input(c.key), DRAW_ALL);
    EXPECT_EQ(view.chunk_cursor.x, c.end_x);
    EXPECT_EQ(view.chunk_cursor.y, c.end_y);
    EXPECT_EQ(view.chunk_cursor.offset_x - offsets.x(), c.scroll_x);
    EXPECT_EQ(view.chunk_cursor.offset_y - offsets.y(), c.scroll_y);
    EXPECT_EQ(view.moved, c.moved);
}

// 19 cells across (0..18), 21 down (0..20).
INSTANTIATE_TEST_SUITE_P(Scrolls, ChunkViewScrolls,
                         ::testing::Values(ScrollCase{"left_at_0", 0, 5, KEY_LEFT, 0, 5, -1, 0, true},
                                           ScrollCase{"left", 4, 5, KEY_LEFT, 3, 5, 0, 0, true},
                                           ScrollCase{"h", 4, 5, 'h', 3, 5, 0, 0, true},
                                           ScrollCase{"right_at_18", 18, 5, KEY_RIGHT, 18, 5, 1, 0, true},
                                           ScrollCase{"l", 17, 5, 'l', 18, 5, 0, 0, true},
                                           ScrollCase{"up_at_0", 4, 0, KEY_UP, 4, 0, 0, -1, true},
                                           ScrollCase{"k", 4, 1, 'k', 4, 0, 0, 0, true},
                                           ScrollCase{"down_at_20", 4, 20, KEY_DOWN, 4, 20, 0, 1, true},
                                           ScrollCase{"j", 4, 19, 'j', 4, 20, 0, 0, true},
                                           ScrollCase{"L_past_the_edge", 16, 5, 'L', 18, 5, 3, 0, true},
                                           ScrollCase{"K_past_the_edge", 4, 2, 'K', 4, 0, 0, -3, true},
                                           ScrollCase{"H", 10, 5, 'H', 5, 5, 0, 0, true},
                                           ScrollCase{"other_key", 4, 5, 'x', 4, 5, 0, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChunkViewTest, AFarChunkIsInTheMiddleOfTheMap) {
    // Square 483 is 30 * 16 + 3, in chunk 30, and that chunk still opens in the middle cell.
    enter_at(30 * 16 + 3, 5);
    EXPECT_EQ(view.chunk_cursor.x, 9);
    EXPECT_EQ(view.picked_chunk(), Coordinates(30, 0));
}

TEST_F(ChunkViewTest, ZeroGoesToTheOrigin) {
    enter_at(30 * 16 + 3, 5);
    // From chunk (30, 0), the origin is put back in cell (9, 10), and this counts as a move.
    view.handle_input('0');
    EXPECT_EQ(view.picked_chunk(), Coordinates(0, 0));
    EXPECT_EQ(view.chunk_cursor.x, 9);
    EXPECT_EQ(view.chunk_cursor.y, 10);
    EXPECT_TRUE(view.moved);
}

TEST_F(ChunkViewTest, LeavingUnmovedReturnsExactlyAndMovedGoesToTheMiddleOfThePickedChunk) {
    cursor = CursorData{3, 20, 37, -23, 0};  // global (40, -3), off the middle
    view.switched_in_handler();
    // Leaving without a move keeps the board cursor's screen position and offsets, even off the
    // middle.
    view.switched_out_handler();
    EXPECT_EQ(cursor.x, 3);
    EXPECT_EQ(cursor.y, 20);
    EXPECT_EQ(cursor.to_global(), Coordinates(40, -3));
    EXPECT_TRUE(moves.empty()) << "nobody is told of a move that did not happen";

    view.switched_in_handler();
    // Up then left takes the picked chunk from (2, -1) to (1, -2).
    view.handle_input(KEY_UP);
    view.handle_input(KEY_LEFT);
    view.switched_out_handler();
    // Chunk (1, -2): its square (8, 8) is global (24, -24), in the middle of the window.
    EXPECT_EQ(cursor.to_global(), Coordinates(24, -24));
    // The board cursor lands in the middle of the 59 x 23 window, so its offsets become 24 - 9 and
    // -24 - 11; moved is reset and exactly one move is reported.
    EXPECT_EQ(cursor.x, 9);
    EXPECT_EQ(cursor.y, 11);
    EXPECT_FALSE(view.moved);
    EXPECT_EQ(moves, (std::vector<std::pair<int, int>>{{24, -24}}));
}

TEST_F(ChunkViewTest, ANewLayoutKeepsTheCursorOnItsChunkInTheMiddle) {
    enter_at(40, -3);
    main.resize(0, 0, 80, 23);
    view.center_cursor();
    // An 80-wide window holds 26 cells, whose middle is 13; the height is unchanged, so the row
    // stays 10.
    EXPECT_EQ(view.chunk_cursor.x, 13);
    EXPECT_EQ(view.chunk_cursor.y, 10);
    EXPECT_EQ(view.picked_chunk(), Coordinates(2, -1));
    view.center_cursor(5, 5);  // the centring keys have no counterpart on the map
    EXPECT_EQ(view.picked_chunk(), Coordinates(2, -1));
}

TEST_F(ChunkViewTest, WeOtherPlayersAndTheOriginAreMarked) {
    enter_at(0, 0);
    cursor.offset_x += 5 * 16;                    // our board cursor now in chunk (5, 0)
    view.own_colour = colour::first_player + 1;
    cursors[7] = CursorData{20, 3, 0, 0, 30};     // chunk (1, 0)
    cursors[8] = CursorData{-1, -1, 0, 0, 31};    // chunk (-1, -1)
    cursors[9] = CursorData{5 * 16, 0, 0, 0, 32};  // with us: we show
    view.handle_input(KEY_DOWN);                  // the origin without the map cursor
    view.draw_main(board, cursors);
    // The map cursor moved down to cell (9, 11), so the origin's cell (9, 10) shows its + mark,
    // and the player in chunk (1, 0) shows at cell 10 in its own pair.
    EXPECT_EQ(PtyScreen::text(main, 10, 27, 3), L" + ");
    EXPECT_EQ(PtyScreen::text(main, 10, 30, 3), L" o ");
    EXPECT_EQ(PtyScreen::cell(main, 10, 31).pair, 30);
    // Chunk (-1, -1) is cell (8, 9), which starts at row 9, column 24.
    EXPECT_EQ(PtyScreen::text(main, 9, 24, 3), L" o ");
    EXPECT_EQ(PtyScreen::cell(main, 9, 25).pair, 31);
    EXPECT_EQ(PtyScreen::text(main, 11, 27, 3), L"[ ]");
    // Chunk (5, 0) is cell 14 at column 42. The board cursor's @ there is bold in own_colour and
    // wins over the player sharing that chunk.
    EXPECT_EQ(PtyScreen::text(main, 10, 42, 3), L" @ ");
    EXPECT_EQ(PtyScreen::cell(main, 10, 43).pair, colour::first_player + 1);
    EXPECT_TRUE(PtyScreen::cell(main, 10, 43).attrs & A_BOLD);
}

TEST_F(ChunkViewTest, WhatIsOffTheMapIsPointedAtFromItsRim) {
    // Arrows as the locale shows them.
    const auto arrow = [](int direction) { return std::wstring(L" ") + yv::arrow_glyph(direction) + L" "; };
    enter_at(0, 0);  // chunk (0, 0) in cell (9, 10) of 19 x 21
    view.own_colour = colour::first_player + 1;
    cursors[7] = CursorData{100 * 16, 0, 0, 0, 30};  // chunk (100, 0): east
    cursors[8] = CursorData{0, -50 * 16, 0, 0, 31};  // chunk (0, -50): north
    view.draw_main(board, cursors);
    // Players beyond the map are drawn on the rim cell in their row or column, in their pair:
    // chunk (100, 0) on cell (18, 10), and chunk (0, -50) on cell (9, 0).
    EXPECT_EQ(PtyScreen::text(main, 10, 54, 3), arrow(0));
    EXPECT_EQ(PtyScreen::cell(main, 10, 55).pair, 30);
    EXPECT_TRUE(PtyScreen::cell(main, 10, 55).attrs & A_BOLD);
    EXPECT_EQ(PtyScreen::text(main, 0, 27, 3), arrow(6));
    EXPECT_EQ(PtyScreen::cell(main, 0, 28).pair, 31);

    // Far east, the origin is pointed at; once the map cursor has left our own chunk
    // behind, so are we, over the origin's arrow in the same cell.
    cursors.clear();
    enter_at(50 * 16, 0);
    view.draw_main(board, cursors);
    // Centred on chunk (50, 0), the map has the origin to its west, so the origin's arrow sits in
    // cell (0, 10).
    EXPECT_EQ(PtyScreen::text(main, 10, 0, 3), arrow(4));
    EXPECT_FALSE(PtyScreen::cell(main, 10, 1).attrs & A_BOLD) << "the origin is no player";
    // Four L presses take the cursor from cell 9 to the rim and scroll 11 chunks east, so chunk
    // (50, 0) also falls off the left edge.
    for (int i = 0; i < 4; ++i) view.handle_input('L');
    view.draw_main(board, cursors);
    EXPECT_EQ(PtyScreen::text(main, 10, 0, 3), arrow(4));
    EXPECT_EQ(PtyScreen::cell(main, 10, 1).pair, colour::first_player + 1);
}

TEST_F(ChunkViewTest, ALegendUnderTheMapWhereThereIsRoom) {
    enter_at(0, 0);
    view.own_colour = colour::first_player + 2;
    view.draw_main(board, cursors);
    // Two legend rows sit under the 21 map rows, with entries joined by two spaces; each entry's
    // sample is drawn in the colour it names.
    EXPECT_EQ(PtyScreen::text(main, 21, 0, 55),
              std::wstring(L"    untouched") + L"  " + L" !  in progress" + L"  " + L"    cleared" + L"  " + L"[ ] cursor");
    EXPECT_EQ(PtyScreen::text(main, 22, 0, 40), std::wstring(L" @  you") + L"  " + L" o  player" + L"  " + L" +  origin" +
                                                    L"  " + L" " + yv::arrow_glyph(7) + L"  far");
    // Columns 15 and 32 begin the in-progress and cleared samples; on row 22, column 1 is our own
    // @ and column 10 another player's o.
    EXPECT_EQ(PtyScreen::cell(main, 21, 15).pair, colour::chunk_in_progress);
    EXPECT_EQ(PtyScreen::cell(main, 21, 32).pair, colour::chunk_finished);
    EXPECT_EQ(PtyScreen::cell(main, 22, 1).pair, colour::first_player + 2);
    EXPECT_EQ(PtyScreen::cell(main, 22, 10).pair, colour::first_player);

    // A map of fewer than five rows keeps them all, without the legend.
    main.resize(0, 0, 59, 6);
    // A 6-row window would leave 4 map rows above a legend, fewer than five, so the map takes all
    // 6.
    EXPECT_EQ(view.legend_rows(), 0);
    EXPECT_EQ(view.shown_down(), 6);
    main.resize(0, 0, 12, 23);
    EXPECT_EQ(view.legend_rows(), 0) << "an entry wider than the window";
}

TEST_F(ChunkViewTest, AClickPicksAChunkAndTheWheelScrolls) {
    enter_at(0, 0);
    // Screen column 31 is in cell 10 and row 11 is cell row 11, one cell right of and below the
    // centre, so this picks chunk (1, 1).
    view.handle_mouse(31, 11, MouseButton::left);
    EXPECT_EQ(view.picked_chunk(), Coordinates(1, 1));
    EXPECT_TRUE(view.moved);
    // One wheel step down moves the picked chunk three rows down.
    view.handle_mouse(31, 11, MouseButton::wheel_down);
    EXPECT_EQ(view.picked_chunk(), Coordinates(1, 4));
    view.handle_mouse(100, 11, MouseButton::left);  // beyond the cells
    EXPECT_EQ(view.picked_chunk(), Coordinates(1, 4));
    view.handle_mouse(31, 21, MouseButton::left);  // on the legend
    EXPECT_EQ(view.picked_chunk(), Coordinates(1, 4));
}

}  // namespace

namespace {

TEST_F(ChunkViewTest, ChunksNotHeldShowWhatTheSummariesSayAndHeldOnesWin) {
    board.add_chunk(Coordinates(1, 0), yvtest::chunk_with(0, 0));  // held, untouched
    std::vector<Coordinates> looked_up;
    // The callback supplies the state of cells whose chunk the board does not hold.
    view.summarised = [&](const Coordinates& c) -> std::optional<ChunkState> {
        looked_up.push_back(c);
        if (c == Coordinates(2, 0)) return ChunkState::in_progress;
        return ChunkState::cleared;
    };
    enter_at(0, 0);  // chunk (0, 0) in cell (9, 10)
    view.draw_main(board, cursors);
    // Chunk (2, 0) is cell 11 at column 33, and chunk (3, 0), cleared by the summary, starts at
    // column 36.
    EXPECT_EQ(PtyScreen::text(main, 10, 33, 3), L" ! ");
    EXPECT_EQ(PtyScreen::cell(main, 10, 33).pair, colour::chunk_in_progress);
    EXPECT_EQ(PtyScreen::cell(main, 10, 36).pair, colour::chunk_finished);
    EXPECT_EQ(PtyScreen::cell(main, 10, 30).pair, 0) << "the held chunk wins";
    EXPECT_EQ(std::count(looked_up.begin(), looked_up.end(), Coordinates(1, 0)), 0);
    // Every one of the 399 cells is looked up except the held chunk's.
    EXPECT_EQ(looked_up.size(), static_cast<size_t>(19 * 21 - 1));
}

}  // namespace
