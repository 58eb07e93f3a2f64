#include "ChunkGenerator.h"

#include <array>
#include <cstdint>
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

// xoshiro256**: a small, fast generator whose whole 256-bit state is the chunk's hash, so
// making a chunk costs one hash and a few dozen steps (seeding a Mersenne twister cost
// more than all the rest of an open).
class ChunkEngine {
public:
    using result_type = uint64_t;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return ~result_type{0}; }

    explicit ChunkEngine(const std::array<uint64_t, 4>& seed) : s(seed) {
        // The one state it cannot leave; a hash gives it with probability 2^-256.
        if (s == std::array<uint64_t, 4>{}) s[0] = 1;
    }

    result_type operator()() {
        const uint64_t result = rotl(s[1] * 5, 7) * 9;
        const uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return result;
    }

private:
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::array<uint64_t, 4> s;
};

// 256 bits for one chunk: HMAC-SHA-256 of its coordinates and the count under the key.
std::array<uint64_t, 4> chunk_seed(const ChunkGenerator::Key& key, const Coordinates& at, uint64_t count) {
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
    std::array<uint64_t, 4> words{};
    for (size_t i = 0; i < words.size(); ++i)
        for (int b = 0; b < 8; ++b) words[i] |= static_cast<uint64_t>(digest[8 * i + b]) << (8 * b);
    return words;
}

}  // namespace

ChunkGenerator::ChunkGenerator(double mean_density, double variation)
    : ChunkGenerator(mean_density, variation, random_key()) {}

ChunkGenerator::ChunkGenerator(double mean_density, double variation, const Key& key)
    : mean_density(mean_density), variation(variation), key(key) {}

Chunk ChunkGenerator::generate(const Coordinates& at) {
    Chunk chunk;
    ChunkEngine engine(chunk_seed(key, at, made++));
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
