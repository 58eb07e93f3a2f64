#pragma once

#include "yv/View.h"

namespace yv {

// A map of chunks, one three-column cell each: untouched, in progress or finished. Its
// own cursor picks a chunk; leaving the map puts the board cursor in the middle of it.
class ChunkView : public View {
public:
    ChunkView(CursorData& cursor, Window& main, Window& sidebar);

    void draw_main(ChunkSquareSource& squareSource, CursorMap& cursors) override;
    void draw_sidebar(ChunkSquareSource& squareSource, CursorMap& cursors) override;
    HandlerResult handle_input(int ch) override;
    // After a new layout: the map is placed for the window's new size as on entry, and
    // its cursor stays on the chunk it was on.
    void center_cursor() override;
    using View::center_cursor;
    void switched_in_handler() override;
    void switched_out_handler() override;

    void draw_chunk(int x, int y, Chunk* chunk);
    void draw_empty_chunk(int x, int y);
    bool is_current_chunk(int x, int y, const Chunk& chunk) const;

    int offset_x = 0;
    int offset_y = 0;
    // x, y: the cell in the map; offsets: the chunk shown in the top-left cell.
    CursorData chunk_cursor;
    bool moved = false;
};

}  // namespace yv
