#include "WriteQueue.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// `count` frames of `size` bytes and up, each different from the others all along, so
// that a byte lost, doubled or out of place shows.
std::vector<std::string> distinct_frames(size_t count, size_t size) {
    std::vector<std::string> frames;
    for (size_t i = 0; i < count; ++i) {
        std::string text = "<" + std::to_string(i) + ">";
        for (size_t j = text.size(); j < size + i; ++j) text.push_back(static_cast<char>('a' + (i * 7 + j) % 26));
        frames.push_back(text);
    }
    return frames;
}

// A connected pair of sockets on 127.0.0.1: the queue writes into `ours`, the test reads
// from `theirs`, with blocking reads or on the queue's own loop.
class WriteQueueTest : public ::testing::Test {
protected:
    WriteQueueTest() : ours(io), theirs(io) {
        connect(0);
        queue.on_write([this](const boost::system::error_code& ec) {
            ++writes;
            EXPECT_FALSE(ec) << ec.message();
        });
    }

    // With `buffer` bytes set, the kernel keeps that little on either side (it doubles the
    // figure), so that a write takes only part of what it is given.
    void connect(int buffer) {
        ours.close();
        theirs.close();
        asio::ip::tcp::acceptor acceptor(io);
        acceptor.open(asio::ip::tcp::v4());
        // The accepted socket inherits it, and offers a window that small from the start.
        if (buffer > 0) acceptor.set_option(asio::socket_base::receive_buffer_size(buffer));
        acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
        acceptor.listen();
        ours.open(asio::ip::tcp::v4());
        if (buffer > 0) ours.set_option(asio::socket_base::send_buffer_size(buffer));
        ours.connect(acceptor.local_endpoint());
        acceptor.accept(theirs);
    }

    yv::FrameBuffer frame(const std::string& text) { return std::make_shared<const std::string>(text); }

    std::string read_exactly(size_t n) {
        std::string got(n, '\0');
        asio::read(theirs, asio::buffer(got));
        return got;
    }

    // Runs the loop until it has nothing left to do: every write it started has completed.
    void run_until_idle() {
        io.restart();
        io.run_for(10s);
        EXPECT_TRUE(io.stopped()) << "the loop still had work after 10 s";
    }

    // Reads on the loop in small pieces, slower than the queue writes, into `received`;
    // `after_read` runs after each piece.
    void start_reading() {
        theirs.async_read_some(asio::buffer(piece), [this](const boost::system::error_code& ec, size_t n) {
            if (ec) return;
            received.append(piece.data(), n);
            if (after_read) after_read();
            start_reading();
        });
    }

    // Runs the loop until as many bytes as `expected` holds, which may grow meanwhile, have
    // been read (at most 10 s). The last frame pushed marks the end: a byte doubled or
    // out of place anywhere before it shows in the comparison.
    ::testing::AssertionResult run_until_received(const std::string& expected) {
        const auto deadline = Clock::now() + 10s;
        while (received.size() < expected.size() && Clock::now() < deadline) io.run_one_for(100ms);
        if (received.size() < expected.size())
            return ::testing::AssertionFailure() << received.size() << " of " << expected.size() << " bytes arrived";
        if (received != expected) return ::testing::AssertionFailure() << "the bytes differ from the frames pushed";
        return ::testing::AssertionSuccess();
    }

    asio::io_context io;
    asio::ip::tcp::socket ours;
    asio::ip::tcp::socket theirs;
    yv::WriteQueue queue{ours};
    int writes = 0;
    std::array<char, 1000> piece{};
    std::string received;
    std::function<void()> after_read;
};

TEST_F(WriteQueueTest, FramesQueuedInOneTurnLeaveInOneWriteWholeAndInOrder) {
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        const std::string text = "frame " + std::to_string(i) + ";";
        queue.push(frame(text));
        expected += text;
    }
    EXPECT_EQ(queue.unsent_bytes(), expected.size());
    // Nothing is written until the turn that queued the frames is over.
    EXPECT_EQ(writes, 0);
    run_until_idle();
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(read_exactly(expected.size()), expected);
    EXPECT_EQ(queue.unsent_bytes(), 0u);
}

TEST_F(WriteQueueTest, OnlyCountedFramesCountAsQueuedAndTheLowMarkTopsUp) {
    queue.push(frame(std::string(1000, 'a')), true);
    queue.push(frame(std::string(500, 'b')), false);
    // The counted frame with its bookkeeping, not the other one.
    EXPECT_GE(queue.queued_bytes(), 1000u);
    EXPECT_LT(queue.queued_bytes(), 1500u);
    EXPECT_EQ(queue.unsent_bytes(), 1500u);

    int topped_up = 0;
    queue.on_low(100, [&] {
        // Once, then the handler takes itself away while it runs.
        if (topped_up++ == 0) queue.push(frame("more"), false);
        queue.on_low(0, nullptr);
    });
    run_until_idle();
    EXPECT_EQ(topped_up, 1);
    EXPECT_EQ(read_exactly(1504), std::string(1000, 'a') + std::string(500, 'b') + "more");
    EXPECT_EQ(queue.queued_bytes(), 0u);
}

TEST_F(WriteQueueTest, CloseDropsWhatIsQueuedAndLaterPushesAreIgnored) {
    queue.push(frame("never sent"));
    queue.close();
    queue.push(frame("nor this"));
    run_until_idle();
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(queue.unsent_bytes(), 0u);
    theirs.non_blocking(true);
    char byte;
    boost::system::error_code ec;
    theirs.read_some(asio::buffer(&byte, 1), ec);
    EXPECT_EQ(ec, asio::error::would_block);
}

TEST_F(WriteQueueTest, AQueueDestroyedWithAWritePendingTouchesNothingAfterwards) {
    auto doomed = std::make_unique<yv::WriteQueue>(ours);
    bool called = false;
    doomed->on_write([&](const boost::system::error_code&) { called = true; });
    doomed->push(frame(std::string(1 << 20, 'x')));
    io.run_one();  // the flush starts the write; its completion is still to come
    doomed.reset();
    run_until_idle();
    EXPECT_FALSE(called);
}

TEST_F(WriteQueueTest, FramesCutByPartialWritesArriveWholeAndInOrder) {
    connect(4096);
    std::string expected;
    auto push = [&](const std::vector<std::string>& frames) {
        for (const auto& text : frames) {
            queue.push(frame(text));
            expected += text;
        }
    };
    push(distinct_frames(20, 20'011));
    // More frames come while a write is under way, most likely with the front frame cut.
    bool pushed_more = false;
    after_read = [&] {
        // What is still queued, the kernel's buffers and what has arrived make up all pushed.
        EXPECT_LE(queue.unsent_bytes() + received.size(), expected.size());
        EXPECT_GE(queue.queued_bytes(), queue.unsent_bytes());
        if (!pushed_more && received.size() > expected.size() / 3) {
            pushed_more = true;
            push(distinct_frames(20, 9'973));
        }
    };
    start_reading();
    EXPECT_TRUE(run_until_received(expected));
    EXPECT_TRUE(pushed_more);
    // More writes than frames: some write ended inside a frame, and the next went on from there.
    EXPECT_GT(writes, 40);
    EXPECT_EQ(queue.unsent_bytes(), 0u);
    EXPECT_EQ(queue.queued_bytes(), 0u);
}

TEST_F(WriteQueueTest, MoreFramesInOneTurnThanOneWriteGathersArriveWholeAndInOrder) {
    const auto frames = distinct_frames(200, 30);
    std::string expected;
    for (const auto& text : frames) {
        queue.push(frame(text));
        expected += text;
    }
    start_reading();
    EXPECT_TRUE(run_until_received(expected));
    // A write gathers at most 64 frames.
    EXPECT_GE(writes, 4);
    EXPECT_EQ(queue.unsent_bytes(), 0u);
    EXPECT_EQ(queue.queued_bytes(), 0u);
}

}  // namespace
