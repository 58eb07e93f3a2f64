// Chat on screen, in tmux against a real server on 127.0.0.1 (and a stand-in for a server
// of before chat): the prompt, the lines in their senders' colours, and where they show.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Barrier.h"
#include "FakeServer.h"
#include "FrameSocket.h"
#include "Messages.h"
#include "Players.h"
#include "ServerProcess.h"
#include "TestSupport.h"
#include "Tmux.h"

namespace {

using namespace std::chrono_literals;
using yv::message::MessageWrapper;

constexpr int COLS = 80;
constexpr int LINES = 30;  // room for the three players in the Clients box
constexpr int SIDEBAR = COLS - 21;
const std::wstring V = L"\u2502";

struct PlayerDir {
    yvtest::TempDir dir;
};

// A client under `name` in a terminal of 256 colours.
class Screen : public PlayerDir, public yvtest::TmuxSession {
public:
    Screen(int port, const std::string& name)
        : TmuxSession(COLS, LINES,
                      "cd " + dir.path() + " && env HOME=" + dir.path() + " LC_ALL=C.UTF-8 TERM=tmux-256color " +
                          YARV_BINARY + " --host 127.0.0.1 -p " + std::to_string(port) + " --name " + name +
                          "; echo EXIT=$?") {}

    // The foreground colour of the cell at (row, col), as looks() gives it.
    std::wstring style_at(int row, int col) {
        const auto all = looks();
        if (row >= static_cast<int>(all.size())) return L"?";
        const std::wstring& cells = all[static_cast<std::size_t>(row)];
        int x = 0;
        for (std::size_t i = 0; i < cells.size(); ++x) {
            std::wstring style;
            ++i;
            if (i < cells.size() && cells[i] == L'{') {
                const std::size_t end = cells.find(L'}', i);
                style = cells.substr(i, end - i + 1);
                i = end + 1;
            }
            if (x == col) return foreground(style);
        }
        return L"?";
    }

    // "f" and the colour number out of a cell's style, "" for the default colour. Player
    // colours are of the 256 (256 + n: three digits); attribute digits may follow.
    static std::wstring foreground(const std::wstring& style) {
        const std::size_t f = style.find(L'f');
        return f == std::wstring::npos ? L"" : style.substr(f, 4);
    }

    std::optional<int> row_with(const std::wstring& text) {
        const auto all = rows();
        for (int r = 0; r < static_cast<int>(all.size()); ++r)
            if (all[static_cast<std::size_t>(r)].find(text) != std::wstring::npos) return r;
        return std::nullopt;
    }

    // The colour of a chat line's name, starting the row that holds `line`.
    std::wstring chat_name_style(const std::wstring& line) {
        const auto row = row_with(line);
        return row && rows()[static_cast<std::size_t>(*row)].rfind(line, 0) == 0 ? style_at(*row, 0) : L"none";
    }
    // The "o" of a player in the players' box, and of our own on "You:".
    std::wstring player_style(const std::wstring& name) {
        const auto row = row_with(V + L" o " + name);
        return row ? style_at(*row, SIDEBAR + 2) : L"none";
    }
    std::wstring own_style() {
        const auto row = row_with(L" You: o ");
        return row ? style_at(*row, SIDEBAR + 6) : L"none";
    }
};

// The chat lines among `frames`.
std::vector<std::string> said(const std::vector<MessageWrapper>& frames) {
    std::vector<std::string> out;
    for (const MessageWrapper& m : frames)
        if (m.has_chat()) out.push_back(m.chat().text());
    return out;
}

std::optional<std::vector<MessageWrapper>> frames_until_said(yvtest::FrameSocket& socket, const std::string& text) {
    return yvtest::frames_before(
        socket, [&](const MessageWrapper& m) { return m.has_chat() && m.chat().text() == text; }, 20s);
}

}  // namespace

TEST(ClientChat, ALineSaidShowsOnEveryScreenInItsSendersColourAndEscSendsNothing) {
    yvtest::TempDir server_dir;
    yvtest::ServerProcess server(server_dir.path());
    yvtest::FrameSocket listener(server.port());
    yvtest::join_as(listener, "eve");
    Screen ann(server.port(), "ann");
    ASSERT_TRUE(ann.wait_for_text(V + L" o eve", 10s)) << ann.text();
    Screen bob(server.port(), "bob");
    ASSERT_TRUE(bob.wait_for_text(V + L" o ann", 10s)) << bob.text();
    ASSERT_TRUE(ann.wait_for_text(V + L" o bob", 10s)) << ann.text();

    // Cancelled: the prompt goes and the line with it.
    ann.keys("m");
    ASSERT_TRUE(ann.wait_for_text(L"Say: ", 10s)) << ann.text();
    ann.keys("secret");
    ASSERT_TRUE(ann.wait_for_text(L"Say: secret", 10s)) << ann.text();
    // Ctrl-C still asks; the prompt is back after the answer.
    ann.keys("C-c");
    ASSERT_TRUE(ann.wait_for_text(L"Quit? (y/n)", 10s)) << ann.text();
    ann.keys("n");
    ASSERT_TRUE(ann.wait_for_text(L"Say: secret", 10s)) << ann.text();
    ann.keys("Escape");
    ASSERT_TRUE(ann.wait_until_gone(L"Say: ", 10s)) << ann.text();
    // Keys reach the board again: q would quit, so a move shows it.
    ann.keys("l");
    ASSERT_TRUE(ann.wait_for_text(L"Pos 1, 0", 10s)) << ann.text();

    ann.keys("m");
    ASSERT_TRUE(ann.wait_for_text(L"Say: ", 10s)) << ann.text();
    // Wide characters, typed as the terminal sends them.
    const std::wstring hello = L"ann: hello \u6f22\u5b57";
    ann.keys("hello \u6f22\u5b57");
    ann.keys("Enter");
    const auto heard = frames_until_said(listener, "hello \u6f22\u5b57");
    ASSERT_TRUE(heard) << "the line never arrived";
    EXPECT_TRUE(said(*heard).empty()) << "the cancelled line was sent";
    ASSERT_TRUE(ann.wait_for_text(hello, 10s)) << ann.text();
    ASSERT_TRUE(bob.wait_for_text(hello, 10s)) << bob.text();
    EXPECT_FALSE(ann.shows(L"Say: "));
    // Just above the status line, at the left of the board.
    EXPECT_EQ(bob.row_with(hello), std::optional<int>(LINES - 2)) << bob.text();
    // In ann's colour on both screens.
    EXPECT_TRUE(yvtest::wait_until([&] { return bob.chat_name_style(hello) == bob.player_style(L"ann"); }, 5s))
        << bob.chat_name_style(hello) << " " << bob.player_style(L"ann") << "\n" << bob.with_colours();
    EXPECT_NE(bob.player_style(L"ann"), L"");
    EXPECT_TRUE(yvtest::wait_until([&] { return ann.chat_name_style(hello) == ann.own_style(); }, 5s))
        << ann.with_colours();

    // With the map open bob sees the next line on the status line instead.
    bob.keys("v");
    ASSERT_TRUE(bob.wait_until_gone(hello, 10s)) << bob.text();
    ann.keys("m");
    ASSERT_TRUE(ann.wait_for_text(L"Say: ", 10s)) << ann.text();
    ann.keys("again");
    ann.keys("Enter");
    ASSERT_TRUE(bob.wait_for_text(L"ann: again", 10s)) << bob.text();
    EXPECT_EQ(bob.row_with(L"ann: again"), std::optional<int>(LINES - 1)) << bob.text();

    // M: the larger box, with both lines.
    bob.keys("v");
    bob.keys("M");
    ASSERT_TRUE(bob.wait_for_text(L"Chat - M hides it", 10s)) << bob.text();
    EXPECT_TRUE(bob.shows(hello)) << bob.text();
    EXPECT_TRUE(bob.shows(L"ann: again")) << bob.text();
    ann.keys("q");
    bob.keys("q");
    EXPECT_TRUE(ann.wait_for_text(L"EXIT=0", 10s)) << ann.text();
    EXPECT_TRUE(bob.wait_for_text(L"EXIT=0", 10s)) << bob.text();
}

TEST(ClientChat, AServerWithoutChatSaysSoAndTheKeysStayTheBoards) {
    yvtest::FakeServer server;
    Screen ann(server.port(), "ann");
    auto peer = server.accept([] {}, 20s);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->receive(10s));  // the join
    MessageWrapper welcome;
    welcome.set_type(MessageWrapper::WELCOME);
    welcome.mutable_welcome()->set_version(1);
    welcome.mutable_welcome()->set_nplayers(0);
    peer->send(welcome);
    ASSERT_TRUE(ann.wait_for_text(L"Pos 0, 0", 10s)) << ann.text();
    ann.keys("m");
    ASSERT_TRUE(ann.wait_for_text(L"This server has no chat", 10s)) << ann.text();
    EXPECT_FALSE(ann.shows(L"Say: "));
    ann.keys("l");
    ASSERT_TRUE(ann.wait_for_text(L"Pos 1, 0", 10s)) << ann.text();
    ann.keys("q");
    EXPECT_TRUE(ann.wait_for_text(L"EXIT=0", 10s)) << ann.text();
}
