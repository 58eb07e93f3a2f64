#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "FrameSocket.h"
#include "old_yarv.pb.h"

namespace yvtest {

// A client built from the first schema: it sends no name and reads every frame with
// that schema.
class OldClient {
public:
    explicit OldClient(int port) : socket(port) {}

    void send(const yv::old_message::MessageWrapper& w) {
        std::string payload;
        ASSERT_TRUE(w.SerializeToString(&payload));
        socket.send_raw(yvtest::length_header(static_cast<uint32_t>(payload.size())) + payload);
    }
    // Joins at (x, y), under `name` when one is given (a field the first schema had).
    void join(int x = 0, int y = 0, const std::string& name = "") {
        yv::old_message::MessageWrapper w;
        w.set_type(yv::old_message::MessageWrapper::PLAYER_JOIN);
        w.mutable_player()->set_x(x);
        w.mutable_player()->set_y(y);
        if (!name.empty()) w.mutable_player()->set_name(name);
        send(w);
    }
    std::optional<yv::old_message::MessageWrapper> receive() {
        auto payload = socket.receive_payload(std::chrono::seconds(5));
        if (!payload) return std::nullopt;
        yv::old_message::MessageWrapper w;
        // Parsed as the old client parses: required fields included.
        if (!w.ParseFromString(*payload)) throw std::runtime_error("the old schema cannot parse a frame");
        return w;
    }

    FrameSocket socket;
};

}  // namespace yvtest
