/*
 * Finds the nearest chunk with play left. Chunks are ranked by wrapped squared distance from the
 * chunk holding `from`: held chunks in progress, and summary chunks that are not held. Inside the
 * winner it aims at the closed square bordering an opened one that is nearest to `from`. It falls
 * back to the chunk's middle when the chunk is not held or has no such square.
 */
#include "FindPlay.h"

#include <cstdint>
#include <tuple>

#include "ChunkState.h"
#include "Utils.h"
#include "Wrapping.h"

namespace yv {
namespace {

// Squared distances the short way round, so that they hold across the board's wrap.
int64_t chunk_distance(const Coordinates& a, const Coordinates& b) {
    const int64_t dx = utils::chunk_sub(a.x(), b.x());
    const int64_t dy = utils::chunk_sub(a.y(), b.y());
    return dx * dx + dy * dy;
}

int64_t square_distance(const Coordinates& a, const Coordinates& b) {
    const int64_t dx = utils::wrapping_sub(a.x(), b.x());
    const int64_t dy = utils::wrapping_sub(a.y(), b.y());
    return dx * dx + dy * dy;
}

// Neighbours outside the chunk are skipped, so a square on the chunk's edge counts only openings
// within the same chunk.
bool beside_open(const Chunk& chunk, int x, int y) {
    for (const auto& [dx, dy] : utils::AROUND) {
        const int nx = x + dx, ny = y + dy;
        if (nx < 0 || ny < 0 || nx >= CHUNK_SIZE || ny >= CHUNK_SIZE) continue;
        if (chunk.get(nx, ny).state == SquareState::OPENED) return true;
    }
    return false;
}

Coordinates middle_of(const Coordinates& chunk) {
    return utils::to_global_coordinates(Coordinates(CHUNK_SIZE / 2, CHUNK_SIZE / 2), chunk);
}

Coordinates square_to_play(const Coordinates& where, const Chunk& chunk, const Coordinates& from) {
    std::optional<Coordinates> best;
    for (int y = 0; y < CHUNK_SIZE; ++y)
        for (int x = 0; x < CHUNK_SIZE; ++x) {
            if (chunk.get(x, y).state != SquareState::CLOSED || !beside_open(chunk, x, y)) continue;
            const Coordinates square = utils::to_global_coordinates(Coordinates(x, y), where);
            // The strict < keeps the first of equal distances, which is the lowest row, then the
            // lowest column.
            if (!best || square_distance(square, from) < square_distance(*best, from)) best = square;
        }
    return best.value_or(middle_of(where));
}

}  // namespace

std::optional<Coordinates> nearest_unfinished(const Coordinates& from, const ChunkList& held,
                                              const std::vector<Coordinates>& elsewhere) {
    const Coordinates here = utils::to_chunk_coordinates(from);
    std::optional<Coordinates> best;
    // Ties go to the lower row, then the lower column, so a key finds the same chunk each time.
    const auto closer = [&](const Coordinates& chunk) {
        // The cursor's own chunk never wins, so the result always lies in another chunk.
        if (chunk == here) return false;
        if (!best) return true;
        return std::make_tuple(chunk_distance(chunk, here), chunk.y(), chunk.x()) <
               std::make_tuple(chunk_distance(*best, here), best->y(), best->x());
    };
    for (const auto& [where, chunk] : held)
        if (chunk_state(chunk) == ChunkState::in_progress && closer(where)) best = where;
    for (const Coordinates& where : elsewhere)
        if (!held.contains(where) && closer(where)) best = where;
    if (!best) return std::nullopt;
    const auto chunk = held.find(*best);
    // Only a held chunk has squares to search. A summary chunk gets its middle.
    return chunk == held.end() ? middle_of(*best) : square_to_play(*best, chunk->second, from);
}

}  // namespace yv
