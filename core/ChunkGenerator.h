#pragma once

#include "Chunk.h"

namespace yv {

// Makes random chunks: a density drawn uniformly from mean +- variation, that many
// mines (floor(256 * density)) at distinct random squares, everything else zero.
class ChunkGenerator {
public:
    ChunkGenerator(double mean_density, double variation);

    Chunk generate() const;

    double mean_density;
    double variation;
};

}  // namespace yv
