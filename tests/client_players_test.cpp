// Players as the client shows them, in tmux against a scripted peer on 127.0.0.1 that
// speaks the protocol by hand: names in the sidebar and on the status line, the score
// table, the progress of the known board, n and N to find the others; a peer that
// speaks only the first schema; and a peer that floods the client with players.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "FakeServer.h"
#include "PlayerLimits.h"
#include "ProcessMemory.h"
#include "TestSupport.h"
#include "Tmux.h"
#include "old_yarv.pb.h"
#include "yarv.pb.h"

namespace {

using namespace std::chrono_literals;
using yv::message::MessageWrapper;

constexpr int COLS = 80;
constexpr int LINES = 30;
constexpr int SIDEBAR = 59;
constexpr int STATUS = LINES - 1;

// The game's side of one client, played by the test.
class Peer {
public:
    int port() const { return server.port(); }

    bool accept() {
        auto accepted = server.accept([] {}, 10s);
        if (accepted) socket.emplace(std::move(*accepted));
        return socket.has_value();
    }

    // The next message of `type` from the client; others are passed over.
    std::optional<MessageWrapper> expect(MessageWrapper::Type type, std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto m = socket->receive(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            if (!m) return std::nullopt;
            if (m->type() == type) return m;
        }
        return std::nullopt;
    }

    // The next CURSOR_MOVE to (x, y); earlier moves (the start centres the view) are
    // passed over.
    bool moved_to(int x, int y) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (auto m = expect(MessageWrapper::CURSOR_MOVE, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                             deadline - std::chrono::steady_clock::now())))
            if (m->cursormove().x() == x && m->cursormove().y() == y) return true;
        return false;
    }

    void send(const MessageWrapper& m) { socket->send(m); }
    void send_old(const yv::old_message::MessageWrapper& m) {
        std::string payload;
        m.SerializeToString(&payload);
        socket->send_raw(yvtest::length_header(static_cast<uint32_t>(payload.size())) + payload);
    }

    yvtest::FakeServer server;
    std::optional<yvtest::FrameSocket> socket;
};

template <typename P>
void set_player(P* p, int id, int x, int y, const std::string& name = "") {
    p->set_id(id);
    p->set_x(x);
    p->set_y(y);
    if (!name.empty()) p->set_name(name);
}

struct Someone {
    int id, x, y;
    std::string name;
};

MessageWrapper welcome(const Someone& you, const std::vector<Someone>& others) {
    MessageWrapper m;
    m.set_type(MessageWrapper::WELCOME);
    auto* w = m.mutable_welcome();
    w->set_version(1);
    w->set_nplayers(static_cast<int>(others.size()));
    for (const Someone& o : others) set_player(w->add_players(), o.id, o.x, o.y, o.name);
    set_player(w->mutable_you(), you.id, you.x, you.y, you.name);
    return m;
}

MessageWrapper joins(const Someone& who) {
    MessageWrapper m;
    m.set_type(MessageWrapper::PLAYER_JOIN);
    set_player(m.mutable_playerjoin(), who.id, who.x, who.y, who.name);
    return m;
}

MessageWrapper quits(int id, const std::string& name = "") {
    MessageWrapper m;
    m.set_type(MessageWrapper::PLAYER_QUIT);
    set_player(m.mutable_playerquit(), id, 0, 0, name);
    return m;
}

MessageWrapper score(const std::string& name, int64_t opened, int64_t mines) {
    MessageWrapper m;
    m.set_type(MessageWrapper::PLAYER_UPDATE);
    set_player(m.mutable_player(), 0, 0, 0, name);
    m.mutable_player()->clear_id();
    m.mutable_player()->set_squares_opened(opened);
    m.mutable_player()->set_mines_hit(mines);
    return m;
}

// A chunk whose first `opened` squares are opened and the next `flagged` flagged.
std::string chunk_data(int opened, int flagged) {
    std::string data(256, '\0');
    for (int i = 0; i < opened + flagged && i < 256; ++i) data[i] = i < opened ? '\x01' : '\x02';
    return data;
}

template <typename Wrapper>
Wrapper chunk(int x, int y, const std::string& data) {
    Wrapper m;
    m.set_type(Wrapper::CHUNK_BYTES);
    m.mutable_chunkbytes()->set_x(x);
    m.mutable_chunkbytes()->set_y(y);
    m.mutable_chunkbytes()->set_data(data);
    return m;
}

struct PlayerDir {
    yvtest::TempDir dir;
};

class Player : public PlayerDir, public yvtest::TmuxSession {
public:
    explicit Player(int port)
        : TmuxSession(COLS, LINES,
                      "cd " + dir.path() + " && env HOME=" + dir.path() + " LC_ALL=C.UTF-8 " + YARV_BINARY +
                          " --host 127.0.0.1 -p " + std::to_string(port) + "; echo EXIT=$?") {}

    // The sidebar row that starts with `text`, if any.
    std::optional<int> sidebar_row(const std::wstring& text) {
        const auto all = rows();
        for (int r = 0; r < static_cast<int>(all.size()); ++r)
            if (all[r].substr(SIDEBAR, text.size()) == text) return r;
        return std::nullopt;
    }
    bool status(const std::wstring& text) { return wait_at(STATUS, 0, text); }
};

const std::wstring V = L"\u2502";

}  // namespace

TEST(ClientPlayers, NamesJoinsLeavesScoreProgressAndFindingPlayers) {
    Peer peer;
    Player a(peer.port());
    ASSERT_TRUE(peer.accept()) << a.text();
    ASSERT_TRUE(peer.expect(MessageWrapper::PLAYER_JOIN));
    // The first WELCOME keeps our place: the cursor goes back there, the peer is told.
    MessageWrapper first = welcome({1, 0, 0, "me"}, {{2, 3, -2, "ann"}, {3, -5, 4, ""}});
    first.mutable_welcome()->mutable_place()->set_x(6);
    first.mutable_welcome()->mutable_place()->set_y(1);
    peer.send(first);
    EXPECT_TRUE(a.status(L"Back where you left off at (6, 1)")) << a.text();
    EXPECT_TRUE(peer.moved_to(6, 1));
    // Chunk (1, 0) is cleared with six flags, (0, 0) has two flags, (-1, 0) is untouched.
    peer.send(chunk<MessageWrapper>(0, 0, chunk_data(10, 2)));
    peer.send(chunk<MessageWrapper>(1, 0, chunk_data(250, 6)));
    peer.send(chunk<MessageWrapper>(-1, 0, chunk_data(0, 0)));

    ASSERT_TRUE(a.wait_at(1, SIDEBAR, L" You: o me          ")) << a.text();
    EXPECT_TRUE(a.wait_for_text(V + L" o ann")) << a.text();
    EXPECT_TRUE(a.wait_for_text(V + L" o 00000003")) << "a player without a name is shown by ID\n" << a.text();
    EXPECT_TRUE(a.wait_for_text(V + L" Cleared 1/3      " + V)) << a.text();
    EXPECT_TRUE(a.wait_for_text(V + L" Flags 8          " + V)) << a.text();
    // A flag placed later counts too.
    peer.send(chunk<MessageWrapper>(-1, 0, chunk_data(0, 1)));
    EXPECT_TRUE(a.wait_for_text(V + L" Flags 9          " + V)) << a.text();

    peer.send(joins({4, 40, 0, "bob"}));
    EXPECT_TRUE(a.status(L"bob joined")) << a.text();
    EXPECT_TRUE(a.wait_for_text(V + L" o bob")) << a.text();
    peer.send(quits(3));
    EXPECT_TRUE(a.status(L"Player 00000003 left")) << a.text();
    EXPECT_TRUE(a.wait_until_gone(V + L" o 00000003")) << a.text();

    // The score table: the best first, and our own line even when it is far down.
    for (int i = 0; i < 8; ++i) peer.send(score("p" + std::to_string(i), 100 + i, 0));
    peer.send(score("ann", 500, 1));
    peer.send(score("me", 3, 2));
    peer.send(score("bob", 20000000, 12345));
    ASSERT_TRUE(a.wait_for_text(V + L" me          3   2" + V)) << a.text();
    const auto title = a.sidebar_row(L"  Score    open   * ");
    ASSERT_TRUE(title) << a.text();
    // 29 rows: after the players and the position, room for six lines and a count of the rest.
    const std::vector<std::wstring> expected = {
        V + L" bob       20M 12k" + V, V + L" ann       500   1" + V, V + L" p7        107   0" + V,
        V + L" p6        106   0" + V, V + L" p5        105   0" + V, V + L" me          3   2" + V,
        V + L" +5 more          " + V,
    };
    for (int i = 0; i < static_cast<int>(expected.size()); ++i)
        EXPECT_EQ(a.at(*title + 2 + i, SIDEBAR, 20), expected[i]) << i << "\n" << a.text();
    EXPECT_FALSE(a.shows(L" p0 ")) << a.text();

    // i: the statistics box, which any key closes; these lines have none.
    a.keys("i");
    EXPECT_TRUE(a.wait_for_text(L"No statistics yet.")) << a.text();
    a.keys("x");
    EXPECT_TRUE(a.wait_until_gone(L"No statistics yet.")) << a.text();
    MessageWrapper mine = score("me", 3, 2);
    mine.mutable_player()->set_chunks_cleared(4);
    mine.mutable_player()->set_seconds_played(65);
    peer.send(mine);
    peer.send(score("ann", 500, 1));
    a.keys("i");
    EXPECT_TRUE(a.wait_for_text(L"me                     4       0     1 m 5 s")) << a.text();
    EXPECT_TRUE(a.shows(L"ann                    0       0         0 s")) << a.text();
    a.keys("x");
    EXPECT_TRUE(a.wait_until_gone(L"1 m 5 s")) << a.text();

    // n and N go round the others in the order of the list, and the peer is told.
    struct Step {
        const char* key;
        std::wstring status, pos;
        int x, y;
    };
    for (const Step& s : {Step{"n", L"Went to ann at (3, -2)", L"Pos 3, -2", 3, -2},
                          Step{"n", L"Went to bob at (40, 0)", L"Pos 40, 0", 40, 0},
                          Step{"n", L"Went to ann at (3, -2)", L"Pos 3, -2", 3, -2},
                          Step{"N", L"Went to bob at (40, 0)", L"Pos 40, 0", 40, 0}}) {
        SCOPED_TRACE(s.key);
        a.keys(s.key);
        EXPECT_TRUE(a.status(s.status)) << a.text();
        EXPECT_TRUE(a.wait_for_text(s.pos)) << a.text();
        EXPECT_TRUE(peer.moved_to(s.x, s.y));
    }
    // Our cursor is drawn on bob's square in the middle of the board: 19 squares across
    // the 59 columns, 29 rows.
    EXPECT_TRUE(a.wait_at(14, 27, L"[")) << a.text();

    // On the map, n goes to ann's chunk (0, -1) with the map centred on it (over two rows
    // of legend), and we are there.
    a.keys("v");
    a.keys("n");
    EXPECT_TRUE(a.status(L"Went to ann at (3, -2)")) << a.text();
    EXPECT_TRUE(a.wait_at(13, 27, L"[@]")) << a.text();
    a.keys("v");
    EXPECT_TRUE(a.wait_for_text(L"Pos 3, -2")) << a.text();

    // A new WELCOME is the whole truth: ann and bob are gone, cat is here.
    // A place in it is not gone back to: only the first WELCOME of a run counts.
    MessageWrapper again = welcome({1, 3, -2, "me"}, {{5, 7, 7, "cat"}});
    again.mutable_welcome()->mutable_place()->set_x(100);
    again.mutable_welcome()->mutable_place()->set_y(100);
    peer.send(again);
    EXPECT_TRUE(a.wait_for_text(V + L" o cat")) << a.text();
    EXPECT_TRUE(a.shows(L"Pos 3, -2")) << a.text();
    EXPECT_TRUE(a.wait_until_gone(V + L" o ann")) << a.text();
    EXPECT_FALSE(a.shows(V + L" o bob")) << a.text();
    a.keys("n");
    EXPECT_TRUE(a.status(L"Went to cat at (7, 7)")) << a.text();
    peer.send(quits(5, "cat"));
    EXPECT_TRUE(a.status(L"cat left")) << a.text();
    a.keys("n");
    EXPECT_TRUE(a.status(L"Nobody else is here")) << a.text();
    a.keys("q");
    EXPECT_TRUE(a.wait_for_text(L"EXIT=0")) << a.text();
}

// A peer built from the first schema: no `you`, no names, joins in `player`, no score.
TEST(ClientPlayers, PlaysWithAnOldSchemaPeerAndShowsPlayersByID) {
    using Old = yv::old_message::MessageWrapper;
    Peer peer;
    Player a(peer.port());
    ASSERT_TRUE(peer.accept()) << a.text();
    ASSERT_TRUE(peer.expect(MessageWrapper::PLAYER_JOIN));

    Old w;
    w.set_type(Old::WELCOME);
    w.mutable_welcome()->set_version(1);
    w.mutable_welcome()->set_nplayers(1);
    set_player(w.mutable_welcome()->add_players(), 7, 2, 1);
    peer.send_old(w);
    peer.send_old(chunk<Old>(0, 0, chunk_data(0, 0)));
    Old join;
    join.set_type(Old::PLAYER_JOIN);
    set_player(join.mutable_player(), 9, -3, 0);
    peer.send_old(join);

    EXPECT_TRUE(a.status(L"Player 00000009 joined")) << a.text();
    EXPECT_TRUE(a.wait_for_text(V + L" o 00000007")) << a.text();
    EXPECT_TRUE(a.wait_for_text(V + L" o 00000009")) << a.text();
    EXPECT_TRUE(a.wait_at(1, SIDEBAR, L" You: o -           ")) << a.text();
    EXPECT_TRUE(a.wait_for_text(V + L" Cleared 0/1      " + V)) << a.text();
    EXPECT_FALSE(a.shows(L"Score")) << "no score table without a score";

    // Playing: the old peer reads what the client sends.
    a.keys("n");
    EXPECT_TRUE(a.status(L"Went to 00000007 at (2, 1)")) << a.text();
    a.keys("Space");
    std::optional<MessageWrapper> open;
    ASSERT_TRUE(open = peer.expect(MessageWrapper::SQUARE_OPEN));
    std::string bytes;
    open->SerializeToString(&bytes);
    Old as_old;
    ASSERT_TRUE(as_old.ParseFromString(bytes));
    EXPECT_EQ(as_old.squareopen().x(), 2);
    EXPECT_EQ(as_old.squareopen().y(), 1);
    peer.send_old(chunk<Old>(0, 0, chunk_data(256, 0)));
    EXPECT_TRUE(a.wait_for_text(V + L" Cleared 1/1      " + V)) << a.text();

    Old quit;
    quit.set_type(Old::PLAYER_QUIT);
    set_player(quit.mutable_playerquit(), 7, 0, 0);
    peer.send_old(quit);
    EXPECT_TRUE(a.status(L"Player 00000007 left")) << a.text();
    a.keys("q");
    EXPECT_TRUE(a.wait_for_text(L"EXIT=0")) << a.text();
}

namespace {

// The client the pane's shell started: its child named yarv.
int client_pid(yvtest::TmuxSession& pane) {
    const int shell = std::stoi(pane.tmux({"display-message", "-p", "-t", "main", "#{pane_pid}"}).out);
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!std::getline(stat, text) || text.find(')') == std::string::npos) continue;
        const std::string name = text.substr(text.find('(') + 1, text.rfind(')') - text.find('(') - 1);
        std::istringstream rest(text.substr(text.rfind(')') + 2));
        char state;
        int parent = 0;
        rest >> state >> parent;
        if (parent == shell && name == "yarv") return std::stoi(entry.path().filename().string());
    }
    return -1;
}

}  // namespace

// A server that sends player after player as fast as the client reads them: what the client
// keeps and what it draws stay bounded, and it keeps answering.
TEST(ClientPlayers, AFloodOfPlayersCostsBoundedMemoryAndTheClientKeepsAnswering) {
    Peer peer;
    Player a(peer.port());
    ASSERT_TRUE(peer.accept()) << a.text();
    ASSERT_TRUE(peer.expect(MessageWrapper::PLAYER_JOIN));
    peer.send(welcome({1, 0, 0, "me"}, {}));
    ASSERT_TRUE(a.wait_at(1, SIDEBAR, L" You: o me          ")) << a.text();
    const int pid = client_pid(a);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(yvtest::reset_peak(pid));
    const long before = yvtest::peak_kib(pid);

    // 40,000 joins: half of them leave again, the other half never do and each brings a
    // score line of its own.
    constexpr int JOINS = 40000;
    std::string flood;
    for (int i = 0; i < JOINS; ++i) {
        const int id = 100 + i;
        const std::string name = "flood " + std::to_string(i);
        flood += yvtest::frame_bytes(joins({id, i, -i, name}));
        if (i < JOINS / 2)
            flood += yvtest::frame_bytes(quits(id, name));
        else
            flood += yvtest::frame_bytes(score(name, i, 0));
    }
    // A client that stopped reading fails the send instead of holding the test.
    const timeval send_limit{30, 0};
    ::setsockopt(peer.socket->fd(), SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof(send_limit));
    peer.socket->send_raw(flood);

    // The last join is on the screen within a bounded time, and a key is answered.
    peer.send(joins({99, 3, 3, "a last one"}));
    EXPECT_TRUE(a.wait_at(STATUS, 0, L"a last one joined", 30s)) << a.text();
    a.keys("Right");
    EXPECT_TRUE(peer.moved_to(1, 0)) << a.text();

    // The sidebar lists some by name and counts the rest: no more than the client keeps,
    // the last to join among them.
    const auto rows = a.rows();
    int listed = 0;
    std::optional<long> more;
    for (const std::wstring& row : rows) {
        const std::wstring box = row.substr(SIDEBAR, 20);
        if (box == L"     Information    ") break;  // the score table counts its own "+N more"
        if (box.rfind(V + L" o ", 0) == 0) ++listed;
        if (box.rfind(V + L" +", 0) == 0) more = std::stol(box.substr(3));
    }
    ASSERT_TRUE(more) << a.text();
    EXPECT_EQ(listed + *more, static_cast<long>(yv::MAX_OTHER_PLAYERS)) << a.text();
    EXPECT_TRUE(a.shows(L"o a last one")) << a.text();

    const long growth = yvtest::peak_kib(pid) - before;
    RecordProperty("peak_growth_kib", std::to_string(growth));
    if (yvtest::RSS_MEANINGFUL) {
        EXPECT_LE(growth, 10 * 1024) << "KiB";
    }
    a.keys("q");
    EXPECT_TRUE(a.wait_for_text(L"EXIT=0")) << a.text();
}
