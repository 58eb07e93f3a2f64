#pragma once

#include <cstdint>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "Coordinates.h"

namespace yv::utils {

// Floored remainder: always in 0..mod-1.
int32_t modulo(int32_t n, int32_t mod);

// Clients choose the coordinates, so every helper below is defined for the whole int
// range. The board has no edge: the neighbour of INT_MAX is INT_MIN, and the same holds
// for chunk coordinates, whose range is the 28 bits that int squares span.

constexpr int step(int v, int offset) {
    return static_cast<int>(static_cast<uint32_t>(v) + static_cast<uint32_t>(offset));
}

constexpr int chunk_step(int c, int offset) {
    // Shifting the 28-bit sum up and back sign-extends it: the chunk after the last is the first.
    const uint32_t moved = (static_cast<uint32_t>(c) + static_cast<uint32_t>(offset)) << 4;
    return static_cast<int>(moved) >> 4;
}

// floor(v / 16) and v mod 16, for one coordinate.
constexpr int chunk_of(int v) { return v >> 4; }
constexpr int local_of(int v) { return v & 15; }
constexpr int global_of(int chunk, int local) {
    return static_cast<int>((static_cast<uint32_t>(chunk) << 4) + static_cast<uint32_t>(local));
}

Coordinates to_chunk_coordinates(const Coordinates& c);
Coordinates to_local_coordinates(const Coordinates& global);
Coordinates to_global_coordinates(const Coordinates& local, const Coordinates& chunk);
bool on_chunk_boundary(const Coordinates& local);

// The 3x3 block in walking order: x outer, y inner, each -1, 0, 1; the centre is fifth.
struct Offset {
    int dx;
    int dy;
};
inline constexpr Offset AROUND[9] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 0},
                                     {0, 1},   {1, -1}, {1, 0},  {1, 1}};

// The 3x3 block of squares around (x, y), centre included.
void for_around(int x, int y, const std::function<void(int, int)>& functor);

// The same walk without the std::function indirection, for hot loops.
template <typename F>
inline void for_around_inline(int x, int y, F&& functor) {
    for (const Offset& o : AROUND) functor(step(x, o.dx), step(y, o.dy));
}

// The same walk over chunk coordinates: a chunk and its eight neighbours.
template <typename F>
inline void for_around_chunk(int cx, int cy, F&& functor) {
    for (const Offset& o : AROUND) functor(chunk_step(cx, o.dx), chunk_step(cy, o.dy));
}

template <typename T>
std::wstring int_to_hex(T i) {
    std::wstringstream stream;
    using Unsigned = std::make_unsigned_t<T>;
    stream << std::uppercase << std::setfill(L'0') << std::setw(8) << std::hex
           << static_cast<uint64_t>(static_cast<Unsigned>(i));
    return stream.str();
}

// Writes all of `bytes` to the descriptor, retrying short and interrupted writes; false
// with errno set when that fails.
bool write_all(int fd, std::string_view bytes);

// Appends what is left to read from the descriptor (a file, a pipe) to `text`, up to its
// end, retrying interrupted reads; false with errno set when a read fails.
bool read_all(int fd, std::string& text);

}  // namespace yv::utils
