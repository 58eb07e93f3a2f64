#pragma once

#include <array>
#include <cstdint>

#include "Chunk.h"
#include "Coordinates.h"

namespace yv {

// Makes random chunks: a density drawn uniformly from mean +- variation, that many
// mines (floor(256 * density)) at distinct random squares, everything else zero.
//
// Each chunk's randomness comes from a keyed hash of a secret 256-bit key, the chunk's
// coordinates and a count of the chunks made so far, so that the squares a player has
// seen give away nothing about the mines elsewhere, and a chunk made again at the same
// place (after an explosion) gets new mines.
class ChunkGenerator {
public:
    using Key = std::array<unsigned char, 32>;

    // With a fresh key from the system's secure random source.
    ChunkGenerator(double mean_density, double variation);
    ChunkGenerator(double mean_density, double variation, const Key& key);

    Chunk generate(const Coordinates& at);

    double mean_density;
    double variation;

private:
    Key key;
    uint64_t made = 0;
};

}  // namespace yv
