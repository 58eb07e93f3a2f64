/*
 * Draws a map of chunks, three columns per cell, keeping its own cursor (`chunk_cursor`) whose
 * offsets name the chunk in the top-left cell. Each redraw fills the cells from the chunks this
 * client holds, or else from `summarised`, then draws rim arrows over them and a legend in the
 * rows under the map. The legend's height comes from the window width, and it decides
 * `shown_down`, so every layout question is recomputed from the window each time. Keys, clicks and
 * the wheel move the cursor or scroll the offsets and set `moved`, which decides whether leaving
 * the map moves the board cursor and reports it through `ev_cursor_move`.
 */
#include "ChunkView.h"

#include <algorithm>
#include <cwchar>
#include <unordered_map>
#include <vector>

#include "ChunkChange.h"
#include "ChunkState.h"
#include "Colours.h"
#include "CursesSetupTeardown.h"
#include "EdgePointer.h"
#include "Keys.h"
#include "Utils.h"
#include "Wrapping.h"

namespace yv {

using utils::chunk_add;
using utils::chunk_sub;

namespace {

// Rows the wheel scrolls the map by.
constexpr int WHEEL_STEP = 3;
// The legend gives way when the map would keep fewer rows than this.
constexpr int MIN_MAP_ROWS = 5;

// Which look a legend entry shows; `draw_legend` turns each into the arguments for `look_of` or
// `pointer_look`.
enum class Sample { untouched, in_progress, cleared, cursor, you, player, origin, far };
struct LegendEntry {
    Sample sample;
    const wchar_t* label;
};
// `draw_legend` pairs `legend[i]` with the i-th position from `legend_layout`, so both must keep
// this order.
constexpr LegendEntry legend[] = {
    {Sample::untouched, L"untouched"}, {Sample::in_progress, L"in progress"}, {Sample::cleared, L"cleared"},
    {Sample::cursor, L"cursor"},       {Sample::you, L"you"},                 {Sample::player, L"player"},
    {Sample::origin, L"origin"},       {Sample::far, L"far"},
};
// A sample cell, a space and the label, two spaces apart.
constexpr int SAMPLE = 3;
constexpr int GAP = 2;

// For example, "cursor" takes 3 + 1 + 6 = 10 columns.
int entry_width(const LegendEntry& e) { return SAMPLE + 1 + static_cast<int>(std::wcslen(e.label)); }

// Where each entry goes in rows `cols` wide, filled left to right; empty when one does
// not fit at all.
std::vector<Vec> legend_layout(int cols) {
    // At 30 columns: "untouched" (13) goes at (0, 0); "in progress" (15) at (15, 0), since 13 + 2
    // + 15 = 30 still fits; "cleared" (11) would need 43, so it starts row 1 at (0, 1).
    std::vector<Vec> at;
    int x = 0, y = 0;
    for (const LegendEntry& e : legend) {
        const int w = entry_width(e);
        // Returning no positions makes `legend_rows` zero, so no legend is drawn when any single
        // entry is wider than the window.
        if (w > cols) return {};
        // Only an entry after another on the row can start a new row, so no row is ever left
        // empty.
        if (x > 0 && x + GAP + w > cols) {
            x = 0;
            ++y;
        }
        if (x > 0) x += GAP;
        at.emplace_back(x, y);
        x += w;
    }
    return at;
}

}  // namespace

ChunkView::ChunkView(CursorData& cursor, Window& main, Window& sidebar, const SquareEvent& ev_cursor_move)
    : View(cursor, main, sidebar), ev_cursor_move(ev_cursor_move) {}

void ChunkView::draw_main(ChunkSquareSource& squareSource, CursorMap& cursors) {
    // Order matters: the rim arrows overwrite cells already drawn, and the legend goes in the rows
    // below `shown_down`.
    main << Erase;
    const PlayerChunks players = player_chunks(cursors);
    // One or two columns left over from the division stay blank.
    const int across = main.cols / 3;
    for (int y = 0; y < shown_down(); ++y) {
        for (int x = 0; x < across; ++x) {
            const Coordinates where = cell_chunk(x, y);
            std::optional<ChunkState> state;
            // A held chunk wins over the summary; with neither, the state is empty and the cell
            // looks like an untouched one.
            if (auto chunk = squareSource.get_chunk(where)) state = chunk_state(**chunk);
            else if (summarised) state = summarised(where);
            draw_cell(x, y, state, players);
        }
    }
    draw_edge_pointers(cursors);
    draw_legend();
    main << Refresh;
}

int ChunkView::legend_rows() const {
    const std::vector<Vec> at = legend_layout(main.cols);
    if (at.empty()) return 0;
    // With 20 window rows and a two-row legend the map keeps 18 rows; with 6 rows it would keep 4,
    // under `MIN_MAP_ROWS`, so the legend is dropped.
    const int rows = at.back().y + 1;
    return main.lines - rows >= MIN_MAP_ROWS ? rows : 0;
}

void ChunkView::draw_legend() {
    const int rows = legend_rows();
    if (rows == 0) return;
    // The same width gives the same positions that `legend_rows` counted.
    const std::vector<Vec> at = legend_layout(main.cols);
    const int top = main.lines - rows;
    for (std::size_t i = 0; i < at.size(); ++i) {
        const LegendEntry& e = legend[i];
        CellLook look;
        switch (e.sample) {
            case Sample::untouched: look = look_of(ChunkState::untouched, false, false, std::nullopt); break;
            case Sample::in_progress: look = look_of(ChunkState::in_progress, false, false, std::nullopt); break;
            case Sample::cleared: look = look_of(ChunkState::cleared, false, false, std::nullopt); break;
            // The cursor sample is a blank cell; the brackets come from `under_cursor` in the
            // `put_cell` call below.
            case Sample::cursor: look = look_of(std::nullopt, false, false, std::nullopt); break;
            case Sample::you: look = look_of(std::nullopt, false, true, std::nullopt); break;
            case Sample::player: look = look_of(std::nullopt, false, false, colour::first_player); break;
            case Sample::origin: look = look_of(std::nullopt, true, false, std::nullopt); break;
            case Sample::far: look = pointer_look(arrow_glyph(7), colour::first_player); break;
        }
        put_cell(at[i].x, top + at[i].y, look, e.sample == Sample::cursor);
        main << Move(Vec(at[i].x + SAMPLE, top + at[i].y)) << L" " << e.label;
    }
}

// The origin first, then the others, this player last: where marks meet, the last one drawn
// is the one that matters most.
void ChunkView::draw_edge_pointers(const CursorMap& cursors) {
    // Positions are relative to the top-left cell, so chunks above or left of the map give
    // negative values.
    const auto point_at = [&](const Coordinates& chunk, std::optional<int32_t> colour) {
        const int x = chunk_sub(chunk.x(), chunk_cursor.offset_x);
        const int y = chunk_sub(chunk.y(), chunk_cursor.offset_y);
        const auto pointer = edge_pointer(shown_across(), shown_down(), x, y);
        if (!pointer) return;
        // An arrow on the map cursor's cell keeps the cursor brackets.
        put_cell(3 * pointer->x, pointer->y, pointer_look(arrow_glyph(pointer->direction), colour),
                 pointer->x == chunk_cursor.x && pointer->y == chunk_cursor.y);
    };
    point_at(Coordinates(0, 0), std::nullopt);
    // Each cursor holds a square, turned into its chunk here.
    for (const auto& [id, c] : cursors) point_at(utils::to_chunk_coordinates(Coordinates(c.x, c.y)), c.color);
    point_at(utils::to_chunk_coordinates(cursor.to_global()), own_colour);
}

ChunkView::CellLook ChunkView::pointer_look(wchar_t arrow, std::optional<int32_t> colour) const {
    CellLook look;
    look.middle = arrow;
    // Without a colour the arrow keeps plain attributes; with one it is bold, and coloured only
    // when colours are enabled.
    if (colour) look.middle_attrs = A_BOLD | (colours_enabled() ? COLOR_PAIR(*colour) : 0);
    return look;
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
    // Cells drawn singly get an empty player table, so they never show another player's mark.
    draw_cell(x, y, chunk ? std::optional(chunk_state(*chunk)) : std::nullopt, PlayerChunks());
}

void ChunkView::draw_empty_chunk(int x, int y) { draw_cell(x, y, std::nullopt, PlayerChunks()); }

// A cell is "[m]" under the map cursor and " m " elsewhere, so the cursor shows on every
// cell whatever its colour. The middle character tells the state without colour too: "!"
// in progress, "=" finished when there are no colours, "+" the origin, "@" this player
// and "o" another player (in the player's colour).
void ChunkView::draw_cell(int x, int y, std::optional<ChunkState> state, const PlayerChunks& players) {
    const Coordinates where = cell_chunk(x, y);
    const auto player = players.find(where);
    // Compares the chunk holding the board cursor's square with this cell's chunk.
    const bool you = where == utils::to_chunk_coordinates(cursor.to_global());
    put_cell(3 * x, y,
             look_of(state, where == Coordinates(0, 0), you,
                     player != players.end() ? std::optional(player->second) : std::nullopt),
             x == chunk_cursor.x && y == chunk_cursor.y);
}

ChunkView::CellLook ChunkView::look_of(std::optional<ChunkState> state, bool origin, bool you,
                                       std::optional<int32_t> player) const {
    const bool colours = colours_enabled();
    CellLook look;
    // An empty state equals neither value, so unknown chunks and untouched ones both keep blank
    // edges and middle.
    if (state == ChunkState::cleared) {
        look.attrs = COLOR_PAIR(colour::chunk_finished);
        // With colours the green pair alone shows a finished chunk; `!` marks one in progress
        // either way.
        if (!colours) look.middle = L'=';
    } else if (state == ChunkState::in_progress) {
        look.attrs = COLOR_PAIR(colour::chunk_in_progress);
        look.middle = L'!';
    }
    // Without colours the pairs set above are dropped, so cells are told apart by the middle
    // character only.
    if (!colours) look.attrs = 0;
    // The origin mark shows only on a blank middle, so `!` and `=` take its place.
    if (look.middle == L' ' && origin) look.middle = L'+';
    look.middle_attrs = look.attrs;
    // Where we are counts most: the map is read from there.
    if (you || player) {
        look.middle = you ? L'@' : L'o';
        // `*player` is read only when `you` is false, and then `player` must hold a value.
        look.middle_attrs = A_BOLD | (colours ? COLOR_PAIR(you ? own_colour : *player) : 0);
    }
    return look;
}

void ChunkView::put_cell(int column, int row, const CellLook& look, bool under_cursor) {
    // Each part is its own one-character string so the edges and the middle take different
    // attributes.
    const wchar_t left[] = {under_cursor ? L'[' : L' ', L'\0'};
    const wchar_t centre[] = {look.middle, L'\0'};
    const wchar_t right[] = {under_cursor ? L']' : L' ', L'\0'};
    main << Move(Vec(column, row)) << AttrOn(look.attrs) << left << AttrOff(look.attrs);
    main << AttrOn(look.middle_attrs) << centre << AttrOff(look.middle_attrs);
    main << AttrOn(look.attrs) << right << AttrOff(look.attrs);
}

// The frame draws the sidebar for the map (where leaving it goes); drawn alone, the
// sidebar is shown again as it was.
void ChunkView::draw_sidebar(ChunkSquareSource&, CursorMap&) {
    if (!sidebar.win) return;
    // `touchwin` marks the whole sidebar as changed, so the refresh writes out what the window
    // already holds without drawing it again.
    touchwin(sidebar.win);
    sidebar << Refresh;
}

Coordinates ChunkView::picked_chunk() const { return cell_chunk(chunk_cursor.x, chunk_cursor.y); }

Coordinates ChunkView::leaving_to() const {
    // After a move, the square at (8, 8) inside the picked chunk; otherwise the board cursor's own
    // square, unchanged.
    return moved ? utils::to_global_coordinates(Coordinates(8, 8), picked_chunk()) : cursor.to_global();
}

void ChunkView::centre_on(const Coordinates& chunk) {
    // `cols / 6` is half of the `cols / 3` cells: at 60 columns, cell 10 of 20, and the offsets
    // are set so that cell shows `chunk`.
    chunk_cursor.x = main.cols / 6;
    chunk_cursor.y = shown_down() / 2;
    chunk_cursor.offset_x = chunk_sub(chunk.x(), chunk_cursor.x);
    chunk_cursor.offset_y = chunk_sub(chunk.y(), chunk_cursor.y);
}

void ChunkView::move_by(int dx, int dy) {
    // The last cell indices, held at 0 so a tiny window still gives a valid clamp range.
    const int last_x = std::max(main.cols / 3 - 1, 0);
    const int last_y = std::max(shown_down() - 1, 0);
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
    // '0' jumps the map to the origin.
    if (ch == '0') {
        centre_on(Coordinates(0, 0));
        moved = true;
        return DRAW_ALL;
    }
    const auto movement = movement_key(ch);
    // Keys that are not movement change nothing here but still ask for a full redraw.
    if (!movement) return DRAW_ALL;
    const int step = movement->step;
    switch (movement->direction) {
        case KEY_UP: move_by(0, -step); break;
        case KEY_DOWN: move_by(0, step); break;
        case KEY_LEFT: move_by(-step, 0); break;
        // Every direction other than the three above moves right.
        default: move_by(step, 0); break;
    }
    moved = true;
    return DRAW_ALL;
}

HandlerResult ChunkView::handle_mouse(int col, int row, MouseButton button) {
    switch (button) {
        case MouseButton::wheel_up:
            // The wheel scrolls the offsets only; the cursor's cell stays, so the chunk it picks
            // changes with the scroll.
            chunk_cursor.offset_y = chunk_sub(chunk_cursor.offset_y, WHEEL_STEP);
            break;
        case MouseButton::wheel_down:
            chunk_cursor.offset_y = chunk_add(chunk_cursor.offset_y, WHEEL_STEP);
            break;
        default:
            // Clicks outside the cells, including the leftover columns past the last whole cell,
            // leave the map and `moved` as they were.
            if (col < 0 || row < 0 || col / 3 >= main.cols / 3 || row >= shown_down()) return DRAW_CURSORS;
            chunk_cursor.x = col / 3;
            chunk_cursor.y = row;
            break;
    }
    moved = true;
    return DRAW_ALL;
}

void ChunkView::switched_in_handler() {
    // Clearing `moved` lets leaving without any move put the board cursor back exactly where it
    // was.
    centre_on(utils::to_chunk_coordinates(cursor.to_global()));
    moved = false;
}

bool ChunkView::shows_chunk(const Coordinates& chunk) const {
    // A coordinate outside the chunk range is never on the map.
    if (!utils::is_chunk_coordinate(chunk.x()) || !utils::is_chunk_coordinate(chunk.y())) return false;
    const int x = chunk_sub(chunk.x(), chunk_cursor.offset_x);
    const int y = chunk_sub(chunk.y(), chunk_cursor.offset_y);
    return x >= 0 && y >= 0 && x < main.cols / 3 && y < shown_down();
}

// Keeps the same chunk picked and centres the map on it again.
void ChunkView::center_cursor() { centre_on(picked_chunk()); }

void ChunkView::switched_out_handler() {
    const int across = main.cols / 3;
    // The board cursor's cell is checked against the window, so a layout that pushed it out also
    // gets a recentred board cursor.
    const bool off_window = cursor.x < 0 || cursor.y < 0 || cursor.x >= across || cursor.y >= main.lines;
    if (!moved && !off_window) return;  // back to exactly where the player was
    const Coordinates g = leaving_to();
    // The board cursor goes to the middle cell with offsets chosen so that cell is `g`; the
    // listeners are then told of `g`.
    cursor.offset_x = utils::wrapping_sub(g.x(), main.cols / 6);
    cursor.offset_y = utils::wrapping_sub(g.y(), main.lines / 2);
    cursor.x = main.cols / 6;
    cursor.y = main.lines / 2;
    moved = false;
    ev_cursor_move(g.x(), g.y());
}

}  // namespace yv
