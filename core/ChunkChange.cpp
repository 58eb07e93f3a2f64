/*
 * Classifies a chunk's new copy against its old one with whole-chunk scans. The reset test runs
 * first, so it wins when both tests hold.
 */
#include "ChunkChange.h"

namespace yv {
namespace {

// True when at least one square is OPENED.
bool any_opened(const Chunk& chunk) {
    return !chunk.all_squares([](const Square& s) { return s.state != SquareState::OPENED; });
}

}  // namespace

bool chunk_finished(const Chunk& chunk) {
    return chunk.all_squares([](const Square& s) { return s.state != SquareState::CLOSED; });
}

ChunkChange classify_chunk_change(const Chunk* before, const Chunk& after) {
    if (!before) return ChunkChange::none;
    // For example, an old copy with three opened squares and a new copy with every square closed
    // is a reset.
    if (any_opened(*before) && !any_opened(after)) return ChunkChange::reset;
    if (!chunk_finished(*before) && chunk_finished(after)) return ChunkChange::cleared;
    return ChunkChange::none;
}

}  // namespace yv
