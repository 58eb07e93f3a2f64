#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "yarv.pb.h"

namespace yv {

// Frames announcing more than this many payload bytes are refused before anything is
// allocated for them.
constexpr uint32_t MAX_FRAME_LENGTH = 1u << 20;
constexpr size_t FRAME_HEADER_SIZE = 4;

using FrameBuffer = std::shared_ptr<const std::string>;

// 4-byte big-endian payload length followed by the serialized wrapper. Serialise a
// broadcast once and hand the same buffer to every connection.
FrameBuffer encode_frame(const message::MessageWrapper& wrapper);

uint32_t decode_frame_length(const unsigned char* header);

// The frames queued for one socket. Queued frames are gathered into one write; a new
// write starts only when the previous one completed, so frames go out whole and in order.
class WriteQueue {
public:
    using Completion = std::function<void(const boost::system::error_code&)>;

    // `on_write` is told the result of every completed write (never after destruction).
    WriteQueue(boost::asio::ip::tcp::socket& socket, Completion on_write);
    ~WriteQueue();
    WriteQueue(const WriteQueue&) = delete;
    WriteQueue& operator=(const WriteQueue&) = delete;

    void push(FrameBuffer frame);
    size_t pending() const;

private:
    struct State;
    static void start_write(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state;
};

}  // namespace yv
