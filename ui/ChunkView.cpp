#include "ChunkView.h"

#include <algorithm>
#include <unordered_map>

#include "ChunkChange.h"
#include "ChunkState.h"
#include "Colours.h"
#include "CursesSetupTeardown.h"
#include "Keys.h"
#include "Utils.h"
#include "Wrapping.h"

namespace yv {

using utils::chunk_add;
using utils::chunk_sub;

namespace {

// Rows the wheel scrolls the map by.
constexpr int WHEEL_STEP = 3;

}  // namespace

ChunkView::ChunkView(CursorData& cursor, Window& main, Window& sidebar, const SquareEvent& ev_cursor_move)
    : View(cursor, main, sidebar), ev_cursor_move(ev_cursor_move) {}

void ChunkView::draw_main(ChunkSquareSource& squareSource, CursorMap& cursors) {
    main << Erase;
    const PlayerChunks players = player_chunks(cursors);
    const int across = main.cols / 3;
    for (int y = 0; y < main.lines; ++y) {
        for (int x = 0; x < across; ++x) {
            const Coordinates where = cell_chunk(x, y);
            std::optional<ChunkState> state;
            if (auto chunk = squareSource.get_chunk(where)) state = chunk_state(**chunk);
            else if (summarised) state = summarised(where);
            draw_cell(x, y, state, players);
        }
    }
    main << Refresh;
}

// Made once per drawing, so a cell costs the same however many players there are.
ChunkView::PlayerChunks ChunkView::player_chunks(const CursorMap& cursors) {
    PlayerChunks chunks;
    // The first cursor met in a chunk gives its colour, as it always has.
    for (const auto& [id, c] : cursors) chunks.emplace(utils::to_chunk_coordinates(Coordinates(c.x, c.y)), c.color);
    return chunks;
}

Coordinates ChunkView::cell_chunk(int x, int y) const {
    return Coordinates(chunk_add(chunk_cursor.offset_x, x), chunk_add(chunk_cursor.offset_y, y));
}

void ChunkView::draw_chunk(int x, int y, Chunk* chunk) {
    draw_cell(x, y, chunk ? std::optional(chunk_state(*chunk)) : std::nullopt, PlayerChunks());
}

void ChunkView::draw_empty_chunk(int x, int y) { draw_cell(x, y, std::nullopt, PlayerChunks()); }

// A cell is "[m]" under the map cursor and " m " elsewhere, so the cursor shows on every
// cell whatever its colour. The middle character tells the state without colour too: "!"
// in progress, "=" finished when there are no colours, "+" the origin, "o" another player
// (in the player's colour).
void ChunkView::draw_cell(int x, int y, std::optional<ChunkState> state, const PlayerChunks& players) {
    const bool colours = colours_enabled();
    const Coordinates where = cell_chunk(x, y);
    const bool under_cursor = x == chunk_cursor.x && y == chunk_cursor.y;

    chtype attrs = 0;
    wchar_t middle = L' ';
    if (state == ChunkState::cleared) {
        attrs = COLOR_PAIR(colour::chunk_finished);
        if (!colours) middle = L'=';
    } else if (state == ChunkState::in_progress) {
        attrs = COLOR_PAIR(colour::chunk_in_progress);
        middle = L'!';
    }
    if (!colours) attrs = 0;
    if (middle == L' ' && where == Coordinates(0, 0)) middle = L'+';

    chtype middle_attrs = attrs;
    if (const auto player = players.find(where); player != players.end()) {
        middle = L'o';
        middle_attrs = A_BOLD | (colours ? COLOR_PAIR(player->second) : 0);
    }

    const wchar_t left[] = {under_cursor ? L'[' : L' ', L'\0'};
    const wchar_t centre[] = {middle, L'\0'};
    const wchar_t right[] = {under_cursor ? L']' : L' ', L'\0'};
    main << Move(Vec(3 * x, y)) << AttrOn(attrs) << left << AttrOff(attrs);
    main << AttrOn(middle_attrs) << centre << AttrOff(middle_attrs);
    main << AttrOn(attrs) << right << AttrOff(attrs);
}

// The sidebar keeps what the board view drew there; after a new layout cleared the
// screen it is shown again as it was.
void ChunkView::draw_sidebar(ChunkSquareSource&, CursorMap&) {
    if (!sidebar.win) return;
    touchwin(sidebar.win);
    sidebar << Refresh;
}

Coordinates ChunkView::picked_chunk() const { return cell_chunk(chunk_cursor.x, chunk_cursor.y); }

void ChunkView::centre_on(const Coordinates& chunk) {
    chunk_cursor.x = main.cols / 6;
    chunk_cursor.y = main.lines / 2;
    chunk_cursor.offset_x = chunk_sub(chunk.x(), chunk_cursor.x);
    chunk_cursor.offset_y = chunk_sub(chunk.y(), chunk_cursor.y);
}

void ChunkView::move_by(int dx, int dy) {
    const int last_x = std::max(main.cols / 3 - 1, 0);
    const int last_y = std::max(main.lines - 1, 0);
    chunk_cursor.x += dx;
    chunk_cursor.y += dy;
    // At an edge the map scrolls under the cursor instead.
    const int x = std::clamp(chunk_cursor.x, 0, last_x);
    const int y = std::clamp(chunk_cursor.y, 0, last_y);
    chunk_cursor.offset_x = chunk_add(chunk_cursor.offset_x, chunk_cursor.x - x);
    chunk_cursor.offset_y = chunk_add(chunk_cursor.offset_y, chunk_cursor.y - y);
    chunk_cursor.x = x;
    chunk_cursor.y = y;
}

HandlerResult ChunkView::handle_input(int ch) {
    if (ch == '0') {
        centre_on(Coordinates(0, 0));
        moved = true;
        return DRAW_ALL;
    }
    const auto movement = movement_key(ch);
    if (!movement) return DRAW_ALL;
    const int step = movement->step;
    switch (movement->direction) {
        case KEY_UP: move_by(0, -step); break;
        case KEY_DOWN: move_by(0, step); break;
        case KEY_LEFT: move_by(-step, 0); break;
        default: move_by(step, 0); break;
    }
    moved = true;
    return DRAW_ALL;
}

HandlerResult ChunkView::handle_mouse(int col, int row, MouseButton button) {
    switch (button) {
        case MouseButton::wheel_up:
            chunk_cursor.offset_y = chunk_sub(chunk_cursor.offset_y, WHEEL_STEP);
            break;
        case MouseButton::wheel_down:
            chunk_cursor.offset_y = chunk_add(chunk_cursor.offset_y, WHEEL_STEP);
            break;
        default:
            if (col < 0 || row < 0 || col / 3 >= main.cols / 3 || row >= main.lines) return DRAW_CURSORS;
            chunk_cursor.x = col / 3;
            chunk_cursor.y = row;
            break;
    }
    moved = true;
    return DRAW_ALL;
}

void ChunkView::switched_in_handler() {
    centre_on(utils::to_chunk_coordinates(cursor.to_global()));
    moved = false;
}

bool ChunkView::shows_chunk(const Coordinates& chunk) const {
    if (!utils::is_chunk_coordinate(chunk.x()) || !utils::is_chunk_coordinate(chunk.y())) return false;
    const int x = chunk_sub(chunk.x(), chunk_cursor.offset_x);
    const int y = chunk_sub(chunk.y(), chunk_cursor.offset_y);
    return x >= 0 && y >= 0 && x < main.cols / 3 && y < main.lines;
}

void ChunkView::center_cursor() { centre_on(picked_chunk()); }

void ChunkView::switched_out_handler() {
    const int across = main.cols / 3;
    const bool off_window = cursor.x < 0 || cursor.y < 0 || cursor.x >= across || cursor.y >= main.lines;
    if (!moved && !off_window) return;  // back to exactly where the player was
    const Coordinates g =
        moved ? utils::to_global_coordinates(Coordinates(8, 8), picked_chunk()) : cursor.to_global();
    cursor.offset_x = utils::wrapping_sub(g.x(), main.cols / 6);
    cursor.offset_y = utils::wrapping_sub(g.y(), main.lines / 2);
    cursor.x = main.cols / 6;
    cursor.y = main.lines / 2;
    moved = false;
    ev_cursor_move(g.x(), g.y());
}

}  // namespace yv
