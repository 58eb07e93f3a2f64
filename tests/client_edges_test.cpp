// The client's views at the ends of the int range: another player's cursor anywhere a peer
// can put it, drawn on the board, the sidebar and the chunk map, with our own view at the
// origin or just across the edge where the board wraps round. Built with the sanitizers
// this shows every sum and difference there is defined.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "BoardView.h"
#include "ChunkView.h"
#include "Messages.h"
#include "PlayerPresenter.h"
#include "PtyScreen.h"
#include "Board.h"
#include "yarv.pb.h"

using namespace yv;
using yvtest::PtyScreen;

namespace {

constexpr int MIN = std::numeric_limits<int>::min();
constexpr int MAX = std::numeric_limits<int>::max();
// The 59 x 23 main window of an 80 x 24 terminal: 19 squares across, our cursor in
// square (9, 11) once centred.
constexpr int ACROSS = 19;
constexpr int ROWS = 23;
constexpr int OTHER = 2;

// a - b on a line of 2^bits points that wraps round, as the nearest signed distance;
// worked out in 64 bits, apart from the code under test.
int64_t distance(int64_t a, int64_t b, int bits) {
    const int64_t m = int64_t{1} << bits;
    const int64_t d = ((a - b) % m + m) % m;
    return d >= m / 2 ? d - m : d;
}

int64_t chunk_distance(int a, int b) { return distance(int64_t{a} >> 4, int64_t{b} >> 4, 28); }

// The global square `moved` squares on from `v`, wrapping.
int along(int v, int moved) {
    const int64_t d = ((int64_t{v} + moved) % (int64_t{1} << 32) + (int64_t{1} << 32)) % (int64_t{1} << 32);
    return static_cast<int>(d >= (int64_t{1} << 31) ? d - (int64_t{1} << 32) : d);
}

message::Player player(int id, const std::string& name) {
    message::Player p;
    p.set_id(id);
    p.set_x(0);
    p.set_y(0);
    p.set_name(name);
    return p;
}

// The count of `c` in the main window.
// In the window's first `rows` rows, all of them by default.
int count_in(Window& w, wchar_t c, int rows = -1) {
    int n = 0;
    for (int y = 0; y < (rows < 0 ? w.lines : rows); ++y)
        for (wchar_t at : PtyScreen::text(w, y, 0, w.cols)) n += at == c;
    return n;
}

std::wstring sidebar_row_with(Window& w, const std::wstring& text) {
    for (int y = 0; y < w.lines; ++y) {
        const std::wstring row = PtyScreen::text(w, y, 0, w.cols);
        if (row.find(text) != std::wstring::npos) return row;
    }
    return L"";
}

// `text` as a box of the sidebar shows it: cut or padded to 18 columns between edges.
std::wstring boxed(std::wstring text) {
    text.resize(18, L' ');
    return L"\u2502" + text + L"\u2502";
}

class ClientEdgesTest : public ::testing::Test {
protected:
    void SetUp() override {
        main.nowrap = true;
        board.set_client_mode(true);
        board_view.roster = &players.roster();
    }

    PtyScreen screen{80, 24};
    Window main{0, 0, 59, ROWS};
    Window sidebar{59, 0, 20, ROWS};
    Board board{ChunkGenerator(0, 0)};
    CursorData cursor;
    SquareEvent opens, flags, moves;
    BoardView board_view{cursor, main, sidebar, opens, flags, moves};
    ChunkView chunk_view{cursor, main, sidebar, moves};
    PlayerPresenter players{[] {}, [](std::string_view) {}, 8};
};

TEST_F(ClientEdgesTest, AnotherCursorAtTheEndsOfTheIntRangeIsDrawnWhereTheBoardWrapsItTo) {
    const Coordinates points[] = {{MIN, MIN},         {MIN, MAX},         {MAX, MIN},     {MAX, MAX},
                                  {MIN + 1, MAX - 1}, {MAX - 1, MIN + 1}, {MAX - 9, MIN}, {MIN + 15, MAX - 16}};
    players.add(player(OTHER, "edge"));
    for (const Coordinates& p : points) {
        // The origin, and the opposite corner, which for a corner is the square just
        // across the edge from it.
        for (const Coordinates& ours : {Coordinates(0, 0), Coordinates(~p.x(), ~p.y())}) {
            SCOPED_TRACE(testing::Message() << "other at " << p.x() << ", " << p.y() << "; ours at " << ours.x()
                                            << ", " << ours.y());
            players.moved(yvtest::cursor_move(p.x(), p.y(), OTHER));
            board_view.center_cursor(ours.x(), ours.y());
            ASSERT_EQ(cursor.to_global(), ours);

            // The board: the other's brackets where the wrapping distance puts them.
            board_view.draw_main(board, players.cursors());
            const int64_t sx = cursor.x + distance(p.x(), ours.x(), 32);
            const int64_t sy = cursor.y + distance(p.y(), ours.y(), 32);
            const bool in_sight = sx >= 0 && sx < ACROSS && sy >= 0 && sy < ROWS;
            EXPECT_EQ(count_in(main, L'['), in_sight && (sx != cursor.x || sy != cursor.y) ? 2 : 1);
            if (in_sight) {
                EXPECT_EQ(PtyScreen::text(main, static_cast<int>(sy), static_cast<int>(3 * sx), 3).front(), L'[');
                EXPECT_EQ(PtyScreen::text(main, static_cast<int>(sy), static_cast<int>(3 * sx), 3).back(), L']');
            }
            // The other's chunk is in sight when its 16 squares and the window's overlap.
            const Coordinates other_chunk(p.x() >> 4, p.y() >> 4);
            const int64_t chunk_sx = distance(int64_t{other_chunk.x()} * 16, int64_t{ours.x()} - cursor.x, 32);
            const int64_t chunk_sy = distance(int64_t{other_chunk.y()} * 16, int64_t{ours.y()} - cursor.y, 32);
            EXPECT_EQ(board_view.shows_chunk(other_chunk),
                      chunk_sx > -16 && chunk_sx < ACROSS && chunk_sy > -16 && chunk_sy < ROWS);
            if (in_sight) {
                EXPECT_TRUE(board_view.shows_chunk(other_chunk));
            }

            // The sidebar: the other's position and ours, as they are.
            board_view.draw_sidebar(board, players.cursors());
            const std::wstring at = L"   (" + std::to_wstring(p.x()) + L", " + std::to_wstring(p.y()) + L")";
            EXPECT_EQ(sidebar_row_with(sidebar, at.substr(0, 14)), boxed(at));
            const std::wstring pos = L" Pos " + std::to_wstring(ours.x()) + L", " + std::to_wstring(ours.y());
            EXPECT_EQ(sidebar_row_with(sidebar, pos.substr(0, 10)), boxed(pos));

            // The map: the other's chunk marked where the wrapping chunk distance puts it.
            chunk_view.switched_in_handler();
            chunk_view.draw_main(board, players.cursors());
            const int64_t cx = chunk_view.chunk_cursor.x + chunk_distance(p.x(), ours.x());
            const int64_t cy = chunk_view.chunk_cursor.y + chunk_distance(p.y(), ours.y());
            // The legend under the map is no part of it.
            const int map_rows = chunk_view.shown_down();
            const bool chunk_in_sight = cx >= 0 && cx < ACROSS && cy >= 0 && cy < map_rows;
            EXPECT_EQ(count_in(main, L'o', map_rows), chunk_in_sight ? 1 : 0);
            if (chunk_in_sight) {
                EXPECT_EQ(PtyScreen::text(main, static_cast<int>(cy), static_cast<int>(3 * cx) + 1, 1), L"o");
            }
            EXPECT_EQ(chunk_view.shows_chunk(other_chunk), chunk_in_sight);
        }
    }
}

TEST_F(ClientEdgesTest, MovingAndScrollingAcrossTheEndsOfTheIntRangeWraps) {
    const Coordinates corners[] = {{MIN, MIN}, {MIN, MAX}, {MAX, MIN}, {MAX, MAX}};
    for (const Coordinates& p : corners) {
        SCOPED_TRACE(testing::Message() << "at " << p.x() << ", " << p.y());
        board_view.center_cursor(p.x(), p.y());
        // Twelve squares right (three past the window's edge, so it scrolls) and down.
        for (int i = 0; i < 12; ++i) {
            board_view.handle_input(KEY_RIGHT);
            board_view.handle_input(KEY_DOWN);
        }
        EXPECT_EQ(cursor.to_global(), Coordinates(along(p.x(), 12), along(p.y(), 12)));
        for (int i = 0; i < 24; ++i) {
            board_view.handle_input(KEY_LEFT);
            board_view.handle_input(KEY_UP);
        }
        EXPECT_EQ(cursor.to_global(), Coordinates(along(p.x(), -12), along(p.y(), -12)));
        board_view.handle_mouse(0, 0, MouseButton::wheel_down);
        board_view.handle_mouse(0, 0, MouseButton::wheel_up);
        board_view.handle_mouse(0, 0, MouseButton::wheel_up);
        EXPECT_EQ(cursor.to_global(), Coordinates(along(p.x(), -12), along(p.y(), -15)));
        board_view.draw_main(board, players.cursors());
        board_view.draw_sidebar(board, players.cursors());

        // The map, fifteen chunks right and down: round the 28 bits of chunk coordinates.
        board_view.center_cursor(p.x(), p.y());
        chunk_view.switched_in_handler();
        for (int i = 0; i < 15; ++i) {
            chunk_view.handle_input(KEY_RIGHT);
            chunk_view.handle_input(KEY_DOWN);
        }
        chunk_view.handle_mouse(0, 0, MouseButton::wheel_up);
        chunk_view.draw_main(board, players.cursors());
        const auto chunk_along = [](int v, int moved) {
            return static_cast<int>(distance((int64_t{v} >> 4) + moved, 0, 28));
        };
        const Coordinates picked(chunk_along(p.x(), 15), chunk_along(p.y(), 12));
        EXPECT_EQ(chunk_view.picked_chunk(), picked);
        EXPECT_TRUE(chunk_view.shows_chunk(picked));
        chunk_view.switched_out_handler();
        EXPECT_EQ(cursor.to_global(), Coordinates(picked.x() * 16 + 8, picked.y() * 16 + 8));
    }
    // Coordinates no chunk can have are never in sight.
    EXPECT_FALSE(board_view.shows_chunk(Coordinates(MIN, MIN)));
    EXPECT_FALSE(chunk_view.shows_chunk(Coordinates(MAX, 0)));
}

}  // namespace
