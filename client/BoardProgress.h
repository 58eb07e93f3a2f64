#pragma once

#include "Chunk.h"
#include "ChunkSource.h"

namespace yv {

// How far the board this client knows is played: chunks cleared (every square opened or
// flagged) out of chunks known, and flags placed. Kept up to date chunk by chunk, so a
// redraw costs nothing; recount() starts again from a whole board.
class BoardProgress {
public:
    // A copy of a chunk arrived; `before` is the copy it replaces, null when it is new.
    void replace(const Chunk* before, const Chunk& after);
    void recount(const ChunkList& chunks);

    long cleared = 0;
    long known = 0;
    long flags = 0;

private:
    void count(const Chunk& chunk, int sign);
};

}  // namespace yv
