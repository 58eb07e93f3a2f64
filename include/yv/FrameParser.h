#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "yarv.pb.h"

namespace yv {

// Cuts a byte stream into frame payloads: 4-byte big-endian length, then that many bytes.
// Sockets read straight into the parser's buffer (prepare, then commit), and each payload
// is handed out as a view into that buffer, so nothing is copied on the way.
class FrameParser {
public:
    enum class Status { frame, need_more, too_long };

    struct Result {
        Status status;
        std::string_view payload;  // status frame: valid until the next prepare()
        uint32_t length;           // frame and too_long: the length the header announced
    };

    // Room for the next read: at least a few kilobytes, and at least what the frame
    // being received still lacks.
    std::span<char> prepare();
    void commit(size_t n);
    // prepare, copy, commit: for callers that already hold the bytes.
    void feed(std::string_view bytes);

    // The next complete frame, if any. A header above MAX_FRAME_LENGTH is reported as
    // too_long before any room is made for its payload, and stays reported.
    Result next();

    // Bytes of an unfinished frame are waiting.
    bool mid_frame() const { return end != begin; }
    // The header of the unfinished frame is complete; its payload is what is missing.
    bool mid_payload() const { return end - begin >= 4; }

private:
    std::vector<char> buffer;
    size_t begin = 0;  // first byte not yet handed out
    size_t end = 0;    // one past the last byte read
};

enum class PayloadStatus { ok, malformed, incomplete };

// Parses a payload into `wrapper`. `incomplete`: it parsed but lacks a required field (of
// the wrapper or of a sub-message that is present).
PayloadStatus parse_payload(std::string_view payload, message::MessageWrapper& wrapper);

}  // namespace yv
