#include "Client.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "FakeServer.h"
#include "FrameSocket.h"
#include "LoopRunner.h"
#include "Messages.h"
#include "TestSupport.h"
#include "Config.h"

namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;
using boost::asio::ip::tcp;
using yv::message::MessageWrapper;
using yvtest::FakeServer;
using yvtest::FrameSocket;
using yvtest::cursor_move;

class ClientTest : public ::testing::Test, protected yvtest::LoopRunner {
protected:
    // Both handlers are registered before any test calls connect, so no connection or recorded
    // message can happen before they are in place.
    ClientTest() : LoopRunner(ctx), client(ctx) {
        client.ev_connected.connect([this] { ++connected; });
        // Only these two types are recorded. A frame of another type, such as PLAYER_UPDATE, is
        // read but reaches no handler, and FramesWithoutHandlersAreReadButCallNothing relies on
        // that.
        for (auto type : {MessageWrapper::CURSOR_MOVE, MessageWrapper::CHUNK_BYTES})
            client.event_map.connect(type, [this](const MessageWrapper& m) { received.push_back(m); });
    }

    tcp::endpoint loopback(int port) { return {make_address("127.0.0.1"), static_cast<unsigned short>(port)}; }

    // Connects to the fake server and hands back the server's side.
    FrameSocket connect_to(FakeServer& server) {
        // This is the endpoint-list form of connect. accept is given pump() so the client's
        // connect makes progress while the server waits, because nothing happens unless ctx runs.
        client.connect({loopback(server.port())});
        auto peer = server.accept(pump());
        if (!peer) throw std::runtime_error("client did not connect");
        // The accept only shows that the TCP handshake finished. Waiting for the connected event
        // makes sure the client has also done its own connection handling before the test sends
        // anything.
        run_until([&] { return connected == 1; });
        return std::move(*peer);
    }

    // log is declared before ctx and client, so it captures the client's first record and outlives
    // the client. client comes after ctx, so it is destroyed before the context it was built on.
    yvtest::LogCapture log;
    boost::asio::io_context ctx;
    yv::Client client;
    int connected = 0;
    std::vector<MessageWrapper> received;
};

TEST_F(ClientTest, AHostThatDoesNotResolveRaisesTheResolversMessage) {
    // Not a valid host name, so the lookup fails without asking any name server.
    client.connect("no such host!.invalid", "4096");
    // run_until returns once the loop has handed back an error message, which the inherited error
    // holds.
    ASSERT_TRUE(run_until([&] { return error.has_value(); }));
    // The resolver's own message, then on a second line the name that was looked up.
    const auto newline = error->find('\n');
    ASSERT_NE(newline, std::string::npos) << *error;
    const std::string reason = error->substr(0, newline);
    // The resolver's wording depends on the system, so the test only checks that it is present and
    // that it matches the single Error: log record.
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(error->substr(newline + 1), "Looking up the host name \"no such host!.invalid\" failed.");
    EXPECT_EQ(log.count("Error: "), 1u);
    EXPECT_TRUE(log.contains("Error: " + reason));
    EXPECT_EQ(connected, 0);
}

TEST_F(ClientTest, ARefusingAddressIsSkippedSilentlyAndTheNextOneConnectsOnce) {
    FakeServer server;
    // The test relies on a connection to this port being refused, so the client moves on to the
    // next endpoint without reporting anything.
    const int refusing = yvtest::free_port();
    client.connect({loopback(refusing), loopback(server.port())});
    auto peer = server.accept(pump());
    ASSERT_TRUE(peer);
    ASSERT_TRUE(run_until([&] { return connected == 1; }));
    // Twenty extra steps give a stray second connection, or a late error, time to show up.
    for (int i = 0; i < 20; ++i) step();
    EXPECT_EQ(connected, 1);
    EXPECT_FALSE(error);
}

TEST_F(ClientTest, EveryAddressRefusingNamesTheConfiguredHost) {
    // The message names the configured host rather than the address that was tried, so the global
    // config is set before connecting.
    yv::config["host"] = "example.test";
    const int last_port = yvtest::free_port();
    // Both ports refuse. Only the last one's port and reason appear on the message's second line.
    client.connect({loopback(yvtest::free_port()), loopback(last_port)});
    ASSERT_TRUE(run_until([&] { return error.has_value(); }));
    // The sentence, then on a second line the last address tried and why it failed.
    EXPECT_EQ(*error, "Unable to connect to specified host: \"example.test\"\nPort " + std::to_string(last_port) +
                          " on 127.0.0.1: Connection refused");
    EXPECT_EQ(connected, 0);
}

// What the client start-up relies on: the error leaves the running loop, everything built
// around it is torn down (the terminal restored) before anyone sees the message.
TEST(ClientError, LeavesTheRunningLoopAndUnwindsWhatWasBuiltAroundIt) {
    yvtest::LogCapture log;
    // Its destructor stands in for restoring the terminal. It runs while the exception from
    // ctx.run unwinds the try block, so the flag is already set when the catch reads the message.
    struct Teardown {
        bool& done;
        ~Teardown() { done = true; }
    };
    bool torn_down = false;
    std::string message;
    yv::config["host"] = "127.0.0.1";
    const int port = yvtest::free_port();
    try {
        Teardown terminal{torn_down};
        boost::asio::io_context ctx;
        yv::Client client(ctx);
        client.connect("127.0.0.1", std::to_string(port));
        // The failed connection is expected to throw out of run, which skips the FAIL below.
        ctx.run();
        FAIL() << "the loop ended without an error";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(torn_down);
        message = e.what();
    }
    EXPECT_EQ(message, "Unable to connect to specified host: \"127.0.0.1\"\nPort " + std::to_string(port) +
                           " on 127.0.0.1: Connection refused");
}

TEST_F(ClientTest, KeepaliveIsOnWithItsFourValues) {
    FakeServer server;
    auto peer = connect_to(server);
    // socket() gives a const reference, and the cast is only there to reach the descriptor for
    // getsockopt.
    const int fd = const_cast<tcp::socket&>(client.socket()).native_handle();
    struct Option {
        int level, name, expected;
    };
    // These are keepalive on, the first probe after 1 s idle, a probe every 30 s, and 5 unanswered
    // probes before the connection counts as dead.
    for (const auto& o : std::vector<Option>{{SOL_SOCKET, SO_KEEPALIVE, 1},
                                             {IPPROTO_TCP, TCP_KEEPIDLE, 1},
                                             {IPPROTO_TCP, TCP_KEEPINTVL, 30},
                                             {IPPROTO_TCP, TCP_KEEPCNT, 5}}) {
        int value = -1;
        socklen_t len = sizeof(value);
        ASSERT_EQ(::getsockopt(fd, o.level, o.name, &value, &len), 0);
        EXPECT_EQ(value, o.expected) << o.name;
    }
    EXPECT_FALSE(log.contains("Failed to turn on keepalive"));
}

TEST_F(ClientTest, TwoFramesInOneSegmentAreDispatchedInOrderWithTheirRecords) {
    FakeServer server;
    auto peer = connect_to(server);
    // The connection's own records are cleared, so only those produced by the two frames are
    // compared.
    log.clear();
    // frame_bytes puts a four-byte length header in front, so size() - 4 is the payload length the
    // client logs. Both frames go out in one write, so the client has to find the second header
    // right after the first payload.
    const std::string second = yvtest::frame_bytes(cursor_move(-7, 8, 9));
    peer.send_raw(yvtest::frame_bytes(cursor_move(1, 2, 3)) + second);
    ASSERT_TRUE(run_until([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0].cursormove().x(), 1);
    EXPECT_EQ(received[1].cursormove().x(), -7);
    EXPECT_EQ(received[1].cursormove().id(), 9);

    std::vector<std::string> records;
    for (const auto& m : log.messages())
        if (m != "Sending message. ") records.push_back(m);
    const std::string second_header =
        "Header read, reading rest of package (length " + std::to_string(second.size() - 4) + ")";
    // Each frame gives three records in turn: the header record with its payload length, Message
    // received., then Waiting for packet.... The last one shows the client starts the next read
    // after every frame.
    const std::vector<std::string> expected{"Header read, reading rest of package (length " +
                                                std::to_string(yvtest::frame_bytes(cursor_move(1, 2, 3)).size() - 4) + ")",
                                            "Message received.",
                                            "Waiting for packet...",
                                            second_header,
                                            "Message received.",
                                            "Waiting for packet..."};
    EXPECT_EQ(records, expected);
}

TEST_F(ClientTest, FramesWithoutHandlersAreReadButCallNothing) {
    FakeServer server;
    auto peer = connect_to(server);
    MessageWrapper update;
    update.set_type(MessageWrapper::PLAYER_UPDATE);
    peer.send(update);
    peer.send(cursor_move(4, 4, 4));
    // The update is sent first. So when the cursor move has been recorded, both frames have been
    // read, and two Message received. records against one recorded message show the update was
    // read and dropped.
    ASSERT_TRUE(run_until([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0].type(), MessageWrapper::CURSOR_MOVE);
    EXPECT_EQ(log.count("Message received."), 2u);
}

TEST_F(ClientTest, MessagesSentBeforeTheConnectionFollowThoseOfTheConnectedEvent) {
    // This handler is registered after the fixture's counter and sends x = 1 on connecting, while
    // x = 2 is queued now, before any connection exists. The server must receive 1, then 2.
    client.ev_connected.connect([this] { client.send_message(cursor_move(1, 1, 0)); });
    client.send_message(cursor_move(2, 2, 0));
    FakeServer server;
    auto peer = connect_to(server);
    for (int expected_x : {1, 2}) {
        auto m = peer.receive(5s, pump());
        ASSERT_TRUE(m);
        EXPECT_EQ(m->cursormove().x(), expected_x);
    }
}

TEST_F(ClientTest, ALostServerEndsTheLoopWithServerNoLongerResponding) {
    struct Case {
        std::string name;
        std::string last_bytes;  // what the server sends before it goes
        bool closes;
    };
    const std::vector<Case> cases{
        {"server closes", "", true},
        {"server closes mid-payload", yvtest::frame_bytes(cursor_move(1, 1, 1)).substr(0, 7), true},
        {"oversized length", yvtest::length_header(yv::MAX_FRAME_LENGTH + 1), false},
        {"0xFFFFFFFF length", yvtest::length_header(0xFFFFFFFFu), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own context and client, so the runtime_error thrown out of run_for is
        // caught for that case alone.
        boost::asio::io_context own_ctx;
        yv::Client own(own_ctx);
        std::optional<std::string> own_error;
        FakeServer server;
        own.connect({loopback(server.port())});
        auto step_own = [&] {
            try {
                // Short steps let the 5 s deadline loop below check own_error often.
                own_ctx.run_for(2ms);
            } catch (const std::runtime_error& e) {
                own_error = e.what();
            }
        };
        auto peer = server.accept(step_own);
        ASSERT_TRUE(peer);
        // The log is cleared after the accept, so the header-record count below only covers what
        // follows the join.
        log.clear();
        // Joined first: before a WELCOME, strange bytes tell of a peer that is no yarv server.
        peer->send_raw(yvtest::frame_bytes(yvtest::welcome()) + c.last_bytes);
        // The two length-header cases keep the connection open, so the length alone has to make
        // the client give up.
        if (c.closes) peer->close();
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!own_error && std::chrono::steady_clock::now() < deadline) step_own();
        ASSERT_TRUE(own_error);
        EXPECT_EQ(*own_error, "Server no longer responding");
        // Both closing cases, including the one cut mid-payload after seven bytes, must leave
        // exactly one ERROR! record that names the header read.
        if (c.closes) {
            EXPECT_EQ(log.count("when reading header."), 1u);
            bool record = false;
            for (const auto& m : log.messages())
                record |= m.rfind("ERROR! Got code ", 0) == 0 && m.find("when reading header.") != std::string::npos;
            EXPECT_TRUE(record);
        }
        EXPECT_TRUE(received.empty());
    }
}

}  // namespace
