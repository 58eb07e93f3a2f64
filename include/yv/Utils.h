#pragma once

#include <cstdint>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <type_traits>

#include "yv/Typedefs.h"

namespace yv::utils {

// Floored remainder: always in 0..mod-1.
int32_t modulo(int32_t n, int32_t mod);

Coordinates to_chunk_coordinates(const Coordinates& c);
Coordinates to_local_coordinates(const Coordinates& global);
Coordinates to_global_coordinates(const Coordinates& local, const Coordinates& chunk);
bool on_chunk_boundary(const Coordinates& local);

// The 3x3 block around (x, y), centre included: x outer, y inner, each -1, 0, 1.
void for_around(int x, int y, const std::function<void(int, int)>& functor);

// The same walk without the std::function indirection, for hot loops.
template <typename F>
inline void for_around_inline(int x, int y, F&& functor) {
    for (int xoff = -1; xoff <= 1; ++xoff)
        for (int yoff = -1; yoff <= 1; ++yoff) functor(x + xoff, y + yoff);
}

template <typename T>
std::wstring int_to_hex(T i) {
    std::wstringstream stream;
    using Unsigned = std::make_unsigned_t<T>;
    stream << std::uppercase << std::setfill(L'0') << std::setw(8) << std::hex
           << static_cast<uint64_t>(static_cast<Unsigned>(i));
    return stream.str();
}

}  // namespace yv::utils
