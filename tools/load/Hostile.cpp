/*
 * Runs one of five hostile scenarios against a game server, chosen by o.hostile, and prints one
 * line of figures. Each scenario builds a Server, which writes a board and an rc file into the
 * scratch directory, starts the process and waits for its port. Clients are blocking RawSockets
 * that send framed messages and count whole frames without decoding them. Memory and CPU figures
 * come from the server process, and some outcomes are read back from the server log.
 */
#include "Hostile.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BoardFile.h"
#include "ScratchDir.h"
#include "ServerProcess.h"
#include "yarv.pb.h"
#include "Frame.h"

namespace yvload {
namespace {

using Clock = std::chrono::steady_clock;
using yv::message::MessageWrapper;
using namespace std::chrono_literals;

// A blocking loopback socket; closed at the end of the scope.
class RawSocket {
public:
    // A zero receive_buffer leaves the system default. TCP_NODELAY sends each small message at
    // once instead of holding it to be coalesced.
    explicit RawSocket(int port, int receive_buffer = 0) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (receive_buffer) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawSocket() { ::close(fd); }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    // Errors are ignored. MSG_NOSIGNAL turns a write to a closed peer into an error return instead
    // of SIGPIPE, so the tool keeps running.
    void send(const std::string& bytes) { (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Only PLAYER_JOIN and SQUARE_FLAG get coordinates; any other type goes out with its type
    // alone.
    void send(MessageWrapper::Type type, int x, int y) {
        MessageWrapper m;
        m.set_type(type);
        auto* p = type == MessageWrapper::PLAYER_JOIN ? m.mutable_player() : nullptr;
        if (p) p->set_x(x), p->set_y(y);
        if (type == MessageWrapper::SQUARE_FLAG) m.mutable_squareflag()->set_x(x), m.mutable_squareflag()->set_y(y);
        send(*yv::encode_frame(m));
    }
    // Reads and counts whole frames until `n` have arrived, the peer closes, or `timeout`.
    size_t read_frames(size_t n, std::chrono::milliseconds timeout, const std::function<void()>& each_read = {}) {
        const auto deadline = Clock::now() + timeout;
        size_t frames = 0;
        // Polls in 50 ms steps so the deadline is checked even when nothing arrives. Each frame is
        // a 4-byte length followed by its body. A partial frame stays in pending for the next read
        // or call: a header announcing 20 bytes with only 10 received waits for more. A recv of
        // zero or an error ends the count early.
        while (frames < n && Clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[65536];
            ssize_t got = ::recv(fd, buf, sizeof buf, 0);
            if (got <= 0) break;
            pending.append(buf, static_cast<size_t>(got));
            size_t at = 0;
            while (pending.size() - at >= 4) {
                uint32_t len = yv::decode_frame_length(reinterpret_cast<const unsigned char*>(pending.data() + at));
                if (pending.size() - at - 4 < len) break;
                at += 4 + len;
                ++frames;
            }
            pending.erase(0, at);
            if (each_read) each_read();
        }
        return frames;
    }
    // True once recv reports end of stream or an error before the timeout. Any data that arrives
    // meanwhile is read and discarded.
    bool closed_by_peer(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[65536];
            if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
        }
        return false;
    }

    int fd = -1;
    bool connected = false;
    std::string pending;
};

std::string file_text(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The optional prefix runs in front of the game binary, so a wrapper command can launch it. up
// stays false when the port never opens, and every scenario then returns without printing.
struct Server {
    Server(const LoadOptions& o, const std::string& dir, int chunks, const std::vector<std::string>& prefix = {})
        : port(free_port()), log(dir + "/server.log") {
        write_board(dir + "/board.yv", chunks);
        write_unlimited_rc(dir + "/.yvrc");
        std::vector<std::string> argv = prefix;
        for (const auto& a : {o.yarv, std::string("-s"), std::string("-p"), std::to_string(port), std::string("-g"),
                              std::string("board.yv"), std::string("-l"), std::string("server.log")})
            argv.push_back(a);
        process = std::make_unique<ServerProcess>(argv, dir, o.server_cpu);
        up = wait_for_port(port, 300, process.get());
    }
    int port;
    std::string log;
    std::unique_ptr<ServerProcess> process;
    bool up = false;
};

void slow_reader(const LoadOptions& o, const std::string& dir) {
    Server server(o, dir, std::max(1, o.chunks));
    if (!server.up) return;
    // The sleeper joins with a 4096-byte receive buffer and never reads, so the server's output to
    // it backs up while the player keeps acting.
    RawSocket sleeper(server.port, 4096);
    sleeper.send(MessageWrapper::PLAYER_JOIN, 0, 0);
    RawSocket player(server.port);
    player.send(MessageWrapper::PLAYER_JOIN, 0, 0);
    // Waits for the join: one frame per chunk plus two more, or 30 s.
    player.read_frames(static_cast<size_t>(std::max(1, o.chunks)) + 2, 30s);
    const double before = server.process->resident_mib();
    double peak = before;
    size_t actions = 0;
    const auto end = Clock::now() + std::chrono::seconds(o.hostile_seconds);
    while (Clock::now() < end) {
        // Sends batches of 100 flags of one square, then reads up to 100 frames or waits 5 s.
        // Server RSS is sampled once per batch.
        for (int i = 0; i < 100; ++i) player.send(MessageWrapper::SQUARE_FLAG, 5, 5);
        actions += 100;
        player.read_frames(100, 5s);
        peak = std::max(peak, server.process->resident_mib());
    }
    // Whether the sleeper was dropped is judged only by this text appearing anywhere in the server
    // log.
    const bool dropped = file_text(server.log).find("Closing the connection from") != std::string::npos;
    std::printf("slow reader: %zu actions in %d s; server RSS %.1f MiB before, peak growth %.1f MiB; reader %s\n",
                actions, o.hostile_seconds, before, peak - before, dropped ? "dropped" : "NOT dropped");
}

void announcers(const LoadOptions& o, const std::string& dir) {
    Server server(o, dir, 1);
    if (!server.up) return;
    // Each connection sends only a length header, first announcing 1 MiB, then
    // MAX_CLIENT_FRAME_LENGTH bytes, and never the body. The crowd is destroyed, closing its
    // sockets, at the end of each round, before the next round is measured.
    for (uint32_t announced : {1u << 20, yv::MAX_CLIENT_FRAME_LENGTH}) {
        const double before = server.process->resident_mib();
        std::vector<std::unique_ptr<RawSocket>> crowd;
        for (int i = 0; i < o.clients; ++i) {
            crowd.push_back(std::make_unique<RawSocket>(server.port));
            crowd.back()->send(yv::length_header(announced));
        }
        std::this_thread::sleep_for(1s);
        const double after = server.process->resident_mib();
        // Growth in MiB times 1024, divided by the clients: +10 MiB over 100 connections prints
        // 102.4 KiB each.
        std::printf("%d connections announcing %u bytes: server RSS +%.1f MiB (%.1f KiB each)\n", o.clients, announced,
                    after - before, (after - before) * 1024 / o.clients);
    }
}

void join_memory(const LoadOptions& o, const std::string& dir) {
    Server server(o, dir, std::max(1, o.chunks));
    if (!server.up) return;
    std::this_thread::sleep_for(1s);
    const double before = server.process->resident_mib();
    double peak = before;
    // The rest of the crowd joins at the same time and then reads nothing.
    std::vector<std::unique_ptr<RawSocket>> idle;
    // Starts from 1, so the idle joiners and the measured joiner make o.clients joins in all.
    for (int i = 1; i < o.clients; ++i) {
        idle.push_back(std::make_unique<RawSocket>(server.port));
        idle.back()->send(MessageWrapper::PLAYER_JOIN, 0, 0);
    }
    RawSocket joiner(server.port);
    const auto started = Clock::now();
    joiner.send(MessageWrapper::PLAYER_JOIN, 0, 0);
    int reads = 0;
    // Waits for one frame per chunk plus one. RSS is sampled on every 16th read, not on each one.
    const size_t frames = joiner.read_frames(static_cast<size_t>(o.chunks) + 1, 600s, [&] {
        if (++reads % 16 == 0) peak = std::max(peak, server.process->resident_mib());
    });
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    std::printf("join of %d chunks: %zu frames in %.0f ms; server RSS %.1f MiB before, peak +%.1f MiB", o.chunks,
                frames, ms, before, peak - before);
    if (o.clients > 1)
        std::printf(" with %d joiners (%.1f KiB each)", o.clients, (peak - before) * 1024 / o.clients);
    std::printf("\n");
}

void fd_exhaustion(const LoadOptions& o, const std::string& dir) {
    // Inherited descriptors use up a limit the server cannot raise, so it runs out of
    // descriptors before it reaches its own cap on clients.
    std::string leak;
    // The shell opens thirty descriptors, 10 to 39, on /dev/null, and they are inherited through
    // exec.
    for (int fd = 10; fd < 40; ++fd) leak += "exec " + std::to_string(fd) + "</dev/null; ";
    // prlimit caps open files at 64, soft and hard, then runs the server. "$0" "$@" pass on the
    // game binary and its arguments, which bash -c places after the command string.
    std::string command = leak + "exec /usr/bin/prlimit --nofile=64:64";
    Server server(o, dir, 1, {"/bin/bash", "-c", command + " \"$0\" \"$@\""});
    if (!server.up) return;
    std::vector<std::unique_ptr<RawSocket>> crowd;
    // Sixty-four connections, as many as the whole limit, while 30 of it is already held.
    for (int i = 0; i < 64; ++i) crowd.push_back(std::make_unique<RawSocket>(server.port));
    std::this_thread::sleep_for(1s);
    const double cpu = server.process->cpu_seconds();
    std::this_thread::sleep_for(5s);
    // Fraction of one CPU the server used over the 5 s while it could accept no more: 0.5 s of CPU
    // prints 10 %.
    const double share = (server.process->cpu_seconds() - cpu) / 5;
    const std::string log = file_text(server.log);
    size_t warnings = 0;
    for (size_t at = log.find("Unable to accept"); at != std::string::npos; at = log.find("Unable to accept", at + 1))
        ++warnings;
    crowd.clear();
    const auto released = Clock::now();
    double served_ms = -1;
    // After the crowd closes, each round opens a new socket, joins, and waits up to a second for
    // one frame. served_ms stays -1 if none comes within 10 s.
    while (served_ms < 0 && Clock::now() - released < 10s) {
        RawSocket newcomer(server.port);
        newcomer.send(MessageWrapper::PLAYER_JOIN, 0, 0);
        if (newcomer.read_frames(1, 1s) == 1)
            served_ms = std::chrono::duration<double, std::milli>(Clock::now() - released).count();
    }
    std::printf("descriptors exhausted: server CPU %.1f %% over 5 s, %zu warning(s); served again %.0f ms after release\n",
                share * 100, warnings, served_ms);
}

void mass_close(const LoadOptions& o, const std::string& dir) {
    Server server(o, dir, 1);
    if (!server.up) return;
    const double empty = server.process->resident_mib();
    // A watcher hears every join and every departure.
    RawSocket watcher(server.port);
    watcher.send(MessageWrapper::PLAYER_JOIN, 0, 0);
    // Reads the two frames of its own join first, so later counts see only the crowd's traffic.
    watcher.read_frames(2, 5s);
    std::vector<std::unique_ptr<RawSocket>> crowd;
    for (int i = 0; i < o.clients; ++i) {
        crowd.push_back(std::make_unique<RawSocket>(server.port));
        // Each joins at its own square (i, 0) and reads two frames of its join before the next one
        // joins.
        crowd.back()->send(MessageWrapper::PLAYER_JOIN, i, 0);
        crowd.back()->read_frames(2, 5s);
    }
    // One frame per join is awaited on the watcher before the crowd's memory and CPU are read.
    watcher.read_frames(static_cast<size_t>(o.clients), 60s);
    std::this_thread::sleep_for(1s);
    const double full = server.process->resident_mib();
    const double cpu = server.process->cpu_seconds();
    // Closes every connection at once. The CPU used since then is divided over the connections in
    // microseconds: 0.01 s over 100 prints 100 us each.
    crowd.clear();
    // Wait for the last departure, then for the heap to be given back.
    watcher.read_frames(static_cast<size_t>(o.clients), 60s);
    std::this_thread::sleep_for(1s);
    std::printf("%d joined connections closing at once: %.1f us of server CPU each; RSS %.1f MiB empty, %.1f MiB "
                "with them, %.1f MiB after\n",
                o.clients, (server.process->cpu_seconds() - cpu) * 1e6 / o.clients, empty, full,
                server.process->resident_mib());
}

}  // namespace

// The scratch directory is created before the name is checked. An unknown name prints the choices
// and returns 1.
int run_hostile(const LoadOptions& o) {
    ScratchDir scratch("yarv-load-hostile");
    const std::string dir = scratch.path().string();
    const std::string& s = o.hostile;
    if (s == "slow-reader") slow_reader(o, dir);
    else if (s == "announcers") announcers(o, dir);
    else if (s == "join-memory") join_memory(o, dir);
    else if (s == "fd-exhaustion") fd_exhaustion(o, dir);
    else if (s == "mass-close") mass_close(o, dir);
    else {
        std::cerr << "yarv-load: --hostile takes slow-reader, announcers, join-memory, fd-exhaustion or mass-close\n";
        return 1;
    }
    return 0;
}

}  // namespace yvload
