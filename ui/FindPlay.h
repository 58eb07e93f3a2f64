#pragma once

#include <optional>
#include <vector>

#include "ChunkSource.h"
#include "Coordinates.h"

namespace yv {

// Where to go for the nearest play from the square `from`: the chunk in progress (touched,
// not cleared) nearest to `from`'s chunk, other than that chunk itself, of those held and
// those in `elsewhere` (known only from the server's summaries). In a held chunk it is the
// closed square beside an open one nearest to `from`; otherwise the chunk's middle.
std::optional<Coordinates> nearest_unfinished(const Coordinates& from, const ChunkList& held,
                                              const std::vector<Coordinates>& elsewhere);

}  // namespace yv
