#pragma once

// Joining a server under a name, and the frames that answer it.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "FrameSocket.h"
#include "Messages.h"
#include "yarv.pb.h"

namespace yvtest {

inline yv::message::MessageWrapper named_join(const std::optional<std::string>& name, int x = 0, int y = 0) {
    auto w = client_message(yv::message::MessageWrapper::PLAYER_JOIN, x, y);
    if (name) w.mutable_player()->set_name(*name);
    return w;
}

// What a joiner receives: its WELCOME, the score lines that follow it, and the board.
struct Joined {
    yv::message::MessageWrapper welcome;
    std::vector<yv::message::Player> scores;
    size_t chunks = 0;
    // Anything else that arrived before the board was complete (chat lines and the count of
    // watchers among them), in order.
    std::vector<yv::message::MessageWrapper> others;
};

// Reads what answers a PLAYER_JOIN until `chunks` chunks have come (each wait bounded).
inline Joined read_join(FrameSocket& client, size_t chunks = 1) {
    using yv::message::MessageWrapper;
    Joined joined;
    bool welcomed = false;
    while (joined.chunks < chunks) {
        auto m = client.receive(std::chrono::seconds(5));
        if (!m) break;
        if (m->type() == MessageWrapper::WELCOME && !welcomed) {
            joined.welcome = *m;
            welcomed = true;
        } else if (m->type() == MessageWrapper::PLAYER_UPDATE && welcomed && joined.chunks == 0 && !m->has_chat() &&
                   !m->has_watching()) {
            joined.scores.push_back(m->player());
        } else if (m->type() == MessageWrapper::CHUNK_BYTES && welcomed) {
            ++joined.chunks;
        } else {
            joined.others.push_back(*m);
        }
    }
    return joined;
}

// Sends PLAYER_JOIN and reads until `chunks` chunks have come (each wait bounded).
inline Joined join_as(FrameSocket& client, const std::optional<std::string>& name, int x = 0, int y = 0,
                      size_t chunks = 1) {
    client.send(named_join(name, x, y));
    return read_join(client, chunks);
}

// Joins at the origin under `name`, with the secret of it when one is given.
inline Joined join_with_secret(FrameSocket& client, const std::string& name, const std::optional<std::string>& secret) {
    auto w = named_join(name);
    if (secret) w.mutable_player()->set_secret(*secret);
    client.send(w);
    return read_join(client);
}

}  // namespace yvtest
