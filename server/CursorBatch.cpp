/*
 * Queues cursor moves in a list that fixes the order of waiting and a map from id to the latest
 * position. Each map entry keeps its list iterator, so forget removes a player without a search.
 */
#include "CursorBatch.h"

#include "yarv.pb.h"
#include "Frame.h"

namespace yv::server {

void CursorBatch::moved(int32_t id, int x, int y) {
    // A player already waiting keeps its place in line and just gets the newer position, so moving
    // often never pushes it back.
    if (const auto it = positions.find(id); it != positions.end()) {
        it->second.x = x;
        it->second.y = y;
        return;
    }
    order.push_back(id);
    positions.emplace(id, Position{x, y, std::prev(order.end())});
}

void CursorBatch::forget(int32_t id) {
    const auto it = positions.find(id);
    if (it == positions.end()) return;
    order.erase(it->second.place);
    positions.erase(it);
}

std::string CursorBatch::take() {
    std::string frames;
    message::MessageWrapper move;
    move.set_type(message::MessageWrapper::CURSOR_MOVE);
    auto* body = move.mutable_cursormove();
    // Takes at most MAX_PLAYERS from the front, removing each, and reuses one message for every
    // frame.
    for (size_t taken = 0; taken < MAX_PLAYERS && !order.empty(); ++taken) {
        const int32_t id = order.front();
        const Position& position = positions.at(id);
        body->set_x(position.x);
        body->set_y(position.y);
        body->set_id(id);
        append_frame(frames, move);
        positions.erase(id);
        order.pop_front();
    }
    return frames;
}

}  // namespace yv::server
