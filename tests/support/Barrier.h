#pragma once

// "Nothing else arrives" ends at a barrier, never after a pause: a request whose answer is
// certain, and a read up to that answer. The server handles one thing at a time and a
// connection's frames leave in the order they were queued, so whatever a reader was still
// owed for what happened before the request comes ahead of the answer, however slow the
// machine. A pause only shows what happened to arrive in time.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FrameSocket.h"
#include "Messages.h"
#include "yarv.pb.h"

namespace yvtest {

// Chunk coordinates.
using ChunkAt = std::pair<int, int>;

// The frames that arrive before the first one that `is_mark` picks out, which is consumed;
// nothing if it does not come within `timeout`.
inline std::optional<std::vector<yv::message::MessageWrapper>> frames_before(
    FrameSocket& reader, const std::function<bool(const yv::message::MessageWrapper&)>& is_mark,
    std::chrono::milliseconds timeout = std::chrono::seconds(10), const FrameSocket::Pump& pump = {}) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    std::vector<yv::message::MessageWrapper> before;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= std::chrono::milliseconds(0)) return std::nullopt;
        auto m = reader.receive(left, pump);
        if (!m) return std::nullopt;
        if (is_mark(*m)) return before;
        before.push_back(*m);
    }
}

// Frames by type, chunks with their coordinates: for failure messages.
inline std::string describe(const std::vector<yv::message::MessageWrapper>& frames) {
    std::string out;
    for (const auto& m : frames) {
        if (!out.empty()) out += ", ";
        out += yv::message::MessageWrapper::Type_Name(m.type());
        if (m.type() == yv::message::MessageWrapper::CHUNK_BYTES)
            out += " (" + std::to_string(m.chunkbytes().x()) + ", " + std::to_string(m.chunkbytes().y()) + ")";
    }
    return out.empty() ? "nothing" : out;
}

// The barrier on a real server: a CHUNK_REQUEST for `chunk`, which must exist. Its
// CHUNK_BYTES goes to every connection, so one request, handled after everything the
// sender sent before it, is a barrier for the sender and for all that the sender's frames
// reach through the server. Pick a chunk the test does not otherwise expect, so that the
// answer cannot be taken for a frame under test. The request spends an action from the
// sender's budget.
//
// Sends the request through `sender` and returns, for each of `readers` in turn, the frames
// that came before its answer; nothing for a reader the answer did not reach.
inline std::vector<std::optional<std::vector<yv::message::MessageWrapper>>> barrier_answers(
    FrameSocket& sender, const std::vector<FrameSocket*>& readers, ChunkAt chunk) {
    sender.send(client_message(yv::message::MessageWrapper::CHUNK_REQUEST, chunk.first, chunk.second));
    auto answers = [chunk](const yv::message::MessageWrapper& m) {
        return m.type() == yv::message::MessageWrapper::CHUNK_BYTES && m.chunkbytes().x() == chunk.first &&
               m.chunkbytes().y() == chunk.second;
    };
    std::vector<std::optional<std::vector<yv::message::MessageWrapper>>> out;
    for (FrameSocket* reader : readers) out.push_back(frames_before(*reader, answers));
    return out;
}

inline std::string no_answer(ChunkAt chunk) {
    return "no answer to the request for chunk (" + std::to_string(chunk.first) + ", " + std::to_string(chunk.second) +
           ")";
}

// As above; a missing answer fails the test.
inline std::vector<std::vector<yv::message::MessageWrapper>> frames_until_barrier(
    FrameSocket& sender, const std::vector<FrameSocket*>& readers, ChunkAt chunk = {0, 0}) {
    std::vector<std::vector<yv::message::MessageWrapper>> out;
    for (auto& got : barrier_answers(sender, readers, chunk)) {
        if (!got) ADD_FAILURE() << no_answer(chunk);
        out.push_back(got.value_or(std::vector<yv::message::MessageWrapper>{}));
    }
    return out;
}

// The frames that reached `s` before the answer to its own request.
inline std::vector<yv::message::MessageWrapper> frames_until_barrier(FrameSocket& s, ChunkAt chunk = {0, 0}) {
    return frames_until_barrier(s, {&s}, chunk).front();
}

// Every one of `readers` gets the answer to the request `sender` sends, with nothing before it.
inline ::testing::AssertionResult nothing_before_barrier(FrameSocket& sender, const std::vector<FrameSocket*>& readers,
                                                         ChunkAt chunk = {0, 0}) {
    const auto got = barrier_answers(sender, readers, chunk);
    for (size_t i = 0; i < got.size(); ++i) {
        if (!got[i]) return ::testing::AssertionFailure() << "reader " << i << ": " << no_answer(chunk);
        if (!got[i]->empty())
            return ::testing::AssertionFailure() << "reader " << i << " got " << describe(*got[i]) << " first";
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult nothing_before_barrier(FrameSocket& s, ChunkAt chunk = {0, 0}) {
    return nothing_before_barrier(s, {&s}, chunk);
}

}  // namespace yvtest
