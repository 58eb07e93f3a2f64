// The frame reader: a byte stream, arriving in pieces of any size, is cut into frames and
// each payload parsed as a message; nothing crashes, nothing is allocated for a length
// above the bound, and a message that parses survives re-encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Frame.h"
#include "FrameParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte sets the size of the pieces the stream arrives in, and which side's
    // bound the reader keeps.
    const size_t piece = data[0] % 64 + 1;
    const uint32_t bound = data[0] & 0x80 ? yv::MAX_CLIENT_FRAME_LENGTH : yv::MAX_FRAME_LENGTH;
    std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    yv::FrameParser parser(bound);
    for (size_t at = 0; at < stream.size(); at += piece) {
        parser.feed(stream.substr(at, piece));
        while (true) {
            auto result = parser.next();
            if (result.status == yv::FrameParser::Status::need_more) break;
            if (result.status == yv::FrameParser::Status::too_long) {
                if (result.length <= bound) std::abort();
                return 0;
            }
            if (result.payload.size() != result.length) std::abort();
            yv::message::MessageWrapper wrapper;
            if (yv::parse_payload(result.payload, wrapper) != yv::PayloadStatus::ok) continue;
            auto frame = yv::encode_frame(wrapper);
            yv::message::MessageWrapper again;
            if (yv::parse_payload(std::string_view(*frame).substr(yv::FRAME_HEADER_SIZE), again) != yv::PayloadStatus::ok ||
                again.SerializeAsString() != wrapper.SerializeAsString())
                std::abort();
        }
    }
    return 0;
}
