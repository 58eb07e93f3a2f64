#pragma once

#include <cstddef>
#include <functional>

namespace yv {

// Unsigned 64-bit arithmetic that wraps; the constant is 0x9e377b9 on purpose.
size_t hash_combine(size_t left, size_t right);

template <typename T>
struct int_pair_hash {
    size_t operator()(const T& p) const {
        return hash_combine(std::hash<int>{}(p.first), std::hash<int>{}(p.second));
    }
};

}  // namespace yv
