// A mine set off is told with the chunk it reset, to everyone who hears of that chunk,
// and clients of the first schema read the frame as before.

#include <gtest/gtest.h>

#include <optional>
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
using yvtest::ChunkAt;
using yvtest::FrameSocket;

// Chunk (0, 0) with one mine, at (3, 4); chunk (5, 5), far off, answers the barrier.
constexpr ChunkAt FAR_OFF{5, 5};

std::string mined_board() {
    std::string chunk(256, '\0');
    chunk[4 * 16 + 3] = 0x08;
    return yvtest::save_file({{{0, 0}, chunk}, {FAR_OFF, std::string(256, '\0')}});
}

TEST(MineHit, EveryoneWhoHearsOfTheChunkIsToldWhoSetItOff) {
    yvtest::TempDir dir;
    yvtest::write_file(dir.file("save.yv"), mined_board());
    yvtest::ServerProcess server(dir.path());

    // Ann is sent her area; Bob, who told no view, and the old client everything.
    FrameSocket ann(server.port());
    MessageWrapper join = yvtest::named_join("ann");
    join.mutable_player()->set_view_width(30);
    join.mutable_player()->set_view_height(10);
    ann.send(join);
    const yvtest::Joined joined = yvtest::read_join(ann);
    ASSERT_EQ(joined.chunks, 1u);
    const int32_t ann_id = joined.welcome.welcome().you().id();
    FrameSocket bob(server.port());
    ASSERT_EQ(yvtest::join_as(bob, "bob", 0, 0, 2).chunks, 2u);
    yvtest::OldClient old(server.port());
    old.join();
    for (int chunks = 0; chunks < 2;) {
        auto m = old.receive();
        ASSERT_TRUE(m) << chunks << " chunks arrived";
        chunks += m->type() == yv::old_message::MessageWrapper::CHUNK_BYTES;
    }
    frames_until_barrier(ann, {&ann, &bob}, FAR_OFF);
    // The old client hears that answer too.
    for (std::optional<yv::old_message::MessageWrapper> m = old.receive();; m = old.receive()) {
        ASSERT_TRUE(m) << "no answer to the barrier";
        if (m->type() == yv::old_message::MessageWrapper::CHUNK_BYTES &&
            ChunkAt{m->chunkbytes().x(), m->chunkbytes().y()} == FAR_OFF)
            break;
    }

    ann.send(yvtest::client_message(MessageWrapper::SQUARE_OPEN, 3, 4));
    const auto heard = frames_until_barrier(ann, {&ann, &bob}, FAR_OFF);
    for (size_t reader = 0; reader < heard.size(); ++reader) {
        SCOPED_TRACE(reader == 0 ? "ann" : "bob");
        int told = 0;
        for (const MessageWrapper& m : heard[reader]) {
            if (m.type() != MessageWrapper::CHUNK_BYTES || !m.chunkbytes().has_mine_hit()) continue;
            ++told;
            const yv::message::ChunkBytes& bytes = m.chunkbytes();
            EXPECT_EQ(bytes.x(), 0);
            EXPECT_EQ(bytes.y(), 0);
            EXPECT_EQ(bytes.mine_hit().x(), 3);
            EXPECT_EQ(bytes.mine_hit().y(), 4);
            EXPECT_EQ(bytes.mine_hit().id(), ann_id);
            EXPECT_EQ(bytes.mine_hit().name(), "ann");
            for (char square : bytes.data()) EXPECT_EQ(square & 0x03, 0) << "the reset chunk is all closed";
        }
        EXPECT_EQ(told, 1) << yvtest::describe(heard[reader]);
    }

    // The old client reads the same frame, its unknown field and all.
    bool reset_seen = false;
    while (true) {
        std::optional<yv::old_message::MessageWrapper> m;
        ASSERT_NO_THROW(m = old.receive());
        ASSERT_TRUE(m) << "no answer to the barrier";
        if (m->type() != yv::old_message::MessageWrapper::CHUNK_BYTES) continue;
        const ChunkAt at{m->chunkbytes().x(), m->chunkbytes().y()};
        if (at == FAR_OFF) break;
        reset_seen |= at == ChunkAt{0, 0};
        EXPECT_EQ(m->chunkbytes().data().size(), 256u);
    }
    EXPECT_TRUE(reset_seen);
    EXPECT_EQ(server.stop(), std::optional<int>(0)) << server.log();
}

}  // namespace
