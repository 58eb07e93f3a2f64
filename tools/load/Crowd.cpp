/*
 * Measures the game server under crowds of bots and times lone joins on boards of several sizes.
 * For each crowd size a fresh server process loads one shared generated board, and the bots join
 * one after another. They then act at a set rate for a fixed window, with CPU times, frame counts
 * and byte counts sampled before and after it. Flag answers give the latency percentiles.
 * run_until drives the single io_context in short slices so that conditions, such as giving up
 * stale flags, are checked between them.
 */
#include "Crowd.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "BoardFile.h"
#include "CrowdBot.h"
#include "ScratchDir.h"
#include "ServerProcess.h"

namespace yvload {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto join_wait = 120s;    // for one bot's join
constexpr auto answer_wait = 8s;    // for the answer to a flag
constexpr int server_start_seconds = 300;  // a big board takes a while to load
// The view of a 200 x 42 terminal: two columns a square, a status line and a border.
constexpr CrowdBot::View terminal_view{100, 40};

// One row of the crowd table; the rates are per bot and per second of the acting window.
struct CrowdFigures {
    double server_cpu = 0;     // share of one core
    double frames_per_s = 0;   // per bot
    double kib_per_s = 0;      // per bot
    double flag_p50_us = NAN, flag_p99_us = NAN;
    uint64_t flags = 0, unanswered = 0;
    double join_ms = 0, join_kib = 0;  // means over the bots
    double bots_cpu = 0;       // share of one core
    double rss_kib_per_bot = 0;
    int lost = 0;              // bots whose connection ended
    int quiet_joins = 0;       // joins that ended by silence rather than by their chunks
    std::string first_loss;
};

// Sorts the caller's vector in place and takes index floor(p * size), clamped to the last: for 10
// values, p = 0.5 gives index 5 and p = 0.99 gives index 9. Returns NAN when empty.
double percentile(std::vector<double>& v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// User plus system time of this whole process, so it covers every bot, since they all share its
// loop.
double own_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Every bot holds a descriptor of this process.
void allow_many_descriptors() {
    rlimit limit{};
    // Only the soft limit is raised, and only up to the hard limit, which an unprivileged process
    // may do.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// Runs the loop until `done` holds or `deadline` passes; false when it passed.
bool run_until(asio::io_context& io, Clock::time_point deadline, const std::function<bool()>& done) {
    while (!done()) {
        const auto now = Clock::now();
        if (now >= deadline) return false;
        // restart clears the stopped state left by running out of work or by a bot's io.stop(), so
        // the next run_for does work.
        io.restart();
        // Slices of at most 20 ms: `done` is checked that often, and the last slice ends at the
        // deadline.
        io.run_for(std::min<Clock::duration>(deadline - now, 20ms));
    }
    return true;
}

// A fresh server in its own folder (it writes its save and journal there), loading the
// shared board.
class CrowdServer {
public:
    // The rc file lifts the client cap as well, and the port is chosen before the server starts so
    // the bots know where to connect.
    CrowdServer(const LoadOptions& o, const fs::path& dir, const fs::path& board) : port(free_port()) {
        fs::create_directories(dir);
        write_unlimited_rc((dir / ".yvrc").string(), true);
        process.emplace(std::vector<std::string>{o.yarv, "-s", "-p", std::to_string(port), "-g", board.string(), "-l",
                                                 "server.log"},
                        dir.string(), o.server_cpu);
        // `up` stays false when the port does not open within server_start_seconds.
        up = wait_for_port(port, server_start_seconds, &*process);
    }

    asio::ip::tcp::endpoint endpoint() const {
        return {asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)};
    }

    int port;
    std::optional<ServerProcess> process;
    bool up = false;
};

// A random square of the generated board.
std::pair<int, int> random_square(std::mt19937& rng, int chunks) {
    // A random chunk of the board, then a square inside it: chunk (-1, 2) yields x in -16..-1 and
    // y in 32..47.
    const auto [cx, cy] = board_chunk(std::uniform_int_distribution<int>(0, chunks - 1)(rng), chunks);
    std::uniform_int_distribution<int> inside(0, 15);
    return {cx * 16 + inside(rng), cy * 16 + inside(rng)};
}

// Joins `bot` while the others only read, so that its join time is its own.
std::optional<std::string> join(asio::io_context& io, CrowdBot& bot, const asio::ip::tcp::endpoint& server) {
    bot.connect(server);
    const bool settled = run_until(io, Clock::now() + join_wait, [&] {
        // Given the current time on each slice, so a join whose frames have stopped can settle
        // without waiting for every chunk.
        bot.settle_quiet_join(Clock::now());
        return bot.joined() || bot.failure();
    });
    if (bot.failure()) return *bot.failure();
    // No failure but no finish means the deadline passed.
    if (!settled) return "a bot did not finish joining within " + std::to_string(join_wait.count()) + " s";
    return std::nullopt;
}

std::optional<CrowdFigures> run_one_crowd(const LoadOptions& o, const fs::path& dir, const fs::path& board, int n) {
    CrowdServer server(o, dir, board);
    if (!server.up) {
        std::cerr << "yarv-load: the server did not start on " << board.string() << " (" << o.yarv << ")\n";
        return std::nullopt;
    }
    // Sampled before any bot joins, so the difference below is the growth the bots caused.
    const double rss_before = server.process->resident_mib();

    asio::io_context io;
    // Seeding by the crowd size repeats the same starting squares for a given size.
    std::mt19937 rng(static_cast<unsigned>(n));
    const std::optional<CrowdBot::View> view = o.crowd_view ? std::optional(terminal_view) : std::nullopt;
    std::vector<std::unique_ptr<CrowdBot>> bots;
    for (int i = 0; i < n; ++i) {
        const auto [x, y] = random_square(rng, o.chunks);
        bots.push_back(std::make_unique<CrowdBot>(io, i, x, y, view, o.chunks));
        // Joins are sequential, and one failed join abandons the whole crowd size.
        if (auto failure = join(io, *bots.back(), server.endpoint())) {
            std::cerr << "yarv-load: crowd of " << n << ", join of bot " << i << ": " << *failure << "\n";
            return std::nullopt;
        }
    }
    CrowdFigures f;
    // MiB to KiB, shared over the bots: a growth of 2 MiB over 64 bots is 32 KiB each.
    f.rss_kib_per_bot = (server.process->resident_mib() - rss_before) * 1024 / n;

    // The acting window: every figure below but the joins' and the flags' counts over it.
    std::vector<uint64_t> frames_before, bytes_before;
    for (const auto& bot : bots) frames_before.push_back(bot->frames()), bytes_before.push_back(bot->bytes());
    const double server_cpu_before = server.process->cpu_seconds(), own_cpu_before = own_cpu_seconds();
    const auto started = Clock::now();
    // The time between one bot's actions: a rate of 4 gives 250 ms.
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / o.crowd_rate));
    // A random offset within one period, in clock ticks, so the bots do not all act at the same
    // instant.
    std::uniform_int_distribution<Clock::rep> phase(0, period.count() - 1);
    for (auto& bot : bots) bot->start_acting(started + Clock::duration(phase(rng)), period);
    // Always returns false, so run_until runs to the deadline while flags older than answer_wait
    // are given up on every slice.
    auto give_up_old_flags = [&] {
        for (auto& bot : bots) bot->give_up_flags_before(Clock::now() - answer_wait);
        return false;
    };
    run_until(io, started + std::chrono::seconds(o.hostile_seconds), give_up_old_flags);
    const auto finished = Clock::now();
    // Measured from the real end, which can pass the deadline by part of a slice.
    const double window = std::chrono::duration<double>(finished - started).count();
    // A share of one core: 1.5 s of CPU over a 1 s window is 1.5, printed as 150 %.
    f.server_cpu = (server.process->cpu_seconds() - server_cpu_before) / window;
    f.bots_cpu = (own_cpu_seconds() - own_cpu_before) / window;
    uint64_t frames = 0, bytes = 0;
    for (size_t i = 0; i < bots.size(); ++i) {
        frames += bots[i]->frames() - frames_before[i];
        bytes += bots[i]->bytes() - bytes_before[i];
    }
    f.frames_per_s = static_cast<double>(frames) / window / n;
    f.kib_per_s = static_cast<double>(bytes) / 1024 / window / n;

    // The last flags get their full wait for an answer.
    for (auto& bot : bots) bot->stop_acting();
    // Draining: stops at answer_wait past the window or as soon as no bot has a flag in flight.
    run_until(io, finished + answer_wait, [&] {
        give_up_old_flags();
        return std::all_of(bots.begin(), bots.end(), [](const auto& b) { return b->flags_in_flight() == 0; });
    });
    std::vector<double> latencies;
    for (auto& bot : bots) {
        // Gives up every flag still in flight before the stats are read.
        bot->give_up_flags_before(Clock::time_point::max());
        const auto& s = bot->stats();
        latencies.insert(latencies.end(), s.flag_us.begin(), s.flag_us.end());
        f.flags += s.flags;
        f.unanswered += s.unanswered;
        // Each bot adds its share, so the sum is the mean.
        f.join_ms += s.join_ms / n;
        f.join_kib += static_cast<double>(s.join_bytes) / 1024 / n;
        f.quiet_joins += s.join_went_quiet;
        // The post-increment is 0 only for the first failed bot, whose message is the one kept.
        if (bot->failure() && f.lost++ == 0) f.first_loss = *bot->failure();
    }
    f.flag_p50_us = percentile(latencies, 0.50);
    f.flag_p99_us = percentile(latencies, 0.99);
    return f;
}

void print_crowd_header(const LoadOptions& o) {
    std::printf("yarv-load: crowd on a board of %d chunks, %g actions a second a bot for %d s, %s; server CPU %s, "
                "bots CPU %s\n",
                o.chunks, o.crowd_rate, o.hostile_seconds, o.crowd_view ? "views of 100 x 40 squares" : "no views",
                o.server_cpu < 0 ? "any" : std::to_string(o.server_cpu).c_str(),
                o.bot_cpu < 0 ? "any" : std::to_string(o.bot_cpu).c_str());
    std::printf("%6s %8s %10s %10s %9s %9s %15s %9s %9s %8s %9s\n", "bots", "server", "frames/s", "KiB/s",
                "flag p50", "flag p99", "unanswered", "join", "join", "bots", "server");
    // The second header line holds the units; both lines use the widths of the row format.
    std::printf("%6s %8s %10s %10s %9s %9s %15s %9s %9s %8s %9s\n", "", "CPU %", "a bot", "a bot", "us", "us",
                "flags", "ms", "KiB", "CPU %", "KiB/bot");
}

void print_crowd_row(int n, const CrowdFigures& f) {
    // For example "3 of 1200": unanswered flags out of all flags sent.
    const std::string unanswered = std::to_string(f.unanswered) + " of " + std::to_string(f.flags);
    std::printf("%6d %8.1f %10.1f %10.1f %9.0f %9.0f %15s %9.1f %9.1f %8.1f %9.1f", n, f.server_cpu * 100,
                f.frames_per_s, f.kib_per_s, f.flag_p50_us, f.flag_p99_us, unanswered.c_str(), f.join_ms, f.join_kib,
                f.bots_cpu * 100, f.rss_kib_per_bot);
    if (f.quiet_joins) std::printf("  (%d joins ended by silence)", f.quiet_joins);
    if (f.lost) std::printf("  (%d bots lost, first %s)", f.lost, f.first_loss.c_str());
    std::printf("\n");
    std::fflush(stdout);
}

// One bot joining alone: the join should cost about the same whatever the board's size.
bool run_join_boards(const LoadOptions& o, const fs::path& scratch) {
    const std::optional<CrowdBot::View> view = o.crowd_view ? std::optional(terminal_view) : std::nullopt;
    std::printf("yarv-load: one bot joining, %s\n", o.crowd_view ? "view of 100 x 40 squares" : "no view");
    std::optional<double> first_ms;
    for (int chunks : o.join_boards) {
        limit_run_time(o.time_limit);
        const fs::path dir = scratch / ("join-" + std::to_string(chunks));
        fs::create_directories(dir);
        write_board((dir / "board.yv").string(), chunks);
        CrowdServer server(o, dir, dir / "board.yv");
        if (!server.up) {
            std::cerr << "yarv-load: the server did not start on a board of " << chunks << " chunks (" << o.yarv
                      << ")\n";
            return false;
        }
        asio::io_context io;
        // Seeding by the board size gives each size its own repeatable starting square.
        std::mt19937 rng(static_cast<unsigned>(chunks));
        const auto [x, y] = random_square(rng, chunks);
        CrowdBot bot(io, 0, x, y, view, chunks);
        if (auto failure = join(io, bot, server.endpoint())) {
            std::cerr << "yarv-load: join on a board of " << chunks << " chunks: " << *failure << "\n";
            return false;
        }
        const auto& s = bot.stats();
        std::printf("join on a board of %9d chunks: %9.1f ms %10.1f KiB%s", chunks, s.join_ms,
                    static_cast<double>(s.join_bytes) / 1024, s.join_went_quiet ? " (ended by silence)" : "");
        // Relative to the first board: 40 ms first and 60 ms now prints 1.50 x.
        if (first_ms) std::printf("  %.2f x the first", s.join_ms / *first_ms);
        std::printf("\n");
        std::fflush(stdout);
        // Set only after printing, so the first row carries no ratio.
        if (!first_ms) first_ms = s.join_ms;
    }
    return true;
}

}  // namespace

int run_crowd(const LoadOptions& o) {
    // Raised before any bot opens a socket.
    allow_many_descriptors();
    ScratchDir scratch("yarv-load-crowd");
    if (!o.crowd.empty()) {
        // One board file serves every crowd size; each server gets its own folder for the files it
        // writes.
        const fs::path board = scratch.path() / "board.yv";
        write_board(board.string(), o.chunks);
        print_crowd_header(o);
        for (int n : o.crowd) {
            // Each size gets the whole time limit beside its acting window.
            limit_run_time(o.time_limit + o.hostile_seconds + static_cast<int>(answer_wait.count()));
            auto figures = run_one_crowd(o, scratch.path() / ("crowd-" + std::to_string(n)), board, n);
            // The first size that fails ends the run with 1, and later sizes are not run.
            if (!figures) return 1;
            print_crowd_row(n, *figures);
        }
    }
    if (!o.join_boards.empty() && !run_join_boards(o, scratch.path())) return 1;
    return 0;
}

}  // namespace yvload
