#include "ChunkGenerator.h"

#include <random>

#include "Logging.h"

namespace yv {

ChunkGenerator::ChunkGenerator(double mean_density, double variation)
    : mean_density(mean_density), variation(variation) {}

Chunk ChunkGenerator::generate() const {
    Chunk chunk;
    // Seeded once: opening the random device and seeding a fresh engine for every chunk
    // cost more than placing its mines.
    static std::mt19937 engine(std::random_device{}());
    std::uniform_int_distribution<int> coordinate(0, 15);
    std::uniform_real_distribution<double> density(mean_density - variation, mean_density + variation);

    double mine_density = density(engine);
    int mines = static_cast<int>(256 * mine_density);

    BOOST_LOG_TRIVIAL(info) << "[ckgen] generating chunk with " << mines << " mines" << " ("
                            << mine_density * 100 << "%)";

    while (mines > 0) {
        int rand_x = coordinate(engine);
        int rand_y = coordinate(engine);
        Square& square = chunk.get(rand_x, rand_y);
        if (square.is_mine) continue;
        square.is_mine = true;
        --mines;
    }
    return chunk;
}

}  // namespace yv
