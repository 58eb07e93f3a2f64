#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_map>

#include "ChunkState.h"

#include "PairHash.h"
#include "View.h"

namespace yv {

// A map of chunks, one three-column cell each: untouched, in progress or finished, with
// the origin, this player and the others marked (by arrows on its rim when off the map),
// and a legend of those looks under it
// where the window has room. Its own cursor picks a chunk and the map scrolls to keep it
// in sight; leaving the map after picking puts the board cursor in the middle of that
// chunk, and leaving without moving returns to exactly where it was.
class ChunkView : public View {
public:
    ChunkView(CursorData& cursor, Window& main, Window& sidebar, const SquareEvent& ev_cursor_move);

    void draw_main(ChunkSquareSource& squareSource, CursorMap& cursors) override;
    void draw_sidebar(ChunkSquareSource& squareSource, CursorMap& cursors) override;
    HandlerResult handle_input(int ch) override;
    HandlerResult handle_mouse(int col, int row, MouseButton button) override;
    // After a new layout: the map keeps its cursor on the same chunk, scrolled into sight.
    bool shows_chunk(const Coordinates& chunk) const override;
    void center_cursor() override;
    using View::center_cursor;
    void switched_in_handler() override;
    void switched_out_handler() override;

    void draw_chunk(int x, int y, Chunk* chunk);
    void draw_empty_chunk(int x, int y);

    // The chunk the map cursor is on.
    Coordinates picked_chunk() const;
    // The square the board cursor goes to when the map is left now.
    Coordinates leaving_to() const;
    // The chunk in the map's top-left cell, and how many chunks it shows across and down.
    Coordinates first_shown() const { return cell_chunk(0, 0); }
    int shown_across() const { return main.cols / 3; }
    int shown_down() const { return std::max(main.lines - legend_rows(), 0); }
    // The rows under the map the legend takes: none when the map would keep too few.
    int legend_rows() const;

    // Where it is given: how far the chunks this client does not hold are played. The
    // chunks held are drawn from the board, whatever this says.
    std::function<std::optional<ChunkState>(const Coordinates&)> summarised;

    int offset_x = 0;
    int offset_y = 0;
    // x, y: the cell in the map; offsets: the chunk shown in the top-left cell.
    CursorData chunk_cursor;
    // Set when the map cursor was moved since the map was entered.
    bool moved = false;
    // This player's colour pair, for the mark of its own chunk.
    int own_colour = 0;

private:
    // Puts the map cursor on `chunk` with the map centred on it.
    void centre_on(const Coordinates& chunk);
    // Moves the map cursor by (dx, dy) cells, scrolling the map at its edges.
    void move_by(int dx, int dy);
    // The chunks with another player in them, and that player's colour.
    using PlayerChunks = std::unordered_map<Coordinates, int32_t, int_pair_hash<Coordinates>>;
    static PlayerChunks player_chunks(const CursorMap& cursors);
    // The chunk shown in cell (x, y) of the map.
    Coordinates cell_chunk(int x, int y) const;
    void draw_cell(int x, int y, std::optional<ChunkState> state, const PlayerChunks& players);
    // How a cell looks: its edges' attributes, and its middle character with its own.
    struct CellLook {
        chtype attrs = 0;
        wchar_t middle = L' ';
        chtype middle_attrs = 0;
    };
    CellLook look_of(std::optional<ChunkState> state, bool origin, bool you, std::optional<int32_t> player) const;
    // Writes a cell at column `column`, row `row` of the window.
    void put_cell(int column, int row, const CellLook& look, bool under_cursor);
    void draw_legend();
    // Arrows on the map's rim towards the origin and the players off the map, each in
    // its player's colour.
    void draw_edge_pointers(const CursorMap& cursors);
    CellLook pointer_look(wchar_t arrow, std::optional<int32_t> colour) const;

    const SquareEvent& ev_cursor_move;
};

}  // namespace yv
