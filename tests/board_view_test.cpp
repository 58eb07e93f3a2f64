/*
 * Drives BoardView against a pseudo-terminal screen and checks what it draws and which square
 * events it emits. The fixture splits an 80-column screen into a 59-column main window and a
 * 20-column sidebar, and records every open, flag and move event in vectors. It also lets tests
 * put squares on a client-mode board. Parameterised suites cover cursor keys, the look of each
 * kind of square and chunk-edge marking; other tests cover other players' cursors, the sidebar's
 * boxes and mines-left line, and windows too small to draw in. Each square takes three screen
 * columns, so the main window holds 19 squares across and lines - 1 rows.
 */
#include "BoardView.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Colours.h"
#include "PtyScreen.h"
#include "Board.h"
#include "Utils.h"

using namespace yv;
using yvtest::Cell;
using yvtest::PtyScreen;

namespace {

using Events = std::vector<std::pair<int, int>>;

// Only these attribute bits are compared, so colour-pair bits and anything else curses keeps in
// attrs do not affect the square checks.
constexpr attr_t LOOKS = A_REVERSE | A_BOLD | A_UNDERLINE;

// The main window and sidebar of an 80-column terminal with the sidebar shown.
class BoardViewTest : public ::testing::Test {
protected:
    // Both windows stop one row short of the screen, and 59 + 20 columns leave column 79 unused;
    // the many-players test checks that both stay blank.
    explicit BoardViewTest(int lines = 24) : screen(80, lines), main(0, 0, 59, lines - 1), sidebar(59, 0, 20, lines - 1) {}

    // Each connected event appends its (x, y) to its own vector, so tests compare the exact order
    // and count of emissions.
    void SetUp() override {
        main.nowrap = true;
        board.set_client_mode(true);
        ev_open.connect([this](int x, int y) { opens.emplace_back(x, y); });
        ev_flag.connect([this](int x, int y) { flags.emplace_back(x, y); });
        ev_move.connect([this](int x, int y) { moves.emplace_back(x, y); });
    }

    // Squares live in chunks, so the chunk holding the global square is first added empty when the
    // board lacks it; only then is the square written through get.
    void put(int gx, int gy, Square square) {
        Coordinates chunk = utils::to_chunk_coordinates(Coordinates(gx, gy));
        if (!board.get_chunk(chunk)) board.add_chunk(chunk, Chunk());
        board.get(gx, gy) = square;
    }

    static Square opened(int number, bool overflag = false, bool mine = false) {
        Square s;
        s.state = SquareState::OPENED;
        s.number = static_cast<uint8_t>(number);
        s.overflag = overflag;
        s.is_mine = mine;
        return s;
    }

    PtyScreen screen;
    Window main;
    Window sidebar;
    Board board{ChunkGenerator(0, 0)};
    CursorData cursor;
    SquareEvent ev_open, ev_flag, ev_move;
    Events opens, flags, moves;
    // Members are built in declaration order, so view must come after the cursor, windows and
    // events it is handed.
    BoardView view{cursor, main, sidebar, ev_open, ev_flag, ev_move};
    CursorMap others;
};

TEST_F(BoardViewTest, CentresTheOriginIn80By24) {
    // With 19 squares across and 23 rows the cursor goes to (19 / 2, 23 / 2) = (9, 11) with
    // offsets -9 and -11, so the origin lands at view square (9, 11), screen columns 27 to 29, and
    // one move for (0, 0) is emitted.
    view.center_cursor(0, 0);
    EXPECT_EQ(cursor.x, 9);
    EXPECT_EQ(cursor.y, 11);
    EXPECT_EQ(cursor.offset_x, -9);
    EXPECT_EQ(cursor.offset_y, -11);
    EXPECT_EQ(moves, (Events{{0, 0}}));

    view.draw_main(board, others);
    // 19 closed squares across, columns 57 and 58 blank; 23 rows.
    for (int y : {0, 22}) {
        EXPECT_TRUE(PtyScreen::screen_cell(y, 0).attrs & A_REVERSE);
        EXPECT_TRUE(PtyScreen::screen_cell(y, 56).attrs & A_REVERSE);
        EXPECT_FALSE(PtyScreen::screen_cell(y, 57).attrs & A_REVERSE);
        EXPECT_FALSE(PtyScreen::screen_cell(y, 58).attrs & A_REVERSE);
    }
    // Row 23 lies below the 23-row main window, so nothing reverse is drawn there.
    EXPECT_FALSE(PtyScreen::screen_cell(23, 0).attrs & A_REVERSE);
    EXPECT_EQ(PtyScreen::screen_text(11, 27, 3), L"[ ]");
}

// One key press: the cursor before and after it, the result handle_input must return and whether a
// move event is expected.
struct KeyCase {
    const char* name;
    CursorData start;
    int key;
    const char* key_name;  // terminfo name of a Ctrl-arrow, instead of `key`
    CursorData end;
    HandlerResult result;
    bool emits;
};

class BoardViewKeys : public BoardViewTest, public ::testing::WithParamInterface<KeyCase> {};

// The cases show the rules: the cursor stays within columns 0 to 18 and rows 0 to 22, and a step
// that would leave them shifts the offset instead and returns DRAW_ALL, while a step inside
// returns DRAW_CURSORS. Ctrl-arrows step 5 when the cursor can move that far and otherwise scroll
// 5: from x 3, 3 - 5 < 0, so offset_x goes from -9 to -14 and x stays 3. The w, a, s and d keys
// act as the arrows but emit no move.
TEST_P(BoardViewKeys, MoveOrScroll) {
    const KeyCase& c = GetParam();
    cursor = c.start;
    int key = c.key;
    // Ctrl-arrows have no fixed curses constant, so the sequence PtyScreen::key gives for the
    // terminfo name is mapped to a key code by key_defined, which is 0 or less when the terminal
    // has no such key.
    if (c.key_name) {
        key = key_defined(PtyScreen::key(c.key_name).c_str());
        ASSERT_GT(key, 0) << c.key_name;
    }
    EXPECT_EQ(view.handle_input(key), c.result);
    EXPECT_EQ(cursor.x, c.end.x);
    EXPECT_EQ(cursor.y, c.end.y);
    EXPECT_EQ(cursor.offset_x, c.end.offset_x);
    EXPECT_EQ(cursor.offset_y, c.end.offset_y);
    // A move event carries the global square, the cursor plus its offset.
    if (c.emits)
        EXPECT_EQ(moves, (Events{{c.end.x + c.end.offset_x, c.end.y + c.end.offset_y}}));
    else
        EXPECT_TRUE(moves.empty());
    EXPECT_TRUE(opens.empty());
    EXPECT_TRUE(flags.empty());
}

// 59 x 23 main window: 19 squares across, 23 down.
INSTANTIATE_TEST_SUITE_P(
    Keys, BoardViewKeys,
    ::testing::Values(
        KeyCase{"left_at_edge_scrolls", {0, 5, -9, -11}, KEY_LEFT, nullptr, {0, 5, -10, -11}, DRAW_ALL, true},
        KeyCase{"a_at_edge_scrolls_quietly", {0, 5, -9, -11}, 'a', nullptr, {0, 5, -10, -11}, DRAW_ALL, false},
        KeyCase{"left_moves", {4, 5, -9, -11}, KEY_LEFT, nullptr, {3, 5, -9, -11}, DRAW_CURSORS, true},
        KeyCase{"ctrl_left_near_edge_scrolls_5", {3, 5, -9, -11}, 0, "kLFT5", {3, 5, -14, -11}, DRAW_ALL, true},
        KeyCase{"ctrl_left_moves_5", {7, 5, -9, -11}, 0, "kLFT5", {2, 5, -9, -11}, DRAW_CURSORS, true},
        KeyCase{"right_moves_to_last_square", {17, 5, 0, 0}, KEY_RIGHT, nullptr, {18, 5, 0, 0}, DRAW_CURSORS, true},
        KeyCase{"right_at_last_square_scrolls", {18, 5, 0, 0}, KEY_RIGHT, nullptr, {18, 5, 1, 0}, DRAW_ALL, true},
        KeyCase{"d_at_last_square_scrolls_quietly", {18, 5, 0, 0}, 'd', nullptr, {18, 5, 1, 0}, DRAW_ALL, false},
        KeyCase{"ctrl_right_moves_5", {13, 5, 0, 0}, 0, "kRIT5", {18, 5, 0, 0}, DRAW_CURSORS, true},
        KeyCase{"ctrl_right_scrolls_5", {14, 5, 0, 0}, 0, "kRIT5", {14, 5, 5, 0}, DRAW_ALL, true},
        KeyCase{"up_at_top_scrolls", {4, 0, 0, 0}, KEY_UP, nullptr, {4, 0, 0, -1}, DRAW_ALL, true},
        KeyCase{"w_moves_quietly", {4, 1, 0, 0}, 'w', nullptr, {4, 0, 0, 0}, DRAW_CURSORS, false},
        KeyCase{"ctrl_up_scrolls_5", {4, 4, 0, 0}, 0, "kUP5", {4, 4, 0, -5}, DRAW_ALL, true},
        KeyCase{"down_moves_to_last_row", {4, 21, 0, 0}, KEY_DOWN, nullptr, {4, 22, 0, 0}, DRAW_CURSORS, true},
        KeyCase{"down_at_last_row_scrolls", {4, 22, 0, 0}, KEY_DOWN, nullptr, {4, 22, 0, 1}, DRAW_ALL, true},
        KeyCase{"s_at_last_row_scrolls_quietly", {4, 22, 0, 0}, 's', nullptr, {4, 22, 0, 1}, DRAW_ALL, false},
        KeyCase{"ctrl_down_moves_5", {4, 17, 0, 0}, 0, "kDN5", {4, 22, 0, 0}, DRAW_CURSORS, true},
        KeyCase{"ctrl_down_scrolls_5", {4, 18, 0, 0}, 0, "kDN5", {4, 18, 0, 5}, DRAW_ALL, true},
        KeyCase{"upper_case_does_nothing", {4, 4, 0, 0}, 'W', nullptr, {4, 4, 0, 0}, DRAW_CURSORS, false},
        KeyCase{"frame_key_does_nothing", {4, 4, 0, 0}, 'p', nullptr, {4, 4, 0, 0}, DRAW_CURSORS, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoardViewTest, ActionKeysEmitForTheSquareUnderTheCursor) {
    // Cursor (2, 3) with offset (10, -20) is global (12, -17); Space opens and f flags that
    // square, both redraw everything and neither emits a move.
    cursor = CursorData{2, 3, 10, -20, 0};
    EXPECT_EQ(view.handle_input(' '), DRAW_ALL);
    EXPECT_EQ(view.handle_input('f'), DRAW_ALL);
    EXPECT_EQ(opens, (Events{{12, -17}}));
    EXPECT_EQ(flags, (Events{{12, -17}}));
    EXPECT_TRUE(moves.empty());

    // c recentres the view on the same global square: the cursor goes back to (9, 11) and the
    // offsets take up the rest, and c and 0 each emit one move.
    EXPECT_EQ(view.handle_input('c'), DRAW_ALL);
    EXPECT_EQ(cursor.x, 9);
    EXPECT_EQ(cursor.y, 11);
    EXPECT_EQ(cursor.to_global(), Coordinates(12, -17));
    EXPECT_EQ(view.handle_input('0'), DRAW_ALL);
    EXPECT_EQ(cursor.to_global(), Coordinates(0, 0));
    EXPECT_EQ(moves, (Events{{12, -17}, {0, 0}}));

    // b toggles border_enabled, one press on and the next off.
    EXPECT_FALSE(view.border_enabled);
    EXPECT_EQ(view.handle_input('b'), DRAW_ALL);
    EXPECT_TRUE(view.border_enabled);
    view.handle_input('b');
    EXPECT_FALSE(view.border_enabled);
}

// One kind of square and the characters, middle-column attributes and pair it must be drawn with.
struct SquareCase {
    const char* name;
    Square square;
    std::wstring text;
    attr_t looks;  // of the middle column
    short pair;    // of all three columns
};

class BoardViewSquares : public BoardViewTest, public ::testing::WithParamInterface<SquareCase> {};

// The square goes to global (4, 2), drawn on row 2 at columns 12 to 14 (4 × 3) with the middle
// column at 13; the cursor sits on the bottom-right square (18, 22) so its brackets stay off row
// 2.
TEST_P(BoardViewSquares, DrawnWithItsCharactersAndColours) {
    const SquareCase& c = GetParam();
    put(4, 2, c.square);
    cursor = CursorData{18, 22, 0, 0, 0};
    view.draw_main(board, others);
    EXPECT_EQ(PtyScreen::text(main, 2, 12, 3), c.text);
    EXPECT_EQ(PtyScreen::cell(main, 2, 13).attrs & LOOKS, c.looks);
    for (int column = 12; column < 15; ++column) EXPECT_EQ(PtyScreen::cell(main, 2, column).pair, c.pair) << column;
}

Square square_with(SquareState state, bool mine = false) {
    Square s;
    s.state = state;
    s.is_mine = mine;
    return s;
}

// The overflagged cases expect pair 13 and show the digit even when it is 0, where an ordinary
// empty square shows blanks.
Square opened_square(int number, bool overflag = false, bool mine = false) {
    Square s = square_with(SquareState::OPENED, mine);
    s.number = static_cast<uint8_t>(number);
    s.overflag = overflag;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Squares, BoardViewSquares,
    ::testing::Values(SquareCase{"closed", square_with(SquareState::CLOSED), L"   ", A_REVERSE, 0},
                      SquareCase{"flagged", square_with(SquareState::FLAGGED), L" # ", A_BOLD, colour::flag},
                      SquareCase{"flagged_mine", square_with(SquareState::FLAGGED, true), L" # ", A_BOLD, colour::flag},
                      SquareCase{"opened_mine", opened_square(2, false, true), L" * ", 0, 0},
                      SquareCase{"empty", opened_square(0), L"   ", 0, 0},
                      SquareCase{"one", opened_square(1), L" 1 ", 0, colour::first_number},
                      SquareCase{"two", opened_square(2), L" 2 ", 0, colour::first_number + 1},
                      SquareCase{"three", opened_square(3), L" 3 ", 0, colour::first_number + 2},
                      SquareCase{"four", opened_square(4), L" 4 ", 0, colour::first_number + 3},
                      SquareCase{"five", opened_square(5), L" 5 ", 0, colour::first_number + 4},
                      SquareCase{"six", opened_square(6), L" 6 ", 0, colour::first_number + 5},
                      SquareCase{"seven", opened_square(7), L" 7 ", 0, colour::first_number + 6},
                      SquareCase{"eight", opened_square(8), L" 8 ", 0, colour::first_number + 7},
                      SquareCase{"three_overflagged", opened_square(3, true), L" 3 ", 0, 13},
                      SquareCase{"empty_overflagged", opened_square(0, true), L" 0 ", 0, 13}),
    [](const auto& info) { return std::string(info.param.name); });

// The pair of the digit 2.
constexpr short TWO = colour::first_number + 1;

// A square at global (gx, gy), closed or opened with a 2, and the pair and underline expected on
// its three columns once borders are on.
struct EdgeCase {
    const char* name;
    int gx, gy;
    bool closed;
    // The three columns: pair, and whether underlined.
    short pairs[3];
    bool underlined;
};

class BoardViewEdges : public BoardViewTest, public ::testing::WithParamInterface<EdgeCase> {};

// With borders off no column is marked: a closed square has pair 0, an opened one the pair of its
// digit, and none is underlined.
TEST_P(BoardViewEdges, MarkedOnlyWithBordersOn) {
    const EdgeCase& c = GetParam();
    if (!c.closed) put(c.gx, c.gy, opened_square(2));
    // The square lands in view column 6, row 5, whatever its global position.
    cursor = CursorData{0, 0, c.gx - 6, c.gy - 5, 0};
    view.draw_main(board, others);
    for (int column = 18; column < 21; ++column) {
        EXPECT_EQ(PtyScreen::cell(main, 5, column).pair, c.closed ? 0 : TWO);
        EXPECT_FALSE(PtyScreen::cell(main, 5, column).attrs & A_UNDERLINE);
    }

    // By the cases, global x 16 and -16 begin a chunk, x 15 ends one, and y 15 and -1 are a
    // chunk's last row. A first column puts pair 13 on the left column alone and a last column
    // puts it on the right alone. A last row underlines all three columns with pair 12, but an
    // opened square keeps its own pair, and a corner on the last row takes only the column mark.
    view.border_enabled = true;
    view.draw_main(board, others);
    for (int i = 0; i < 3; ++i) {
        Cell cell = PtyScreen::cell(main, 5, 18 + i);
        EXPECT_EQ(cell.pair, c.pairs[i]) << "column " << i;
        EXPECT_EQ(static_cast<bool>(cell.attrs & A_UNDERLINE), c.underlined) << "column " << i;
    }
    EXPECT_EQ(PtyScreen::cell(main, 5, 19).ch, c.closed ? L' ' : L'2');
}

INSTANTIATE_TEST_SUITE_P(
    Edges, BoardViewEdges,
    ::testing::Values(EdgeCase{"first_column", 16, 5, true, {13, 0, 0}, false},
                      EdgeCase{"last_column", 15, 5, true, {0, 0, 13}, false},
                      EdgeCase{"last_row_closed", 20, 15, true, {12, 12, 12}, true},
                      EdgeCase{"last_row_opened_keeps_its_colour", 20, 15, false, {TWO, TWO, TWO}, true},
                      EdgeCase{"last_row_first_column_block_only", 16, 15, true, {13, 0, 0}, false},
                      EdgeCase{"last_row_last_column_block_only", 15, 15, true, {0, 0, 13}, false},
                      EdgeCase{"negative_first_column", -16, 3, true, {13, 0, 0}, false},
                      EdgeCase{"negative_last_row", -5, -1, true, {12, 12, 12}, true},
                      EdgeCase{"inside", 20, 5, true, {0, 0, 0}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoardViewTest, OtherPlayersCursorsInTheirColours) {
    // The view's left edge is global x -10, and the others have zero offsets, so a cursor at
    // global x shows at view column x + 10: player 5 at (-3, 4) is at view (7, 4), screen columns
    // 21 to 23, with its pair 3 on the brackets only.
    cursor = CursorData{18, 0, -10, 0, 0};
    others[5] = CursorData{-3, 4, 0, 0, 3};
    others[6] = CursorData{-8, 22, 0, 0, 4};   // bottom row
    others[7] = CursorData{-11, 4, 0, 0, 5};   // left of the view
    others[8] = CursorData{-5, 23, 0, 0, 5};   // below it
    view.draw_main(board, others);

    EXPECT_EQ(PtyScreen::cell(main, 4, 21).ch, L'[');
    EXPECT_EQ(PtyScreen::cell(main, 4, 23).ch, L']');
    EXPECT_EQ(PtyScreen::cell(main, 4, 21).pair, 3);
    EXPECT_EQ(PtyScreen::cell(main, 4, 23).pair, 3);
    EXPECT_EQ(PtyScreen::cell(main, 4, 22).pair, 0);
    EXPECT_EQ(PtyScreen::cell(main, 22, 6).ch, L'[');
    EXPECT_EQ(PtyScreen::cell(main, 22, 8).ch, L']');
    EXPECT_EQ(PtyScreen::cell(main, 22, 6).pair, 4);
    // Player 7 at x -11 falls one square left of the view and player 8 at y 23 falls below the
    // last row, so neither is drawn.
    EXPECT_EQ(PtyScreen::text(main, 4, 0, 3), L"   ");
    // The own cursor, without colour.
    EXPECT_EQ(PtyScreen::text(main, 0, 54, 3), L"[ ]");
    EXPECT_EQ(PtyScreen::cell(main, 0, 54).pair, 0);
}

// Two on one square both show: each bracket in one player's colour, the first by ID
// on the left; our own cursor keeps its left bracket.
TEST_F(BoardViewTest, PlayersSharingASquareShareItsBrackets) {
    // left and right are the pairs expected on the two brackets; 0 is our own uncoloured cursor.
    struct Case {
        const char* name;
        CursorMap others;
        short left, right;
    };
    // With us, the right bracket takes the lowest-ID other (ID 4, pair 30, over ID 9); among
    // others alone the two lowest IDs take left then right, so in the last case ID 2 (32) is left,
    // ID 4 (30) right and ID 9 is not shown.
    const Case cases[] = {
        {"with us", {{1, CursorData{3, 3, 0, 0, 30}}}, 0, 30},
        {"with us and two more", {{9, CursorData{3, 3, 0, 0, 31}}, {4, CursorData{3, 3, 0, 0, 30}}}, 0, 30},
        {"two others", {{9, CursorData{5, 2, 0, 0, 31}}, {4, CursorData{5, 2, 0, 0, 30}}}, 30, 31},
        {"three others", {{2, CursorData{5, 2, 0, 0, 32}}, {9, CursorData{5, 2, 0, 0, 31}}, {4, CursorData{5, 2, 0, 0, 30}}},
         32, 30},
    };
    for (const Case& c : cases) {
        cursor = CursorData{3, 3, 0, 0, 0};
        others = c.others;
        view.draw_main(board, others);
        // Our cursor at (3, 3) draws at row 3, column 9; the others' square (5, 2) draws at row 2,
        // column 15.
        const int row = c.left == 0 ? 3 : 2;
        const int column = c.left == 0 ? 9 : 15;
        EXPECT_EQ(PtyScreen::cell(main, row, column).ch, L'[') << c.name;
        EXPECT_EQ(PtyScreen::cell(main, row, column + 2).ch, L']') << c.name;
        EXPECT_EQ(PtyScreen::cell(main, row, column).pair, c.left) << c.name;
        EXPECT_EQ(PtyScreen::cell(main, row, column + 2).pair, c.right) << c.name;
    }
}

// Forty lines leave the sidebar room for the whole key help box.
class BoardViewSidebar : public BoardViewTest {
protected:
    BoardViewSidebar() : BoardViewTest(40) {}
};

TEST_F(BoardViewSidebar, HelpClientsAndInformationBoxes) {
    // Global (-1, 17) shows as chunk (-1, 1): the negative coordinate rounds down, not toward
    // zero.
    cursor = CursorData{0, 0, -1, 17, 0};
    others[255] = CursorData{3, -2, 0, 0, 3};
    view.draw_sidebar(board, others);

    const std::wstring top = L"\u250c" + std::wstring(18, L'\u2500') + L"\u2510";
    const std::wstring bottom = L"\u2514" + std::wstring(18, L'\u2500') + L"\u2518";
    const std::wstring blank(20, L' ');
    // Tall enough for the key help; without a roster players are listed by ID.
    const std::vector<std::wstring> rows = {
        L"        Yarv        ",       L" You: o -           ",       L"        Help        ",
        top,                           L"\u2502 Open       Space \u2502", L"\u2502 Flag           f \u2502",
        L"\u2502 Centre         c \u2502", L"\u2502 Chunk view     v \u2502", L"\u2502 Goto origin    0 \u2502",
        L"\u2502 Next player  n N \u2502", L"\u2502 Show chunks    b \u2502", L"\u2502 Save image     p \u2502",
        L"\u2502 Toggle sidebar t \u2502", L"\u2502 Quit           q \u2502", bottom,
        blank,                         L"       Clients      ",       top,
        L"\u2502 o 000000FF       \u2502", L"\u2502   (3, -2)        \u2502", bottom,
        blank,                         L"     Information    ",       top,
        L"\u2502 Chunk -1, 1      \u2502", L"\u2502 Pos -1, 17       \u2502", L"\u2502 Cleared 0/0      \u2502",
        L"\u2502 Flags 0          \u2502", bottom,                       blank,
    };
    for (size_t row = 0; row < rows.size(); ++row)
        EXPECT_EQ(PtyScreen::screen_text(static_cast<int>(row), 59, 20), rows[row]) << "row " << row;
    // Player ID 255 is listed as 000000FF, its ID in eight hex digits, with its position on the
    // next row; its pair 3 colours the marker and the space after it, columns 61 and 62.
    EXPECT_EQ(PtyScreen::screen_cell(18, 61).pair, 3);
    EXPECT_EQ(PtyScreen::screen_cell(18, 62).pair, 3);
    EXPECT_EQ(PtyScreen::screen_cell(18, 63).pair, 0);
}

// A board told how many mines its chunks hold, as the network game is by a server that counts them.
class CountedBoard : public Board {
public:
    CountedBoard() : Board(ChunkGenerator(0, 0)) {}
    std::optional<int> chunk_mines(const Coordinates& chunk) const override {
        return chunk == Coordinates(0, 0) ? mines : std::nullopt;
    }
    std::optional<int> mines;
};

TEST_F(BoardViewSidebar, MinesLeftAreTheCursorsChunksMinesLessItsFlags) {
    struct Case {
        const char* name;
        std::optional<int> mines;
        int flags;
        Coordinates position;
        const wchar_t* line;  // null: no line
    };
    // Mines left is the count for the cursor's chunk less the flags in that chunk, and may go
    // negative: 10 - 3 = 7, 1 - 3 = -2. No line appears when the count is unknown, or when the
    // cursor at (16, 0) is in chunk (1, 0); (15, 15) is still in chunk (0, 0).
    const std::vector<Case> cases = {
        {"counted", 10, 3, {5, 5}, L"\u2502 Mines left 7     \u2502"},
        {"no flags", 4, 0, {15, 15}, L"\u2502 Mines left 4     \u2502"},
        {"more flags than mines", 1, 3, {0, 0}, L"\u2502 Mines left -2    \u2502"},
        {"count unknown", std::nullopt, 2, {5, 5}, nullptr},
        {"cursor on a chunk not counted", 10, 0, {16, 0}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountedBoard counted;
        counted.set_client_mode(true);
        counted.mines = c.mines;
        counted.add_chunk(Coordinates(0, 0), Chunk());
        counted.add_chunk(Coordinates(1, 0), Chunk());
        // Flags at x 0 to flags - 1 on row 9, all of them inside chunk (0, 0).
        for (int i = 0; i < c.flags; ++i) counted.get(i, 9).state = SquareState::FLAGGED;
        // Flags on another chunk count for nothing here.
        counted.get(20, 3).state = SquareState::FLAGGED;
        cursor = CursorData{c.position.x(), c.position.y(), 0, 0, 0};
        view.draw_sidebar(counted, others);
        // found keeps the last matching row of the 39 sidebar rows; -1 means there is none.
        int found = -1;
        for (int row = 0; row < 39; ++row)
            if (PtyScreen::screen_text(row, 59, 20).find(L"Mines left") != std::wstring::npos) found = row;
        if (!c.line) {
            EXPECT_EQ(found, -1);
            continue;
        }
        ASSERT_NE(found, -1);
        EXPECT_EQ(PtyScreen::screen_text(found, 59, 20), c.line);
        // Just below the flags, in the information box.
        EXPECT_NE(PtyScreen::screen_text(found - 1, 59, 20).find(L"Flags"), std::wstring::npos);
        EXPECT_EQ(PtyScreen::screen_text(found + 1, 59, 20), L"\u2514" + std::wstring(18, L'\u2500') + L"\u2518");
    }
}

TEST_F(BoardViewTest, ManyPlayersRunPastTheSidebarHarmlessly) {
    // 40 players at global (id, -id), their pairs cycling through 2 to 5.
    for (int id = 0; id < 40; ++id) others[id] = CursorData{id, -id, 0, 0, 2 + id % 4};
    cursor = CursorData{9, 11, -9, -11, 0};
    view.draw_main(board, others);
    view.draw_sidebar(board, others);
    EXPECT_EQ(PtyScreen::screen_text(0, 59, 20), L"        Yarv        ");
    // Three players fit beside the position box; the others are counted.
    EXPECT_EQ(PtyScreen::screen_text(10, 59, 20), L"\u2502   (2, -2)        \u2502");
    // 40 players less the 3 listed leaves 37 counted.
    EXPECT_EQ(PtyScreen::screen_text(11, 59, 20), L"\u2502 +37 more         \u2502");
    // Cursor (9, 11) with offset (-9, -11) is global (0, 0).
    EXPECT_EQ(PtyScreen::screen_text(17, 59, 20), L"\u2502 Pos 0, 0         \u2502");
    // The long roster stays inside the sidebar, so column 79 and row 23 stay blank.
    for (int row = 0; row < 24; ++row) EXPECT_EQ(PtyScreen::screen_cell(row, 79).ch, L' ') << row;
    EXPECT_EQ(PtyScreen::screen_text(23, 0, 80), std::wstring(80, L' '));
}

// Flag and unflag are one key: the server toggles, so every press asks again.
TEST_F(BoardViewTest, EveryFlagKeyPressAsksForTheSquareUnderTheCursor) {
    // Cursor (1, 2) plus offset (3, 4) is global (4, 6); unlike w, a, s and d, the l key emits a
    // move, to (5, 6), and the third flag press follows it.
    cursor = CursorData{1, 2, 3, 4, 0};
    view.handle_input('f');
    view.handle_input('f');
    view.handle_input('l');
    view.handle_input('f');
    EXPECT_EQ(flags, (Events{{4, 6}, {4, 6}, {5, 6}}));
    EXPECT_EQ(moves, (Events{{5, 6}}));
}

TEST(BoardViewTiny, WindowsTooSmallDrawNothingAndBreakNothing) {
    // A 2-column main window is narrower than one 3-column square and the sidebar gets a negative
    // width; centring, each arrow key, the border toggle and both draws must still complete, and
    // row 1 must stay blank.
    PtyScreen screen(2, 2);
    Window main(0, 0, 2, 1);
    Window sidebar(0, 0, -19, 1);
    main.nowrap = true;
    Board board(ChunkGenerator(0, 0));
    board.set_client_mode(true);
    CursorData cursor;
    SquareEvent open, flag, move;
    BoardView view(cursor, main, sidebar, open, flag, move);
    CursorMap others{{1, CursorData{0, 0, 0, 0, 2}}};
    view.center_cursor(0, 0);
    for (int key : {KEY_LEFT, KEY_RIGHT, KEY_UP, KEY_DOWN, int('b')}) view.handle_input(key);
    view.draw_main(board, others);
    view.draw_sidebar(board, others);
    EXPECT_EQ(PtyScreen::screen_text(1, 0, 2), L"  ");
}

}  // namespace
