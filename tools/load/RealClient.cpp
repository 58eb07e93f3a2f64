/*
 * Times a real yarv client joining a board. run_real_client writes a generated board into a
 * scratch folder, starts a server on a free port and calls measure for an 80x24 and a 250x70
 * terminal. In measure, a BotConnection watcher joins first; once it holds the whole board, it
 * starts the client on a pseudo-terminal. The clock starts at the client's PLAYER_JOIN and stops
 * twice: when the watcher has received the board again, and when a right arrow typed into the
 * terminal comes back as the client's cursor move. Each row prints both times and their ratio.
 */
#include "RealClient.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "BoardFile.h"
#include "Bot.h"
#include "BotConnection.h"
#include "ScratchDir.h"
#include "ServerProcess.h"

namespace yvload {

namespace asio = boost::asio;
using yv::message::MessageWrapper;

namespace {

// The client under test, on the slave side of a pseudo-terminal of the given size.
int spawn_client(const LoadOptions& o, const std::string& dir, int port, int cols, int lines, int& master) {
    // The window size handed to forkpty is the terminal the client lays its view out on.
    winsize size{};
    size.ws_col = static_cast<unsigned short>(cols);
    size.ws_row = static_cast<unsigned short>(lines);
    // forkpty returns 0 in the child, whose standard streams are the slave side; the parent gets
    // the master descriptor in master.
    int pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        pin_to_cpu(o.bot_cpu);
        // Exit status 126 means the folder could not be entered and 127 that exec failed, so
        // neither case runs the load tool's own code in the child.
        if (chdir(dir.c_str()) != 0) _exit(126);
        // TERM=xterm matches the keypad-mode escape that measure writes for the arrow key.
        setenv("TERM", "xterm", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        setenv("HOME", dir.c_str(), 1);
        std::string port_text = std::to_string(port);
        execl(o.yarv.c_str(), o.yarv.c_str(), "--host", "127.0.0.1", "-p", port_text.c_str(), "-l", "client.log",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// A value of -1 means the moment was never reached; run_real_client reports "did not finish" when
// client_ms stays negative.
struct Timings {
    double bytes_ms = -1;   // the client's join announced -> the whole board at the watcher
    double client_ms = -1;  // the client's join announced -> the client answered a key
};

// A watcher joins first. When the client joins, the server sends the whole board to both;
// once the watcher has it all, a key goes to the client, whose answer (a cursor move)
// the server relays to the watcher.
Timings measure(const LoadOptions& o, int port, int board_chunks, int cols, int lines, const std::string& dir) {
    asio::io_context io;
    asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    BotConnection watcher(io);
    Timings t;
    // own_chunks counts the watcher's own join board; client_chunks counts the chunks that arrive
    // after the client's join.
    int own_chunks = 0, client_chunks = 0;
    bool client_joined = false;
    Clock::time_point joined_at;
    int master = -1, pid = -1;
    std::unique_ptr<asio::posix::stream_descriptor> terminal;
    std::array<char, 65536> screen{};
    // Reads and discards whatever the client draws, re-arming itself until the read fails once the
    // client is gone. Without it the client could block writing to a full terminal and never
    // answer the key.
    std::function<void()> drain = [&] {
        terminal->async_read_some(asio::buffer(screen), [&](const boost::system::error_code& ec, size_t) {
            if (!ec) drain();
        });
    };
    // If the whole exchange overruns --time-limit, the loop stops and client_ms stays at -1.
    asio::steady_timer deadline(io, std::chrono::seconds(o.time_limit));
    deadline.async_wait([&](const boost::system::error_code& ec) {
        if (!ec) io.stop();
    });

    auto on_message = [&](const MessageWrapper& m) {
        // Spawning only once the watcher's own board is complete keeps the watcher's join out of
        // the timing. For example, with board_chunks = 1000, the 1000th chunk starts the client.
        if (!client_joined && m.type() == MessageWrapper::CHUNK_BYTES && ++own_chunks == board_chunks) {
            pid = spawn_client(o, dir, port, cols, lines, master);
            terminal = std::make_unique<asio::posix::stream_descriptor>(io, master);
            drain();
        } else if (m.type() == MessageWrapper::PLAYER_JOIN && !client_joined) {
            client_joined = true;
            joined_at = Clock::now();
        } else if (client_joined && m.type() == MessageWrapper::CHUNK_BYTES && ++client_chunks == board_chunks) {
            t.bytes_ms = std::chrono::duration<double, std::milli>(Clock::now() - joined_at).count();
            asio::write(*terminal, asio::buffer(std::string("\x1bOC")));  // the right arrow, as xterm sends it in keypad mode
        } else if (client_joined && client_chunks >= board_chunks && m.type() == MessageWrapper::CURSOR_MOVE &&
                   m.cursormove().x() == 1 && m.cursormove().y() == 0) {
            // The arrow's move; the client also announces (0, 0) when it first centres its view.
            t.client_ms = std::chrono::duration<double, std::milli>(Clock::now() - joined_at).count();
            // "q" asks the client to quit; after io.stop, measure waits for it below.
            asio::write(*terminal, asio::buffer(std::string("q")));
            io.stop();
        }
    };
    // The watcher joins as soon as it connects; any connection error stops the loop and leaves the
    // timings unset.
    watcher.connect(endpoint, [&] { watcher.send_join(); }, on_message,
                    [&](const std::string& what) {
                        std::cerr << "yarv-load: watcher: " << what << "\n";
                        io.stop();
                    });
    io.run();
    // Gives the client up to 200 polls of 10 ms, that is 2 s, to leave after the "q". Then kill
    // and the blocking waitpid make sure it is gone before the next terminal size is measured.
    if (pid > 0) {
        for (int i = 0; i < 200 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) usleep(10000);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // Closes the master side of the terminal before the next measure opens a new one.
    terminal.reset();
    return t;
}

}  // namespace

int run_real_client(const LoadOptions& o) {
    ScratchDir scratch("yarv-client-join");
    const auto& dir = scratch.path();

    // At least one chunk, so the counts in measure can reach board_chunks.
    const int board_chunks = std::max(1, o.chunks);
    write_board((dir / "board.yv").string(), board_chunks);
    int port = free_port();
    ServerProcess server({o.yarv, "-s", "-p", std::to_string(port), "-g", "board.yv", "-l", "server.log"}, dir.string(),
                         o.server_cpu);
    // Waits up to 120 s for the server to listen, giving up at once if it exits.
    if (!wait_for_port(port, 120, &server)) {
        std::cerr << "yarv-load: the server did not start\n";
        return 1;
    }
    std::printf("yarv-load: a real client joining a board of %d chunks; server CPU %s, client CPU %s\n", board_chunks,
                o.server_cpu < 0 ? "any" : std::to_string(o.server_cpu).c_str(),
                o.bot_cpu < 0 ? "any" : std::to_string(o.bot_cpu).c_str());
    std::printf("%-10s %22s %26s   %s\n", "terminal", "bytes arrive (ms)", "drawn + key answered (ms)", "ratio");
    bool ok = true;
    // Both sizes run against the same server and board; a size that fails makes the status 1 but
    // the other size still runs.
    for (auto [cols, lines] : {std::pair{80, 24}, std::pair{250, 70}}) {
        Timings t = measure(o, port, board_chunks, cols, lines, dir.string());
        if (t.client_ms < 0) {
            std::printf("%3dx%-6d did not finish\n", cols, lines);
            ok = false;
            continue;
        }
        // The ratio is client time over byte time; for example, 50 ms for the bytes and 150 ms to
        // answer prints 3.00 x.
        std::printf("%3dx%-6d %22.1f %26.1f   %.2f x\n", cols, lines, t.bytes_ms, t.client_ms, t.client_ms / t.bytes_ms);
    }
    return ok ? 0 : 1;
}

}  // namespace yvload
