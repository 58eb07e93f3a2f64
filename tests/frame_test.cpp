/*
 * Checks the framing layer: encode_frame must give byte-exact reference frames, and FrameParser
 * must rebuild frames from a byte stream. The parser is fed bytes with feed() and asked with
 * next() until it stops returning frames. The tests cover splits at any offset, refused lengths,
 * memory that grows only with bytes received, a frame of exactly the bound, and an empty frame.
 * parse_payload sorts a payload into ok, incomplete or malformed.
 */
#include "FrameParser.h"

#include <malloc.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Frame.h"

#include "FrameSocket.h"
#include "Messages.h"

namespace {

using yv::FrameParser;
using yv::message::MessageWrapper;
using yvtest::cursor_move;

// Each int is cut to one char, so values up to 0xFF stand for raw bytes.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// Drains the parser, collecting the payloads it hands out.
std::vector<std::string> drain(FrameParser& parser) {
    std::vector<std::string> out;
    // The loop stops at the first status other than frame, so need_more and too_long both end a
    // drain without telling them apart.
    for (auto r = parser.next(); r.status == FrameParser::Status::frame; r = parser.next())
        out.emplace_back(r.payload);
    return out;
}

// The expected strings are whole frames, the length header included; encode_frame's result is
// dereferenced without a check, so both encodes are expected to succeed.
TEST(Frame, EncodesTheTwoReferenceFrames) {
    struct Case {
        MessageWrapper wrapper;
        std::string expected;
    };
    const std::vector<Case> cases{
        {cursor_move(3, -2), bytes({0x00, 0x00, 0x00, 0x11, 0x08, 0x01, 0x12, 0x0D, 0x08, 0x03, 0x10, 0xFE, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
        {yvtest::client_message(MessageWrapper::PLAYER_JOIN, 0, 0), bytes({0x00, 0x00, 0x00, 0x08, 0x08, 0x04, 0x5A, 0x04, 0x08, 0x00, 0x10, 0x00})},
    };
    for (const auto& c : cases) EXPECT_EQ(*yv::encode_frame(c.wrapper), c.expected);
}

TEST(FrameParser, TwoFramesSplitAtEveryOffsetComeOutWholeAndInOrder) {
    const std::string first = *yv::encode_frame(cursor_move(3, -2));
    MessageWrapper chunk;
    chunk.set_type(MessageWrapper::CHUNK_BYTES);
    chunk.mutable_chunkbytes()->set_x(-7);
    chunk.mutable_chunkbytes()->set_y(9);
    chunk.mutable_chunkbytes()->set_data(std::string(256, '\x21'));
    const std::string second = *yv::encode_frame(chunk);
    const std::string stream = first + second;

    // cut runs up to and including stream.size(), so the empty first feed and the empty second
    // feed are tried too, as well as every cut inside either header or payload.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        FrameParser parser;
        parser.feed(stream.substr(0, cut));
        auto got = drain(parser);
        parser.feed(stream.substr(cut));
        for (auto& p : drain(parser)) got.push_back(p);
        ASSERT_EQ(got.size(), 2u) << "cut at " << cut;
        // The payload is the frame without its first four bytes, the length header.
        EXPECT_EQ(got[0], first.substr(4)) << "cut at " << cut;
        EXPECT_EQ(got[1], second.substr(4)) << "cut at " << cut;
        // After both frames nothing partial may stay buffered.
        EXPECT_FALSE(parser.mid_frame());
    }
}

TEST(FrameParser, AFrameFedOneByteAtATimeComesOutOnce) {
    const std::string frame = *yv::encode_frame(yvtest::client_message(MessageWrapper::PLAYER_JOIN, -100000, 42));
    FrameParser parser;
    std::vector<std::string> got;
    for (char c : frame) {
        // No payload may come out before the frame's last byte has been fed.
        EXPECT_TRUE(got.empty());
        parser.feed(std::string(1, c));
        for (auto& p : drain(parser)) got.push_back(p);
    }
    ASSERT_EQ(got.size(), 1u);
    MessageWrapper parsed;
    ASSERT_EQ(yv::parse_payload(got[0], parsed), yv::PayloadStatus::ok);
    EXPECT_EQ(parsed.player().x(), -100000);
    EXPECT_EQ(parsed.player().y(), 42);
}

// A length one past the bound, the largest uint32 and the client bound are tried; after a refusal
// the parser keeps answering too_long instead of reading on.
TEST(FrameParser, LengthsAboveTheBoundAreRefusedAndStayRefused) {
    struct Case {
        uint32_t bound;
        uint32_t length;
    };
    const Case cases[] = {
        {yv::MAX_FRAME_LENGTH, yv::MAX_FRAME_LENGTH + 1},
        {yv::MAX_FRAME_LENGTH, 0xFFFFFFFFu},
        {yv::MAX_CLIENT_FRAME_LENGTH, yv::MAX_CLIENT_FRAME_LENGTH + 1},
    };
    for (const auto& c : cases) {
        FrameParser parser(c.bound);
        parser.feed(yv::length_header(c.length));
        auto r = parser.next();
        EXPECT_EQ(r.status, FrameParser::Status::too_long);
        // The refusal reports the length that was announced, so the caller can log it.
        EXPECT_EQ(r.length, c.length);
        EXPECT_EQ(parser.next().status, FrameParser::Status::too_long);
    }
}

TEST(FrameParser, TheBufferGrowsWithTheBytesThatArriveNotWithTheAnnouncedLength) {
    for (uint32_t bound : {yv::MAX_FRAME_LENGTH, yv::MAX_CLIENT_FRAME_LENGTH}) {
        FrameParser parser(bound);
        // mallinfo2().uordblks is the heap in use; the difference is measured across one
        // announcement of a maximal frame followed by three bytes.
        const size_t before = mallinfo2().uordblks;
        parser.feed(yv::length_header(bound));
        parser.feed("abc");
        EXPECT_EQ(parser.next().status, FrameParser::Status::need_more);
        // A socket reading into the parser gets room for one ordinary read, not the frame.
        EXPECT_LT(parser.prepare().size(), size_t{32} << 10);
        EXPECT_LT(mallinfo2().uordblks - before, size_t{32} << 10) << "bound " << bound;
    }
}

// The bound is inclusive: a header alone gives need_more, and then exactly n bytes give one frame
// of n bytes.
TEST(FrameParser, AFrameOfExactlyTheBoundIsAccepted) {
    FrameParser parser;
    const uint32_t n = yv::MAX_FRAME_LENGTH;
    parser.feed(yvtest::length_header(n));
    EXPECT_EQ(parser.next().status, FrameParser::Status::need_more);
    parser.feed(std::string(n, '\0'));
    auto r = parser.next();
    ASSERT_EQ(r.status, FrameParser::Status::frame);
    EXPECT_EQ(r.payload.size(), n);
}

TEST(FrameParser, AZeroLengthFrameIsAnEmptyPayloadLackingItsType) {
    FrameParser parser;
    parser.feed(bytes({0, 0, 0, 0}));
    auto r = parser.next();
    ASSERT_EQ(r.status, FrameParser::Status::frame);
    EXPECT_TRUE(r.payload.empty());
    MessageWrapper parsed;
    // An empty payload lacks the required fields, so it is incomplete, not malformed.
    EXPECT_EQ(yv::parse_payload(r.payload, parsed), yv::PayloadStatus::incomplete);
    // The unset type reads as CURSOR_MOVE, the enum's default, so callers must check the status
    // before trusting type().
    EXPECT_EQ(parsed.type(), MessageWrapper::CURSOR_MOVE);
}

TEST(FrameParser, PayloadsAreClassified) {
    MessageWrapper missing_sub_field;
    missing_sub_field.set_type(MessageWrapper::SQUARE_OPEN);
    missing_sub_field.mutable_squareopen()->set_x(1);  // y is required too
    MessageWrapper absent_sub_message;
    absent_sub_message.set_type(MessageWrapper::SQUARE_OPEN);

    struct Case {
        std::string payload;
        yv::PayloadStatus expected;
    };
    // A wrapper whose type names a sub-message it lacks still counts as ok; only a sub-message
    // present with a missing required field is incomplete, and bytes that cannot be parsed at all
    // are malformed.
    const std::vector<Case> cases{
        {cursor_move(1, 2).SerializeAsString(), yv::PayloadStatus::ok},
        {absent_sub_message.SerializeAsString(), yv::PayloadStatus::ok},
        {missing_sub_field.SerializePartialAsString(), yv::PayloadStatus::incomplete},
        {bytes({0xFF, 0xFF, 0xFF}), yv::PayloadStatus::malformed},
    };
    for (const auto& c : cases) {
        MessageWrapper parsed;
        EXPECT_EQ(yv::parse_payload(c.payload, parsed), c.expected);
    }
}

}  // namespace
