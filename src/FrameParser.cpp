/*
 * Gathers received bytes in one vector, where [begin, end) holds the unread data, and cuts
 * complete frames out of it. Callers either take room from prepare, read into it and commit the
 * count, or hand bytes to feed. next then yields one frame at a time as a view into the buffer,
 * need_more until a whole frame is present, or too_long for a header beyond MAX_FRAME_LENGTH. A
 * view from next stays valid only until the next prepare, which may move or reallocate the buffer.
 * parse_payload tells bytes that fail to parse apart from messages lacking required fields.
 */
#include "yv/FrameParser.h"

#include <algorithm>
#include <cstring>

#include "yv/Frame.h"

namespace yv {
namespace {

constexpr size_t READ_SIZE = 16 * 1024;
// A buffer grown for a large frame is given back once it has been drained.
constexpr size_t KEEP_CAPACITY = 64 * 1024;

}  // namespace

std::span<char> FrameParser::prepare() {
    // Once drained, the indexes restart at 0, and a buffer past KEEP_CAPACITY is released.
    if (begin == end) {
        begin = end = 0;
        if (buffer.size() > KEEP_CAPACITY) std::vector<char>().swap(buffer);
    }
    size_t want = READ_SIZE;
    const size_t available = end - begin;
    if (available >= FRAME_HEADER_SIZE) {
        const uint32_t length = decode_frame_length(reinterpret_cast<const unsigned char*>(buffer.data() + begin));
        // An oversized header is never given room; next() reports it.
        if (length <= MAX_FRAME_LENGTH) want = std::max(want, FRAME_HEADER_SIZE + length - available);
    }
    if (buffer.size() - end < want) {
        // Unread bytes move to the front before the vector grows, so the space already freed is
        // used first.
        if (begin > 0) {
            std::memmove(buffer.data(), buffer.data() + begin, available);
            begin = 0;
            end = available;
        }
        if (buffer.size() - end < want) buffer.resize(end + want);
    }
    return {buffer.data() + end, buffer.size() - end};
}

void FrameParser::commit(size_t n) {
    // Clamped, so a count larger than the room offered cannot move end past the buffer.
    end += std::min(n, buffer.size() - end);
}

void FrameParser::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        auto room = prepare();
        // Copies as much as the room allows and loops, since one prepare may offer less than bytes
        // holds.
        const size_t n = std::min(room.size(), bytes.size());
        std::memcpy(room.data(), bytes.data(), n);
        commit(n);
        bytes.remove_prefix(n);
    }
}

FrameParser::Result FrameParser::next() {
    const size_t available = end - begin;
    // Length is 0 here because no complete header is buffered yet.
    if (available < FRAME_HEADER_SIZE) return {Status::need_more, {}, 0};
    const uint32_t length = decode_frame_length(reinterpret_cast<const unsigned char*>(buffer.data() + begin));
    if (length > MAX_FRAME_LENGTH) return {Status::too_long, {}, length};
    if (available - FRAME_HEADER_SIZE < length) return {Status::need_more, {}, length};
    std::string_view payload(buffer.data() + begin + FRAME_HEADER_SIZE, length);
    // The payload view still points at the consumed bytes, which stay in place until the next
    // prepare.
    begin += FRAME_HEADER_SIZE + length;
    return {Status::frame, payload, length};
}

PayloadStatus parse_payload(std::string_view payload, message::MessageWrapper& wrapper) {
    // A partial parse accepts messages missing required fields, so IsInitialized is what tells
    // incomplete from ok.
    if (!wrapper.ParsePartialFromArray(payload.data(), static_cast<int>(payload.size())))
        return PayloadStatus::malformed;
    return wrapper.IsInitialized() ? PayloadStatus::ok : PayloadStatus::incomplete;
}

}  // namespace yv
