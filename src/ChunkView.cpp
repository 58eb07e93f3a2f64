/*
 * Draws a map of the board, one three-cell slot per chunk, and moves a chunk cursor over it.
 * chunk_cursor keeps a screen position plus an offset whose sum is a chunk coordinate. Switching
 * in derives it from the shared board cursor, and switching out, only after a move, writes the
 * chosen chunk back into that cursor.
 */
#include "yv/ChunkView.h"

#include "yv/Utils.h"

namespace yv {
namespace {

constexpr short FINISHED_COLOR = 19;
constexpr short IN_PROGRESS_COLOR = BORDER_COLOR;

}  // namespace

ChunkView::ChunkView(CursorData& cursor, Window& main, Window& sidebar) : View(cursor, main, sidebar) {}

void ChunkView::draw_main(ChunkSquareSource& squareSource, CursorMap&) {
    main << Erase;
    // Each chunk takes three columns, so 80 columns show 26 chunks and leave two blank.
    const int across = main.cols / 3;
    for (int y = 0; y < main.lines; ++y) {
        for (int x = 0; x < across; ++x) {
            main << Move(Vec(3 * x + 1, y));
            auto chunk = squareSource.get_chunk(Coordinates(x + chunk_cursor.offset_x, y + chunk_cursor.offset_y));
            if (chunk)
                draw_chunk(x, y, *chunk);
            else
                draw_empty_chunk(x, y);
        }
    }
    main << Refresh;
}

void ChunkView::draw_chunk(int x, int y, Chunk* chunk) {
    main << Move(Vec(3 * x, y));
    const bool under_cursor = x == chunk_cursor.x && y == chunk_cursor.y;
    wchar_t text[] = {under_cursor ? L'[' : L' ', L' ', under_cursor ? L']' : L' ', L'\0'};

    // A chunk with no closed square counts as finished, one with only closed squares as untouched,
    // and any mix is marked with a '!' in the middle; the brackets mark the chunk under the
    // cursor.
    const bool finished = chunk->all_squares([](const Square& s) { return s.state != SquareState::CLOSED; });
    if (finished) {
        main << AttrOn(COLOR_PAIR(FINISHED_COLOR)) << text << AttrOff(COLOR_PAIR(FINISHED_COLOR));
        return;
    }
    const bool untouched = chunk->all_squares([](const Square& s) { return s.state == SquareState::CLOSED; });
    if (untouched) {
        main << text;
        return;
    }
    text[1] = L'!';
    main << AttrOn(COLOR_PAIR(IN_PROGRESS_COLOR)) << text << AttrOff(COLOR_PAIR(IN_PROGRESS_COLOR));
}

// The sidebar keeps what the board view drew there; after a new layout cleared the
// screen it is shown again as it was.
void ChunkView::draw_sidebar(ChunkSquareSource&, CursorMap&) {
    if (!sidebar.win) return;
    // touchwin marks every line as changed, so the refresh rewrites the whole window rather than
    // only its changes.
    touchwin(sidebar.win);
    sidebar << Refresh;
}

void ChunkView::draw_empty_chunk(int x, int y) { main << Move(Vec(3 * x, y)) << L"   "; }

bool ChunkView::is_current_chunk(int x, int y, const Chunk&) const {
    return x + offset_x == chunk_x() && y + offset_y == chunk_y();
}

HandlerResult ChunkView::handle_input(int ch) {
    // The map does not scroll: the cursor stays inside it, and from outside it may
    // only step back toward it.
    switch (ch) {
        case KEY_DOWN:
            if (chunk_cursor.y < main.lines - 1) chunk_cursor.y += 1;
            break;
        case KEY_UP:
            if (chunk_cursor.y > 0) chunk_cursor.y -= 1;
            break;
        case KEY_LEFT:
            if (chunk_cursor.x > 0) chunk_cursor.x -= 1;
            break;
        case KEY_RIGHT:
            if (chunk_cursor.x < main.cols / 3 - 1) chunk_cursor.x += 1;
            break;
        default:
            break;
    }
    // Any key, even an unhandled one, counts as a move, so leaving the view afterwards rewrites
    // the board cursor.
    moved = true;
    return DRAW_ALL;
}

void ChunkView::switched_in_handler() {
    const Coordinates c = utils::to_chunk_coordinates(cursor.to_global());
    // Chunk 0 sits mid-map and the cursor's chunk c sits c slots from it: with 90 columns and c.x
    // of 4, x is 19 and offset_x is -15, which sum back to 4.
    chunk_cursor.x = main.cols / 6 + c.x();
    chunk_cursor.y = main.lines / 2 + c.y();
    chunk_cursor.offset_x = -(main.cols / 6);
    chunk_cursor.offset_y = -(main.lines / 2);
}

void ChunkView::center_cursor() {
    // The same chunk stays under the cursor; the offsets are reset as on switching in, and the
    // screen position is recomputed from them.
    const int chunk_x = chunk_cursor.x + chunk_cursor.offset_x;
    const int chunk_y = chunk_cursor.y + chunk_cursor.offset_y;
    chunk_cursor.offset_x = -(main.cols / 6);
    chunk_cursor.offset_y = -(main.lines / 2);
    chunk_cursor.x = chunk_x - chunk_cursor.offset_x;
    chunk_cursor.y = chunk_y - chunk_cursor.offset_y;
}

void ChunkView::switched_out_handler() {
    if (!moved) return;
    const Coordinates g = utils::to_global_coordinates(
        Coordinates(8, 8), Coordinates(chunk_cursor.x + chunk_cursor.offset_x, chunk_cursor.y + chunk_cursor.offset_y));
    // Square (8,8) of the chosen chunk becomes the board cursor's global position, since x plus
    // offset_x comes to g.x().
    cursor.offset_x = g.x() - main.cols / 6;
    cursor.offset_y = g.y() - main.lines / 2;
    cursor.x = main.cols / 6;
    cursor.y = main.lines / 2;
    moved = false;
}

}  // namespace yv
