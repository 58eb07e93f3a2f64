#pragma once

#include <cstdint>
#include <unordered_map>

#include <boost/signals2/signal.hpp>

#include "Coordinates.h"
#include "Wrapping.h"

namespace yv {

// A cursor: for this client's own cursor x/y are the cell in the main window and the
// offsets the global square at the window's top-left; for another player x/y are global.
struct CursorData {
    int32_t x = 0;
    int32_t y = 0;
    int32_t offset_x = 0;
    int32_t offset_y = 0;
    int32_t color = 0;

    Coordinates to_global() const {
        return Coordinates(utils::wrapping_add(x, offset_x), utils::wrapping_add(y, offset_y));
    }
};

// A square the player acted on, by global coordinates.
using SquareEvent = boost::signals2::signal<void(int, int)>;
using CursorMap = std::unordered_map<int, CursorData>;

}  // namespace yv
