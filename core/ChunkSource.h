/*
 * Interface for reading whole chunks, plus map and set types keyed by chunk coordinates. The
 * protected, non-virtual destructor forbids deleting through this interface.
 */
#pragma once

#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "Chunk.h"
#include "PairHash.h"
#include "Coordinates.h"

namespace yv {

using ChunkList = std::unordered_map<Coordinates, Chunk, int_pair_hash<Coordinates>>;
using ChunkSet = std::unordered_set<Coordinates, int_pair_hash<Coordinates>>;

// Whole chunks by chunk coordinates.
class ChunkSource {
public:
    virtual const ChunkList& get_chunks() const = 0;
    // nullopt when no chunk is stored there.
    virtual std::optional<Chunk* const> get_chunk(const Coordinates& c) = 0;

protected:
    ~ChunkSource() = default;
};

}  // namespace yv
