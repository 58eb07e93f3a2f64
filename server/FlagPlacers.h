#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "ChunkSource.h"
#include "Coordinates.h"

namespace yv::server {

// Who placed the flags standing in each chunk, so that a flag can count for its player
// when its chunk clears. It lives in memory only: flags placed before the server started
// count for nobody. At most `cap` chunks are remembered; the flags of a chunk beyond them
// count for nobody either (and as many chunks cleared before). Flags are placed by
// strangers: a full memory holds at most cap * 256 names, about 150 MB, and far fewer
// chunks are ever being played at once.
class FlagPlacers {
public:
    static constexpr std::size_t DEFAULT_CAP = 8192;

    explicit FlagPlacers(std::size_t cap = DEFAULT_CAP) : cap(cap) {}

    // The flag at (x, y) was placed by `name` ("" for a player without one) or, when
    // `flagged` is false, taken away.
    void flagged(int x, int y, const std::string& name, bool flagged);
    // Who placed the flag at the local square `index` (y * CHUNK_SIZE + x) of `chunk`;
    // null when nobody is known.
    const std::string* placer(const Coordinates& chunk, int index) const;
    // The chunk cleared: its flags are done with.
    void cleared(const Coordinates& chunk) { chunks.erase(chunk); }
    // A flag was taken from the cleared chunk: finishing it again clears nothing new, or
    // one flag could be toggled for ever.
    void unfinished(const Coordinates& chunk) {
        if (done.size() < cap) done.insert(chunk);
    }
    bool cleared_before(const Coordinates& chunk) const { return done.contains(chunk); }
    // A mine reset the chunk: it starts afresh.
    void reset(const Coordinates& chunk) {
        chunks.erase(chunk);
        done.erase(chunk);
    }
    std::size_t size() const { return chunks.size(); }

private:
    using Placers = std::unordered_map<uint8_t, std::string>;

    std::size_t cap;
    std::unordered_map<Coordinates, Placers, int_pair_hash<Coordinates>> chunks;
    ChunkSet done;
};

}  // namespace yv::server
