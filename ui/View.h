#pragma once

#include "ChunkSquareSource.h"
#include "Cursor.h"
#include "Window.h"
#include "Wrapping.h"

namespace yv {

namespace message {
class Player;
class CursorMove;
}  // namespace message

// What a view asks of its owner after a key. The frame redraws everything anyway.
enum HandlerResult { DRAW_ALL = 0, DRAW_CURSORS = 1 };

// What the mouse did, at a cell of the main window.
enum class MouseButton { left, right, wheel_up, wheel_down };

// A way of showing the board in the main window. Views read the board and never change
// it; keys become cursor changes or events that the owner of the board acts on.
class View {
public:
    View(CursorData& cursor, Window& main, Window& sidebar) : cursor(cursor), sidebar(sidebar), main(main) {}

    virtual void draw_main(ChunkSquareSource& squareSource, CursorMap& cursors) = 0;
    virtual void draw_sidebar(ChunkSquareSource&, CursorMap&) {}
    virtual void draw_cursor(ChunkSquareSource&, CursorMap&) {}
    virtual HandlerResult handle_input(int) { return DRAW_CURSORS; }
    // A mouse action at column `col`, row `row` of the main window.
    virtual HandlerResult handle_mouse(int, int, MouseButton) { return DRAW_CURSORS; }
    virtual void center_cursor() {}
    virtual void center_cursor(int, int) {}
    // True when any square of chunk `chunk` is in sight.
    virtual bool shows_chunk(const Coordinates&) const { return false; }
    virtual void switched_in_handler() {}
    virtual void switched_out_handler() {}
    virtual void player_quit_handler(const message::Player&) {}
    virtual void player_join_handler(const message::Player&) {}
    virtual void cursor_move_handler(const message::CursorMove&) {}

    // The global square under the cursor, and the chunk that holds it.
    int global_x() const { return utils::wrapping_add(cursor.x, cursor.offset_x); }
    int global_y() const { return utils::wrapping_add(cursor.y, cursor.offset_y); }
    int chunk_x() const { return utils::chunk_of(global_x()); }
    int chunk_y() const { return utils::chunk_of(global_y()); }

    CursorData& cursor;
    Window& sidebar;
    Window& main;

protected:
    ~View() = default;
};

}  // namespace yv
