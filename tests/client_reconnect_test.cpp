// A client whose server goes away, in tmux against real servers on 127.0.0.1: it keeps
// its board, counts down to the next attempt, refuses actions meanwhile, and comes back
// under its name at its cursor with the new server's board; or, when told not to wait,
// ends as it always did.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <vector>
#include <optional>
#include <string>

#include "FrameSocket.h"
#include "Players.h"
#include "ServerProcess.h"
#include "TestSupport.h"
#include "Tmux.h"

namespace {

using namespace std::chrono_literals;
using yv::message::MessageWrapper;

constexpr char OPENED = '\x01';

// Square bytes: opened, with the number in the upper four bits.
char opened_with(int number) {
    return static_cast<char>(OPENED | number << 4);
}

// The first server's board: chunk (0, 0) with the origin opened on a 1, and chunk (-1, 0)
// with (-1, 0) opened on a 3. The second server's board has the origin opened on a 2 and
// no chunk (-1, 0) at all.
std::string first_board() {
    std::map<std::pair<int, int>, std::string> chunks{{{0, 0}, std::string(256, '\0')}, {{-1, 0}, std::string(256, '\0')}};
    chunks[{0, 0}][0] = opened_with(1);
    chunks[{-1, 0}][15] = opened_with(3);
    return yvtest::save_file(chunks);
}

std::string second_board() {
    std::map<std::pair<int, int>, std::string> chunks{{{0, 0}, std::string(256, '\0')}};
    chunks[{0, 0}][0] = opened_with(2);
    return yvtest::save_file(chunks);
}

// 80 x 30: the origin square is drawn at columns 27..29 of row MID, its number at 28; the
// square left of it, (-1, 0), has its number at column 25.
constexpr int COLS = 80;
constexpr int LINES = 30;
constexpr int MID = 14;
constexpr int STATUS = LINES - 1;

// A listening socket on a given port of 127.0.0.1 (0: one the system chooses), standing in
// for a server that takes a connection and says nothing, or something strange.
class Listener {
public:
    explicit Listener(int port = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd_, 4) != 0)
            throw std::runtime_error("cannot listen on port " + std::to_string(port));
        socklen_t size = sizeof(a);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
    }
    int port() const { return port_; }
    ~Listener() { ::close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::optional<yvtest::FrameSocket> accept(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        return yvtest::FrameSocket::adopt(::accept(fd_, nullptr, nullptr));
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

struct ClientDir {
    // `rc`: the client's .yvrc, if any.
    explicit ClientDir(const std::string& rc) {
        if (!rc.empty()) yvtest::write_file(dir.file(".yvrc"), rc);
    }
    yvtest::TempDir dir;
};

class Client : public ClientDir, public yvtest::TmuxSession {
public:
    Client(int port, const std::string& args, const std::string& rc = "")
        : ClientDir(rc),
          TmuxSession(COLS, LINES,
                      "cd " + dir.path() + " && env HOME=" + dir.path() + " LC_ALL=C.UTF-8 " + YARV_BINARY +
                          " --host 127.0.0.1 -p " + std::to_string(port) + " " + args + "; echo EXIT=$?") {}

    // A status message too long for one row starts on a row above the last.
    bool status_starts(const std::wstring& text, std::chrono::milliseconds timeout = 5s) {
        return yvtest::wait_until(
            [&] {
                for (int y = STATUS - 2; y <= STATUS; ++y)
                    if (row(y).rfind(text, 0) == 0) return true;
                return false;
            },
            timeout);
    }
    bool alternate_screen() {
        return tmux({"display-message", "-p", "-t", "main", "#{alternate_on}"}).out == "1\n";
    }
};

const std::wstring LOST = L"Server gone ";

// The server directories live as long as the test, so that a stopped server's files stay.
struct Servers {
    Servers() {
        yvtest::write_file(first_dir.file("board.yv"), first_board());
        yvtest::write_file(second_dir.file("board.yv"), second_board());
    }
    yvtest::TempDir first_dir;
    yvtest::TempDir second_dir;
};

}  // namespace

TEST(ClientReconnect, KeepsItsBoardThenComesBackUnderItsNameAtItsCursorWithTheNewBoard) {
    Servers s;
    yvtest::ServerProcess first(s.first_dir.path(), {"-g", "board.yv"});
    const int port = first.port();
    Client c(port, "--name ann");
    ASSERT_TRUE(c.wait_for_text(L"Pos 0, 0", 10s)) << c.text();
    ASSERT_TRUE(c.wait_at(MID, 28, L"1")) << c.text();
    ASSERT_TRUE(c.wait_at(MID, 25, L"3")) << c.text();
    c.keys("l");
    ASSERT_TRUE(c.wait_for_text(L"Pos 1, 0")) << c.text();

    // The server stops: the board stays, the countdown shows, actions are refused, moving
    // stays possible.
    ASSERT_EQ(first.stop(SIGINT), std::optional<int>(0)) << first.log();
    EXPECT_TRUE(c.status_starts(LOST)) << c.text();
    EXPECT_TRUE(c.shows(L"s; q quits")) << c.text();
    EXPECT_EQ(c.at(MID, 28, 1), L"1");
    EXPECT_EQ(c.at(MID, 25, 1), L"3");
    c.keys("Space");
    EXPECT_TRUE(c.status_starts(L"Not connected")) << c.text();
    c.keys("l");
    EXPECT_TRUE(c.wait_for_text(L"Pos 2, 0")) << c.text();
    EXPECT_TRUE(c.status_starts(LOST)) << "the countdown comes back\n" << c.text();

    // Something answers on the port: the client joins there under its name at its cursor.
    {
        Listener stand_in(port);
        auto peer = stand_in.accept(20s);
        ASSERT_TRUE(peer) << c.text();
        auto join = peer->receive(5s);
        ASSERT_TRUE(join);
        EXPECT_EQ(join->type(), MessageWrapper::PLAYER_JOIN);
        EXPECT_EQ(join->player().name(), "ann");
        EXPECT_EQ(join->player().x(), 2);
        EXPECT_EQ(join->player().y(), 0);
        // It goes again without a word.
    }
    EXPECT_TRUE(c.status_starts(LOST, 10s)) << c.text();
    EXPECT_EQ(c.at(MID, 25, 1), L"3") << "no WELCOME came, so the old board stays";

    // The server is back with another board: the client takes it whole.
    yvtest::ServerProcess second(s.second_dir.path(), {"-g", "board.yv", "-p", std::to_string(port)});
    EXPECT_TRUE(c.status_starts(L"Reconnected", 20s)) << c.text();
    EXPECT_TRUE(c.wait_at(MID, 28, L"2")) << c.text();
    EXPECT_TRUE(yvtest::wait_until([&] { return c.at(MID, 25, 1) != L"3"; }, 5s))
        << "the chunk the new server does not have is gone\n" << c.text();
    EXPECT_TRUE(c.shows(L"Pos 2, 0"));

    // Another player finds it where its cursor was.
    yvtest::FrameSocket other(port);
    MessageWrapper join;
    join.set_type(MessageWrapper::PLAYER_JOIN);
    join.mutable_player()->set_x(0);
    join.mutable_player()->set_y(0);
    other.send(join);
    auto welcome = other.receive(5s);
    ASSERT_TRUE(welcome);
    ASSERT_EQ(welcome->type(), MessageWrapper::WELCOME);
    ASSERT_EQ(welcome->welcome().players_size(), 1);
    EXPECT_EQ(welcome->welcome().players(0).x(), 2);
    EXPECT_EQ(welcome->welcome().players(0).y(), 0);

    // And it plays on.
    c.keys("Space");
    EXPECT_FALSE(c.status_starts(L"Not connected", 1s));
    c.keys("q");
    EXPECT_TRUE(c.wait_for_text(L"EXIT=0")) << c.text();
}

TEST(ClientReconnect, WithoutReconnectMinutesOrOnceTheyAreUpTheClientEndsAsBefore) {
    struct Case {
        std::string rc;
        bool counts_down;
    };
    const Case cases[] = {
        {R"({"reconnect_minutes": 0})", false},
        // 3 s: a few attempts, then the end.
        {R"({"reconnect_minutes": 0.05})", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rc);
        Servers s;
        yvtest::ServerProcess server(s.first_dir.path(), {"-g", "board.yv"});
        Client c(server.port(), "", k.rc);
        ASSERT_TRUE(c.wait_at(MID, 28, L"1", 10s)) << c.text();
        ASSERT_TRUE(c.alternate_screen());
        ASSERT_EQ(server.stop(SIGINT), std::optional<int>(0)) << server.log();
        if (k.counts_down) {
            EXPECT_TRUE(c.status_starts(LOST)) << c.text();
        }
        EXPECT_TRUE(c.wait_for_text(L"EXIT=1", 10s)) << c.text();
        EXPECT_TRUE(c.shows(L"Server no longer responding")) << c.text();
        EXPECT_FALSE(c.alternate_screen());
        EXPECT_FALSE(c.shows(L"Yarv"));
    }
}

namespace {

MessageWrapper bare_welcome() {
    MessageWrapper w;
    w.set_type(MessageWrapper::WELCOME);
    w.mutable_welcome()->set_version(1);
    w.mutable_welcome()->set_nplayers(0);
    return w;
}

}  // namespace

// An HTTP server on the port: the client says so in one line and does not knock again.
TEST(ClientReconnect, APortThatIsNoYarvServerIsNamedOnTheScreenAndNotTriedAgain) {
    Listener http;
    Client c(http.port(), "--name ann");
    auto peer = http.accept(20s);
    ASSERT_TRUE(peer) << c.text();
    ASSERT_TRUE(peer->receive(5s)) << "the join";
    peer->send_raw("HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n");
    peer->close();
    EXPECT_TRUE(c.status_starts(L"127.0.0.1:" + std::to_wstring(http.port()) +
                                L" does not speak yarv: it sent 'HTTP/1.1 400 Bad Request'", 10s))
        << c.text();
    EXPECT_FALSE(http.accept(6s)) << "tried again\n" << c.text();
    EXPECT_TRUE(c.status_starts(L"127.0.0.1:")) << "the line stays\n" << c.text();
    c.keys("Space");
    EXPECT_TRUE(c.status_starts(L"Not connected")) << c.text();
    EXPECT_TRUE(c.status_starts(L"127.0.0.1:", 10s)) << "the line comes back\n" << c.text();
    c.keys("q");
    EXPECT_TRUE(c.wait_for_text(L"EXIT=0")) << c.text();
}

// A server that welcomes and drops every client: the waits grow from session to session
// and the client gives up when the minutes since the first loss are up.
TEST(ClientReconnect, AServerThatWelcomesAndClosesIsTriedNoFasterThanTheBackoffUntilTheDeadline) {
    Listener flaky;
    // 12 s: attempts at about 0.5, 1.5, 3.5, 7.5 and 12 s after the first loss, each up to
    // a quarter sooner or later.
    Client c(flaky.port(), "", R"({"reconnect_minutes": 0.2})");
    std::vector<std::chrono::steady_clock::time_point> accepted;
    bool counted_down = false;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until && !c.shows(L"EXIT=")) {
        counted_down = counted_down || c.at(STATUS, 0, 12) == LOST;
        auto peer = flaky.accept(300ms);
        if (!peer) continue;
        accepted.push_back(std::chrono::steady_clock::now());
        if (peer->receive(5s)) peer->send(bare_welcome());
    }
    EXPECT_TRUE(c.wait_for_text(L"EXIT=1")) << c.text();
    EXPECT_TRUE(c.shows(L"Server no longer responding")) << c.text();
    EXPECT_TRUE(counted_down);
    ASSERT_GE(accepted.size(), 3u) << "it tried again";
    EXPECT_LE(accepted.size(), 7u) << "the first connection and at most six attempts";
    EXPECT_LE(accepted.back() - accepted.front(), 14s) << "no attempt after the deadline";
}

// Three players and a server restart: during the outage the others are shown as last
// seen; back, those known before fold into one line while newcomers still join.
TEST(ClientReconnect, AfterARestartThePlayersKnownBeforeComeBackAsOneLine) {
    Servers s;
    auto server = std::make_unique<yvtest::ServerProcess>(s.first_dir.path(), std::vector<std::string>{"-g", "board.yv"});
    const int port = server->port();
    Client c(port, "--name ann");
    ASSERT_TRUE(c.wait_for_text(L"Pos 0, 0", 10s)) << c.text();
    struct Other {
        std::string name;
        std::string secret;
    };
    std::vector<Other> others{{"bob", ""}, {"cy", ""}};
    {
        std::vector<yvtest::FrameSocket> sockets;
        for (Other& o : others) {
            sockets.emplace_back(port);
            o.secret = yvtest::join_as(sockets.back(), o.name, 3, 3).welcome.welcome().secret();
        }
        ASSERT_TRUE(c.wait_for_text(L"cy", 10s)) << c.text();
        ASSERT_TRUE(c.shows(L"(3, 3)")) << c.text();

        ASSERT_EQ(server->stop(SIGINT), std::optional<int>(0)) << server->log();
    }
    EXPECT_TRUE(c.status_starts(LOST)) << c.text();
    EXPECT_TRUE(c.wait_for_text(L"last seen", 10s)) << c.text();
    EXPECT_FALSE(c.shows(L"(3, 3)")) << c.text();

    server = std::make_unique<yvtest::ServerProcess>(s.first_dir.path(),
                                                     std::vector<std::string>{"-g", "board.yv", "-p", std::to_string(port)});
    EXPECT_TRUE(c.status_starts(L"Reconnected", 30s)) << c.text();
    std::vector<yvtest::FrameSocket> back;
    for (const Other& o : others) {
        back.emplace_back(port);
        yvtest::join_with_secret(back.back(), o.name, o.secret);
    }
    EXPECT_TRUE(c.status_starts(L"Reconnected; 2 players back", 10s)) << c.text();
    EXPECT_TRUE(c.wait_for_text(L"\u2502   (0, 0)")) << c.text();
    EXPECT_FALSE(c.shows(L"last seen")) << c.text();
    yvtest::FrameSocket newcomer(port);
    yvtest::join_as(newcomer, std::string("dan"));
    EXPECT_TRUE(c.status_starts(L"dan joined", 10s)) << c.text();
    c.keys("q");
    EXPECT_TRUE(c.wait_for_text(L"EXIT=0")) << c.text();
}
