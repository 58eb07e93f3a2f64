#pragma once

#include <cstddef>
#include <optional>

#include "Coordinates.h"
#include "Wrapping.h"

namespace yv::server {

// A client's view, in squares, as it told it.
struct ViewSize {
    // Larger views are served as this: it bounds what one client's area may hold.
    static constexpr int MAX_SIDE = 512;

    int width = 0;
    int height = 0;
};

// The view a client told, or none when it did not (or told nonsense): it is then sent the
// whole board and every change.
std::optional<ViewSize> view_size(bool has_width, int width, bool has_height, int height);

// The chunks a client looks at: every chunk its view can show wherever its cursor stands
// in it (the view reaches a whole view's width from the cursor either way), and a margin
// of one chunk beyond, so that a step does not show a chunk before it arrives. Centred on
// the cursor's chunk; the board wraps, and so does the area.
class Area {
public:
    Area(const Coordinates& cursor_square, const ViewSize& view);

    bool holds(const Coordinates& chunk) const {
        const int dx = utils::chunk_sub(chunk.x(), centre_.x());
        const int dy = utils::chunk_sub(chunk.y(), centre_.y());
        return dx >= -reach_x && dx <= reach_x && dy >= -reach_y && dy <= reach_y;
    }
    const Coordinates& centre() const { return centre_; }
    int reach_x_chunks() const { return reach_x; }
    int reach_y_chunks() const { return reach_y; }
    size_t size() const { return static_cast<size_t>(2 * reach_x + 1) * static_cast<size_t>(2 * reach_y + 1); }

    // Calls fn(chunk) for every chunk of the area.
    template <typename F>
    void for_each(F&& fn) const {
        for (int dy = -reach_y; dy <= reach_y; ++dy)
            for (int dx = -reach_x; dx <= reach_x; ++dx)
                fn(Coordinates(utils::chunk_add(centre_.x(), dx), utils::chunk_add(centre_.y(), dy)));
    }

    bool operator==(const Area&) const = default;

private:
    Coordinates centre_;
    int reach_x;
    int reach_y;
};

}  // namespace yv::server
