#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <vector>
#include <optional>
#include <string>

#include "yarv.pb.h"
#include "ActionBudget.h"
#include "Area.h"
#include "AreaFeed.h"
#include "BoardFeed.h"
#include "Connection.h"
#include "TokenBucket.h"

namespace yv::server {

// One connected client as the server knows it: the player it plays (what the others are
// told of it), what it looks at and what of it is still to be sent, and its share of its
// peer's budgets. Made when its connection is accepted and ended with it.
struct Session {
    Session(Connection& connection, ActionBudget::Share budget) : connection(connection), budget(std::move(budget)) {}

    // The frames of the next batch of what it is owed of the board, charging the map's
    // windows to `budgets`; empty when it is owed nothing.
    std::string next_feed_batch(const Board& board, ActionBudget& budgets);

    Connection& connection;
    // Set by its PLAYER_JOIN; before that only its position is known.
    message::Player player;
    // Whether the players who join are told of it: once it joined, moved its cursor or
    // opened a square (a client may act without joining).
    bool listed = false;
    // Joined as a watcher: never listed nor its cursor relayed, and it may not act.
    bool watcher = false;
    // The view it told in its join; none for a client that told none.
    std::optional<ViewSize> view;
    // With a view: the chunks it hears of, and those of them it has not been sent yet.
    // Without: it hears of the whole board, and `feed` sends it the board after its join.
    std::optional<Area> area;
    AreaFeed area_feed;
    std::optional<BoardFeed> feed;
    // The whole board, fed at its request (for an image of it).
    std::optional<BoardFeed> whole_board;
    // Windows of the chunk map it asked for and was not answered yet, oldest first.
    std::vector<message::ChunkRequest> summaries;
    // Its latest cursor move that came over its budget, relayed once the budget allows.
    std::optional<message::MessageWrapper> late_move;
    ActionBudget::Share budget;
    // Since when its named player's time played is not counted yet.
    std::chrono::steady_clock::time_point joined_at{};
    // Its chat lines, against the chat settings; full at first (the burst caps it).
    TokenBucket chat{std::numeric_limits<double>::infinity()};
};

}  // namespace yv::server
