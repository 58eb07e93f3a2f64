/*
 * Turns board chunks into CHUNK_BYTES frames. chunk_update_message builds one filtered message,
 * and BoardFeed walks the chunk map a batch at a time, restarting when it sees a rehash.
 */
#include "BoardFeed.h"

#include "Frame.h"

namespace yv::server {

void chunk_update_message(int x, int y, const Chunk& chunk, message::MessageWrapper& out) {
    out.set_type(message::MessageWrapper::CHUNK_BYTES);
    auto* bytes = out.mutable_chunkbytes();
    bytes->set_x(x);
    bytes->set_y(y);
    std::string& data = *bytes->mutable_data();
    // The field is resized to CHUNK_BYTES_SIZE before serialize_into writes into its buffer.
    data.resize(CHUNK_BYTES_SIZE);
    chunk.serialize_into(data.data());
    const auto opened = static_cast<uint8_t>(SquareState::OPENED);
    int mines = 0;
    for (char& byte : data) {
        auto square = static_cast<uint8_t>(byte);
        if ((square & 0x08) != 0) ++mines;
        // Each square with bit 0x08 is counted into mines first; the bit is then cleared wherever
        // the low two bits are not OPENED, so the count covers every square while the bit stays
        // only on open ones.
        if ((square & 0x03) != opened) square &= static_cast<uint8_t>(~0x08);
        byte = static_cast<char>(square);
    }
    bytes->set_mines(mines);
}

BoardFeed::BoardFeed(const Board& board, bool whole_board)
    : place(board.get_chunks().begin()), buckets(board.get_chunks().bucket_count()), whole_board(whole_board) {}

std::string BoardFeed::next_batch(const Board& board) {
    const ChunkList& chunks = board.get_chunks();
    // After a rehash the old place no longer fits the new order, so the walk restarts from the
    // start.
    if (chunks.bucket_count() != buckets) {
        place = chunks.begin();
        buckets = chunks.bucket_count();
    }
    std::string batch;
    message::MessageWrapper update;
    for (size_t taken = 0; place != chunks.end() && taken < BATCH_CHUNKS; ++place, ++taken) {
        chunk_update_message(place->first.x(), place->first.y(), place->second, update);
        if (whole_board) update.mutable_chunkbytes()->set_whole_board(true);
        append_frame(batch, update);
    }
    // Set once the walk reaches the end of the map.
    finished = place == chunks.end();
    return batch;
}

}  // namespace yv::server
