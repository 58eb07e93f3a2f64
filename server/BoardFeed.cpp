#include "BoardFeed.h"

#include "Frame.h"

namespace yv::server {

void chunk_update_message(int x, int y, const Chunk& chunk, message::MessageWrapper& out) {
    out.set_type(message::MessageWrapper::CHUNK_BYTES);
    auto* bytes = out.mutable_chunkbytes();
    bytes->set_x(x);
    bytes->set_y(y);
    std::string& data = *bytes->mutable_data();
    data.resize(CHUNK_BYTES_SIZE);
    chunk.serialize_into(data.data());
    const auto opened = static_cast<uint8_t>(SquareState::OPENED);
    for (char& byte : data) {
        auto square = static_cast<uint8_t>(byte);
        if ((square & 0x03) != opened) square &= static_cast<uint8_t>(~0x08);
        byte = static_cast<char>(square);
    }
}

BoardFeed::BoardFeed(const ChunkList& chunks) {
    keys.reserve(chunks.size());
    for (const auto& entry : chunks) keys.push_back(entry.first);
}

std::string BoardFeed::next_batch(Board& board) {
    std::string batch;
    message::MessageWrapper update;
    size_t taken = 0;
    while (position < keys.size() && taken < BATCH_CHUNKS) {
        const Coordinates& c = keys[position++];
        if (already_sent.erase(c)) continue;
        auto chunk = board.get_chunk(c);
        if (!chunk) continue;
        chunk_update_message(c.x(), c.y(), **chunk, update);
        append_frame(batch, update);
        ++taken;
    }
    if (done()) already_sent.clear();
    return batch;
}

void BoardFeed::sent_meanwhile(const Coordinates& c) {
    if (!done()) already_sent.insert(c);
}

}  // namespace yv::server
