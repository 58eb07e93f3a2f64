#pragma once

#include <cstdint>

#include "ChunkChange.h"

namespace yv {

// How far play in a chunk has come, as the chunk map shows it. The values are those of
// the two bits a chunk summary carries per chunk.
enum class ChunkState : uint8_t { absent = 0, untouched = 1, in_progress = 2, cleared = 3 };

inline ChunkState chunk_state(const Chunk& chunk) {
    if (chunk_finished(chunk)) return ChunkState::cleared;
    const bool untouched = chunk.all_squares([](const Square& s) { return s.state == SquareState::CLOSED; });
    return untouched ? ChunkState::untouched : ChunkState::in_progress;
}

}  // namespace yv
