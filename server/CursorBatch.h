#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

namespace yv::server {

// The players whose cursor moved since they were last sent in a batch, to the clients
// that were not told at once (the move lay outside their area). A batch holds at most
// MAX_PLAYERS players, those waiting longest first, so what a client receives stays the
// same however large the crowd: in a crowd each position comes round in turn.
class CursorBatch {
public:
    static constexpr size_t MAX_PLAYERS = 64;

    // Player `id` is now at (x, y).
    void moved(int32_t id, int x, int y);
    // Player `id` left.
    void forget(int32_t id);
    bool empty() const { return order.empty(); }

    // The CURSOR_MOVE frames of the next batch, in one buffer.
    std::string take();

private:
    struct Position {
        int x;
        int y;
        std::list<int32_t>::iterator place;
    };

    // Longest waiting first.
    std::list<int32_t> order;
    std::unordered_map<int32_t, Position> positions;
};

}  // namespace yv::server
