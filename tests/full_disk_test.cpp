// A real full disk under the save: the server refuses changes while the journal cannot
// keep them, tells the players, and plays on by itself once there is room again; nothing
// it acknowledged is lost to a kill after that. Runs where the test may mount a tmpfs.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <vector>

#include "FrameSocket.h"
#include "Players.h"
#include "ServerProcess.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using yv::message::MessageWrapper;
namespace fs = std::filesystem;

// A small tmpfs at `path` for the scope.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& path) : path(path) {
        fs::create_directory(path);
        if (::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=4m") != 0) error = std::strerror(errno);
    }
    ~SmallDisk() {
        if (error.empty()) ::umount2(path.c_str(), MNT_DETACH);
    }
    std::string error;

    // Writes a file until the disk is full.
    void fill() {
        std::ofstream out(path + "/filler", std::ios::binary);
        const std::string block(64 * 1024, 'x');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    void free() { fs::remove(path + "/filler"); }

private:
    std::string path;
};

MessageWrapper flag(int x, int y) {
    MessageWrapper m;
    m.set_type(MessageWrapper::SQUARE_FLAG);
    m.mutable_squareflag()->set_x(x);
    m.mutable_squareflag()->set_y(y);
    return m;
}

// The next frame that flags (x, y) or carries a notice; nothing when neither comes.
std::optional<MessageWrapper> answer(yvtest::FrameSocket& client, int x, int y) {
    while (auto m = client.receive(5s)) {
        if (m->has_notice()) return m;
        if (m->type() == MessageWrapper::CHUNK_BYTES && m->chunkbytes().x() == (x >> 4) &&
            m->chunkbytes().y() == (y >> 4) && (m->chunkbytes().data()[(y & 15) * 16 + (x & 15)] & 3) == 2)
            return m;
    }
    return std::nullopt;
}

}  // namespace

TEST(FullDisk, ChangesPauseWhileTheJournalCannotKeepThemAndResumeByThemselves) {
    yvtest::TempDir dir;
    SmallDisk disk(dir.file("disk"));
    if (!disk.error.empty()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error;
    yvtest::write_file(dir.file("rc.json"), R"({"save_path": "disk/save.yv", "game": "disk/save.yv"})");
    const std::vector<std::string> start{"-c", "rc.json"};
    std::vector<int> made_before_kill;
    {
        yvtest::ServerProcess server(dir.path(), start);
        yvtest::FrameSocket client(server.port());
        yvtest::join_as(client, "ann");
        client.send(flag(1, 1));
        const auto first = answer(client, 1, 1);
        ASSERT_TRUE(first);
        ASSERT_FALSE(first->has_notice());

        disk.fill();
        // The journal's last page may still hold a few records; then one finds no room. Each
        // flag made was told at once; from the notice on, the board stands still.
        std::vector<int> made{1};
        bool paused = false;
        for (int x = 40; x < 400 && !paused; x += 3) {
            client.send(flag(x, 40));
            while (auto m = answer(client, x, 40)) {
                if (m->has_notice()) {
                    EXPECT_EQ(m->notice(), "The server cannot save; changes are paused");
                    paused = true;
                    break;
                }
                made.push_back(x);
                break;
            }
        }
        ASSERT_TRUE(paused) << server.log();
        client.send(flag(500, 40));
        auto refused = answer(client, 500, 40);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->type(), MessageWrapper::SQUARE_FLAG);
        EXPECT_EQ(refused->notice(), "The server cannot save; changes are paused");
        const std::string log = server.log();
        const std::string line = "changes are paused until the disk takes it";
        EXPECT_NE(log.find(line), std::string::npos);
        EXPECT_EQ(log.find(line), log.rfind(line)) << "one error line a minute";

        disk.free();
        // Refusals still on their way come first.
        std::optional<MessageWrapper> resumed;
        while ((resumed = client.receive(5s)) &&
               !(resumed->has_notice() && resumed->notice() != "The server cannot save; changes are paused")) {
        }
        ASSERT_TRUE(resumed) << server.log();
        EXPECT_EQ(resumed->notice(), "The server saves again; changes are back on");
        client.send(flag(100, 100));
        auto after = answer(client, 100, 100);
        ASSERT_TRUE(after);
        EXPECT_FALSE(after->has_notice());
        made_before_kill = made;
        server.process().signal(SIGKILL);
        ASSERT_TRUE(server.process().wait(10s).has_value());
    }
    yvtest::ServerProcess server(dir.path(), start);
    // Not joined, so that only the answers arrive.
    yvtest::FrameSocket client(server.port());
    std::vector<std::tuple<int, int, bool>> squares{{500, 40, false}, {100, 100, true}};
    for (int x : made_before_kill)
        if (x > 0) squares.emplace_back(x, x == 1 ? 1 : 40, true);
    for (const auto& [x, y, flagged] : squares) {
        // The chunk, if it exists, then one that does: the end of the answer.
        const std::pair<int, int> target{x >> 4, y >> 4};
        const std::pair<int, int> barrier = target == std::pair{0, 0} ? std::pair{6, 6} : std::pair{0, 0};
        for (const auto& [cx, cy] : {target, barrier}) {
            MessageWrapper request;
            request.set_type(MessageWrapper::CHUNK_REQUEST);
            request.mutable_chunkrequest()->set_x(cx);
            request.mutable_chunkrequest()->set_y(cy);
            client.send(request);
        }
        bool found = false;
        while (auto chunk = client.receive(5s)) {
            if (chunk->type() != MessageWrapper::CHUNK_BYTES) continue;
            const std::pair<int, int> at{chunk->chunkbytes().x(), chunk->chunkbytes().y()};
            if (at == target) found = (chunk->chunkbytes().data()[(y & 15) * 16 + (x & 15)] & 3) == 2;
            if (at == barrier) break;
        }
        EXPECT_EQ(found, flagged) << x;
    }
    EXPECT_EQ(server.stop(), std::optional<int>(0));
}

TEST(FullDisk, AFileSizeLimitIsAFullDiskNotTheEnd) {
    yvtest::TempDir dir;
    yvtest::write_file(dir.file("rc.json"), R"({"max_actions_per_second": 1e9, "max_action_burst": 1e9})");
    // 64 KiB: the journal reaches it after some 200 flags; the log and the final save stay below.
    yvtest::ServerProcess server(dir.path(), {"-c", "rc.json"}, {"/usr/bin/prlimit", "--fsize=65536", "--"});
    yvtest::FrameSocket client(server.port());
    yvtest::join_as(client, "ann");
    bool paused = false;
    for (int k = 0; k < 1000 && !paused; ++k) {
        // A few chunks, so that the final save stays small.
        const int x = k % 32;
        const int y = k / 32;
        client.send(flag(x, y));
        while (auto m = answer(client, x, y)) {
            paused = m->has_notice();
            break;
        }
    }
    EXPECT_TRUE(paused);
    EXPECT_NE(server.log().find("File too large; changes are paused"), std::string::npos) << server.log();
    EXPECT_EQ(server.stop(), std::optional<int>(0)) << server.log();
}
