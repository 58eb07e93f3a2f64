#include "ChunkGenerator.h"

#include <random>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "Logging.h"

namespace yv {
namespace {

ChunkGenerator::Key random_key() {
    ChunkGenerator::Key key;
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        throw std::runtime_error("The system's random source gave no key for the mines");
    return key;
}

void put_le(unsigned char* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// 256 bits for one chunk: HMAC-SHA-256 of its coordinates and the count under the key.
std::seed_seq chunk_seed(const ChunkGenerator::Key& key, const Coordinates& at, uint64_t count) {
    unsigned char message[16];
    put_le(message, static_cast<uint32_t>(at.x()), 4);
    put_le(message + 4, static_cast<uint32_t>(at.y()), 4);
    put_le(message + 8, count, 8);
    unsigned char digest[32];
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message, sizeof message, digest, &length) ==
            nullptr ||
        length != sizeof digest)
        throw std::runtime_error("Unable to hash the key for a chunk's mines");
    std::array<uint32_t, 8> words{};
    for (size_t i = 0; i < words.size(); ++i)
        for (int b = 0; b < 4; ++b) words[i] |= static_cast<uint32_t>(digest[4 * i + b]) << (8 * b);
    return std::seed_seq(words.begin(), words.end());
}

}  // namespace

ChunkGenerator::ChunkGenerator(double mean_density, double variation)
    : ChunkGenerator(mean_density, variation, random_key()) {}

ChunkGenerator::ChunkGenerator(double mean_density, double variation, const Key& key)
    : mean_density(mean_density), variation(variation), key(key) {}

Chunk ChunkGenerator::generate(const Coordinates& at) {
    Chunk chunk;
    std::seed_seq seed = chunk_seed(key, at, made++);
    std::mt19937_64 engine(seed);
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
