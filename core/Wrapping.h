#pragma once

#include <cstdint>

#include "Utils.h"

// Any peer can put its cursor anywhere in the int range, and the views follow it there, so
// every sum or difference of board coordinates in the views is made here: in unsigned
// arithmetic, wrapping the way the server's coordinates do (the square after INT_MAX is
// INT_MIN, the chunk after the last is the first) instead of overflowing.
namespace yv::utils {

constexpr int wrapping_add(int a, int b) { return step(a, b); }

constexpr int wrapping_sub(int a, int b) {
    return static_cast<int>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Chunk coordinates span the 28 bits that int squares do.
constexpr bool is_chunk_coordinate(int c) { return chunk_step(c, 0) == c; }

constexpr int chunk_add(int a, int b) { return chunk_step(a, b); }

constexpr int chunk_sub(int a, int b) {
    const uint32_t moved = (static_cast<uint32_t>(a) - static_cast<uint32_t>(b)) << 4;
    return static_cast<int>(moved) >> 4;
}

}  // namespace yv::utils
