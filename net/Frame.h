#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "yarv.pb.h"

namespace yv {

// The largest payload a client accepts from the server (a chunk frame is under 300 bytes;
// the bound only keeps a broken peer from making us wait for gigabytes).
constexpr uint32_t MAX_FRAME_LENGTH = 1u << 20;
// The largest payload the server accepts from a client: every client message is tiny.
constexpr uint32_t MAX_CLIENT_FRAME_LENGTH = 64u << 10;
constexpr size_t FRAME_HEADER_SIZE = 4;

using FrameBuffer = std::shared_ptr<const std::string>;

// 4-byte big-endian payload length followed by the serialized wrapper. Serialise a
// broadcast once and hand the same buffer to every connection.
FrameBuffer encode_frame(const message::MessageWrapper& wrapper);
// Appends the frame of `wrapper` to `out`: many frames in one buffer leave in one piece.
void append_frame(std::string& out, const message::MessageWrapper& wrapper);

std::string length_header(uint32_t length);
uint32_t decode_frame_length(const unsigned char* header);

}  // namespace yv
