/*
 * Builds and reads frame headers: a 4-byte big-endian payload length ahead of each serialized
 * wrapper. encode_frame puts one frame in a shared buffer, and append_frame lets several frames
 * share a caller's string.
 */
#include "Frame.h"

namespace yv {
namespace {

// Most significant byte first: n = 300 is written as 0, 0, 1, 44.
void write_length(char* out, size_t n) {
    out[0] = static_cast<char>((n >> 24) & 0xFF);
    out[1] = static_cast<char>((n >> 16) & 0xFF);
    out[2] = static_cast<char>((n >> 8) & 0xFF);
    out[3] = static_cast<char>(n & 0xFF);
}

}  // namespace

FrameBuffer encode_frame(const message::MessageWrapper& wrapper) {
    auto frame = std::make_shared<std::string>();
    append_frame(*frame, wrapper);
    return frame;
}

void append_frame(std::string& out, const message::MessageWrapper& wrapper) {
    // ByteSizeLong also caches the sizes that SerializeWithCachedSizesToArray relies on, so it
    // must run first; the string then grows once, for header and payload together.
    const size_t n = wrapper.ByteSizeLong();
    const size_t at = out.size();
    out.resize(at + FRAME_HEADER_SIZE + n);
    write_length(out.data() + at, n);
    wrapper.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(out.data() + at + FRAME_HEADER_SIZE));
}

std::string length_header(uint32_t length) {
    std::string header(FRAME_HEADER_SIZE, '\0');
    write_length(header.data(), length);
    return header;
}

uint32_t decode_frame_length(const unsigned char* header) {
    return (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) | (uint32_t{header[2]} << 8) |
           uint32_t{header[3]};
}

}  // namespace yv
