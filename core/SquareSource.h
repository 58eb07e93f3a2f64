#pragma once

#include "Square.h"
#include "Coordinates.h"

namespace yv {

// Anything that hands out squares: a chunk (local coordinates), a board or the
// client's game proxy (global coordinates).
class SquareSource {
public:
    virtual Square& get(const Coordinates& c) = 0;
    virtual Square& get(int x, int y) = 0;
    virtual const Square& get(int x, int y) const = 0;
    virtual const Square& get(const Coordinates& c) const = 0;

protected:
    ~SquareSource() = default;
};

}  // namespace yv
