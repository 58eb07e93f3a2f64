#include "Area.h"

#include <algorithm>

#include "Chunk.h"
#include "Utils.h"

namespace yv::server {
namespace {

// Chunks that squares up to `squares` away from a square can lie in, past its own chunk.
int chunks_within(int squares) {
    return (squares + CHUNK_SIZE - 1) / CHUNK_SIZE;
}

constexpr int MARGIN_CHUNKS = 1;

}  // namespace

std::optional<ViewSize> view_size(bool has_width, int width, bool has_height, int height) {
    if (!has_width || !has_height || width <= 0 || height <= 0) return std::nullopt;
    return ViewSize{std::min(width, ViewSize::MAX_SIDE), std::min(height, ViewSize::MAX_SIDE)};
}

Area::Area(const Coordinates& cursor_square, const ViewSize& view)
    : centre_(utils::to_chunk_coordinates(cursor_square)),
      reach_x(chunks_within(view.width) + MARGIN_CHUNKS),
      reach_y(chunks_within(view.height) + MARGIN_CHUNKS) {}

}  // namespace yv::server
