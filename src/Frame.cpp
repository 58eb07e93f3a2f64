/*
 * Frames a MessageWrapper as a four-byte big-endian length followed by the serialized message.
 * encode_frame builds a frame into a shared string, so one frame can wait on many connections'
 * queues without copies, and decode_frame_length reads a header back. WriteQueue sends queued
 * frames over a socket: one async_write gathers everything queued, and the next starts only when
 * it completes. Its state sits in a shared object that each pending write also holds.
 */
#include "yv/Frame.h"

#include <vector>

#include <boost/asio/write.hpp>

namespace yv {

FrameBuffer encode_frame(const message::MessageWrapper& wrapper) {
    const size_t n = wrapper.ByteSizeLong();
    // Example: a 300-byte message gets the header bytes 0x00 0x00 0x01 0x2C, then the 300 message
    // bytes.
    auto frame = std::make_shared<std::string>(FRAME_HEADER_SIZE + n, '\0');
    (*frame)[0] = static_cast<char>((n >> 24) & 0xFF);
    (*frame)[1] = static_cast<char>((n >> 16) & 0xFF);
    (*frame)[2] = static_cast<char>((n >> 8) & 0xFF);
    (*frame)[3] = static_cast<char>(n & 0xFF);
    // Serializing with cached sizes relies on the ByteSizeLong call above, so the wrapper must not
    // change between the two.
    wrapper.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(frame->data() + FRAME_HEADER_SIZE));
    return frame;
}

uint32_t decode_frame_length(const unsigned char* header) {
    return (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) | (uint32_t{header[2]} << 8) |
           uint32_t{header[3]};
}

// Shared with every pending write, so a completion that arrives after the owner is gone
// finds `closed` set and touches nothing else.
struct WriteQueue::State {
    boost::asio::ip::tcp::socket& socket;
    Completion on_write;
    std::deque<FrameBuffer> queue;
    size_t in_flight = 0;  // frames at the front of `queue` that the running write carries
    bool closed = false;
};

WriteQueue::WriteQueue(boost::asio::ip::tcp::socket& socket, Completion on_write)
    : state(std::make_shared<State>(State{socket, std::move(on_write), {}, 0, false})) {}

// Only flags the shared state: a completion still pending finds it and returns without touching
// the socket reference.
WriteQueue::~WriteQueue() {
    state->closed = true;
}

void WriteQueue::push(FrameBuffer frame) {
    state->queue.push_back(std::move(frame));
    // While a write runs the frame just waits; the running write's completion picks it up.
    if (state->in_flight == 0) start_write(state);
}

size_t WriteQueue::pending() const {
    return state->queue.size();
}

void WriteQueue::start_write(const std::shared_ptr<State>& state) {
    std::vector<boost::asio::const_buffer> buffers;
    buffers.reserve(state->queue.size());
    for (const auto& frame : state->queue) buffers.emplace_back(frame->data(), frame->size());
    state->in_flight = state->queue.size();
    // The completion holds the state, and through it the frames whose bytes the write is sending,
    // until the write finishes.
    boost::asio::async_write(state->socket, buffers, [state](const boost::system::error_code& ec, size_t) {
        if (state->closed) return;
        // Removes exactly the frames this write carried: with 3 in flight and 2 pushed meanwhile,
        // the 2 remain and go out in the next write.
        state->queue.erase(state->queue.begin(), state->queue.begin() + static_cast<long>(state->in_flight));
        state->in_flight = 0;
        if (state->on_write) state->on_write(ec);
        if (ec) {
            // After an error the unsent frames are dropped; in_flight is 0, so a later push starts
            // writing again.
            state->queue.clear();
            return;
        }
        if (!state->queue.empty() && !state->closed) start_write(state);
    });
}

}  // namespace yv
