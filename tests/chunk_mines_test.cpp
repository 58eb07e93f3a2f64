// Every chunk sent carries its count of mines, which gives no square away, and clients of
// the first schema read the frames as before.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>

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

constexpr ChunkAt FAR_OFF{5, 5};

// Chunk (0, 0): three closed mines and a flagged one; (1, 0): none; FAR_OFF: one.
const std::map<std::pair<int, int>, int> MINES = {{{0, 0}, 4}, {{1, 0}, 0}, {{5, 5}, 1}};

std::string counted_board() {
    std::string origin(256, '\0');
    for (int i : {3, 40, 77}) origin[static_cast<size_t>(i)] = 0x08;
    origin[200] = 0x08 | 0x02;
    std::string far_off(256, '\0');
    far_off[17] = 0x08;
    return yvtest::save_file({{{0, 0}, origin}, {{1, 0}, std::string(256, '\0')}, {FAR_OFF, far_off}});
}

void expect_counted(const MessageWrapper& m) {
    const auto& bytes = m.chunkbytes();
    SCOPED_TRACE(std::to_string(bytes.x()) + ", " + std::to_string(bytes.y()));
    ASSERT_TRUE(bytes.has_mines());
    EXPECT_EQ(bytes.mines(), MINES.at({bytes.x(), bytes.y()}));
    // The count goes; the places stay hidden.
    for (char square : bytes.data()) EXPECT_EQ(square & 0x08, 0);
}

TEST(ChunkMines, EveryChunkSentCarriesItsCount) {
    yvtest::TempDir dir;
    yvtest::write_file(dir.file("save.yv"), counted_board());
    yvtest::ServerProcess server(dir.path());

    FrameSocket ann(server.port());
    ann.send(yvtest::named_join("ann"));
    int chunks = 0;
    for (int frames = 0; chunks < 3 && frames < 100; ++frames) {
        auto m = ann.receive(std::chrono::seconds(10));
        ASSERT_TRUE(m) << chunks << " chunks arrived";
        if (m->type() != MessageWrapper::CHUNK_BYTES) continue;
        ++chunks;
        expect_counted(*m);
    }
    ASSERT_EQ(chunks, 3);

    // A chunk sent again after a change still counts every mine, flagged or not.
    ann.send(yvtest::client_message(MessageWrapper::SQUARE_FLAG, 0, 1));
    int resent = 0;
    for (const MessageWrapper& m : frames_until_barrier(ann, FAR_OFF)) {
        if (m.type() != MessageWrapper::CHUNK_BYTES || ChunkAt{m.chunkbytes().x(), m.chunkbytes().y()} != ChunkAt{0, 0})
            continue;
        ++resent;
        expect_counted(m);
    }
    EXPECT_EQ(resent, 1);

    // A client of the first schema still parses every chunk.
    yvtest::OldClient old(server.port());
    old.join();
    for (int old_chunks = 0; old_chunks < 3;) {
        auto m = old.receive();
        ASSERT_TRUE(m) << old_chunks << " chunks arrived";
        if (m->type() != yv::old_message::MessageWrapper::CHUNK_BYTES) continue;
        ++old_chunks;
        EXPECT_EQ(m->chunkbytes().data().size(), 256u);
    }
}

}  // namespace
