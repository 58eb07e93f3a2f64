/*
 * Measures how a flood of far-apart opens from one connection slows an ordinary player. run_flood
 * starts a server on a fresh board in a scratch directory, then drives a Player and a Flooder on
 * one io_context through timed phases. The Player keeps one flag in flight and times each answer
 * into whichever vector its record pointer names. The phase timers point it first at the quiet
 * samples, then at the flooded ones as the Flooder starts. Chunk creation is counted from server
 * log lines, and the figures are printed once the loop stops.
 */
#include "Flood.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

// Boost 1.74's asio.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>

#include "BoardFile.h"
#include "BotConnection.h"
#include "ScratchDir.h"
#include "ServerProcess.h"

namespace yvload {

namespace asio = boost::asio;
using yv::message::MessageWrapper;
using Clock = std::chrono::steady_clock;

namespace {

// Length of the phase in which only the player acts; its answer times become the baseline.
constexpr auto QUIET_PHASE = std::chrono::seconds(5);
// Wait between an answer and the player's next flag, so at most one flag is in flight at a time.
constexpr auto PLAYER_PAUSE = std::chrono::milliseconds(20);
constexpr auto FLOOD_TICK = std::chrono::milliseconds(1);
// With FLOOD_TICK this aims at 20 opens per millisecond. Each tick is armed only after its batch
// is sent, so the real rate is at most that.
constexpr int OPENS_PER_TICK = 20;

// Any type other than SQUARE_OPEN gets the flag body.
MessageWrapper at(MessageWrapper::Type type, int x, int y) {
    MessageWrapper w;
    w.set_type(type);
    if (type == MessageWrapper::SQUARE_OPEN) {
        w.mutable_squareopen()->set_x(x);
        w.mutable_squareopen()->set_y(y);
    } else {
        w.mutable_squareflag()->set_x(x);
        w.mutable_squareflag()->set_y(y);
    }
    return w;
}

// Nearest-rank percentile over a sorted copy: the index is p times the size, truncated and clamped
// to the last. With 10 samples, p 0.5 picks index 5, the sixth smallest, and p 0.99 picks index 9.
// No samples gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Counts lines holding `what` anywhere; a log that cannot be opened counts 0.
size_t lines_containing(const std::string& path, const std::string& what) {
    std::ifstream in(path);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(what) != std::string::npos;
    return n;
}

// Flags and unflags square (5, 5) of the origin chunk, one action at a time, a pause
// after each answer, and records each action -> CHUNK_BYTES time.
class Player {
public:
    explicit Player(asio::io_context& io) : connection(io), pause(io) {}

    // The first flag is scheduled as soon as the join is sent, without waiting for the join's
    // chunks. Frames that arrive before it are ignored because waiting is still false.
    void start(const asio::ip::tcp::endpoint& server) {
        connection.connect(
            server,
            [this] {
                connection.send_join();
                schedule();
            },
            [this](const MessageWrapper& m) { received(m); },
            [](const std::string& error) { std::cerr << "yarv-load: player: " << error << "\n"; });
    }

    // Set by run_flood's phase timers. Times taken in the first second, while the join settles, go
    // nowhere.
    std::vector<double>* record = nullptr;  // where the next times go; none while null

private:
    // Each expiry sends one flag of (5, 5) and marks the start time. The next pause is armed only
    // from received, so an answer that never comes ends the player's actions.
    void schedule() {
        pause.expires_after(PLAYER_PAUSE);
        pause.async_wait([this](const boost::system::error_code& ec) {
            if (ec) return;
            sent_at = Clock::now();
            waiting = true;
            connection.send(at(MessageWrapper::SQUARE_FLAG, 5, 5));
        });
    }

    // Only a CHUNK_BYTES of chunk (0, 0) while a flag is waiting counts as its answer; frames for
    // any other chunk are skipped.
    void received(const MessageWrapper& m) {
        if (!waiting || m.type() != MessageWrapper::CHUNK_BYTES || m.chunkbytes().x() != 0 || m.chunkbytes().y() != 0)
            return;
        waiting = false;
        if (record) record->push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent_at).count());
        schedule();
    }

    BotConnection connection;
    asio::steady_timer pause;
    Clock::time_point sent_at;
    bool waiting = false;
};

// Opens squares in chunks far apart, OPENS_PER_TICK of them every tick.
class Flooder {
public:
    explicit Flooder(asio::io_context& io) : connection(io), tick(io) {}

    void start(const asio::ip::tcp::endpoint& server) {
        connection.connect(
            server,
            [this] {
                connection.send_join();
                flood();
            },
            [this](const MessageWrapper& m) { answers += m.type() == MessageWrapper::CHUNK_BYTES; },
            [](const std::string& error) { std::cerr << "yarv-load: flooder: " << error << "\n"; },
            asio::ip::make_address("127.0.0.2"));
    }
    void stop() { tick.cancel(); }

    // Opens sent, and CHUNK_BYTES frames of any chunk received, printed side by side by run_flood.
    uint64_t sent = 0;
    uint64_t answers = 0;

private:
    // Each open lands 97 chunks further in x and 61 further down in y than the last. n=0 opens
    // (1000000, -1000000) and n=1 opens (1001552, -1000976). n wraps after 100,000 opens, so
    // squares repeat from then on. The largest x, 156,198,448, fits in an int.
    void flood() {
        for (int i = 0; i < OPENS_PER_TICK; ++i, ++sent) {
            const int n = static_cast<int>(sent % 100'000);
            connection.send(at(MessageWrapper::SQUARE_OPEN, 1'000'000 + 97 * 16 * n, -1'000'000 - 61 * 16 * n));
        }
        tick.expires_after(FLOOD_TICK);
        tick.async_wait([this](const boost::system::error_code& ec) {
            if (!ec) flood();
        });
    }

    BotConnection connection;
    asio::steady_timer tick;
};

}  // namespace

int run_flood(const LoadOptions& o) {
    ScratchDir scratch("yarv-load-flood");
    const auto& dir = scratch.path();
    // At least one chunk is written even when o.chunks is zero or negative.
    const int board_chunks = std::max(1, o.chunks);
    write_board((dir / "board.yv").string(), board_chunks);
    const int port = free_port();
    ServerProcess server({o.yarv, "-s", "-p", std::to_string(port), "-g", "board.yv", "-l", "server.log"},
                         dir.string(), o.server_cpu);
    if (!wait_for_port(port, 120, &server)) {
        std::cerr << "yarv-load: the game server did not start (" << o.yarv << ")\n";
        return 1;
    }
    const std::string log = (dir / "server.log").string();
    // Chunks generated before this point are subtracted later, so the figure counts only those
    // created since.
    const size_t generated_before = lines_containing(log, "[board] generating chunk at");

    asio::io_context io;
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    std::vector<double> quiet, flooded;
    Player player(io);
    Flooder flooder(io);
    // The nested waits below capture these locals by reference; io.run returns before any of them
    // go out of scope. Each wait ignores its error code.
    asio::steady_timer phase(io);

    player.start(endpoint);
    // A second for the join, then the quiet phase, then the flood.
    phase.expires_after(std::chrono::seconds(1));
    phase.async_wait([&](const boost::system::error_code&) {
        player.record = &quiet;
        phase.expires_after(QUIET_PHASE);
        phase.async_wait([&](const boost::system::error_code&) {
            player.record = &flooded;
            flooder.start(endpoint);
            phase.expires_after(std::chrono::seconds(o.flood_seconds));
            phase.async_wait([&](const boost::system::error_code&) {
                flooder.stop();
                // Stopping the loop abandons the player's pending pause and every pending read, so
                // io.run returns here rather than when work runs out.
                io.stop();
            });
        });
    });
    io.run();
    const double cpu = server.cpu_seconds();
    const size_t created = lines_containing(log, "[board] generating chunk at") - generated_before;

    std::printf("yarv-load --flood %d: one connection opens far-apart squares as fast as it can; a player flags "
                "at a person's pace\n",
                o.flood_seconds);
    std::printf("%-52s %12llu\n", "opens the flooder sent", static_cast<unsigned long long>(flooder.sent));
    std::printf("%-52s %12llu\n", "CHUNK_BYTES the flooder received",
                static_cast<unsigned long long>(flooder.answers));
    std::printf("%-52s %12zu\n", "chunks the flood created", created);
    std::printf("%-52s %12.0f\n", "player action -> CHUNK_BYTES p50 without flood (us)", percentile(quiet, 0.5));
    std::printf("%-52s %12.0f\n", "player action -> CHUNK_BYTES p50 during flood (us)", percentile(flooded, 0.5));
    std::printf("%-52s %12.0f\n", "player action -> CHUNK_BYTES p99 without flood (us)", percentile(quiet, 0.99));
    std::printf("%-52s %12.0f\n", "player action -> CHUNK_BYTES p99 during flood (us)", percentile(flooded, 0.99));
    std::printf("%-52s %12zu %zu\n", "player actions measured (without, during)", quiet.size(), flooded.size());
    std::printf("%-52s %12.2f\n", "server CPU time (s)", cpu);
    std::printf("%-52s %12.1f\n", "server resident memory (MiB)", server.resident_mib());
    return 0;
}

}  // namespace yvload
