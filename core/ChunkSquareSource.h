#pragma once

#include <optional>

#include "ChunkSource.h"
#include "SquareSource.h"

namespace yv {

// Chunks and squares: what the views, the frame and the image writer read from.
class ChunkSquareSource : public ChunkSource, public SquareSource {
public:
    // How many mines the chunk at chunk coordinates `chunk` holds, when this source was
    // told; a board whose mines are hidden may not know it.
    virtual std::optional<int> chunk_mines(const Coordinates& chunk) const {
        (void)chunk;
        return std::nullopt;
    }

protected:
    ~ChunkSquareSource() = default;
};

}  // namespace yv
