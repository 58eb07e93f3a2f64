/*
 * Converts square coordinates between the global grid and chunk-plus-local form, where 0 to 15 is
 * the local range checked for chunk edges.
 */
#include "yv/Utils.h"

namespace yv::utils {

int32_t modulo(int32_t n, int32_t mod) {
    int32_t r = n % mod;
    // C++ % keeps the dividend's sign, so -3 % 16 is -3; adding mod gives 13, which keeps the
    // result in [0, mod) for a positive mod.
    return r < 0 ? r + mod : r;
}

Coordinates to_chunk_coordinates(const Coordinates& c) {
    return Coordinates(chunk_of(c.x()), chunk_of(c.y()));
}

Coordinates to_local_coordinates(const Coordinates& global) {
    return Coordinates(local_of(global.x()), local_of(global.y()));
}

Coordinates to_global_coordinates(const Coordinates& local, const Coordinates& chunk) {
    return Coordinates(global_of(chunk.x(), local.x()), global_of(chunk.y(), local.y()));
}

bool on_chunk_boundary(const Coordinates& local) {
    return local.x() == 0 || local.x() == 15 || local.y() == 0 || local.y() == 15;
}

void for_around(int x, int y, const std::function<void(int, int)>& functor) {
    for_around_inline(x, y, functor);
}

}  // namespace yv::utils
