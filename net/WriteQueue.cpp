#include "WriteQueue.h"

#include <algorithm>
#include <deque>
#include <vector>

#include <boost/asio/post.hpp>

namespace yv {
namespace {

// Asio hands at most this many buffers to one system call.
constexpr size_t MAX_GATHER = 64;
// What a queued frame costs beyond its bytes: its queue slot and the allocations of its
// shared buffer. Counted, so that the output limits bound memory rather than wire bytes.
constexpr size_t FRAME_OVERHEAD = 96;

}  // namespace

struct WriteQueue::State {
    struct Entry {
        FrameBuffer frame;
        bool counted;
    };

    State(boost::asio::ip::tcp::socket& socket, std::function<void()> before_write)
        : socket(socket), before_write(std::move(before_write)) {}

    void clear() {
        closed = true;
        queue.clear();
        unsent = counted = front_offset = 0;
        on_write = nullptr;
        on_low = nullptr;
    }

    boost::asio::ip::tcp::socket& socket;
    const std::function<void()> before_write;
    std::deque<Entry> queue;
    size_t front_offset = 0;  // bytes of the front frame already written
    size_t unsent = 0;
    size_t counted = 0;
    bool writing = false;
    bool flush_posted = false;
    bool closed = false;
    Clock::time_point last_progress = Clock::now();
    std::function<void(const boost::system::error_code&)> on_write;
    size_t low_water = 0;
    std::function<void()> on_low;
};

WriteQueue::WriteQueue(boost::asio::ip::tcp::socket& socket, std::function<void()> before_write)
    : state(std::make_shared<State>(socket, std::move(before_write))) {}

WriteQueue::~WriteQueue() {
    close();
}

void WriteQueue::push(FrameBuffer frame, bool counted) {
    State& s = *state;
    if (s.closed || frame->empty()) return;
    if (s.unsent == 0) s.last_progress = Clock::now();
    s.unsent += frame->size();
    if (counted) s.counted += frame->size() + FRAME_OVERHEAD;
    s.queue.push_back({std::move(frame), counted});
    // Everything else this turn queues joins the same write.
    if (!s.writing && !s.flush_posted) {
        s.flush_posted = true;
        boost::asio::post(s.socket.get_executor(), [st = state] { flush(st); });
    }
}

void WriteQueue::close() {
    state->clear();
}

size_t WriteQueue::queued_bytes() const {
    return state->counted;
}

size_t WriteQueue::unsent_bytes() const {
    return state->unsent;
}

WriteQueue::Clock::time_point WriteQueue::last_progress() const {
    return state->last_progress;
}

void WriteQueue::on_write(std::function<void(const boost::system::error_code&)> handler) {
    state->on_write = std::move(handler);
}

void WriteQueue::on_low(size_t low_water, std::function<void()> handler) {
    state->low_water = low_water;
    state->on_low = std::move(handler);
}

void WriteQueue::flush(const std::shared_ptr<State>& state) {
    state->flush_posted = false;
    if (!state->closed && !state->writing && !state->queue.empty()) start_write(state);
}

void WriteQueue::start_write(const std::shared_ptr<State>& state) {
    if (state->before_write) state->before_write();
    std::vector<boost::asio::const_buffer> buffers;
    buffers.reserve(std::min(MAX_GATHER, state->queue.size()));
    size_t offset = state->front_offset;
    for (const auto& entry : state->queue) {
        if (buffers.size() == MAX_GATHER) break;
        buffers.emplace_back(entry.frame->data() + offset, entry.frame->size() - offset);
        offset = 0;
    }
    state->writing = true;
    // The frames stay in the queue, and so alive, until the write is done with them.
    state->socket.async_write_some(buffers, [state](const boost::system::error_code& ec, size_t n) {
        handle_write(state, ec, n);
    });
}

void WriteQueue::handle_write(const std::shared_ptr<State>& state, const boost::system::error_code& ec, size_t n) {
    State& s = *state;
    s.writing = false;
    if (s.closed) return;
    if (s.on_write) s.on_write(ec);
    // A failed write leaves the stream cut somewhere inside a frame: nothing may follow it.
    if (ec || s.closed) {
        s.clear();
        return;
    }
    if (n > 0) s.last_progress = Clock::now();
    s.unsent -= n;
    while (n > 0) {
        State::Entry& front = s.queue.front();
        const size_t left = front.frame->size() - s.front_offset;
        const size_t taken = std::min(left, n);
        if (front.counted) s.counted -= taken;
        n -= taken;
        if (taken == left) {
            if (front.counted) s.counted -= FRAME_OVERHEAD;
            s.queue.pop_front();
            s.front_offset = 0;
        } else {
            s.front_offset += taken;
        }
    }
    if (s.on_low && s.unsent < s.low_water) {
        // A copy: the handler may replace itself.
        auto handler = s.on_low;
        handler();
    }
    if (!s.closed && !s.queue.empty() && !s.flush_posted) start_write(state);
}

}  // namespace yv
