/*
 * Caches the server's summaries of chunk states per tile and decides which tiles to request.
 * to_ask() marks tiles in `asked` until answer() or ANSWER_TIME clears them; answer() stores a
 * tile's packed states and evicts the oldest through `order` once `max_tiles` are held; state()
 * and chunks_in() unpack the two-bit states.
 */
#include "ChunkSummaries.h"

#include <algorithm>

#include "Utils.h"
#include "Wrapping.h"

namespace yv {
namespace {

// Masking the low bits rounds down to a multiple of TILE, negatives included: 70 gives 64 and -1
// gives -64.
int tile_corner(int chunk) { return chunk & ~(ChunkSummaries::TILE - 1); }

}  // namespace

Coordinates ChunkSummaries::tile_of(const Coordinates& chunk) {
    return Coordinates(tile_corner(chunk.x()), tile_corner(chunk.y()));
}

std::vector<Coordinates> ChunkSummaries::to_ask(const Coordinates& first, int width, int height,
                                                Clock::time_point now, bool stale) {
    // Requests unanswered for ANSWER_TIME are forgotten so their tiles can be asked again.
    std::erase_if(asked, [now](const auto& entry) { return now - entry.second >= ANSWER_TIME; });
    std::vector<Coordinates> wanted;
    if (width <= 0 || height <= 0) return wanted;
    const Coordinates corner = tile_of(first);
    const Coordinates last = tile_of(
        Coordinates(utils::chunk_step(first.x(), width - 1), utils::chunk_step(first.y(), height - 1)));
    // Chunk coordinates wrap round, so the tiles are counted rather than compared.
    const int across = utils::chunk_step(last.x(), -corner.x()) / TILE + 1;
    // The distance stepped from corner to last, in tiles: corner 0 and last 128 with no wrap
    // between them give 3.
    const int down = utils::chunk_step(last.y(), -corner.y()) / TILE + 1;
    for (int j = 0; j < down; ++j) {
        for (int i = 0; i < across; ++i) {
            const Coordinates tile(utils::chunk_step(corner.x(), i * TILE), utils::chunk_step(corner.y(), j * TILE));
            if (asked.contains(tile)) continue;
            const auto known = tiles.find(tile);
            // A held answer is skipped unless `stale` is set and it is at least FRESH_FOR old.
            if (known != tiles.end() && (!stale || now - known->second.at < FRESH_FOR)) continue;
            // Never more awaited at once than could be kept.
            if (asked.size() >= max_tiles) return wanted;
            asked.emplace(tile, now);
            wanted.push_back(tile);
        }
    }
    return wanted;
}

bool ChunkSummaries::answer(const message::ChunkSummary& summary, Clock::time_point now) {
    const Coordinates corner(summary.x(), summary.y());
    const int width = summary.width();
    const int height = summary.height();
    if (tile_of(corner) != corner || width < 1 || width > TILE || height < 1 || height > TILE) return false;
    // Four two-bit states per byte, rounded up: a 3 x 3 tile needs (9 + 3) / 4 = 3 bytes.
    if (summary.states().size() < static_cast<size_t>((width * height + 3) / 4)) return false;
    asked.erase(corner);
    if (tiles.contains(corner)) {
        // A tile answered again moves to the back of `order`; a new one evicts the oldest when the
        // cache is full.
        order.erase(std::find(order.begin(), order.end(), corner));
    } else if (tiles.size() >= max_tiles && !order.empty()) {
        tiles.erase(order.front());
        order.pop_front();
    }
    // With max_tiles 0 the request is cleared but nothing is stored.
    if (max_tiles == 0) return true;
    tiles[corner] = Tile{width, height, summary.states(), now};
    order.push_back(corner);
    return true;
}

std::optional<ChunkState> ChunkSummaries::state(const Coordinates& chunk) const {
    const Coordinates corner = tile_of(chunk);
    const auto found = tiles.find(corner);
    if (found == tiles.end()) return std::nullopt;
    const Tile& tile = found->second;
    const int column = chunk.x() - corner.x();
    const int row = chunk.y() - corner.y();
    // A tile answered smaller than TILE does not cover chunks past its width or height.
    if (column >= tile.width || row >= tile.height) return std::nullopt;
    const int index = row * tile.width + column;
    const auto byte = static_cast<uint8_t>(tile.states[static_cast<size_t>(index / 4)]);
    // Index 5, for example, lies in byte 1 at bits 2 and 3.
    return static_cast<ChunkState>((byte >> (2 * (index % 4))) & 3);
}

std::vector<Coordinates> ChunkSummaries::chunks_in(ChunkState wanted) const {
    std::vector<Coordinates> found;
    for (const auto& [corner, tile] : tiles)
        for (int row = 0; row < tile.height; ++row)
            for (int column = 0; column < tile.width; ++column) {
                const int index = row * tile.width + column;
                const auto byte = static_cast<uint8_t>(tile.states[static_cast<size_t>(index / 4)]);
                if (static_cast<ChunkState>((byte >> (2 * (index % 4))) & 3) == wanted)
                    found.emplace_back(utils::chunk_add(corner.x(), column), utils::chunk_add(corner.y(), row));
            }
    return found;
}

void ChunkSummaries::clear() {
    tiles.clear();
    order.clear();
    asked.clear();
}

}  // namespace yv
