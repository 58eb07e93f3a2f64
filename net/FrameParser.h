#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "yarv.pb.h"
#include "Frame.h"

namespace yv {

// Cuts a byte stream into frame payloads: 4-byte big-endian length, then that many bytes.
// The buffer grows only as bytes arrive, never from what a header announces. Each payload
// is handed out as a view into the buffer, so nothing is copied on the way.
class FrameParser {
public:
    enum class Status { frame, need_more, too_long };

    struct Result {
        Status status;
        std::string_view payload;  // status frame: valid until the next prepare() or feed()
        uint32_t length;           // frame and too_long: the length the header announced
    };

    explicit FrameParser(uint32_t max_length = MAX_FRAME_LENGTH) : max_length(max_length) {}

    // Room for a socket to read into directly, then commit what it read.
    std::span<char> prepare();
    void commit(size_t n);
    // Appends bytes the caller already holds.
    void feed(std::string_view bytes);

    // The next complete frame, if any. A header above the maximum length is reported as
    // too_long, and stays reported.
    Result next();

    // Bytes of an unfinished frame are waiting.
    bool mid_frame() const { return end != begin; }
    // The header of the unfinished frame is complete; its payload is what is missing.
    bool mid_payload() const { return end - begin >= FRAME_HEADER_SIZE; }
    // Gives the buffer back when nothing is waiting in it and it holds more than `keep`.
    void shrink(size_t keep = 0);

private:
    // Makes room for at least `want` more bytes at the end.
    void reserve(size_t want);

    uint32_t max_length;
    std::vector<char> buffer;
    size_t begin = 0;  // first byte not yet handed out
    size_t end = 0;    // one past the last byte read
};

enum class PayloadStatus { ok, malformed, incomplete };

// Parses a payload into `wrapper`. `incomplete`: it parsed but lacks a required field (of
// the wrapper or of a sub-message that is present).
PayloadStatus parse_payload(std::string_view payload, message::MessageWrapper& wrapper);

// Hands every complete payload waiting in `parser` to on_frame(payload), which returns
// false to stop. A header above the maximum calls on_too_long(length). True when the
// parser needs more bytes and the caller should read on.
template <class OnFrame, class OnTooLong>
bool drain_frames(FrameParser& parser, OnFrame&& on_frame, OnTooLong&& on_too_long) {
    while (true) {
        const auto result = parser.next();
        switch (result.status) {
            case FrameParser::Status::need_more:
                return true;
            case FrameParser::Status::too_long:
                on_too_long(result.length);
                return false;
            case FrameParser::Status::frame:
                if (!on_frame(result.payload)) return false;
                break;
        }
    }
}

}  // namespace yv
