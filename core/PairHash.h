#pragma once

#include <cstddef>
#include <cstdint>

namespace yv {

// Unsigned 64-bit arithmetic that wraps; the constant is 0x9e377b9 on purpose.
size_t hash_combine(size_t left, size_t right);

// The secret that keys the coordinate hash; drawn from the system's random source once
// per process.
struct HashKey {
    uint64_t k0;
    uint64_t k1;
};
const HashKey& process_hash_key();

// A bijective 64-bit mix in which every input bit reaches every output bit (the
// SplitMix64 finaliser).
constexpr uint64_t mix64(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Clients choose coordinates, so a hash they can predict lets them pile chunks into one
// bucket. Keyed with a secret, both coordinates mixed as one 64-bit word, which keys
// share a bucket cannot be worked out from outside.
constexpr size_t keyed_pair_hash(int x, int y, const HashKey& key) {
    const uint64_t word = (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(y);
    return static_cast<size_t>(mix64(mix64(word ^ key.k0) ^ key.k1));
}

// The hash of every container keyed by coordinates.
template <typename T>
struct int_pair_hash {
    size_t operator()(const T& p) const { return keyed_pair_hash(p.first, p.second, process_hash_key()); }
};

}  // namespace yv
