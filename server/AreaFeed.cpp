/*
 * Keeps the chunks still to be sent to a client as a list sorted farthest first. moved rebuilds
 * that list whenever the area changes, and next_batch pops from its back, so the nearest chunks
 * leave first.
 */
#include "AreaFeed.h"

#include <algorithm>
#include <cstdlib>

#include "BoardFeed.h"
#include "Frame.h"

namespace yv::server {

void AreaFeed::moved(const std::optional<Area>& before, const Area& now) {
    std::vector<Coordinates> next;
    next.reserve(now.size());
    // Waiting chunks the new area no longer holds are dropped, never sent.
    for (const Coordinates& chunk : waiting)
        if (now.holds(chunk)) next.push_back(chunk);
    now.for_each([&](const Coordinates& chunk) {
        // With no earlier area, every chunk of the new one is queued.
        if (!before || !before->holds(chunk)) next.push_back(chunk);
    });
    const Coordinates& centre = now.centre();
    auto distance = [&centre](const Coordinates& c) {
        return std::max(std::abs(utils::chunk_sub(c.x(), centre.x())), std::abs(utils::chunk_sub(c.y(), centre.y())));
    };
    std::sort(next.begin(), next.end(), [&](const Coordinates& a, const Coordinates& b) {
        const int da = distance(a);
        const int db = distance(b);
        // Farther chunks sort first so the nearest sit at the back; ties fall back to coordinate
        // order.
        return da != db ? da > db : a < b;
    });
    waiting = std::move(next);
}

std::string AreaFeed::next_batch(const Board& board) {
    std::string batch;
    message::MessageWrapper update;
    const ChunkList& chunks = board.get_chunks();
    // Only chunks the board has count toward BATCH_CHUNKS, so one batch may pop more entries than
    // it sends.
    for (size_t taken = 0; !waiting.empty() && taken < BATCH_CHUNKS;) {
        const Coordinates chunk = waiting.back();
        waiting.pop_back();
        const auto found = chunks.find(chunk);
        if (found == chunks.end()) continue;
        chunk_update_message(chunk.x(), chunk.y(), found->second, update);
        append_frame(batch, update);
        ++taken;
    }
    return batch;
}

}  // namespace yv::server
