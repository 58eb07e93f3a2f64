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
