/*
 * Records who placed each flag: a map from chunk to square index to name, filled by flagged and
 * read by placer.
 */
#include "FlagPlacers.h"

#include "Chunk.h"
#include "Utils.h"

namespace yv::server {

void FlagPlacers::flagged(int x, int y, const std::string& name, bool flagged) {
    const Coordinates chunk(utils::chunk_of(x), utils::chunk_of(y));
    const auto index = static_cast<uint8_t>(utils::local_of(y) * CHUNK_SIZE + utils::local_of(x));
    auto it = chunks.find(chunk);
    // An unflag, or a flag with no name, removes the entry, and the chunk goes once it holds none.
    if (!flagged || name.empty()) {
        if (it == chunks.end()) return;
        it->second.erase(index);
        if (it->second.empty()) chunks.erase(it);
        return;
    }
    if (it == chunks.end()) {
        // At the cap no new chunk is recorded, but chunks already held still take new flags.
        if (chunks.size() >= cap) return;
        it = chunks.try_emplace(chunk).first;
    }
    it->second.insert_or_assign(index, name);
}

const std::string* FlagPlacers::placer(const Coordinates& chunk, int index) const {
    const auto it = chunks.find(chunk);
    if (it == chunks.end()) return nullptr;
    const auto placed = it->second.find(static_cast<uint8_t>(index));
    // The pointer refers into the map and is null when no placer is recorded.
    return placed == it->second.end() ? nullptr : &placed->second;
}

}  // namespace yv::server
