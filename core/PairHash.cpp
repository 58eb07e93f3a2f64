/*
 * Combines two hash values with a fixed formula, and keeps one random HashKey per process, drawn
 * on first use.
 */
#include "PairHash.h"

#include <random>

namespace yv {

size_t hash_combine(size_t left, size_t right) {
    return left + (right << 6) + (right >> 2) + 0x9e377b9;
}

namespace {

HashKey random_hash_key() {
    std::random_device source;
    // Two 32-bit draws joined into one 64-bit word.
    auto word = [&source] { return (static_cast<uint64_t>(source()) << 32) | source(); };
    const uint64_t k0 = word();
    return HashKey{k0, word()};
}

}  // namespace

const HashKey& process_hash_key() {
    // A function-local static: drawn once, on the first call, and then shared by every caller.
    static const HashKey key = random_hash_key();
    return key;
}

}  // namespace yv
