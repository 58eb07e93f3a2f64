#include "WriteQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// A connected pair of sockets on 127.0.0.1: the queue writes into `ours`, the test reads
// from `theirs` with blocking reads.
class WriteQueueTest : public ::testing::Test {
protected:
    WriteQueueTest() : ours(io), theirs(io) {
        asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
        ours.connect(acceptor.local_endpoint());
        acceptor.accept(theirs);
        queue.on_write([this](const boost::system::error_code& ec) {
            ++writes;
            EXPECT_FALSE(ec) << ec.message();
        });
    }

    yv::FrameBuffer frame(const std::string& text) { return std::make_shared<const std::string>(text); }

    std::string read_exactly(size_t n) {
        std::string got(n, '\0');
        asio::read(theirs, asio::buffer(got));
        return got;
    }

    asio::io_context io;
    asio::ip::tcp::socket ours;
    asio::ip::tcp::socket theirs;
    yv::WriteQueue queue{ours};
    int writes = 0;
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
    io.run_for(200ms);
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
    io.run_for(200ms);
    EXPECT_EQ(topped_up, 1);
    EXPECT_EQ(read_exactly(1504), std::string(1000, 'a') + std::string(500, 'b') + "more");
    EXPECT_EQ(queue.queued_bytes(), 0u);
}

TEST_F(WriteQueueTest, CloseDropsWhatIsQueuedAndLaterPushesAreIgnored) {
    queue.push(frame("never sent"));
    queue.close();
    queue.push(frame("nor this"));
    io.run_for(100ms);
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
    io.run_for(100ms);
    EXPECT_FALSE(called);
}

}  // namespace
