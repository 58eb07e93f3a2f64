/*
 * Holds received bytes between begin and end and cuts them into length-prefixed payloads. A socket
 * reads into the span from prepare() and commit() records the count, or feed() copies bytes in.
 * next() hands payloads out as views and advances begin.
 */
#include "FrameParser.h"

#include <algorithm>
#include <cstring>

namespace yv {
namespace {

constexpr size_t READ_SIZE = 16 * 1024;
// A buffer grown for a large frame is given back once it has been drained.
constexpr size_t KEEP_CAPACITY = 64 * 1024;

}  // namespace

void FrameParser::reserve(size_t want) {
    // A drained buffer is reused from its start, so nothing needs moving.
    if (begin == end) begin = end = 0;
    if (buffer.size() - end >= want) return;
    // Sliding the unconsumed bytes to the front moves data under earlier payload views, which is
    // why those last only until the next prepare() or feed().
    if (begin > 0) {
        std::memmove(buffer.data(), buffer.data() + begin, end - begin);
        end -= begin;
        begin = 0;
    }
    // The vector grows geometrically, so a large frame arriving in pieces costs amortised
    // constant time per byte.
    if (buffer.size() - end < want) buffer.resize(end + want);
}

std::span<char> FrameParser::prepare() {
    // A drained buffer that grew past 64 KiB for a large frame is released before 16 KiB is
    // reserved for the next read.
    shrink(KEEP_CAPACITY);
    reserve(READ_SIZE);
    return {buffer.data() + end, buffer.size() - end};
}

void FrameParser::commit(size_t n) {
    // Clamped, so a count beyond the span handed out cannot move end past the buffer.
    end += std::min(n, buffer.size() - end);
}

void FrameParser::feed(std::string_view bytes) {
    if (bytes.empty()) return;
    reserve(bytes.size());
    std::memcpy(buffer.data() + end, bytes.data(), bytes.size());
    end += bytes.size();
}

void FrameParser::shrink(size_t keep) {
    if (begin != end || buffer.size() <= keep) return;
    begin = end = 0;
    std::vector<char>().swap(buffer);
}

FrameParser::Result FrameParser::next() {
    const size_t available = end - begin;
    if (available < FRAME_HEADER_SIZE) return {Status::need_more, {}, 0};
    const uint32_t length = decode_frame_length(reinterpret_cast<const unsigned char*>(buffer.data() + begin));
    // begin is not advanced, so every later call reports the same header as too_long.
    if (length > max_length) return {Status::too_long, {}, length};
    // With 10 bytes available and length 8, only 6 payload bytes are here: need_more.
    if (available - FRAME_HEADER_SIZE < length) return {Status::need_more, {}, length};
    std::string_view payload(buffer.data() + begin + FRAME_HEADER_SIZE, length);
    begin += FRAME_HEADER_SIZE + length;
    return {Status::frame, payload, length};
}

PayloadStatus parse_payload(std::string_view payload, message::MessageWrapper& wrapper) {
    if (!wrapper.ParsePartialFromArray(payload.data(), static_cast<int>(payload.size())))
        return PayloadStatus::malformed;
    // ParsePartialFromArray accepts missing required fields, so IsInitialized tells incomplete
    // from ok.
    return wrapper.IsInitialized() ? PayloadStatus::ok : PayloadStatus::incomplete;
}

}  // namespace yv
