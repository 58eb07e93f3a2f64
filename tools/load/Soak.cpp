/*
 * Runs the soak test. A server starts on a board named none.yv in a scratch folder, with a .yvrc
 * written by write_unlimited_rc. Then o.clients SoakBots, each acting every 50 ms over squares
 * -800..800, play for --soak seconds while play prints server memory every 5 s. Afterwards the
 * bots stop acting and the remaining replies drain. Each check prints a line and is ANDed into the
 * exit status: the server still runs, a new probe client is served, and no bot broke or saw a mine
 * under an unopened square. Last, SIGTERM makes the server save, and every bot's board must equal
 * the saved board as a client would see it.
 */
#include "Soak.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "ScratchDir.h"
#include "BoardFile.h"
#include "ServerProcess.h"
#include "SoakBot.h"
#include "StreamLoader.h"

namespace yvload {

namespace asio = boost::asio;

namespace {

// What a client may see of a chunk: mines only under opened squares.
yv::Chunk visible(const yv::Chunk& chunk) {
    // Works on a copy and clears is_mine on every square that is not OPENED, giving the form in
    // which bots' boards are compared with the save.
    return chunk.transform_copy([](yv::Square& s) {
        if (s.state != yv::SquareState::OPENED) s.is_mine = false;
    });
}

// Used to excuse server chunks that no bot received, as long as every square in them is still
// CLOSED.
bool untouched(const yv::Chunk& chunk) {
    return chunk.all_squares([](const yv::Square& s) { return s.state == yv::SquareState::CLOSED; });
}

void run_for(asio::io_context& io, std::chrono::milliseconds duration) {
    // restart is needed because an io_context that has returned from run_for does not run again
    // until it is restarted.
    io.restart();
    io.run_for(duration);
}

bool check(bool ok, const std::string& what) {
    std::printf("%-60s %s\n", what.c_str(), ok ? "ok" : "FAILED");
    return ok;
}

using Bots = std::vector<std::unique_ptr<SoakBot>>;

// Lets the bots play for the soak's time, printing the server's memory every 5 s. The
// check fails when the server grew by 10 % or more after its first minute.
bool play(asio::io_context& io, const LoadOptions& o, const ServerProcess& server, const Bots& bots) {
    // A baseline of 0 means no sample after the first minute has been taken yet.
    double rss_after_minute = 0, rss_peak_after_minute = 0;
    auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(o.soak_seconds)) {
        run_for(io, std::chrono::seconds(5));
        double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        double rss = server.resident_mib();
        // Samples come every 5 s, so the baseline is the first reading at 60 s or later.
        if (elapsed >= 60 && rss_after_minute == 0) rss_after_minute = rss;
        if (rss_after_minute > 0) rss_peak_after_minute = std::max(rss_peak_after_minute, rss);
        uint64_t frames = 0;
        for (auto& b : bots) frames += b->frames();
        std::printf("  %5.0f s  server %.1f MiB  frames received %llu\n", elapsed, rss,
                    static_cast<unsigned long long>(frames));
        std::fflush(stdout);
        // A dead server ends the play early; the "server still running" check then fails.
        if (!server.running()) break;
    }
    // A soak shorter than a minute has no baseline, and the memory check passes without a line.
    // Otherwise, a baseline of 100 MiB and a peak of 109 MiB give +9.0 % and pass, while 110 MiB
    // gives 10 % and fails.
    if (rss_after_minute == 0) return true;
    double growth = (rss_peak_after_minute - rss_after_minute) / rss_after_minute * 100;
    char line[128];
    std::snprintf(line, sizeof line, "server memory flat after the first minute (%.1f -> %.1f MiB, %+.1f %%)",
                  rss_after_minute, rss_peak_after_minute, growth);
    return check(growth < 10, line);
}

// Lets the last answers arrive: waits until no bot has heard anything for two seconds.
void wait_until_quiet(asio::io_context& io, const Bots& bots) {
    // The bots stop sending new actions but keep reading, so answers already asked for still
    // arrive.
    for (auto& b : bots) b->stop_acting();
    auto quiet_deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < quiet_deadline) {
        run_for(io, std::chrono::milliseconds(500));
        auto latest = Clock::time_point::min();
        for (auto& b : bots) latest = std::max(latest, b->last_frame());
        // Quiet means the newest frame any bot received is over 2 s old; after 60 s the wait gives
        // up regardless.
        if (Clock::now() - latest > std::chrono::seconds(2)) break;
    }
}

bool still_serves(asio::io_context& io, const asio::ip::tcp::endpoint& endpoint, int index, int area) {
    // The probe takes the next index and a one-hour action period and stops acting, so all it does
    // is connect and wait for frames.
    SoakBot probe(io, index, area, std::chrono::hours(1));
    probe.stop_acting();
    probe.connect(endpoint);
    auto probe_deadline = Clock::now() + std::chrono::seconds(30);
    // Any frame within 30 s, without the connection breaking, counts as being served.
    while (probe.frames() == 0 && !probe.broken() && Clock::now() < probe_deadline)
        run_for(io, std::chrono::milliseconds(100));
    return check(probe.frames() > 0 && !probe.broken(), "a new client is still served");
}

bool bots_kept_connected_and_blind(const Bots& bots) {
    bool bots_ok = true;
    uint64_t leaks = 0;
    for (auto& b : bots) {
        bots_ok &= !b->broken();
        leaks += b->leaked_mines();
    }
    bool ok = check(bots_ok, "no bot lost its connection");
    // The leak check is the left operand of &&, so it runs and prints whatever bots_ok was.
    return check(leaks == 0, "no chunk sent a mine under an unopened square (" + std::to_string(leaks) + ")") && ok;
}

void print_difference(const yv::Coordinates& c, const yv::ChunkList& server_chunks, const yv::Chunk& chunk) {
    std::printf("  chunk (%d, %d) differs:", c.x(), c.y());
    auto it = server_chunks.find(c);
    if (it == server_chunks.end()) {
        std::printf(" not on the server");
    } else {
        const yv::Chunk seen = visible(it->second);
        // Walks the 16 × 16 squares row by row: i = 37 is square (5, 2).
        for (int i = 0; i < 256; ++i) {
            auto mine = seen.get(i % 16, i / 16).to_byte(), theirs = chunk.get(i % 16, i / 16).to_byte();
            if (mine != theirs) std::printf(" [%d,%d] server %02x bot %02x", i % 16, i / 16, mine, theirs);
        }
    }
    std::printf("\n");
}

// The server saves its board when asked to stop; compares it with every bot's copy.
bool boards_match_the_save(const std::filesystem::path& save, const Bots& bots) {
    // The save is read from the server's folder only after SIGTERM and the wait in run_soak.
    auto saved = yv::Loader::loadGame(save.string());
    if (!check(saved.has_value(), "server saved its board on SIGTERM")) return false;
    size_t mismatched = 0, unknown_touched = 0;
    const auto& server_chunks = saved->board.get_chunks();
    for (auto& b : bots) {
        for (const auto& [c, chunk] : b->board().get_chunks()) {
            auto it = server_chunks.find(c);
            // Every difference is counted, but ++mismatched runs only when a chunk differs, so
            // only the first five are printed.
            if ((it == server_chunks.end() || !(visible(it->second) == chunk)) && ++mismatched <= 5)
                print_difference(c, server_chunks, chunk);
        }
        // A server chunk that a bot never received must be untouched; the test repeats for each
        // bot, so one changed chunk can count once per bot that lacks it.
        for (const auto& [c, chunk] : server_chunks)
            if (!b->board().get_chunk(c) && !untouched(chunk) && ++unknown_touched <= 5)
                std::printf("  chunk (%d, %d) changed on the server, never sent\n", c.x(), c.y());
    }
    return check(mismatched == 0 && unknown_touched == 0,
                 "every bot's board equals the server's (" + std::to_string(server_chunks.size()) + " chunks, " +
                     std::to_string(mismatched + unknown_touched) + " differences)");
}

}  // namespace

int run_soak(const LoadOptions& o) {
    ScratchDir scratch("yarv-soak");
    const auto& dir = scratch.path();

    int port = free_port();
    write_unlimited_rc((dir / ".yvrc").string());
    ServerProcess server({o.yarv, "-s", "-p", std::to_string(port), "-g", "none.yv", "-l", "server.log"}, dir.string(),
                         o.server_cpu);
    if (!wait_for_port(port, 30, &server)) {
        std::cerr << "yarv-soak: the server did not start\n";
        return 1;
    }

    asio::io_context io;
    asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    Bots bots;
    const int area = 800;  // about 10,000 chunks: wide, yet covered within the first minute
    for (int i = 0; i < o.clients; ++i) {
        // Each bot gets its own index and acts every 50 ms, all on the one io_context.
        bots.push_back(std::make_unique<SoakBot>(io, i, area, std::chrono::milliseconds(50)));
        bots.back()->connect(endpoint);
    }
    std::printf("yarv-soak: %d bots for %d s over squares -%d..%d\n", o.clients, o.soak_seconds, area, area);

    // Each later check runs even when an earlier one failed, so every result is printed.
    bool ok = play(io, o, server, bots);
    wait_until_quiet(io, bots);
    ok &= check(server.running(), "server still running");
    ok &= still_serves(io, endpoint, o.clients, area);
    ok &= bots_kept_connected_and_blind(bots);

    // SIGTERM makes the server save its board. The loop waits up to 60 s for the server to exit
    // before the save is read; a server still alive afterwards is killed by the ServerProcess
    // destructor.
    kill(server.pid(), SIGTERM);
    auto stop_deadline = Clock::now() + std::chrono::seconds(60);
    while (server.running() && Clock::now() < stop_deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ok &= boards_match_the_save(dir / "save.yv", bots);
    return ok ? 0 : 1;
}

}  // namespace yvload
