#pragma once

#include <optional>

namespace yv {

// A mark on the rim of the chunk map for something off it, pointing its way.
struct EdgePointer {
    int x = 0;
    int y = 0;
    // 0 east, then clockwise in eighths of a turn: 2 south, 4 west, 6 north.
    int direction = 0;
};

// For a map `across` x `down` cells and something at cell (x, y) of it (off the map when
// outside 0..across-1, 0..down-1): the rim cell on the line from the map's middle to it,
// with the eighth of a turn closest to that line's direction. Nothing when it is on the
// map or the map has no cells.
std::optional<EdgePointer> edge_pointer(int across, int down, long long x, long long y);

// An arrow for a direction: "→" and its kin where the locale can show them, else > v < ^
// and a slash or backslash for the diagonals.
wchar_t arrow_glyph(int direction);

}  // namespace yv
