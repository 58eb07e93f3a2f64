// Notices: a line of the server's for the player's status line, carried by a frame of any
// type. The client shows it cleaned; a peer of the first schema reads past it.
#include <gtest/gtest.h>

#include <string>

#include "FakeServer.h"
#include "Messages.h"
#include "TestSupport.h"
#include "Tmux.h"
#include "old_yarv.pb.h"
#include "Notice.h"

namespace {

using namespace std::chrono_literals;
using yv::message::MessageWrapper;

constexpr int COLS = 80;
constexpr int LINES = 24;
constexpr int STATUS = LINES - 1;

const std::string paused = "The server cannot save; changes are paused";

TEST(Notice, CleanedForTheTerminal) {
    const std::pair<std::string, std::string> cases[] = {
        {paused, paused},
        {"\x1b[2J\x1b]0;title\x07Saving  works\r\nagain ", "[2J]0;titleSaving worksagain"},
        {"\xc2\x9b" "31mred\xc2\x85", "31mred"},  // C1 controls: CSI, NEL
        {"a\xff" "b", "ab"},
        {"\x1b\x07\x01", ""},
        {std::string(500, 'x'), std::string(yv::MAX_NOTICE_CHARACTERS, 'x')},
    };
    for (const auto& [raw, shown] : cases) EXPECT_EQ(yv::clean_notice(raw), shown) << raw;
}

// The first schema has no field 12: the frame parses, strictly, as a bare open or flag,
// which those clients register no handler for.
TEST(NoticeFrame, AFirstSchemaPeerParsesItAndIgnoresTheNotice) {
    using Old = yv::old_message::MessageWrapper;
    for (const auto type : {MessageWrapper::SQUARE_OPEN, MessageWrapper::SQUARE_FLAG}) {
        SCOPED_TRACE(type);
        const MessageWrapper frame = yv::server::notice_message(type, paused);
        EXPECT_EQ(frame.notice(), paused);
        std::string bytes;
        ASSERT_TRUE(frame.SerializeToString(&bytes));
        Old old;
        ASSERT_TRUE(old.ParseFromString(bytes));
        EXPECT_EQ(static_cast<int>(old.type()), static_cast<int>(type));
        old.DiscardUnknownFields();
        Old bare;
        bare.set_type(old.type());
        EXPECT_EQ(old.SerializeAsString(), bare.SerializeAsString());
    }
}

TEST(ClientNotice, AFrameOfAnyTypeWithANoticeShowsItOnTheStatusLine) {
    yvtest::FakeServer server;
    yvtest::TempDir dir;
    yvtest::TmuxSession client(COLS, LINES,
                               "cd " + dir.path() + " && env HOME=" + dir.path() + " LC_ALL=C.UTF-8 " + YARV_BINARY +
                                   " --host 127.0.0.1 -p " + std::to_string(server.port()) + "; echo EXIT=$?");
    auto peer = server.accept([] {}, 10s);
    ASSERT_TRUE(peer) << client.text();
    auto join = peer->receive();
    ASSERT_TRUE(join && join->type() == MessageWrapper::PLAYER_JOIN) << client.text();
    MessageWrapper welcome;
    welcome.set_type(MessageWrapper::WELCOME);
    welcome.mutable_welcome()->set_version(1);
    welcome.mutable_welcome()->set_nplayers(0);
    peer->send(welcome);
    peer->send(yvtest::chunk_bytes(0, 0, std::string(256, '\0')));
    const std::wstring title = L"        Yarv        ";
    ASSERT_TRUE(client.wait_at(0, 59, title)) << client.text();

    MessageWrapper chunk = yvtest::chunk_bytes(0, 0, std::string(256, '\0'));
    chunk.set_notice("Board restored from the last save");
    const struct {
        MessageWrapper frame;
        std::wstring shown;
    } cases[] = {
        {yv::server::notice_message(MessageWrapper::SQUARE_FLAG, paused), yvtest::from_utf8(paused)},
        {yv::server::notice_message(MessageWrapper::SQUARE_OPEN, "\x1b[2J\x1b]0;x\x07Saving again\r\n"),
         L"[2J]0;xSaving again"},
        {chunk, L"Board restored from the last save"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame.type());
        peer->send(c.frame);
        EXPECT_TRUE(client.wait_at(STATUS, 0, c.shown + L" ")) << client.text();
        // No escape reached the terminal: the screen was not cleared.
        EXPECT_TRUE(client.wait_at(0, 59, title)) << client.text();
    }
    client.keys("q");
    EXPECT_TRUE(client.wait_for_text(L"EXIT=0")) << client.text();
}

}  // namespace
