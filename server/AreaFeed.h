#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Area.h"
#include "Board.h"

namespace yv::server {

// The chunks of a client's area it has not been sent yet, sent a batch at a time as its
// connection drains, nearest its cursor first. Holds at most one area's worth.
class AreaFeed {
public:
    static constexpr size_t BATCH_CHUNKS = 64;

    // The client's area became `now`; it was `before` (none at its join). The chunks of
    // `now` outside `before` are to be sent, with those still waiting that `now` holds.
    void moved(const std::optional<Area>& before, const Area& now);

    // The frames of the next batch in one buffer: chunks the board has (the others are
    // skipped; a chunk made later goes out as a change). Empty once nothing waits.
    std::string next_batch(const Board& board);
    bool done() const { return waiting.empty(); }
    size_t waiting_chunks() const { return waiting.size(); }

private:
    // The nearest last, to be taken from the back.
    std::vector<Coordinates> waiting;
};

}  // namespace yv::server
