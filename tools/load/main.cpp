// yarv-load: measures a yarv server under bot clients beside a bare baseline server.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

#include <boost/log/core.hpp>

#include "BaselineServer.h"
#include "BoardFile.h"
#include "Bot.h"
#include "Crowd.h"
#include "Hostile.h"
#include "Flood.h"
#include "LoadOptions.h"
#include "RealClient.h"
#include "ScratchDir.h"
#include "ServerProcess.h"
#include "Soak.h"

using namespace yvload;
namespace asio = boost::asio;

namespace {

// Results of one measured run. NaN marks a figure that was not measured, which the table prints as
// "-".
struct Figures {
    double actions_per_s = 0, frames_per_s = 0, p50_us = 0, p99_us = 0, max_us = 0, join_ms = 0;
    double rss_mib = 0, cpu_s = 0, bytes_per_chunk = NAN;
    uint64_t timeouts = 0;
};

// `v` is taken by value, so sorting does not disturb the caller's samples. The index is p times
// the count, capped at the last element: with 5 samples, p = 0.5 gives index 2 (the median), and
// both 0.99 and 1.0 give index 4 (the maximum).
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Joins the bots one after another, then lets them all act at once.
// Nothing when a bot lost its connection. With `answers`, the bots record the frames that
// answered their opens.
std::optional<Figures> drive(const LoadOptions& o, int port, int board_chunks, const ServerProcess* server,
                             AnswerScript* answers = nullptr) {
    asio::io_context io;
    asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    std::vector<std::unique_ptr<Bot>> bots;
    for (int i = 0; i < o.clients; ++i) {
        bots.push_back(std::make_unique<Bot>(io, i, board_chunks, o.actions));
        bots.back()->record_answers(answers);
    }

    // CPU is sampled before the joins, so the reported server CPU covers both joining and acting.
    double cpu_before = server ? server->cpu_seconds() : 0;
    Clock::time_point started, finished;
    int done = 0;
    // Each bot's connect callback calls this for the next index, so joins happen strictly one at a
    // time. When the index reaches the client count, the clock starts and every bot acts at once.
    // The lambda captures itself by reference, which holds because it lives until `io.run()`
    // returns.
    std::function<void(int)> join_next = [&](int i) {
        if (i == o.clients) {
            started = Clock::now();
            for (auto& bot : bots)
                bot->run_actions([&] {
                    // The last bot to finish stops the clock, stops every bot's counting so late
                    // frames are not added, and stops the loop, which ends `io.run()`.
                    if (++done == o.clients) {
                        finished = Clock::now();
                        for (auto& b : bots) b->stop_counting();
                        io.stop();
                    }
                });
            return;
        }
        bots[i]->connect(endpoint, [&join_next, i] { join_next(i + 1); });
    };
    join_next(0);
    io.run();
    // A single broken bot voids the whole run, because its missing actions would skew the rates.
    for (const auto& bot : bots) {
        if (bot->failure()) {
            std::cerr << "yarv-load: " << *bot->failure() << "\n";
            return std::nullopt;
        }
    }

    Figures f;
    // Rates divide by the acting phase only, from the last join to the last finished bot.
    double seconds = std::chrono::duration<double>(finished - started).count();
    std::vector<double> latencies;
    uint64_t frames = 0, actions = 0;
    for (auto& bot : bots) {
        const auto& s = bot->stats();
        latencies.insert(latencies.end(), s.latencies_us.begin(), s.latencies_us.end());
        frames += s.frames;
        actions += s.actions;
        f.timeouts += s.timeouts;
    }
    f.actions_per_s = static_cast<double>(actions) / seconds;
    f.frames_per_s = static_cast<double>(frames) / seconds;
    f.p50_us = percentile(latencies, 0.50);
    f.p99_us = percentile(latencies, 0.99);
    f.max_us = percentile(latencies, 1.0);
    // The join time reported is the first bot's alone.
    f.join_ms = bots[0]->stats().join_ms;
    if (server) {
        f.rss_mib = server->resident_mib();
        f.cpu_s = server->cpu_seconds() - cpu_before;
    }
    return f;
}

// The game records what it answered each open with into `answers`; the baseline then
// answers with the same frames.
std::optional<Figures> measure(const LoadOptions& o, bool game, AnswerScript& answers) {
    ScratchDir scratch(game ? "yarv-load-game" : "yarv-load-baseline");
    const auto& dir = scratch.path();

    // The board has at least one chunk even when zero is asked for. The per-chunk memory figure
    // below still uses `o.chunks`, and it is skipped at zero.
    int board_chunks = std::max(1, o.chunks);
    int port = free_port();
    std::vector<std::string> argv;
    if (game) {
        write_board((dir / "board.yv").string(), board_chunks);
        write_unlimited_rc((dir / ".yvrc").string());
        argv = {o.yarv, "-s", "-p", std::to_string(port), "-g", "board.yv", "-l", "server.log"};
    } else {
        // The baseline is this same executable, started again with `--serve-baseline` and found
        // through /proc/self/exe.
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        argv = {self, "--serve-baseline", "--port", std::to_string(port), "--chunks", std::to_string(board_chunks)};
        const std::string script = (dir / "answers.txt").string();
        // The answer script is passed on only when the game run recorded frames and the file could
        // be written; otherwise the baseline runs without it.
        if (answers.frames() > 0 && answers.write(script)) argv.insert(argv.end(), {"--answers", script});
    }
    ServerProcess server(argv, dir.string(), o.server_cpu);
    if (!wait_for_port(port, 120, &server)) {
        std::cerr << "yarv-load: the " << (game ? "game" : "baseline") << " server did not start (" << argv[0] << ")\n";
        return std::nullopt;
    }
    // Memory is sampled after startup and before the bots join, so it reflects the loaded board
    // and not the load.
    double loaded_mib = server.resident_mib();
    std::optional<Figures> f = drive(o, port, board_chunks, &server, game ? &answers : nullptr);
    if (!f) return std::nullopt;

    // A second server with an empty board gives the process's own size. If it does not come up
    // within 30 s, `bytes_per_chunk` stays NaN. For example, 50 MiB loaded against 10 MiB empty
    // over 1000 chunks gives 40 * 1048576 / 1000 ≈ 41943 bytes per chunk.
    if (game && o.chunks > 0) {
        // The same server on an empty board gives the cost of the process itself.
        int empty_port = free_port();
        ServerProcess empty({o.yarv, "-s", "-p", std::to_string(empty_port), "-g", "none.yv", "-l", "empty.log"},
                            dir.string(), o.server_cpu);
        if (wait_for_port(empty_port, 30, &empty))
            f->bytes_per_chunk = (loaded_mib - empty.resident_mib()) * 1024 * 1024 / o.chunks;
    }
    return f;
}

void row(const char* name, double game, double baseline, bool higher_is_better) {
    // A missing figure prints as "-". Values of 100 or more print without decimals (1234.5 gives
    // "1235"), and smaller ones print with two (3.14159 gives "3.14").
    auto cell = [](double v) {
        char buf[32];
        if (std::isnan(v)) return std::string("-");
        std::snprintf(buf, sizeof buf, v >= 100 ? "%.0f" : "%.2f", v);
        return std::string(buf);
    };
    std::string ratio = "-";
    // A ratio appears only when both figures are known and the baseline is positive; for example,
    // game 200 against baseline 400 prints "0.50 (of baseline)".
    if (!std::isnan(game) && !std::isnan(baseline) && baseline > 0) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f%s", game / baseline, higher_is_better ? " (of baseline)" : " x baseline");
        ratio = buf;
    }
    std::printf("%-36s %12s %12s   %s\n", name, cell(game).c_str(), cell(baseline).c_str(), ratio.c_str());
}

int run_baseline_server(const LoadOptions& o) {
    pin_to_cpu(o.server_cpu);
    asio::io_context io;
    std::optional<AnswerScript> answers;
    // An answers file is optional. When one is named but cannot be read, the server exits with
    // status 1 instead of serving without it.
    if (!o.answers_file.empty() && !(answers = AnswerScript::read(o.answers_file))) {
        std::cerr << "yarv-load: cannot read the answers in " << o.answers_file << "\n";
        return 1;
    }
    BaselineServer server(io, static_cast<unsigned short>(o.port), o.chunks, std::move(answers));
    server.start();
    io.run();
    return 0;
}

int run(int argc, char** argv) {
    LoadOptions o = parse_load_options(argc, argv);
    // The baseline child process branches off first, so it skips the signal, logging, time-limit
    // and CPU settings below and takes only its own CPU pin.
    if (o.serve_baseline) return run_baseline_server(o);
    // With SIGPIPE ignored, writing to a socket the server closed returns an error instead of
    // killing the tool.
    signal(SIGPIPE, SIG_IGN);
    boost::log::core::get()->set_logging_enabled(false);  // the soak's loader would log to the console
    // A soak run gets 300 seconds beyond its length; every other mode gets the time limit plus any
    // flood time.
    limit_run_time(o.soak_seconds ? o.soak_seconds + 300 : o.time_limit + o.flood_seconds);
    pin_to_cpu(o.bot_cpu);
    // Modes are checked in this order, and the first one set runs alone.
    if (o.soak_seconds) return run_soak(o);
    if (o.real_client) return run_real_client(o);
    if (!o.hostile.empty()) return run_hostile(o);
    if (o.flood_seconds) return run_flood(o);
    if (!o.crowd.empty() || !o.join_boards.empty()) return run_crowd(o);

    std::optional<Figures> game, baseline;
    // With a port given, an already running server is driven: there is no process to sample, so
    // memory and CPU stay 0, and no answers are recorded.
    if (o.port) {
        if (!(game = drive(o, o.port, std::max(1, o.chunks), nullptr))) return 1;
    } else {
        AnswerScript answers;
        // The game runs first, so `answers` holds its recorded frames before the baseline starts.
        // A target of "baseline" skips the game, and a target of "game" skips the baseline.
        if (o.target != "baseline" && !(game = measure(o, true, answers))) return 1;
        if (o.target != "game" && !(baseline = measure(o, false, answers))) return 1;
    }
    // A side that was not run shows "-" in every row and 0 timeouts.
    Figures none{NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN, 0};
    Figures g = game.value_or(none), b = baseline.value_or(none);

    std::printf("yarv-load: %d client(s) x %d actions, board of %d chunks; server CPU %s, bots CPU %s\n", o.clients,
                o.actions, o.chunks, o.server_cpu < 0 ? "any" : std::to_string(o.server_cpu).c_str(),
                o.bot_cpu < 0 ? "any" : std::to_string(o.bot_cpu).c_str());
    std::printf("%-36s %12s %12s   %s\n", "figure", "yarv", "baseline", "ratio");
    row("actions per second", g.actions_per_s, b.actions_per_s, true);
    row("frames delivered per second", g.frames_per_s, b.frames_per_s, true);
    row("action -> CHUNK_BYTES p50 (us)", g.p50_us, b.p50_us, false);
    row("action -> CHUNK_BYTES p99 (us)", g.p99_us, b.p99_us, false);
    row("action -> CHUNK_BYTES max (us)", g.max_us, b.max_us, false);
    row("join: whole board received (ms)", g.join_ms, b.join_ms, false);
    row("server resident memory (MiB)", g.rss_mib, b.rss_mib, false);
    row("server CPU time (s)", g.cpu_s, b.cpu_s, false);
    row("server memory per chunk (bytes)", g.bytes_per_chunk, NAN, false);
    std::printf("%-36s %12llu %12llu\n", "answers that timed out", static_cast<unsigned long long>(g.timeouts),
                static_cast<unsigned long long>(b.timeouts));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Any exception becomes a one-line message and exit status 1.
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "yarv-load: " << e.what() << "\n";
        return 1;
    }
}
