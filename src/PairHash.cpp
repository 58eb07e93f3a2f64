/*
 * Mixes two hashes: adds right, shifted both ways, and a constant to left.
 */
#include "yv/PairHash.h"

namespace yv {

size_t hash_combine(size_t left, size_t right) {
    return left + (right << 6) + (right >> 2) + 0x9e377b9;
}

}  // namespace yv
