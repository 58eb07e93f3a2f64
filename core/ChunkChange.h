#pragma once

#include "Chunk.h"

namespace yv {

// What a new copy of a chunk tells the player about the old one.
enum class ChunkChange {
    none,
    // Squares had been opened and none are now: a mine went off and the chunk was
    // replaced by a fresh one.
    reset,
    // The last closed square was opened or flagged.
    cleared,
};

// `before` is null when the chunk was not known yet; a chunk seen for the first time
// tells nothing.
ChunkChange classify_chunk_change(const Chunk* before, const Chunk& after);

// Every square opened or flagged.
bool chunk_finished(const Chunk& chunk);

}  // namespace yv
