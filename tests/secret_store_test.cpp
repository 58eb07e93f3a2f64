// The client's side of owned names: the secret the server gives is kept in the user's
// state folder, for the user alone, and sent with every later join (a restarted client
// included); a server that gives none leaves nothing behind.

#include "SecretStore.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakeServer.h"
#include "FrameSocket.h"
#include "LoopRunner.h"
#include "NameSecret.h"
#include "NetworkGame.h"
#include "Players.h"
#include "ServerProcess.h"
#include "TestSupport.h"
#include "old_yarv.pb.h"

namespace {

using yv::message::MessageWrapper;

// A client, its game proxy and its store of secrets, on a loop the test runs in steps.
class Player : public yvtest::LoopRunner {
public:
    Player(const std::string& path, int port, const std::string& name)
        : LoopRunner(ctx), client(ctx), secrets(path, "127.0.0.1:" + std::to_string(port)), game(client, &secrets) {
        game.set_player_name(name);
        client.event_map.connect(MessageWrapper::WELCOME, [this](const MessageWrapper& m) { welcomes.push_back(m); });
        client.connect("127.0.0.1", std::to_string(port));
    }

    // The name the server gave, once its WELCOME is here.
    std::string joined_name() {
        if (!run_until([this] { return !welcomes.empty(); })) return "(no WELCOME)";
        return welcomes.back().welcome().you().name();
    }

    boost::asio::io_context ctx;
    yv::Client client;
    yv::SecretStore secrets;
    yv::NetworkGame game;
    std::vector<MessageWrapper> welcomes;
};

mode_t mode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class SecretStoreServerTest : public ::testing::Test {
protected:
    SecretStoreServerTest() {
        yvtest::write_file(dir.file("save.yv"), yvtest::save_file({{{0, 0}, std::string(256, '\0')}}));
        server = std::make_unique<yvtest::ServerProcess>(dir.path());
    }
    ~SecretStoreServerTest() override { EXPECT_EQ(server->stop(), std::optional<int>(0)) << server->log(); }

    yvtest::LogCapture log;
    yvtest::TempDir dir;
    std::unique_ptr<yvtest::ServerProcess> server;
};

TEST_F(SecretStoreServerTest, TheSecretIsKeptForTheUserAloneAndBringsTheNameBackAfterARestart) {
    // Folders that do not exist yet, as on a first run.
    const std::string folder = dir.file("state/yarv");
    const std::string path = folder + "/secrets.json";
    const std::string server_key = "127.0.0.1:" + std::to_string(server->port());
    std::string secret;
    {
        Player ann(path, server->port(), "ann");
        ASSERT_EQ(ann.joined_name(), "ann");
        secret = ann.welcomes.back().welcome().secret();
        ASSERT_TRUE(yv::is_name_secret(secret));
        const auto kept = nlohmann::json::parse(yvtest::read_file(path));
        EXPECT_EQ(kept[server_key]["ann"], secret);
        EXPECT_EQ(mode_of(path), 0600u);
        EXPECT_EQ(mode_of(folder), 0700u);
        EXPECT_EQ(mode_of(dir.file("state")), 0700u);
    }
    // The first client is gone (its connection closed); a new one, with a store of its own,
    // may not have the name.
    Player squatter(dir.file("elsewhere/secrets.json"), server->port(), "ann");
    EXPECT_EQ(squatter.joined_name(), "ann (2)");
    EXPECT_FALSE(squatter.welcomes.back().welcome().has_secret());

    // Ann's client again, asking under another spelling: the kept secret gets it back.
    Player again(path, server->port(), "ANN");
    EXPECT_EQ(again.joined_name(), "ann");
    EXPECT_EQ(nlohmann::json::parse(yvtest::read_file(path))[server_key]["ann"], secret);
    EXPECT_EQ(mode_of(path), 0600u);
}

TEST(SecretStore, AServerOfTheFirstSchemaGetsTheSecretUnreadAndLeavesNothingBehind) {
    using Old = yv::old_message::MessageWrapper;
    yvtest::TempDir dir;
    const std::string path = dir.file("secrets.json");
    yvtest::FakeServer fake;
    const std::string kept = std::string(64, 'c');
    yv::SecretStore(path, "127.0.0.1:" + std::to_string(fake.port())).keep("ann", kept);
    const std::string before = yvtest::read_file(path);

    Player ann(path, fake.port(), "ann");
    auto socket = fake.accept(ann.pump());
    ASSERT_TRUE(socket);
    const auto payload = socket->receive_payload(std::chrono::seconds(5), ann.pump());
    ASSERT_TRUE(payload);
    Old join;
    ASSERT_TRUE(join.ParseFromString(*payload));
    EXPECT_EQ(join.type(), Old::PLAYER_JOIN);
    MessageWrapper sent;
    ASSERT_TRUE(sent.ParseFromString(*payload));
    EXPECT_EQ(sent.player().secret(), kept);

    Old welcome;
    welcome.set_type(Old::WELCOME);
    welcome.mutable_welcome()->set_version(1);
    welcome.mutable_welcome()->set_nplayers(0);
    std::string bytes;
    ASSERT_TRUE(welcome.SerializeToString(&bytes));
    socket->send_raw(yvtest::length_header(static_cast<uint32_t>(bytes.size())) + bytes);
    ASSERT_TRUE(ann.run_until([&] { return !ann.welcomes.empty(); }));
    EXPECT_EQ(yvtest::read_file(path), before);

    // No secret at all: no file either.
    yvtest::TempDir empty;
    yv::SecretStore none(empty.file("secrets.json"), "127.0.0.1:1");
    EXPECT_EQ(none.find("ann"), "");
    EXPECT_FALSE(std::filesystem::exists(empty.file("secrets.json")));
}

TEST(SecretStore, LivesInTheUsersStateFolder) {
    const char* saved_state = std::getenv("XDG_STATE_HOME");
    const char* saved_home = std::getenv("HOME");
    const std::string state = saved_state ? saved_state : "";
    const std::string home = saved_home ? saved_home : "";
    struct Case {
        std::optional<std::string> state, home;
        std::optional<std::string> path;
    };
    const std::vector<Case> cases = {
        {"/s", "/h", "/s/yarv/secrets.json"},
        {"relative", "/h", "/h/.local/state/yarv/secrets.json"},  // the convention ignores it
        {std::nullopt, "/h", "/h/.local/state/yarv/secrets.json"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        c.state ? setenv("XDG_STATE_HOME", c.state->c_str(), 1) : unsetenv("XDG_STATE_HOME");
        c.home ? setenv("HOME", c.home->c_str(), 1) : unsetenv("HOME");
        EXPECT_EQ(yv::SecretStore::default_path(), c.path) << c.state.value_or("-") << " " << c.home.value_or("-");
    }
    saved_state ? setenv("XDG_STATE_HOME", state.c_str(), 1) : unsetenv("XDG_STATE_HOME");
    saved_home ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
}

TEST(SecretStore, AFileItCannotReadIsNeitherUsedNorOverwritten) {
    yvtest::TempDir dir;
    const std::string path = dir.file("secrets.json");
    yvtest::LogCapture log;
    for (const std::string& text : {std::string("{not json"), std::string("[]"), std::string(2 << 20, ' ')}) {
        yvtest::write_file(path, text);
        yv::SecretStore store(path, "h:1");
        EXPECT_EQ(store.find("ann"), "");
        EXPECT_FALSE(store.keep("ann", std::string(64, 'a')));
        EXPECT_EQ(yvtest::read_file(path), text);
    }
}

}  // namespace
