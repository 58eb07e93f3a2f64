// Owned names on a real server: the first player of a name gets its secret, nobody else
// gets the name without it (under any spelling), its owner gets it back across a server
// restart and in place of a connection the server still holds, and the secret reaches
// nobody else.

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Barrier.h"
#include "Chunks.h"
#include "FrameSocket.h"
#include "Messages.h"
#include "NameSecret.h"
#include "Players.h"
#include "ServerProcess.h"
#include "TestSupport.h"

namespace {

using yv::message::MessageWrapper;
using yvtest::FrameSocket;
using yvtest::join_with_secret;

class OwnedNamesTest : public ::testing::Test {
protected:
    OwnedNamesTest() {
        yvtest::write_file(dir.file("save.yv"), yvtest::save_file({{{0, 0}, yvtest::ring_chunk_bytes()}}));
    }
    ~OwnedNamesTest() override {
        if (server) {
            EXPECT_EQ(server->stop(), std::optional<int>(0)) << server->log();
        }
    }

    void start() { server = std::make_unique<yvtest::ServerProcess>(dir.path()); }
    std::optional<int> stop() {
        const auto status = server->stop();
        server.reset();
        return status;
    }
    std::unique_ptr<FrameSocket> connect() { return std::make_unique<FrameSocket>(server->port()); }
    static int32_t id_of(FrameSocket& s) { return yvtest::expected_id("127.0.0.1" + std::to_string(s.local_port())); }

    yvtest::TempDir dir;
    std::unique_ptr<yvtest::ServerProcess> server;
};

// Whether any of `frames` carries `secret` anywhere in it.
bool carries(const std::vector<MessageWrapper>& frames, const std::string& secret) {
    for (const auto& m : frames)
        if (m.SerializePartialAsString().find(secret) != std::string::npos) return true;
    return false;
}

std::vector<MessageWrapper::Type> types_past_scores(const std::vector<MessageWrapper>& frames) {
    std::vector<MessageWrapper::Type> types;
    for (const auto& m : frames)
        if (m.type() != MessageWrapper::PLAYER_UPDATE) types.push_back(m.type());
    return types;
}

TEST_F(OwnedNamesTest, NobodyElseTakesAnOwnedNameUnderAnySpellingBeforeOrAfterARestart) {
    start();
    auto observer = connect();
    yvtest::join_as(*observer, "observer");

    auto ann = connect();
    const auto first = join_with_secret(*ann, "ann", std::nullopt);
    EXPECT_EQ(first.welcome.welcome().you().name(), "ann");
    const std::string secret = first.welcome.welcome().secret();
    ASSERT_TRUE(yv::is_name_secret(secret)) << secret;
    EXPECT_FALSE(first.welcome.welcome().you().has_secret());
    // Ann scores, so that her line has something to come back with.
    ann->send(yvtest::client_message(MessageWrapper::SQUARE_OPEN, 5, 5));
    const auto seen = yvtest::frames_until_barrier(*ann, {ann.get(), observer.get()});
    EXPECT_FALSE(carries(seen[1], secret));
    ann->close();
    ASSERT_TRUE(yvtest::frames_before(*observer, [](const MessageWrapper& m) {
        return m.type() == MessageWrapper::PLAYER_QUIT;
    }));

    std::string upper = secret;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string name;
        std::optional<std::string> secret;
        std::string given;
    };
    const std::vector<Case> cases = {
        {"ann", std::nullopt, "ann (2)"},                   // while she is away
        {"ANN", std::nullopt, "ann (3)"},
        {"\xD0\xB0nn", std::nullopt, "ann (4)"},            // Cyrillic а
        {"ann\xE2\x80\x8B", std::nullopt, "ann (5)"},       // ZERO WIDTH SPACE
        {"ann", std::string(64, '0'), "ann (6)"},           // a secret, not hers
        {"ann", secret + "0", "ann (7)"},                   // hers with a character more
        {"ann", upper, "ann (8)"},                          // not of the form given out
        {"ann", secret + std::string(60000, '0'), "ann (9)"},  // near the largest frame
    };
    std::vector<std::unique_ptr<FrameSocket>> squatters;
    for (const auto& c : cases) {
        squatters.push_back(connect());
        const auto joined = join_with_secret(*squatters.back(), c.name, c.secret);
        EXPECT_EQ(joined.welcome.welcome().you().name(), c.given) << c.name;
        EXPECT_EQ(joined.welcome.welcome().you().squares_opened(), 0) << c.name;
        // A name with a number added is nobody's to own.
        EXPECT_FALSE(joined.welcome.welcome().has_secret()) << c.name;
    }

    // Hers, asked for under another spelling, with her secret.
    auto back = connect();
    const auto returned = join_with_secret(*back, "Ann", secret);
    EXPECT_EQ(returned.welcome.welcome().you().name(), "ann");
    const int64_t opened = returned.welcome.welcome().you().squares_opened();
    EXPECT_GT(opened, 0);
    EXPECT_FALSE(returned.welcome.welcome().has_secret());
    for (const auto& listed : returned.welcome.welcome().players()) EXPECT_FALSE(listed.has_secret());

    // The server keeps the hash, not the secret, and keeps it across a restart.
    back->close();
    squatters.clear();
    observer->close();
    ASSERT_EQ(stop(), std::optional<int>(0));
    const std::string scores = yvtest::read_file(dir.file("save.yv.players"));
    EXPECT_NE(scores.find("\"owner\":\"" + yv::hash_name_secret(secret) + "\""), std::string::npos) << scores;
    EXPECT_EQ(scores.find(secret), std::string::npos);

    start();
    auto squatter = connect();
    EXPECT_EQ(join_with_secret(*squatter, "ann", std::nullopt).welcome.welcome().you().name(), "ann (2)");
    auto after = connect();
    const auto restarted = join_with_secret(*after, "ann", secret);
    EXPECT_EQ(restarted.welcome.welcome().you().name(), "ann");
    EXPECT_EQ(restarted.welcome.welcome().you().squares_opened(), opened);
}

TEST_F(OwnedNamesTest, ItsOwnerTakesOverAConnectionTheServerStillHolds) {
    start();
    auto observer = connect();
    yvtest::join_as(*observer, "observer");
    auto old = connect();
    const std::string secret = join_with_secret(*old, "ann", std::nullopt).welcome.welcome().secret();
    ASSERT_TRUE(yv::is_name_secret(secret));
    const int32_t old_id = id_of(*old);
    ASSERT_EQ(types_past_scores(yvtest::frames_until_barrier(*old, {old.get(), observer.get()})[1]),
              std::vector<MessageWrapper::Type>{MessageWrapper::PLAYER_JOIN});

    // The old connection stays open and silent, as one whose peer is gone without a word.
    auto again = connect();
    const auto joined = join_with_secret(*again, "ann", secret);
    EXPECT_EQ(joined.welcome.welcome().you().name(), "ann");
    ASSERT_EQ(joined.welcome.welcome().players_size(), 1);
    EXPECT_EQ(joined.welcome.welcome().players(0).name(), "observer");
    EXPECT_TRUE(old->wait_closed());

    // The others see the old one leave, then the new one join.
    const auto seen = yvtest::frames_until_barrier(*again, {again.get(), observer.get()})[1];
    ASSERT_EQ(types_past_scores(seen), (std::vector<MessageWrapper::Type>{MessageWrapper::PLAYER_QUIT,
                                                                          MessageWrapper::PLAYER_JOIN}));
    std::vector<MessageWrapper> roster;
    for (const auto& m : seen)
        if (m.type() != MessageWrapper::PLAYER_UPDATE) roster.push_back(m);
    EXPECT_EQ(roster[0].playerquit().id(), old_id);
    EXPECT_EQ(roster[0].playerquit().name(), "ann");
    EXPECT_EQ(roster[1].player().id(), id_of(*again));
    EXPECT_EQ(roster[1].player().name(), "ann");
    EXPECT_FALSE(carries(seen, secret));
}

TEST_F(OwnedNamesTest, WithoutOwnershipANameGoesToWhoeverAsksWhileItsPlayerIsAway) {
    yvtest::write_file(dir.file(".yvrc"), R"({"own_names": false})");
    start();
    auto ann = connect();
    const auto first = join_with_secret(*ann, "ann", std::nullopt);
    EXPECT_FALSE(first.welcome.welcome().has_secret());
    ann->send(yvtest::client_message(MessageWrapper::SQUARE_OPEN, 5, 5));
    yvtest::frames_until_barrier(*ann);
    ann->close();
    ASSERT_TRUE(yvtest::wait_until([&] {
        auto probe = connect();
        return join_with_secret(*probe, "ANN", std::nullopt).welcome.welcome().you().name() == "ann";
    }));
    ASSERT_EQ(stop(), std::optional<int>(0));
    EXPECT_EQ(yvtest::read_file(dir.file("save.yv.players")).find("owner"), std::string::npos);
}

}  // namespace
