// Chat lines through a real server: what it lets through, how fast, what a joiner is
// told of earlier lines, and clients of the first schema among them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Barrier.h"
#include "FrameSocket.h"
#include "Messages.h"
#include "OldClient.h"
#include "Players.h"
#include "ServerProcess.h"
#include "TestSupport.h"
#include "old_yarv.pb.h"

namespace {

using yv::message::MessageWrapper;
using yvtest::FrameSocket;

// A client frame carrying only chat text, typed PLAYER_UPDATE, which is the type chat_lines also
// expects of relayed lines.
MessageWrapper chat_line(const std::string& text) {
    MessageWrapper w;
    w.set_type(MessageWrapper::PLAYER_UPDATE);
    w.mutable_chat()->set_text(text);
    return w;
}

// Keeps the chat payloads of PLAYER_UPDATE frames only, in arrival order, so chunks and other
// frames mixed in with them are skipped.
std::vector<yv::message::ChatLine> chat_lines(const std::vector<MessageWrapper>& frames) {
    std::vector<yv::message::ChatLine> lines;
    for (const MessageWrapper& m : frames)
        if (m.type() == MessageWrapper::PLAYER_UPDATE && m.has_chat()) lines.push_back(m.chat());
    return lines;
}

// Collects every notice, whatever the frame's type.
std::vector<std::string> notices(const std::vector<MessageWrapper>& frames) {
    std::vector<std::string> out;
    for (const MessageWrapper& m : frames)
        if (m.has_notice()) out.push_back(m.notice());
    return out;
}

class ChatTest : public ::testing::Test {
protected:
    // The rc text becomes the server's .yvrc in the test's temporary directory; start must run
    // before joined, which needs the server's port.
    void start(const std::string& rc) {
        yvtest::write_file(dir.file(".yvrc"), rc);
        server = std::make_unique<yvtest::ServerProcess>(dir.path());
    }

    // The server must exit with status 0, and its log is shown if it does not; a test that never
    // called start has no server to check.
    ~ChatTest() override {
        if (server) {
            EXPECT_EQ(server->stop(), std::optional<int>(0)) << server->log();
        }
    }

    // Connects and joins under name, and the join must deliver exactly one chunk; the Joined
    // result, welcome included, is copied out when out is given.
    std::unique_ptr<FrameSocket> joined(const std::string& name, yvtest::Joined* out = nullptr) {
        auto s = std::make_unique<FrameSocket>(server->port());
        yvtest::Joined got = yvtest::join_as(*s, name);
        EXPECT_EQ(got.chunks, 1u) << name;
        if (out) *out = got;
        return s;
    }

    // dir is declared before server, so the server object is destroyed before the directory
    // holding its .yvrc.
    yvtest::TempDir dir;
    std::unique_ptr<yvtest::ServerProcess> server;
};

TEST_F(ChatTest, LinesAreCleanedAsNamesAreAndRelayedToEveryJoinedPlayer) {
    start(R"({"max_chat_lines_per_second": 0})");
    yvtest::Joined ann_joined;
    auto ann = joined("ann", &ann_joined);
    EXPECT_TRUE(ann_joined.welcome.welcome().chat());
    const int32_t ann_id = ann_joined.welcome.welcome().you().id();
    auto bob = joined("bob");
    // Connected but never joined: nobody to chat as, and not a listener either.
    FrameSocket lurker(server->port());

    // As long as a client's frame may be, its framing included.
    const std::string bytes_64k(64 * 1024 - 16, 'x');
    // 250 two-byte characters make 500 bytes; the expected line keeps 200 characters, 400 bytes.
    std::string accents;
    for (int i = 0; i < 250; ++i) accents += "\xC3\xA9";
    std::string accents_200;
    for (int i = 0; i < 200; ++i) accents_200 += "\xC3\xA9";
    struct Case {
        const char* what;
        std::string sent;
        std::string arrives;  // "" : nothing arrives
    };
    // As the cases show, escape bytes, C1 controls and bidi overrides and isolates are dropped
    // while the printable rest stays. Invalid UTF-8 is dropped, space runs collapse to one and the
    // ends are trimmed, and the line is cut to 200 characters. A line with nothing left is not
    // relayed.
    const std::vector<Case> cases = {
        {"plain", "hello there", "hello there"},
        {"escape sequences", "\x1b[2J\x1b]0;owned\x07red\x1b[0m", "[2J]0;ownedred[0m"},
        {"C1 controls", "a\xC2\x9B" "2Jb\xC2\x85" "c", "a2Jbc"},
        {"bidi overrides and isolates", "abc\xE2\x80\xAE" "fed\xE2\x81\xA6" "x", "abcfedx"},
        {"invalid UTF-8", "ok\xFF\xFE\xC0\xAF\xED\xA0\x80go", "okgo"},
        {"runs of spaces", "   a    b   ", "a b"},
        {"nearly 64 KiB", bytes_64k, std::string(200, 'x')},
        {"200 characters, not bytes", accents, accents_200},
        {"only controls", "\r\n\t\x1b\x7f", ""},
    };
    // Each round the lurker sends first, then ann; the barrier gathers what ann and bob each
    // receive up to it, one frame list per socket, and each must get the line once with ann's name
    // and ID.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lurker.send(chat_line("not joined"));
        ann->send(chat_line(c.sent));
        const auto heard = yvtest::frames_until_barrier(*ann, {ann.get(), bob.get()});
        for (const auto& frames : heard) {
            const auto lines = chat_lines(frames);
            if (c.arrives.empty()) {
                EXPECT_TRUE(lines.empty()) << yvtest::describe(frames);
                continue;
            }
            ASSERT_EQ(lines.size(), 1u) << yvtest::describe(frames);
            EXPECT_EQ(lines[0].text(), c.arrives);
            EXPECT_EQ(lines[0].name(), "ann");
            EXPECT_EQ(lines[0].id(), ann_id);
        }
    }
    // The log holds the cleaned text, and the lurker's line never reaches it.
    EXPECT_NE(server->log().find("[Server] chat ann: abcfedx"), std::string::npos) << server->log();
    EXPECT_EQ(server->log().find("not joined"), std::string::npos);
    // A summary of the map is answered to the asker alone, after all that came before.
    MessageWrapper summary = yvtest::client_message(MessageWrapper::CHUNK_REQUEST);
    summary.mutable_chunkrequest()->set_width(1);
    summary.mutable_chunkrequest()->set_height(1);
    // Its answer comes after everything the server sent the lurker before, so no chat line ahead
    // of the summary means none was ever relayed to it.
    lurker.send(summary);
    const auto lurker_heard =
        yvtest::frames_before(lurker, [](const MessageWrapper& m) { return m.has_chunksummary(); });
    ASSERT_TRUE(lurker_heard) << "no answer to the lurker's request";
    EXPECT_TRUE(chat_lines(*lurker_heard).empty()) << "a connection that never joined heard a chat line";
}

TEST_F(ChatTest, LinesOverTheRateAreRefusedAndTheSenderTold) {
    // Three at once, then one every 1000 seconds: the test never sees a fourth.
    start(R"({"max_chat_lines_per_second": 0.001, "max_chat_line_burst": 3})");
    auto ann = joined("ann");
    auto bob = joined("bob");
    for (int i = 1; i <= 5; ++i) ann->send(chat_line("line " + std::to_string(i)));
    const auto heard = yvtest::frames_until_barrier(*ann, {ann.get(), bob.get()});
    for (const auto& frames : heard) {
        const auto lines = chat_lines(frames);
        ASSERT_EQ(lines.size(), 3u) << yvtest::describe(frames);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[i].text(), "line " + std::to_string(i + 1));
    }
    EXPECT_EQ(notices(heard[0]).size(), 2u);
    for (const std::string& notice : notices(heard[0])) EXPECT_NE(notice.find("chat"), std::string::npos) << notice;
    EXPECT_TRUE(notices(heard[1]).empty());

    // Bob's lines are his own to spend.
    bob->send(chat_line("bob here"));
    const auto after = yvtest::frames_until_barrier(*bob, {ann.get(), bob.get()});
    for (const auto& frames : after) ASSERT_EQ(chat_lines(frames).size(), 1u) << yvtest::describe(frames);

    // Ann's allowance is still spent: the line is refused with one notice, and bob hears nothing
    // at all.
    ann->send(chat_line("one more"));
    const auto refused = yvtest::frames_until_barrier(*ann, {ann.get(), bob.get()});
    EXPECT_TRUE(chat_lines(refused[0]).empty());
    EXPECT_EQ(notices(refused[0]).size(), 1u);
    EXPECT_TRUE(refused[1].empty()) << yvtest::describe(refused[1]);
}

TEST_F(ChatTest, AJoinerIsToldTheLastFiftyLinesInOrderAfterItsWelcome) {
    start(R"({"max_chat_lines_per_second": 0})");
    auto ann = joined("ann");
    // 53 lines; the barrier ensures the server has handled them all before carl joins.
    for (int i = 1; i <= 53; ++i) ann->send(chat_line("line " + std::to_string(i)));
    yvtest::frames_until_barrier(*ann);

    FrameSocket carl(server->port());
    carl.send(yvtest::named_join("carl"));
    const auto before_welcome = yvtest::frames_before(
        carl, [](const MessageWrapper& m) { return m.type() == MessageWrapper::WELCOME; });
    ASSERT_TRUE(before_welcome);
    EXPECT_TRUE(chat_lines(*before_welcome).empty());
    const auto before_board = yvtest::frames_before(
        carl, [](const MessageWrapper& m) { return m.type() == MessageWrapper::CHUNK_BYTES; });
    ASSERT_TRUE(before_board);
    const auto lines = chat_lines(*before_board);
    ASSERT_EQ(lines.size(), 50u);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text(), "line " + std::to_string(i + 4));
        EXPECT_EQ(lines[i].name(), "ann");
    }
}

TEST_F(ChatTest, ChatOffRefusesEveryLineWithANotice) {
    // With chat off the welcome says so, the sender gets one notice, bob gets nothing and the text
    // never reaches the log.
    start(R"({"chat": false})");
    yvtest::Joined ann_joined;
    auto ann = joined("ann", &ann_joined);
    EXPECT_FALSE(ann_joined.welcome.welcome().chat());
    auto bob = joined("bob");
    ann->send(chat_line("anyone?"));
    const auto heard = yvtest::frames_until_barrier(*ann, {ann.get(), bob.get()});
    EXPECT_TRUE(chat_lines(heard[0]).empty());
    EXPECT_EQ(notices(heard[0]).size(), 1u) << yvtest::describe(heard[0]);
    EXPECT_TRUE(heard[1].empty()) << yvtest::describe(heard[1]);
    EXPECT_EQ(server->log().find("anyone?"), std::string::npos);
}

TEST_F(ChatTest, FirstSchemaClientsReadChatFramesAndKeepPlaying) {
    start(R"({"max_chat_lines_per_second": 0})");
    auto ann = joined("ann");
    ann->send(chat_line("before you came"));
    yvtest::frames_until_barrier(*ann);

    // Each loop below reads until a CHUNK_BYTES frame, and an empty receive fails the test.
    yvtest::OldClient old(server->port());
    old.join();
    // Each frame parses with the first schema (receive throws otherwise), history included.
    for (bool board = false; !board;) {
        auto m = old.receive();
        ASSERT_TRUE(m) << "the board did not arrive";
        board = m->type() == yv::old_message::MessageWrapper::CHUNK_BYTES;
    }
    // The relayed line sits in the old client's stream ahead of the barrier's chunk.
    ann->send(chat_line("hello old friend"));
    yvtest::frames_until_barrier(*ann);
    // The answer to Ann's barrier reaches the old client too, after the line.
    for (bool barrier = false; !barrier;) {
        auto m = old.receive();
        ASSERT_TRUE(m) << "the barrier did not arrive";
        barrier = m->type() == yv::old_message::MessageWrapper::CHUNK_BYTES;
    }
    // The old client still acts: its open is answered with the chunk it changed.
    yv::old_message::MessageWrapper open;
    open.set_type(yv::old_message::MessageWrapper::SQUARE_OPEN);
    open.mutable_squareopen()->set_x(7);
    open.mutable_squareopen()->set_y(7);
    old.send(open);
    for (bool answered = false; !answered;) {
        auto m = old.receive();
        ASSERT_TRUE(m) << "the open was not answered";
        answered = m->type() == yv::old_message::MessageWrapper::CHUNK_BYTES;
    }
}

}  // namespace
