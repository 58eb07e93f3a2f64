#pragma once

#include "yv/ChunkSource.h"
#include "yv/SquareSource.h"

namespace yv {

// Chunks and squares: what the views, the frame and the image writer read from.
class ChunkSquareSource : public ChunkSource, public SquareSource {
protected:
    ~ChunkSquareSource() = default;
};

}  // namespace yv
