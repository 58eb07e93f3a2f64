#pragma once

#include "ChunkSource.h"
#include "SquareSource.h"

namespace yv {

// Chunks and squares: what the views, the frame and the image writer read from.
class ChunkSquareSource : public ChunkSource, public SquareSource {
protected:
    ~ChunkSquareSource() = default;
};

}  // namespace yv
