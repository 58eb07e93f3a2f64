#pragma once

#include "BoardProgress.h"
#include "Roster.h"
#include "View.h"

namespace yv {

// The board square by square, three columns per square, with every player's cursor, the
// chunk edges on request and the sidebar boxes.
class BoardView : public View {
public:
    BoardView(CursorData& cursor, Window& main, Window& sidebar, const SquareEvent& ev_square_open,
              const SquareEvent& ev_square_flag, const SquareEvent& ev_cursor_move);

    void draw_main(ChunkSquareSource& squareSource, CursorMap& others) override;
    void draw_sidebar(ChunkSquareSource& squareSource, CursorMap& cursors) override;
    // The sidebar telling of global square `position` rather than the board cursor's.
    void draw_sidebar_at(ChunkSquareSource& squareSource, CursorMap& cursors, const Coordinates& position);
    void draw_cursor(ChunkSquareSource& squareSource, CursorMap& cursors) override;
    HandlerResult handle_input(int ch) override;
    // Clicks move the cursor there (the others are told) and open or flag; the wheel
    // scrolls the view.
    HandlerResult handle_mouse(int col, int row, MouseButton button) override;
    bool shows_chunk(const Coordinates& chunk) const override;
    void center_cursor() override;
    void center_cursor(int global_x, int global_y) override;

    void draw_flag_square(int x, int y, const Square& square);
    void draw_open_square(int x, int y, const Square& square, ChunkSquareSource& squareSource);
    void draw_closed_square(int x, int y, const Square& square);
    void draw_border(const Square& square, int x, int y);
    void draw_cursors(CursorMap& cursors);
    void handle_sticky_flag();

    const SquareEvent& ev_square_open;
    const SquareEvent& ev_square_flag;
    const SquareEvent& ev_cursor_move;
    bool border_enabled = false;
    bool sticky_flags = false;
    bool have_previous_flag = false;
    Coordinates previous_flag{0, 0};
    // Names, score and progress for the sidebar, kept by the frame. Without them the
    // players are listed by ID and the progress is counted at each drawing.
    const Roster* roster = nullptr;
    BoardProgress* progress = nullptr;
    // This player's colour pair, as the others see it.
    int own_colour = 0;

private:
    // Moves the cursor by `step` in one direction, scrolling the view instead when the
    // cursor would leave the grid of whole squares. True when it scrolled.
    bool move_cursor(int key, int step);
};

}  // namespace yv
