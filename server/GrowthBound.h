#pragma once

#include "Board.h"

namespace yv {

// How many chunks an action may add to the board before any flood fill spreads, read
// from the board as it stands and without changing it. What a flood fill adds beyond
// this is known only once it has run.
//
// An open reads the 3x3 block around its square. A mine it opens regenerates that chunk
// and renumbers the eight around it, whose over-flag marks reach two squares further:
// every chunk within two of the square's chunk. A chord does the same for each of its
// nine squares. A square whose chunk is missing is unknown, so it may be a mine.
int new_chunks_bound_open(const Board& board, int x, int y);

// A flag reads its square; recomputing the over-flag marks reaches two squares around it.
int new_chunks_bound_flag(const Board& board, int x, int y, bool show_overflagged);

}  // namespace yv
