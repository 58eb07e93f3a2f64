/*
 * Keeps the progress totals current by taking a chunk's old copy out and adding its new one
 * through count(); recount() rebuilds them from zero.
 */
#include "BoardProgress.h"

#include "ChunkChange.h"

namespace yv {

void BoardProgress::count(const Chunk& chunk, int sign) {
    long flagged = 0;
    for (const auto& row : chunk.chunk)
        for (const Square& square : row)
            if (square.state == SquareState::FLAGGED) ++flagged;
    flags += sign * flagged;
    known += sign;
    if (chunk_finished(chunk)) cleared += sign;
}

void BoardProgress::replace(const Chunk* before, const Chunk& after) {
    // A null `before` means the chunk is new, so only its copy is added.
    if (before) count(*before, -1);
    count(after, +1);
}

void BoardProgress::recount(const ChunkList& chunks) {
    cleared = known = flags = 0;
    for (const auto& [where, chunk] : chunks) count(chunk, +1);
}

}  // namespace yv
