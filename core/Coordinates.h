#pragma once

#include <cstdint>
#include <utility>

namespace yv {

// A position: global square, chunk or local coordinates depending on context.
struct Coordinates : std::pair<int, int> {
    using std::pair<int, int>::pair;

    const int32_t& x() const { return first; }
    const int32_t& y() const { return second; }
    int32_t& x() { return first; }
    int32_t& y() { return second; }
};

}  // namespace yv
