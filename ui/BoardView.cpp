/*
 * Draws the board in a curses window at three columns per square; each square's global coordinates
 * are the cursor's offset plus its window position, wrapping at the ends of the int range. A frame
 * draws the squares first, then the other players' cursors, then this player's cursor, and then
 * refreshes. Keys and mouse input move the cursor or scroll the offset, and report opens, flags
 * and moves through the callbacks in global coordinates. The returned HandlerResult tells the
 * caller whether to redraw everything or only the cursors. The sidebar uses the shared
 * BoardProgress when one is set, and otherwise counts progress afresh.
 */
#include "BoardView.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "Colours.h"
#include "CursesSetupTeardown.h"
#include "Keys.h"
#include "Sidebar.h"
#include "Utils.h"
#include "Wrapping.h"

namespace yv {

using utils::wrapping_add;
using utils::wrapping_sub;

namespace {

// Rows the mouse wheel scrolls the view by.
constexpr int WHEEL_STEP = 3;

}  // namespace

BoardView::BoardView(CursorData& cursor, Window& main, Window& sidebar, const SquareEvent& ev_square_open,
                     const SquareEvent& ev_square_flag, const SquareEvent& ev_cursor_move)
    : View(cursor, main, sidebar),
      ev_square_open(ev_square_open),
      ev_square_flag(ev_square_flag),
      ev_cursor_move(ev_cursor_move) {}

void BoardView::draw_main(ChunkSquareSource& squareSource, CursorMap& others) {
    main << Erase;
    // Only whole squares are drawn: 80 columns give 26 squares, and the last 2 columns stay blank.
    const int across = main.cols / 3;
    for (int y = 0; y < main.lines; ++y) {
        for (int x = 0; x < across; ++x) {
            // The cursor is placed on the middle column for the mine's "*"; the other branches
            // move back to column 3x and write all three cells.
            main << Move(Vec(3 * x + 1, y));
            const Square& square =
                squareSource.get(Coordinates(wrapping_add(cursor.offset_x, x), wrapping_add(cursor.offset_y, y)));
            if (square.state == SquareState::OPENED && square.is_mine)
                main << L"*";
            else if (square.state == SquareState::FLAGGED)
                draw_flag_square(x, y, square);
            else if (square.state == SquareState::OPENED)
                draw_open_square(x, y, square, squareSource);
            else
                draw_closed_square(x, y, square);
        }
    }
    // Cursors go on after the squares so their brackets overwrite the squares' outer columns.
    draw_cursors(others);
    draw_cursor(squareSource, others);
    main << Refresh;
}

void BoardView::draw_flag_square(int x, int y, const Square& square) {
    // Flags are always bold; colour is added only when the terminal has colours.
    const chtype looks = A_BOLD | (colours_enabled() ? COLOR_PAIR(colour::flag) : 0);
    main << Move(Vec(3 * x, y)) << AttrOn(looks) << L" # " << AttrOff(looks);
    draw_border(square, x, y);
}

void BoardView::draw_closed_square(int x, int y, const Square& square) {
    main << Move(Vec(3 * x, y)) << AttrOn(A_REVERSE) << L"   " << AttrOff(A_REVERSE);
    draw_border(square, x, y);
}

void BoardView::draw_open_square(int x, int y, const Square& square, ChunkSquareSource&) {
    if (square.number == 0 && !square.overflag) {
        main << Move(Vec(3 * x, y)) << L"   ";
    } else {
        // Over-flagging takes precedence over the number's own colour.
        chtype pair = COLOR_PAIR(square.overflag ? colour::overflagged : colour::number[square.number]);
        // Without colours an over-flagged number still stands out.
        if (!colours_enabled()) pair = square.overflag ? A_UNDERLINE : 0;
        // A single digit padded to the square's width, so a number 3 gives " 3 ".
        const wchar_t text[] = {L' ', static_cast<wchar_t>(L'0' + square.number), L' ', L'\0'};
        main << AttrOn(pair) << Move(Vec(3 * x, y)) << text << AttrOff(pair);
    }
    draw_border(square, x, y);
}

// The border is drawn after the square's text, because the bottom-edge branch reads those cells
// back. A global x with x % 16 == 0 is a chunk's first column, and one with (x + 1) % 16 == 0 is
// its last (x = 31 is last, since 32 % 16 == 0). The outer cell on those sides is blanked in the
// border colour, and a chunk's bottom row is underlined.
void BoardView::draw_border(const Square& square, int x, int y) {
    if (!border_enabled) return;
    const int gx = wrapping_add(cursor.offset_x, x);
    const int gy = wrapping_add(cursor.offset_y, y);
    const bool first_column = utils::modulo(gx, 16) == 0;
    const bool last_column = utils::modulo(wrapping_add(gx, 1), 16) == 0;
    if (first_column) main << Move(Vec(3 * x, y)) << Colour(colour::chunk_border) << L" " << ColourEnd;
    if (last_column) main << Move(Vec(3 * x + 2, y)) << Colour(colour::chunk_border) << L" " << ColourEnd;
    // Squares on the left or right edge already show the side border, so only the inner squares of
    // the bottom row are underlined.
    if (utils::modulo(wrapping_add(gy, 1), 16) == 0 && !first_column && !last_column) {
        // A closed bottom square swaps its reverse-video blank for an underlined blank in the edge
        // colour.
        if (square.state == SquareState::CLOSED) {
            const chtype attrs = A_UNDERLINE | COLOR_PAIR(colour::closed_chunk_edge);
            main << Move(Vec(3 * x, y)) << AttrOn(attrs) << L"   " << AttrOff(attrs);
            return;
        }
        // The bottom edge underlines what the square shows, in the colours it has: a
        // digit keeps the colour of its number.
        if (!main.win) return;
        for (int column = 3 * x; column < 3 * x + 3; ++column) {
            cchar_t cell;
            wchar_t chars[CCHARW_MAX + 1] = {};
            attr_t attrs = 0;
            short pair = 0;
            // A cell that cannot be read is left as it is; an empty character becomes a space so
            // that `setcchar` has something to underline.
            if (mvwin_wch(main, y, column, &cell) != OK || getcchar(&cell, chars, &attrs, &pair, nullptr) != OK) continue;
            if (chars[0] == L'\0') chars[0] = L' ';
            cchar_t underlined;
            setcchar(&underlined, chars, attrs | A_UNDERLINE, pair, nullptr);
            mvwadd_wch(main, y, column, &underlined);
        }
    }
}

namespace {

// The colours of the cursors on each cell, by ID, so two on one square always share
// the brackets the same way.
std::map<std::pair<int, int>, std::vector<short>> cursors_by_cell(const CursorMap& cursors, int offset_x,
                                                                   int offset_y, int width, int height) {
    std::vector<std::pair<int, const CursorData*>> by_id;
    for (const auto& [id, c] : cursors) by_id.emplace_back(id, &c);
    // Sorting by ID makes the lowest ID come first in every cell's list.
    std::sort(by_id.begin(), by_id.end());
    std::map<std::pair<int, int>, std::vector<short>> cells;
    for (const auto& [id, c] : by_id) {
        // Where on the window, the board wrapping round at the ends of the int range.
        const int sx = wrapping_sub(c->x, offset_x);
        const int sy = wrapping_sub(c->y, offset_y);
        // Positions are counted in squares, and `width` is given in columns by the caller, so
        // squares past the last whole one also pass here; the `wmove` check in `draw_cursors`
        // drops those brackets.
        if (sx < 0 || sy < 0 || sx >= width || sy >= height) continue;
        cells[{sx, sy}].push_back(static_cast<short>(c->color));
    }
    return cells;
}

}  // namespace

// Each player's brackets in its colour; where two share a square the left bracket is the
// first's and the right the second's, so both show.
void BoardView::draw_cursors(CursorMap& cursors) {
    if (!main.win) return;
    const auto bracket = [this](int column, int row, char c, short pair) {
        const chtype looks = A_BOLD | COLOR_PAIR(pair);
        // Straight to the window: a bracket whose place is off the window is skipped
        // rather than written wherever the cursor happens to be.
        if (wmove(main, row, column) == OK) waddch(main, static_cast<chtype>(c) | looks);
    };
    // Only the first two players on a cell are shown; a lone cursor uses its own colour for both
    // brackets.
    for (const auto& [cell, colours] : cursors_by_cell(cursors, cursor.offset_x, cursor.offset_y, main.cols, main.lines)) {
        const auto [sx, sy] = cell;
        bracket(3 * sx, sy, '[', colours.front());
        bracket(3 * sx + 2, sy, ']', colours.size() > 1 ? colours[1] : colours.front());
    }
}

// Our own brackets carry no colour; on a square we share, the right one takes the
// colour of the other player there (the first by ID).
void BoardView::draw_cursor(ChunkSquareSource&, CursorMap& cursors) {
    const Coordinates here = cursor.to_global();
    std::optional<int> sharer;
    short sharer_colour = 0;
    for (const auto& [id, c] : cursors)
        if (Coordinates(c.x, c.y) == here && (!sharer || id < *sharer)) {
            sharer = id;
            sharer_colour = static_cast<short>(c.color);
        }
    main << Move(Vec(3 * cursor.x, cursor.y)) << L"[" << Move(Vec(3 * cursor.x + 2, cursor.y));
    if (sharer) {
        const chtype looks = A_BOLD | COLOR_PAIR(sharer_colour);
        main << AttrOn(looks) << L"]" << AttrOff(looks);
    } else {
        main << L"]";
    }
    main << Refresh;
}

bool BoardView::shows_chunk(const Coordinates& chunk) const {
    const int across = main.cols / 3;
    // A window too small to hold one square shows no chunk.
    if (across <= 0 || main.lines <= 0) return false;
    if (!utils::is_chunk_coordinate(chunk.x()) || !utils::is_chunk_coordinate(chunk.y())) return false;
    // The chunk's 16 squares and the window's squares overlap on the wrapping line when
    // either starts inside the other.
    const auto overlaps = [](int chunk, int first, int count) {
        const int start = utils::global_of(chunk, 0);
        // Casting the wrapped difference to unsigned gives the forward distance along the wrapping
        // line. With offset 10 and 26 squares across, a chunk starting at 16 is 6 ahead, so it
        // overlaps. A chunk starting at 0 is "behind" (its difference is huge as unsigned), but
        // the window starts 10 squares into it, which is under 16, so it also overlaps.
        return static_cast<uint32_t>(wrapping_sub(start, first)) < static_cast<uint32_t>(count) ||
               static_cast<uint32_t>(wrapping_sub(first, start)) < 16u;
    };
    return overlaps(chunk.x(), cursor.offset_x, across) && overlaps(chunk.y(), cursor.offset_y, main.lines);
}

void BoardView::center_cursor() { center_cursor(global_x(), global_y()); }

void BoardView::center_cursor(int global_x, int global_y) {
    // The cursor is put at half the squares across and half the lines; the offsets are chosen so
    // the global square stays under it. With 80 columns, x is 13 and offset_x is global_x - 13.
    cursor.x = main.cols / 6;
    cursor.offset_x = wrapping_sub(global_x, main.cols / 6);
    cursor.y = main.lines / 2;
    cursor.offset_y = wrapping_sub(global_y, main.lines / 2);
    ev_cursor_move(global_x, global_y);
}

bool BoardView::move_cursor(int key, int step) {
    switch (key) {
        case KEY_UP:
            // Within `step` of an edge, the view scrolls instead: the cursor keeps its window
            // position, and the global square moves by `step` either way.
            if (cursor.y >= step) {
                cursor.y -= step;
                return false;
            }
            cursor.offset_y = wrapping_sub(cursor.offset_y, step);
            return true;
        case KEY_DOWN:
            if (cursor.y < main.lines - step) {
                cursor.y += step;
                return false;
            }
            cursor.offset_y = wrapping_add(cursor.offset_y, step);
            return true;
        case KEY_LEFT:
            if (cursor.x >= step) {
                cursor.x -= step;
                return false;
            }
            cursor.offset_x = wrapping_sub(cursor.offset_x, step);
            return true;
        default:  // KEY_RIGHT
            // The right bound counts whole squares, as `draw_main` does.
            if (cursor.x < main.cols / 3 - step) {
                cursor.x += step;
                return false;
            }
            cursor.offset_x = wrapping_add(cursor.offset_x, step);
            return true;
    }
}

HandlerResult BoardView::handle_input(int ch) {
    if (const auto movement = movement_key(ch)) {
        const bool scrolled = move_cursor(movement->direction, movement->step);
        // The quiet letters move without telling the others where we are.
        if (movement->announced) ev_cursor_move(global_x(), global_y());
        // A scroll moves every square, so everything is redrawn; otherwise only the cursors
        // change.
        return scrolled ? DRAW_ALL : DRAW_CURSORS;
    }
    switch (ch) {
        case ' ':
            ev_square_open(global_x(), global_y());
            return DRAW_ALL;
        case 'f':
            ev_square_flag(global_x(), global_y());
            return DRAW_ALL;
        case 'c':
            center_cursor();
            return DRAW_ALL;
        case '0':
            center_cursor(0, 0);
            return DRAW_ALL;
        case 'b':
            border_enabled = !border_enabled;
            return DRAW_ALL;
        // Unknown keys still return DRAW_CURSORS.
        default:
            return DRAW_CURSORS;
    }
}

HandlerResult BoardView::handle_mouse(int col, int row, MouseButton button) {
    if (button == MouseButton::wheel_up || button == MouseButton::wheel_down) {
        // The wheel moves the view and not the cursor's window position, so the cursor's global
        // row changes by 3 and is announced.
        cursor.offset_y = wrapping_add(cursor.offset_y, button == MouseButton::wheel_up ? -WHEEL_STEP : WHEEL_STEP);
        ev_cursor_move(global_x(), global_y());
        return DRAW_ALL;
    }
    // Clicks outside the window, or in the leftover columns past the last whole square, are
    // ignored.
    if (col < 0 || row < 0 || col / 3 >= main.cols / 3 || row >= main.lines) return DRAW_CURSORS;
    cursor.x = col / 3;
    cursor.y = row;
    ev_cursor_move(global_x(), global_y());
    if (button == MouseButton::left)
        ev_square_open(global_x(), global_y());
    else
        ev_square_flag(global_x(), global_y());
    return DRAW_ALL;
}

void BoardView::draw_sidebar(ChunkSquareSource& squareSource, CursorMap& cursors) {
    draw_sidebar_at(squareSource, cursors, Coordinates(global_x(), global_y()));
}

void BoardView::draw_sidebar_at(ChunkSquareSource& squareSource, CursorMap& cursors, const Coordinates& position) {
    static const Roster nobody;
    BoardProgress counted;
    // Without a shared progress, a local count is made fresh on every drawing.
    BoardProgress* shown = progress ? progress : &counted;
    // Chunks can also leave the board (a new board after a reconnection): a count that
    // no longer matches is made again from the whole board.
    if (!progress || progress->known != static_cast<long>(squareSource.get_chunks().size()))
        shown->recount(squareSource.get_chunks());
    const Coordinates chunk = utils::to_chunk_coordinates(position);
    std::optional<int> mines_left;
    // The mines-left box is filled only when the chunk under `position` is held.
    if (const auto held = squareSource.get_chunk(chunk))
        mines_left = mines_left_in(**held, squareSource.chunk_mines(chunk));
    draw_sidebar_of(sidebar, SidebarContent{roster ? *roster : nobody, cursors, position, chunk, *shown, own_colour,
                                            mines_left});
}

void BoardView::handle_sticky_flag() {
    // The first call remembers where it flagged; the second call turns sticky flags off and
    // forgets that square. The flag is sent on every call.
    if (have_previous_flag) {
        sticky_flags = false;
        have_previous_flag = false;
    } else {
        previous_flag = Coordinates(global_x(), global_y());
        have_previous_flag = true;
    }
    ev_square_flag(global_x(), global_y());
}

}  // namespace yv
