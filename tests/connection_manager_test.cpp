#include "ConnectionManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#include "Barrier.h"
#include "FrameSocket.h"
#include "LoopRunner.h"
#include "Messages.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using yv::message::MessageWrapper;
using yv::server::Connection;
using yv::server::ConnectionManager;
using yvtest::FrameSocket;
using yvtest::cursor_move;

// The pointer lets a test pass the sending connection back to disconnect or send_all_other; the
// tests dereference it only before that connection is removed.
struct Received {
    Connection* connection;
    MessageWrapper message;
};

// A manager on 127.0.0.1, port 0, whose loop the test runs in small steps on its own thread.
class ConnectionManagerTest : public ::testing::Test, protected yvtest::LoopRunner {
protected:
    // Port 0 lets the kernel choose a free port, which port() reads back from the manager's local
    // endpoint.
    ConnectionManagerTest()
        : LoopRunner(ctx), manager(ctx, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        // Only these three types are recorded; any other dispatched type reaches no handler of
        // this fixture.
        for (auto type : {MessageWrapper::CURSOR_MOVE, MessageWrapper::PLAYER_QUIT, MessageWrapper::SQUARE_OPEN})
            manager.event_map.connect(type, [this](Connection& c, const MessageWrapper& m) {
                received.push_back({&c, m});
            });
        // start() runs the loop; let it return at once so the test can step the loop.
        boost::asio::post(ctx, [this] { ctx.stop(); });
        manager.start();
        // A stopped io_context returns at once from every run call until restarted, so without
        // this the test could not step the loop.
        ctx.restart();
    }

    int port() const { return manager.local_endpoint().port(); }
    // Connects and waits until the manager has taken the connection in.
    std::unique_ptr<FrameSocket> connect() {
        // The wait expects exactly one more connection, so it assumes no other connection is taken
        // in or dropped meanwhile.
        const size_t before = manager.connection_count();
        auto socket = std::make_unique<FrameSocket>(port());
        // EXPECT rather than ASSERT: the socket is returned even if the manager never took it in,
        // and the failure is still reported.
        EXPECT_TRUE(run_until([&] { return manager.connection_count() == before + 1; }));
        return socket;
    }
    size_t count(MessageWrapper::Type type) const {
        size_t n = 0;
        // The comparison's bool adds 0 or 1.
        for (const auto& r : received) n += r.message.type() == type;
        return n;
    }

    // ctx comes before manager because members are built in declaration order and the manager
    // takes ctx; destruction runs in reverse, so the manager goes first and log outlives both.
    yvtest::LogCapture log;
    boost::asio::io_context ctx;
    ConnectionManager manager;
    std::vector<Received> received;
};

TEST_F(ConnectionManagerTest, AcceptAndDepartureAreLoggedAndDepartureRaisesPlayerQuit) {
    auto client = connect();
    EXPECT_TRUE(log.contains("[net] Accepted new connection from 127.0.0.1"));
    EXPECT_TRUE(received.empty());
    client->close();
    ASSERT_TRUE(run_until([&] { return count(MessageWrapper::PLAYER_QUIT) == 1; }));
    EXPECT_EQ(log.count("[net] Connection closed."), 1u);
    // A PLAYER_QUIT raised by a departure carries no playerquit sub-message, only its type.
    EXPECT_FALSE(received[0].message.has_playerquit());
}

TEST_F(ConnectionManagerTest, TwoFramesInOneSegmentAndOneFrameByteByByte) {
    auto client = connect();
    // Both frames go out in one write, so the manager may find two whole frames in one read.
    client->send_raw(yvtest::frame_bytes(cursor_move(1, 2)) + yvtest::frame_bytes(cursor_move(3, 4)));
    ASSERT_TRUE(run_until([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0].message.cursormove().x(), 1);
    EXPECT_EQ(received[1].message.cursormove().x(), 3);

    const std::string frame = yvtest::frame_bytes(cursor_move(-5, 600000));
    // Between bytes the loop runs for 2 ms, and nothing may be dispatched until the last byte of
    // the frame has arrived.
    for (char c : frame) {
        EXPECT_EQ(received.size(), 2u);
        client->send_raw(std::string(1, c));
        ctx.run_for(2ms);
    }
    ASSERT_TRUE(run_until([&] { return received.size() == 3; }));
    EXPECT_EQ(received[2].message.cursormove().y(), 600000);
    // One frame more, and it is the next one dispatched: the bytes before it made three.
    client->send(cursor_move(8, 8));
    ASSERT_TRUE(run_until([&] { return received.size() >= 4; }));
    EXPECT_EQ(received.size(), 4u);
    EXPECT_EQ(received[3].message.cursormove().x(), 8);
}

TEST_F(ConnectionManagerTest, SendAllAndSendAllOther) {
    auto a = connect();
    auto b = connect();
    auto c = connect();
    // Learn which connection object is B from a message it sends.
    b->send(cursor_move(0, 0));
    ASSERT_TRUE(run_until([&] { return received.size() == 1; }));
    Connection& conn_b = *received[0].connection;

    // The order is checked: a and c read 7 then 8, while b, excluded from send_all_other, reads
    // only 8.
    manager.send_all_other(conn_b, cursor_move(7, 7));
    manager.send_all(cursor_move(8, 8));
    for (auto* s : {a.get(), c.get()}) {
        auto first = s->receive(5s, pump());
        auto second = s->receive(5s, pump());
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->cursormove().x(), 7);
        EXPECT_EQ(second->cursormove().x(), 8);
    }
    auto only = b->receive(5s, pump());
    ASSERT_TRUE(only);
    EXPECT_EQ(only->cursormove().x(), 8);
    // Nothing else was queued for b: the next thing sent to all is the next thing it reads.
    manager.send_all(cursor_move(9, 9));
    // frames_before gathers whatever b reads before the frame with x == 9; an empty result means
    // no stray copy was queued.
    const auto before = yvtest::frames_before(
        *b, [](const MessageWrapper& m) { return m.cursormove().x() == 9; }, 5s, pump());
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->empty()) << yvtest::describe(*before);
}

TEST_F(ConnectionManagerTest, RemovingTheMiddleConnectionLeavesTheOthersWorking) {
    auto a = connect();
    auto b = connect();
    auto c = connect();
    b->send(cursor_move(0, 0));
    ASSERT_TRUE(run_until([&] { return received.size() == 1; }));
    // disconnect lowers the count at once, before the loop has run again.
    manager.disconnect(*received[0].connection);
    EXPECT_EQ(manager.connection_count(), 2u);
    EXPECT_TRUE(b->wait_closed(5s, pump()));

    a->send(cursor_move(1, 1));
    c->send(cursor_move(3, 3));
    ASSERT_TRUE(run_until([&] { return received.size() == 3; }));
    manager.send_all(cursor_move(9, 9));
    for (auto* s : {a.get(), c.get()}) {
        auto m = s->receive(5s, pump());
        ASSERT_TRUE(m);
        EXPECT_EQ(m->cursormove().x(), 9);
    }
    // A removed connection raises no PLAYER_QUIT of its own.
    EXPECT_EQ(count(MessageWrapper::PLAYER_QUIT), 0u);
}

TEST_F(ConnectionManagerTest, AHandlerMayRemoveItsOwnConnectionWithFramesStillBuffered) {
    // This second SQUARE_OPEN handler is added to the fixture's recording one, so the open is
    // still recorded before the connection is removed.
    manager.event_map.connect(MessageWrapper::SQUARE_OPEN,
                              [this](Connection& c, const MessageWrapper&) { manager.disconnect(c); });
    auto client = connect();
    MessageWrapper open;
    open.set_type(MessageWrapper::SQUARE_OPEN);
    open.mutable_squareopen()->set_x(0);
    open.mutable_squareopen()->set_y(0);
    client->send_raw(yvtest::frame_bytes(open) + yvtest::frame_bytes(cursor_move(1, 1)));
    EXPECT_TRUE(client->wait_closed(5s, pump()));
    EXPECT_EQ(manager.connection_count(), 0u);
    // A second client's frame is dispatched after anything the first one's bytes could
    // still have brought.
    auto second = connect();
    second->send(cursor_move(2, 2));
    ASSERT_TRUE(run_until([&] { return !received.empty() && received.back().message.cursormove().x() == 2; }));
    // Two entries, the SQUARE_OPEN and the second client's move: the cursor move buffered behind
    // the open and any PLAYER_QUIT for the removed connection were never dispatched.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].message.type(), MessageWrapper::SQUARE_OPEN);
}

TEST_F(ConnectionManagerTest, RemovingAConnectionWithWritesPendingIsSafe) {
    auto client = connect();
    client->send(cursor_move(0, 0));
    ASSERT_TRUE(run_until([&] { return received.size() == 1; }));
    MessageWrapper big;
    big.set_type(MessageWrapper::CHUNK_BYTES);
    big.mutable_chunkbytes()->set_x(0);
    big.mutable_chunkbytes()->set_y(0);
    big.mutable_chunkbytes()->set_data(std::string(500000, 'x'));
    // More than the socket buffers take while the client reads nothing.
    for (int i = 0; i < 40; ++i) manager.send_all(big);
    // The loop runs briefly, so writes are in progress when the connection is removed.
    ctx.run_for(20ms);
    manager.disconnect(*received[0].connection);
    EXPECT_TRUE(client->wait_closed(5s, pump()));
    // The manager goes on serving: a second client is heard and answered.
    auto second = connect();
    second->send(cursor_move(2, 2));
    ASSERT_TRUE(run_until([&] { return received.size() == 2; }));
    manager.send_all(cursor_move(3, 3));
    const auto answer = second->receive(5s, pump());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->cursormove().x(), 3);
}

TEST_F(ConnectionManagerTest, ClosingInTheMiddleOfAPayloadDispatchesNothingButTheQuit) {
    auto client = connect();
    const std::string frame = yvtest::frame_bytes(cursor_move(1, 1));
    // All but the last three bytes are sent, leaving a payload unfinished when the client closes.
    client->send_raw(frame.substr(0, frame.size() - 3));
    ctx.run_for(20ms);
    client->close();
    ASSERT_TRUE(run_until([&] { return count(MessageWrapper::PLAYER_QUIT) == 1; }));
    EXPECT_EQ(received.size(), 1u);
    bool read_record = false;
    // At least one read must end with an error code other than system:0, which marks the close
    // seen mid-frame.
    for (const auto& m : log.messages())
        read_record |= m.rfind("Read done with error code", 0) == 0 && m != "Read done with error code system:0";
    EXPECT_TRUE(read_record);
}

TEST_F(ConnectionManagerTest, OversizedLengthTakesTheClosingPath) {
    // The smallest refused length and the largest a 32-bit header can hold both end the connection
    // with a PLAYER_QUIT.
    for (uint32_t length : {yv::MAX_FRAME_LENGTH + 1, 0xFFFFFFFFu}) {
        // Clearing first makes the PLAYER_QUIT count refer to this client alone.
        received.clear();
        auto client = connect();
        client->send_raw(yvtest::length_header(length));
        ASSERT_TRUE(run_until([&] { return count(MessageWrapper::PLAYER_QUIT) == 1; }));
        EXPECT_TRUE(log.contains("[net] Refusing a frame of " + std::to_string(length) + " bytes"));
    }
}

TEST_F(ConnectionManagerTest, IncompleteOrUnparseablePayloadsAreDroppedAndReadingGoesOn) {
    MessageWrapper missing_y;
    missing_y.set_type(MessageWrapper::SQUARE_OPEN);
    missing_y.mutable_squareopen()->set_x(4);
    const std::vector<std::string> bad{
        yvtest::length_header(0),                            // no type at all
        yvtest::frame_bytes(missing_y),                      // sub-message lacks y
        yvtest::length_header(3) + std::string("\xFF\xFF\xFF"),  // not a wrapper
    };
    auto client = connect();
    for (const auto& frame : bad) {
        received.clear();
        // Each bad frame is followed by a good move; that move being dispatched shows reading went
        // on past the bad one.
        client->send_raw(frame + yvtest::frame_bytes(cursor_move(5, 5)));
        ASSERT_TRUE(run_until([&] { return received.size() == 1; }));
        EXPECT_EQ(received[0].message.type(), MessageWrapper::CURSOR_MOVE);
        EXPECT_EQ(received[0].message.cursormove().x(), 5);
    }
    EXPECT_TRUE(log.contains("[net] Dropping a message without squareOpen.y"));
    EXPECT_EQ(count(MessageWrapper::PLAYER_QUIT), 0u);
}

TEST_F(ConnectionManagerTest, APeerGoneBeforeItIsTakenInIsDroppedAndAcceptingGoesOn) {
    // Reset before the loop gets to accept: the kernel still hands the connections out,
    // but their peers can no longer be read.
    for (int i = 0; i < 5; ++i) {
        // Each socket is reset while the loop is not running, so the manager meets all five only
        // when run_until steps it.
        FrameSocket doomed(port());
        doomed.reset();
    }
    ASSERT_TRUE(run_until([&] { return log.count("[net] Dropping a connection whose peer is already gone") == 5; }));
    EXPECT_EQ(manager.connection_count(), 0u);
    auto client = connect();
    client->send(cursor_move(2, 2));
    ASSERT_TRUE(run_until([&] { return count(MessageWrapper::CURSOR_MOVE) == 1; }));
}

TEST(ConnectionManager, BindingAPortInUseNamesTheStep) {
    boost::asio::io_context ctx;
    // This acceptor keeps the port bound for the whole test, so the manager's own bind on that
    // endpoint fails with address_in_use, and the error text begins with "bind".
    boost::asio::ip::tcp::acceptor taken(ctx, {boost::asio::ip::make_address("127.0.0.1"), 0});
    try {
        ConnectionManager manager(ctx, taken.local_endpoint());
        FAIL() << "bound a port in use";
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), boost::asio::error::address_in_use);
        EXPECT_EQ(std::string(e.what()).rfind("bind", 0), 0u) << e.what();
    }
}

}  // namespace
