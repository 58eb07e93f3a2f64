/*
 * Runs the server binary as a child process and checks how it starts and stops: bad or busy ports,
 * a missing or unreadable save, an unreadable journal, a failing final save, and a board that must
 * come back unchanged after a signal or from a `-w` world file. Most tests write a save into a
 * fresh TempDir, start the server there, and talk to it through a FrameSocket. send_and_collect
 * makes replies finite: it asks for a marker chunk after each message, and since one connection's
 * messages are answered in order, the marker's arrival closes everything the message caused.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Chunks.h"
#include "Messages.h"
#include "FrameSocket.h"
#include "Players.h"
#include "ServerProcess.h"
#include "TestSupport.h"
#include "StreamLoader.h"

namespace {

using namespace std::chrono_literals;
using yv::message::MessageWrapper;
using yvtest::FrameSocket;

// One chunk with a single byte 0x08, the value score_chunk uses for a mine, at x 12, y 12 (index y
// * 16 + x = 204); every other square is zero.
std::string lone_mine_chunk() {
    std::string bytes(256, '\0');
    bytes[12 * 16 + 12] = 0x08;
    return bytes;
}

// Starts the process in `dir` with HOME pointing there too, so anything the binary writes under
// the working folder or the home folder stays inside the temporary folder.
yvtest::ProcessOptions in_dir(const yvtest::TempDir& dir) {
    yvtest::ProcessOptions o;
    o.cwd = dir.path();
    o.env["HOME"] = dir.path();
    return o;
}

// Counts '\n' characters, so a last line without a trailing newline is not counted: "a\nb" gives
// 1.
size_t line_count(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// Trailing newlines are skipped before the search. For "a\nb\n\n": end is 2 (the 'b'), start is 1,
// and the substring from 2 of length 1 is "b". Text that is empty or holds only newlines gives "".
std::string last_line(const std::string& text) {
    auto end = text.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    auto start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

using Board = std::map<std::pair<int, int>, std::string>;

// Sends `message`, then a request for the chunk `marker`, and collects the chunks that
// arrive until `markers` copies of the marker chunk did. The server handles one
// connection's messages in order, so everything the message caused comes before.
void send_and_collect(FrameSocket& client, const MessageWrapper& message, std::pair<int, int> marker, int markers,
                      Board& board) {
    MessageWrapper request;
    request.set_type(MessageWrapper::CHUNK_REQUEST);
    request.mutable_chunkrequest()->set_x(marker.first);
    request.mutable_chunkrequest()->set_y(marker.second);
    // Both frames go out in one write, so the marker request is queued right behind the message
    // and answered after it.
    client.send_raw(yvtest::frame_bytes(message) + yvtest::frame_bytes(request));
    // Chunks that are not the marker are stored as they come, and a later copy of a chunk replaces
    // an earlier one. The loop ends only once `markers` copies of the marker have arrived; if the
    // socket yields nothing, ASSERT_TRUE returns from this function and the board stays partial.
    while (markers > 0) {
        auto m = client.receive();
        ASSERT_TRUE(m);
        if (m->type() != MessageWrapper::CHUNK_BYTES) continue;
        const std::pair<int, int> at{m->chunkbytes().x(), m->chunkbytes().y()};
        board[at] = m->chunkbytes().data();
        markers -= at == marker;
    }
}

// Joins and returns the whole board; the marker chunk must exist.
Board join_and_read_board(FrameSocket& client, std::pair<int, int> marker = {0, 0}) {
    Board board;
    // The marker comes once with the board and once as the answer.
    send_and_collect(client, yvtest::client_message(MessageWrapper::PLAYER_JOIN, 0, 0), marker, 2, board);
    return board;
}

// The cases cover letters, the empty string, out-of-range numbers, a negative number and a number
// too big for any integer type. Each must fail with exit status 1, exactly one line on stderr
// quoting the port, and the save left byte for byte as it was.
TEST(ServerStartup, ABadPortIsOneLineOnStandardErrorAndStatusOne) {
    const std::vector<std::string> ports{"abc", "", "70000", "-1", "99999999999999999999"};
    for (const auto& port : ports) {
        SCOPED_TRACE(port);
        yvtest::TempDir dir;
        const std::string save = yvtest::save_file({{{0, 0}, lone_mine_chunk()}});
        yvtest::write_file(dir.file("save.yv"), save);
        auto r = yvtest::run_process({YARV_BINARY, "-s", "-p", port}, in_dir(dir));
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(line_count(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find("\"" + port + "\""), std::string::npos) << r.err;
        EXPECT_EQ(yvtest::read_file(dir.file("save.yv")), save);
    }
}

TEST(ServerStartup, APortInUseEndsWithTheReasonAndLeavesTheSaveAlone) {
    yvtest::TempDir dir;
    const std::string save = yvtest::save_file({{{0, 0}, lone_mine_chunk()}});
    yvtest::write_file(dir.file("save.yv"), save);

    // Binding port 0 lets the system pick a free port; getsockname then reads back the number
    // chosen, and the socket keeps listening on it so the server finds that port taken.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string port = std::to_string(ntohs(addr.sin_port));

    auto r = yvtest::run_process({YARV_BINARY, "-s", "-p", port}, in_dir(dir));
    ::close(fd);
    EXPECT_EQ(r.exit_code, 1);
    // Only the last stderr line is compared, because earlier lines may come before the failure; a
    // "Starting server" line must not appear at all.
    EXPECT_EQ(last_line(r.err), "Unable to listen on port " + port + ": Address already in use");
    EXPECT_EQ(r.err.find("[net] Starting server"), std::string::npos);
    EXPECT_EQ(yvtest::read_file(dir.file("save.yv")), save);
}

TEST(ServerStartup, APortFollowedByLettersUsesTheNumber) {
    yvtest::TempDir dir;
    const int port = yvtest::free_port();
    // ChildProcess is used here instead of ServerProcess so that a custom `-p` argument can be
    // passed; readiness is found by polling stderr.
    yvtest::ChildProcess server({YARV_BINARY, "-s", "-p", std::to_string(port) + "abc"}, in_dir(dir));
    ASSERT_TRUE(yvtest::wait_until([&] { return server.stderr_text().find("[net] Starting server") != std::string::npos; }));
    EXPECT_NE(server.stderr_text().find("[Server] Listening on port " + std::to_string(port)), std::string::npos);
    FrameSocket client(port);
    EXPECT_EQ(join_and_read_board(client).size(), 1u);
}

TEST(ServerStartup, WithoutASaveFileANewBoardIsServed) {
    yvtest::TempDir dir;
    yvtest::ServerProcess server(dir.path());
    const std::string log = server.log();
    // A first start is no error.
    EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
    // Besides their presence, the order of the three log lines is checked: the missing save is
    // reported first, then the generator runs, and only then does the server start.
    const auto loader = log.find("[info] \x1b[32m[Loader] No save at './save.yv' yet; starting a new board");
    const auto generator = log.find("[ckgen]");
    const auto starting = log.find("[net] Starting server");
    ASSERT_NE(loader, std::string::npos);
    ASSERT_NE(generator, std::string::npos);
    EXPECT_LT(loader, generator);
    EXPECT_LT(generator, starting);
    FrameSocket client(server.port());
    auto board = join_and_read_board(client);
    EXPECT_EQ(board.size(), 1u);
    EXPECT_TRUE(board.count({0, 0}));
    EXPECT_EQ(server.stop(), std::optional<int>(0));
}

TEST(ServerStartup, ASaveThatCannotBeReadIsStillAnError) {
    yvtest::TempDir dir;
    yvtest::write_file(dir.file("save.yv"), "{\"chunks\": ");
    yvtest::ServerProcess server(dir.path());
    const std::string log = server.log();
    EXPECT_NE(log.find("[error] \x1b[32m[Loader] Malformed savegame './save.yv'"), std::string::npos) << log;
    EXPECT_EQ(log.find("No save at"), std::string::npos) << log;
    EXPECT_EQ(server.stop(), std::optional<int>(0));
}

TEST(ServerStartup, StoppingBySignalSavesTheGameAndARestartServesTheSameChunks) {
    // Both signals run the same scenario, each in a fresh folder. rc.json makes the final save go
    // to stopped.yv, and the restart loads that file with `-g`.
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        yvtest::TempDir dir;
        // Chunk (50, 50) is far from every action: it marks the end of each answer.
        const std::pair<int, int> marker{50, 50};
        yvtest::write_file(dir.file("save.yv"),
                           yvtest::save_file({{{0, 0}, lone_mine_chunk()}, {marker, std::string(256, '\0')}}));
        yvtest::write_file(dir.file("rc.json"), R"({"save_path": "stopped.yv"})");

        Board before;
        {
            yvtest::ServerProcess server(dir.path(), {"-c", "rc.json"});
            FrameSocket client(server.port());
            before = join_and_read_board(client, marker);
            // Each action is followed by one marker request, so `before` ends up holding the last
            // state of every chunk the actions touched.
            for (const auto& m : {yvtest::client_message(MessageWrapper::SQUARE_FLAG, 12, 12), yvtest::client_message(MessageWrapper::SQUARE_OPEN, 12, 13),
                                  yvtest::client_message(MessageWrapper::SQUARE_OPEN, -20, 3)})
                send_and_collect(client, m, marker, 1, before);
            ASSERT_EQ(before[std::make_pair(0, 0)][12 * 16 + 12], '\x02');
            ASSERT_EQ(before[std::make_pair(0, 0)][13 * 16 + 12], '\x11');
            EXPECT_EQ(server.stop(sig), std::optional<int>(0));
            EXPECT_NE(server.log().find("[yv] Server stopped"), std::string::npos);
        }
        ASSERT_TRUE(std::filesystem::exists(dir.file("stopped.yv")));

        yvtest::ServerProcess restarted(dir.path(), {"-g", "stopped.yv"});
        FrameSocket client(restarted.port());
        // The restarted board may hold more: chunks the game touched without changing them.
        const auto after = join_and_read_board(client, marker);
        // Only the chunks seen before must come back with equal bytes; `after` may hold extra
        // chunks.
        for (const auto& [coordinates, bytes] : before) {
            auto it = after.find(coordinates);
            ASSERT_NE(it, after.end()) << coordinates.first << ":" << coordinates.second;
            EXPECT_TRUE(it->second == bytes) << coordinates.first << ":" << coordinates.second;
        }
        EXPECT_EQ(restarted.stop(), std::optional<int>(0));
    }
}

// `-w FILE` loads the board from FILE and saves it there, with nothing written under the
// default name; the same command serves the change again.
TEST(ServerStartup, AWorldFileIsLoadedAndSavedInPlace) {
    yvtest::TempDir dir;
    const std::string world = dir.file("my.yv");
    const std::pair<int, int> marker{50, 50};
    yvtest::write_file(world, yvtest::save_file({{{0, 0}, yvtest::ring_chunk_bytes()}, {marker, std::string(256, '\0')}}));

    Board before;
    {
        // The `-w` path is passed as an absolute file, and later checks show the journal and
        // ".players" files are named after it, not after save.yv.
        yvtest::ServerProcess server(dir.path(), {"-w", world});
        FrameSocket client(server.port());
        // A named player scores, so the table is written too.
        send_and_collect(client, yvtest::named_join("ann"), marker, 2, before);
        // Inside the ring: the flood opens its 25 squares.
        send_and_collect(client, yvtest::client_message(MessageWrapper::SQUARE_OPEN, 5, 5), marker, 1, before);
        ASSERT_EQ(before[std::make_pair(0, 0)][5 * 16 + 5] & 3, 1);
        EXPECT_EQ(server.stop(), std::optional<int>(0));
    }
    // The world file is read straight through the Loader, without any server, to confirm that the
    // opened squares reached the disk.
    auto saved = yv::Loader::loadGame(world);
    ASSERT_TRUE(saved);
    auto chunk = saved->board.get_chunk(yv::Coordinates(0, 0));
    ASSERT_TRUE(chunk);
    EXPECT_EQ((*chunk)->chunk[5][5].state, yv::SquareState::OPENED);
    EXPECT_EQ((*chunk)->chunk[3][7].state, yv::SquareState::OPENED);
    for (const char* beside : {"my.yv.journal", "my.yv.players"}) EXPECT_TRUE(std::filesystem::exists(dir.file(beside))) << beside;
    for (const char* unwritten : {"save.yv", "save.yv.journal", "save.yv.players"})
        EXPECT_FALSE(std::filesystem::exists(dir.file(unwritten))) << unwritten;

    yvtest::ServerProcess restarted(dir.path(), {"-w", world});
    FrameSocket client(restarted.port());
    const auto after = join_and_read_board(client, marker);
    ASSERT_TRUE(after.count({0, 0}));
    EXPECT_TRUE(after.at({0, 0}) == before[std::make_pair(0, 0)]);
    EXPECT_EQ(restarted.stop(), std::optional<int>(0));
}

}  // namespace

TEST(ServerStartup, AJournalThatCannotBeReadEndsTheStartWithStatusOne) {
    yvtest::TempDir dir;
    const std::string save = yvtest::save_file({{{0, 0}, lone_mine_chunk()}});
    yvtest::write_file(dir.file("save.yv"), save);
    // A folder at the journal path can be opened but not read, so startup must fail with status 1
    // before the save is touched.
    std::filesystem::create_directory(dir.file("save.yv.journal"));  // opens, but cannot be read
    auto r = yvtest::run_process({YARV_BINARY, "-s", "-p", "0"}, in_dir(dir));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(last_line(r.err), "Unable to read './save.yv.journal': Is a directory") << r.err;
    EXPECT_EQ(yvtest::read_file(dir.file("save.yv")), save);
}

TEST(ServerStartup, AFinalSaveThatFailsEndsWithAnErrorAndStatusOne) {
    yvtest::TempDir dir;
    // A folder that goes away while the server runs.
    std::filesystem::create_directory(dir.file("gone"));
    yvtest::write_file(dir.file("rc.json"), R"({"save_path": "gone/save.yv"})");
    yvtest::ServerProcess server(dir.path(), {"-c", "rc.json"});
    // The folder is removed while the server is running, so only the final save at stop can fail;
    // the stop is expected to return 1 and log the save path.
    std::filesystem::remove_all(dir.file("gone"));
    EXPECT_EQ(server.stop(), std::optional<int>(1));
    EXPECT_NE(server.log().find("Unable to save the world to 'gone/save.yv' as the server stopped"), std::string::npos)
        << server.log();
}
