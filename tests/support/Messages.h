#pragma once

// Messages and player IDs built the way a test expects them, independently of the code
// under test.

#include <cstdint>
#include <optional>
#include <string>

#include "yarv.pb.h"

namespace yvtest {

inline yv::message::MessageWrapper cursor_move(int x, int y, std::optional<int> id = std::nullopt) {
    yv::message::MessageWrapper w;
    w.set_type(yv::message::MessageWrapper::CURSOR_MOVE);
    w.mutable_cursormove()->set_x(x);
    w.mutable_cursormove()->set_y(y);
    if (id) w.mutable_cursormove()->set_id(*id);
    return w;
}

// A client message of `type` carrying square (or chunk) x, y in its sub-message.
inline yv::message::MessageWrapper client_message(yv::message::MessageWrapper::Type type, int x = 0, int y = 0) {
    using yv::message::MessageWrapper;
    MessageWrapper w;
    w.set_type(type);
    auto set = [&](auto* sub) {
        sub->set_x(x);
        sub->set_y(y);
    };
    switch (type) {
        case MessageWrapper::PLAYER_JOIN: set(w.mutable_player()); break;
        case MessageWrapper::CURSOR_MOVE: set(w.mutable_cursormove()); break;
        case MessageWrapper::SQUARE_OPEN: set(w.mutable_squareopen()); break;
        case MessageWrapper::SQUARE_FLAG: set(w.mutable_squareflag()); break;
        case MessageWrapper::CHUNK_REQUEST: set(w.mutable_chunkrequest()); break;
        case MessageWrapper::CLEAR_AT: set(w.mutable_clearat()); break;
        default: break;
    }
    return w;
}

// A join or quit as the server sends it: player `id` at x, y.
inline yv::message::MessageWrapper server_player(yv::message::MessageWrapper::Type type, int id, int x, int y) {
    using yv::message::MessageWrapper;
    MessageWrapper w;
    w.set_type(type);
    auto* player = type == MessageWrapper::PLAYER_QUIT ? w.mutable_playerquit() : w.mutable_player();
    player->set_id(id);
    player->set_x(x);
    player->set_y(y);
    return w;
}

// A WELCOME with nobody else there.
inline yv::message::MessageWrapper welcome() {
    yv::message::MessageWrapper w;
    w.set_type(yv::message::MessageWrapper::WELCOME);
    w.mutable_welcome()->set_version(1);
    w.mutable_welcome()->set_nplayers(0);
    return w;
}

inline yv::message::MessageWrapper chunk_bytes(int x, int y, const std::string& data) {
    yv::message::MessageWrapper w;
    w.set_type(yv::message::MessageWrapper::CHUNK_BYTES);
    w.mutable_chunkbytes()->set_x(x);
    w.mutable_chunkbytes()->set_y(y);
    w.mutable_chunkbytes()->set_data(data);
    return w;
}

// 32-bit FNV-1a over the text and its terminating NUL, each byte sign-extended.
inline int32_t expected_id(const std::string& text) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i <= text.size(); ++i) {
        h ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(text.c_str()[i])));
        h *= 16777619u;
    }
    return static_cast<int32_t>(h);
}

}  // namespace yvtest
