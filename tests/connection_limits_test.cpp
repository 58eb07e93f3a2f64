// The server against peers that do not play by the rules: clients that never read,
// announce huge frames, stall half-way, join twice, or arrive when the server is out of
// descriptors or full.
#include "ConnectionManager.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Barrier.h"
#include "FrameSocket.h"
#include "Messages.h"
#include "Players.h"
#include "ServerProcess.h"
#include "ProcessMemory.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using yv::message::MessageWrapper;
using yvtest::client_message;
using yvtest::FrameSocket;

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// User plus system time of a process, in clock ticks.
long cpu_ticks(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;
    long user = 0, system = 0;
    fields >> user >> system;
    return user + system;
}

// The server's peak once it stops rising: sampled between round trips of `prober`, which
// show the server at work between samples, until five samples in a row agree to within
// less than a batch of the board.
long settled_peak_kib(int pid, FrameSocket& prober) {
    long peak = yvtest::peak_kib(pid);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (int same = 0; same < 5 && std::chrono::steady_clock::now() < deadline;) {
        EXPECT_TRUE(yvtest::nothing_before_barrier(prober));
        std::this_thread::sleep_for(20ms);
        const long now = yvtest::peak_kib(pid);
        same = now - peak < 64 ? same + 1 : 0;
        peak = now;
    }
    return peak;
}

// A board of `n` chunks along one row, each with a few closed mines.
std::map<std::pair<int, int>, std::string> row_of_chunks(int n) {
    std::map<std::pair<int, int>, std::string> chunks;
    std::string bytes(256, '\0');
    bytes[17] = bytes[200] = 0x08;
    for (int i = 0; i < n; ++i) chunks[{i, 0}] = bytes;
    return chunks;
}

// A server in a temporary folder, with `settings` as its rc file and `chunks` as its save.
class LimitsTest : public ::testing::Test {
protected:
    // `settings`: a JSON object; the action budget and the limits on one host's connections
    // are lifted unless it sets its own (every connection here comes from 127.0.0.1).
    void start(const std::string& settings, int chunks = 1) {
        auto rc = nlohmann::json::parse(settings);
        for (const char* key : {"max_actions_per_second", "max_action_burst"})
            if (!rc.contains(key)) rc[key] = 1e9;
        for (const char* key : {"max_connections_per_peer", "max_connections_per_second"})
            if (!rc.contains(key)) rc[key] = 0;
        yvtest::write_file(dir.file(".yvrc"), rc.dump());
        yvtest::write_file(dir.file("save.yv"), yvtest::save_file(row_of_chunks(chunks)));
        server = std::make_unique<yvtest::ServerProcess>(dir.path());
    }

    ~LimitsTest() override {
        if (server) {
            EXPECT_EQ(server->stop(), std::optional<int>(0)) << server->log();
        }
    }

    // Joins and reads the WELCOME and the `chunks` chunks of the board.
    std::unique_ptr<FrameSocket> joined(size_t chunks = 1, const char* host = nullptr) {
        auto s = std::make_unique<FrameSocket>(server->port(), 0, host);
        s->send(client_message(MessageWrapper::PLAYER_JOIN, 0, 0));
        auto welcome = s->receive();
        EXPECT_TRUE(welcome && welcome->type() == MessageWrapper::WELCOME);
        EXPECT_EQ(s->receive_n(chunks).size(), chunks);
        return s;
    }

    bool log_has(const std::string& text, std::chrono::milliseconds within = 5s) {
        return yvtest::wait_until([&] { return server->log().find(text) != std::string::npos; }, within);
    }

    yvtest::TempDir dir;
    std::unique_ptr<yvtest::ServerProcess> server;
};

// A flag and its removal on square (1, 1): one CHUNK_BYTES each to every client.
void toggle_flag(FrameSocket& player) {
    player.send(client_message(MessageWrapper::SQUARE_FLAG, 1, 1));
    player.send(client_message(MessageWrapper::SQUARE_FLAG, 1, 1));
    ASSERT_EQ(player.receive_n(2).size(), 2u);
}

// `n` flags and removals in one go, then their `n` answers.
void toggle_flags(FrameSocket& player, int n) {
    std::string frames;
    for (int i = 0; i < n; ++i) frames += yvtest::frame_bytes(client_message(MessageWrapper::SQUARE_FLAG, 1, 1));
    player.send_raw(frames);
    ASSERT_EQ(player.receive_n(static_cast<size_t>(n)).size(), static_cast<size_t>(n));
}

struct OutputLimitCase {
    const char* name;
    const char* settings;
    const char* logged;
};

TEST_F(LimitsTest, AClientThatNeverReadsIsDroppedWhileTheOthersPlayOn) {
    const OutputLimitCase cases[] = {
        {"hard", R"({"output_hard_limit": 300000})", "more than 300000 bytes queued;"},
        {"soft", R"({"output_soft_limit": 100000, "output_soft_seconds": 1, "output_hard_limit": 1000000000})",
         "more than 100000 bytes queued for 1 s;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.settings);
        auto sleeper = joined();
        // Keep the kernel's buffers small, so the server's own queue is what fills up.
        int small = 4096;
        ::setsockopt(sleeper->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        auto player = joined();
        const std::string sleeper_peer = "127.0.0.1:" + std::to_string(sleeper->local_port());

        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (server->log().find("Closing the connection from " + sleeper_peer) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            toggle_flags(*player, 100);
        EXPECT_TRUE(log_has("Closing the connection from " + sleeper_peer + ": " + c.logged)) << server->log();
        EXPECT_TRUE(log_has(" bytes left unsent"));
        EXPECT_TRUE(sleeper->wait_closed(10s));
        // The player is still served, and is told the sleeper left.
        toggle_flag(*player);
        EXPECT_NE(server->log().find("[net] Connection closed."), std::string::npos);
        EXPECT_EQ(server->stop(), std::optional<int>(0));
        server.reset();
    }
}

TEST_F(LimitsTest, AnnouncedLengthsAllocateNothingAndOversizedOnesCloseTheConnection) {
    // A frame left unfinished is dropped with a line of its own: the sign that its header
    // was read.
    start(R"({"read_timeout": 3})");
    const int pid = server->process().pid();
    ASSERT_TRUE(yvtest::reset_peak(pid));
    const long before = yvtest::resident_kib(pid);
    // 300 connections each announce the largest frame a client may send, and send no more.
    std::vector<std::unique_ptr<FrameSocket>> announcers;
    for (int i = 0; i < 300; ++i) {
        announcers.push_back(std::make_unique<FrameSocket>(server->port()));
        announcers.back()->send_raw(yv::length_header(yv::MAX_CLIENT_FRAME_LENGTH));
    }
    // Each is dropped; past a few lines a second the log folds them into a summary.
    for (auto& announcer : announcers) ASSERT_TRUE(announcer->wait_closed(30s)) << server->log();
    EXPECT_TRUE(log_has(": a frame left unfinished for 3 s"));
    // Allocating what they announced would have taken 19 MiB at the peak.
    if (yvtest::RSS_MEANINGFUL) {
        EXPECT_LT(yvtest::peak_kib(pid) - before, 6 * 1024);
    }

    // One byte over the limit ends the connection before its payload. From another host,
    // whose lines the log has not folded.
    FrameSocket greedy(server->port(), 0, "127.0.0.2");
    greedy.send_raw(yv::length_header(yv::MAX_CLIENT_FRAME_LENGTH + 1));
    EXPECT_TRUE(greedy.wait_closed());
    EXPECT_TRUE(log_has("[net] Refusing a frame of " + std::to_string(yv::MAX_CLIENT_FRAME_LENGTH + 1)));
}

TEST_F(LimitsTest, StalledFramesAndConnectionsThatNeverJoinAreClosedButIdlePlayersStay) {
    start(R"({"read_timeout": 1, "join_timeout": 2})");
    auto idle_player = joined();
    auto half_header = joined();
    half_header->send_raw(std::string("\0\0", 2));
    FrameSocket never_joins(server->port());

    EXPECT_TRUE(half_header->wait_closed(5s));
    EXPECT_TRUE(log_has("Closing the connection from 127.0.0.1:" + std::to_string(half_header->local_port()) +
                        ": a frame left unfinished for 1 s"));
    EXPECT_TRUE(never_joins.wait_closed(5s));
    EXPECT_TRUE(log_has("Closing the connection from 127.0.0.1:" + std::to_string(never_joins.local_port()) +
                        ": no PLAYER_JOIN within 2 s"));
    // Long past both timeouts, the player that joined and said nothing is still served.
    toggle_flag(*idle_player);
}

TEST_F(LimitsTest, ASecondJoinOnOneConnectionResendsAndRelaysNothing) {
    start("{}", 5);
    const yvtest::ChunkAt barrier{4, 0};
    auto a = joined(5);
    auto b = joined(5);
    // The board went to the newcomer only; the other hears of its arrival.
    const auto got = yvtest::frames_until_barrier(*b, {a.get(), b.get()}, barrier);
    ASSERT_EQ(got[0].size(), 1u) << yvtest::describe(got[0]);
    EXPECT_EQ(got[0][0].type(), MessageWrapper::PLAYER_JOIN);
    EXPECT_TRUE(got[1].empty()) << yvtest::describe(got[1]);

    b->send(client_message(MessageWrapper::PLAYER_JOIN, 7, 7));
    EXPECT_TRUE(yvtest::nothing_before_barrier(*b, {a.get(), b.get()}, barrier));
    toggle_flag(*b);
}

TEST_F(LimitsTest, ALargeBoardIsFedAtTheJoinersPaceEveryChunkOnceAndCurrent) {
    constexpr int CHUNKS = 40000;
    start("{}", CHUNKS);
    auto player = joined(CHUNKS);
    const int pid = server->process().pid();
    ASSERT_TRUE(yvtest::reset_peak(pid));
    const long before = yvtest::resident_kib(pid);

    FrameSocket joiner(server->port());
    int small = 16384;
    ::setsockopt(joiner.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    joiner.send(client_message(MessageWrapper::PLAYER_JOIN, 0, 0));
    // The join is handled once the player hears of it. Unread, the whole board would then
    // sit in the server's queue (about 13 MiB); fed at the joiner's pace, what is queued
    // stops growing as soon as the joiner's socket takes no more.
    auto arrival = player->receive();
    ASSERT_TRUE(arrival);
    EXPECT_EQ(arrival->type(), MessageWrapper::PLAYER_JOIN);
    if (yvtest::RSS_MEANINGFUL) {
        EXPECT_LT(settled_peak_kib(pid, *player) - before, 3 * 1024);
    }

    // While the board arrives, the player flags a square in ten chunks.
    std::map<std::pair<int, int>, std::string> latest;
    std::map<std::pair<int, int>, int> copies;
    auto welcome = joiner.receive();
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->type(), MessageWrapper::WELCOME);
    for (int i = 0; i < 10; ++i) {
        player->send(client_message(MessageWrapper::SQUARE_FLAG, 16 * (i * 3000) + 5, 5));
        ASSERT_EQ(player->receive_n(1).size(), 1u);
        for (const auto& m : joiner.receive_n(1000)) {
            latest[{m.chunkbytes().x(), m.chunkbytes().y()}] = m.chunkbytes().data();
            ++copies[{m.chunkbytes().x(), m.chunkbytes().y()}];
        }
    }
    while (latest.size() < CHUNKS) {
        auto m = joiner.receive();
        ASSERT_TRUE(m) << latest.size() << " chunks arrived";
        latest[{m->chunkbytes().x(), m->chunkbytes().y()}] = m->chunkbytes().data();
        ++copies[{m->chunkbytes().x(), m->chunkbytes().y()}];
    }
    EXPECT_TRUE(yvtest::nothing_before_barrier(joiner));
    for (const auto& [c, n] : copies) {
        const bool flagged = c.second == 0 && c.first % 3000 == 0 && c.first < 30000;
        if (!flagged) {
            EXPECT_EQ(n, 1) << c.first << ", " << c.second;
        }
        EXPECT_EQ(latest[c][5 * 16 + 5] == 0x02, flagged) << c.first << ", " << c.second;
    }
}

// A join holds a place in the board, not a copy of it: many joiners that stop reading
// after their WELCOME cost a few tens of KiB each, whatever the size of the board.
TEST_F(LimitsTest, EachJoinCostsLittleMemoryWhateverTheBoard) {
    if (!yvtest::RSS_MEANINGFUL) GTEST_SKIP() << "not meaningful under the sanitizers";
    constexpr int CHUNKS = 40000;
    constexpr int JOINERS = 64;
    start("{}", CHUNKS);
    auto player = joined(CHUNKS);
    const int pid = server->process().pid();
    const long before = yvtest::resident_kib(pid);
    std::vector<std::unique_ptr<FrameSocket>> joiners;
    for (int i = 0; i < JOINERS; ++i) {
        joiners.push_back(std::make_unique<FrameSocket>(server->port()));
        int small = 4096;
        ::setsockopt(joiners.back()->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        joiners.back()->send(client_message(MessageWrapper::PLAYER_JOIN, 0, 0));
    }
    // Each join is handled once the player hears of it.
    ASSERT_EQ(player->receive_n(JOINERS).size(), size_t{JOINERS});
    ASSERT_TRUE(yvtest::reset_peak(pid));
    const long per_joiner = (settled_peak_kib(pid, *player) - before) / JOINERS;
    EXPECT_LE(per_joiner, 64) << "KiB per joiner";
}

TEST_F(LimitsTest, ConnectionsPastMaxClientsAreClosedAtOnce) {
    start(R"({"max_clients": 2})");
    auto a = joined();
    auto b = joined();
    FrameSocket third(server->port());
    EXPECT_TRUE(third.wait_closed());
    EXPECT_TRUE(log_has("[net] 2 clients connected; refused 1 more"));
    b.reset();
    EXPECT_TRUE(yvtest::wait_until([&] {
        try {
            FrameSocket fourth(server->port());
            fourth.send(client_message(MessageWrapper::PLAYER_JOIN, 0, 0));
            return fourth.receive(1s).has_value();
        } catch (const std::exception&) {
            return false;
        }
    }));
}

TEST_F(LimitsTest, ConnectionsPastOneHostsCapAreClosedAtOnceAndOtherHostsStillGetIn) {
    start(R"({"max_connections_per_peer": 3})");
    auto a = joined();
    auto b = joined();
    auto c = joined();
    FrameSocket fourth(server->port());
    EXPECT_TRUE(fourth.wait_closed());
    auto elsewhere = joined(1, "127.0.0.2");
    b.reset();
    EXPECT_TRUE(yvtest::wait_until([&] {
        try {
            FrameSocket again(server->port());
            again.send(client_message(MessageWrapper::PLAYER_JOIN, 0, 0));
            return again.receive(1s).has_value();
        } catch (const std::exception&) {
            return false;
        }
    }));
    // Refusals are told of in the host's summary, when it is due or the server stops.
    ASSERT_EQ(server->stop(), std::optional<int>(0));
    EXPECT_NE(server->log().find(" more connections from 127.0.0.1 in the last "), std::string::npos) << server->log();
    EXPECT_NE(server->log().find(" refused over max_connections_per_peer"), std::string::npos);
    EXPECT_EQ(server->log().find("from 127.0.0.2 in the last"), std::string::npos);
    server.reset();
}

TEST_F(LimitsTest, ConnectionsPastOneHostsRateAreClosedAtOnceAndNotLoggedOneByOne) {
    // Two a second, four at once.
    start(R"({"max_connections_per_second": 2})");
    const auto first = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<FrameSocket>> arrivals;
    for (int i = 0; i < 12; ++i) arrivals.push_back(std::make_unique<FrameSocket>(server->port()));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
    size_t served = 0;
    for (auto& s : arrivals) {
        s->send(client_message(MessageWrapper::PLAYER_JOIN, 0, 0));
        const auto welcome = s->receive(5s);
        if (welcome) {
            ++served;
        } else {
            EXPECT_TRUE(s->closed_by_peer());
        }
    }
    EXPECT_GE(served, 4u);
    EXPECT_LE(served, 4 + static_cast<size_t>(2 * seconds) + 1) << seconds << " s";
    ASSERT_EQ(server->stop(), std::optional<int>(0));
    const std::string log = server->log();
    EXPECT_EQ(occurrences(log, "[net] Accepted new connection from 127.0.0.1"), served) << log;
    EXPECT_NE(log.find(std::to_string(12 - served) + " refused over max_connections_per_second"), std::string::npos)
        << log;
    server.reset();
}

// A host that opens and closes connections as fast as it can, for two seconds: what the
// log gains, at that pace for ten seconds, stays under 64 KB. With the limits on
// connections or without them, past a few lines a second the log keeps only a summary.
TEST_F(LimitsTest, ChurnByOneHostAddsLittleMoreThanASummaryToTheLog) {
    for (const char* settings : {R"({"max_connections_per_peer": 16, "max_connections_per_second": 10})", "{}"}) {
        SCOPED_TRACE(settings);
        start(settings);
        const std::string log_file = dir.file("yarv.log");
        ASSERT_TRUE(log_has("[Server] Listening on port"));
        const size_t before = yvtest::read_file(log_file).size();
        const auto started = std::chrono::steady_clock::now();
        size_t connections = 0;
        while (std::chrono::steady_clock::now() - started < 2s) {
            FrameSocket churn(server->port());
            ++connections;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_EQ(server->stop(), std::optional<int>(0));
        server.reset();
        const std::string log = yvtest::read_file(log_file);
        const size_t added = log.size() - before;
        EXPECT_GT(connections, 200u);
        EXPECT_LE(static_cast<double>(added) * 10 / seconds, 64 * 1024.0)
            << added << " bytes for " << connections << " connections in " << seconds << " s";
        EXPECT_EQ(occurrences(log, " more connections from 127.0.0.1 in the last "), 1u) << log;
    }
}

// Out of descriptors: the server pauses accepting instead of spinning, says so once, and
// serves again as soon as descriptors are free.
TEST(DescriptorExhaustion, AcceptingPausesAndResumes) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' runtime needs descriptors of its own to check memory, and reports
    // false errors when there are none left.
    GTEST_SKIP() << "not meaningful under the sanitizers";
#endif
    yvtest::TempDir dir;
    const int port = yvtest::free_port();
    // Thirty descriptors inherited from the shell count against a limit of 64 that the
    // server cannot raise, so it runs out before its own cap on clients.
    std::string leak;
    for (int fd = 10; fd < 40; ++fd) leak += "exec " + std::to_string(fd) + "</dev/null; ";
    // All 40 come from one host at once.
    yvtest::write_file(dir.file(".yvrc"), R"({"max_connections_per_peer": 0, "max_connections_per_second": 0})");
    yvtest::ProcessOptions options;
    options.cwd = dir.path();
    options.env["HOME"] = dir.path();
    yvtest::ChildProcess server({"bash", "-c",
                                 leak + "exec prlimit --nofile=64:64 " + std::string(YARV_BINARY) + " -s -p " +
                                     std::to_string(port)},
                                options);
    ASSERT_TRUE(yvtest::wait_until([&] { return server.stderr_text().find("Starting server") != std::string::npos; }));

    std::vector<std::unique_ptr<FrameSocket>> crowd;
    for (int i = 0; i < 40; ++i) crowd.push_back(std::make_unique<FrameSocket>(port));
    ASSERT_TRUE(yvtest::wait_until(
        [&] { return server.stderr_text().find("Unable to accept connections") != std::string::npos; }));
    // The window starts once the server has answered a request after that: the burst of
    // accepting is over.
    EXPECT_EQ(yvtest::join_as(*crowd.front(), std::nullopt).chunks, 1u);
    const long ticks = cpu_ticks(server.pid());
    std::this_thread::sleep_for(2s);
    // At most 5 % of one CPU (clock ticks are 10 ms).
    EXPECT_LE(cpu_ticks(server.pid()) - ticks, 10);
    const std::string log = server.stderr_text();
    EXPECT_EQ(log.find("Unable to accept connections"), log.rfind("Unable to accept connections"));

    crowd.clear();
    const auto released = std::chrono::steady_clock::now();
    bool served = false;
    while (!served && std::chrono::steady_clock::now() - released < 5s) {
        FrameSocket newcomer(port);
        newcomer.send(client_message(MessageWrapper::PLAYER_JOIN, 0, 0));
        served = newcomer.receive(1s).has_value();
    }
    EXPECT_TRUE(served);
    EXPECT_LT(std::chrono::steady_clock::now() - released, 3s);
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(20s), std::optional<int>(0));
}

}  // namespace
