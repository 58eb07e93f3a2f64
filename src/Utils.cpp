#include "yv/Utils.h"

#include <cmath>

namespace yv::utils {

int32_t modulo(int32_t n, int32_t mod) {
    int32_t r = n % mod;
    return r < 0 ? r + mod : r;
}

Coordinates to_chunk_coordinates(const Coordinates& c) {
    return Coordinates(static_cast<int>(std::floor(c.x() * 0.0625)),
                       static_cast<int>(std::floor(c.y() * 0.0625)));
}

Coordinates to_local_coordinates(const Coordinates& global) {
    return Coordinates(modulo(global.x(), 16), modulo(global.y(), 16));
}

Coordinates to_global_coordinates(const Coordinates& local, const Coordinates& chunk) {
    return Coordinates(chunk.x() * 16 + local.x(), chunk.y() * 16 + local.y());
}

bool on_chunk_boundary(const Coordinates& local) {
    return local.x() == 0 || local.x() == 15 || local.y() == 0 || local.y() == 15;
}

void for_around(int x, int y, const std::function<void(int, int)>& functor) {
    for_around_inline(x, y, functor);
}

}  // namespace yv::utils
