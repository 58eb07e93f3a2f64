#pragma once

#include <cstdint>
#include <optional>

#include "yarv.pb.h"
#include "ActionBudget.h"
#include "BoardFeed.h"
#include "Connection.h"

namespace yv::server {

// One connected client as the server knows it: the player it plays (what the others are
// told of it), the board still being fed to it after its join, and its share of its
// peer's budgets. Made at its first message and ended with its connection.
struct Session {
    Session(Connection& connection, ActionBudget::Share budget) : connection(connection), budget(std::move(budget)) {}

    Connection& connection;
    // Set by its PLAYER_JOIN; before that only its position is known.
    message::Player player;
    // Whether the players who join are told of it: once it joined, moved its cursor or
    // opened a square (a client may act without joining).
    bool listed = false;
    std::optional<BoardFeed> feed;
    ActionBudget::Share budget;
};

}  // namespace yv::server
