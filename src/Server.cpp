/*
 * Game server: it accepts connections, keeps one player record per remote endpoint, and turns
 * player messages into game actions and broadcasts. Every action except join and quit first passes
 * the budget, and opens and flags must also pass a growth check bounded by the new chunks they
 * could create. A joining player gets the other players in a WELCOME and then the whole board,
 * streamed in batches by a BoardFeed whenever its write queue runs low. Chunk updates sent in the
 * meantime are reported to each feed.
 */
#include "yv/Server.h"

#include "yv/BoardFeed.h"
#include "yv/Config.h"
#include "yv/GrowthBound.h"
#include "yv/Hash.h"
#include "yv/Logging.h"

namespace yv::server {
namespace {

using message::MessageWrapper;

constexpr int DEFAULT_PORT = 4096;
constexpr int WELCOME_VERSION = 1;
// A joining player's board is topped up whenever less than this is waiting to be sent.
constexpr size_t FEED_LOW_WATER = 128 * 1024;

}  // namespace

Server::Server(boost::asio::io_context& ctx, Game& game, int port)
    : connectionManager(ctx, boost::asio::ip::tcp::endpoint(boost::asio::ip::tcp::v4(),
                                                           static_cast<unsigned short>(port & 0xFFFF))),
      game(game),
      budget(game.board) {
    auto bind = [this](auto handler) {
        // Turns a member-function pointer into a handler for the event map.
        return [this, handler](Connection& c, const MessageWrapper& w) { (this->*handler)(c, w); };
    };
    auto budgeted = [this](auto handler) {
        return [this, handler](Connection& c, const MessageWrapper& w) {
            // A refused action is dropped silently, and the client gets no reply.
            if (budget.admit_action(c)) (this->*handler)(c, w);
        };
    };
    auto& events = connectionManager.event_map;
    events.connect(MessageWrapper::PLAYER_JOIN, bind(&Server::player_join_handler));
    events.connect(MessageWrapper::PLAYER_QUIT, bind(&Server::player_quit_handler));
    events.connect(MessageWrapper::CURSOR_MOVE, budgeted(&Server::cursor_move_handler));
    events.connect(MessageWrapper::SQUARE_OPEN, budgeted(&Server::square_open_handler));
    events.connect(MessageWrapper::SQUARE_FLAG, budgeted(&Server::square_flag_handler));
    events.connect(MessageWrapper::CHUNK_REQUEST, budgeted(&Server::chunk_request_handler));
    events.connect(MessageWrapper::CLEAR_AT, budgeted(&Server::clear_at_handler));
}

Server::Server(boost::asio::io_context& ctx, Game& game) : Server(ctx, game, DEFAULT_PORT) {}

void Server::start() {
    connectionManager.start();
}

void Server::stop() {
    connectionManager.stop();
}

message::Player& Server::player_for(const Connection& for_connection) {
    // operator[] creates an empty entry for an unknown endpoint, so a cursor move before any join
    // leaves a player with no fields set.
    return clients[for_connection.remote_endpoint()];
}

void Server::player_join_handler(Connection& connection, const MessageWrapper& wrapper) {
    const message::Player& msg = wrapper.player();
    const auto endpoint = connection.remote_endpoint();
    // The player and its board are already known: a repeated join would only make every
    // other client redraw it and this one receive the board again.
    if (connection.joined()) {
        BOOST_LOG_TRIVIAL(debug) << "[Server] Ignoring a repeated PLAYER_JOIN from "
                                 << endpoint.address().to_string();
        return;
    }
    // Marked before anything is sent, so any later join takes the early return above.
    connection.mark_joined();
    // The ID depends only on address and port, so a reconnect from the same endpoint gets the same
    // ID.
    const int32_t id = hash::player_id(endpoint.address().to_string(), endpoint.port());

    message::Player& entry = player_for(connection);
    // Clear drops whatever a cursor move before the join stored, before the join's position and ID
    // are set.
    entry.Clear();
    entry.set_x(msg.x());
    entry.set_y(msg.y());
    entry.set_id(id);
    BOOST_LOG_TRIVIAL(debug) << "[Server] received PLAYER_JOIN message (X: " << msg.x() << " Y: " << msg.y()
                             << " ID: " << id << ")";

    MessageWrapper join;
    join.set_type(MessageWrapper::PLAYER_JOIN);
    *join.mutable_player() = msg;
    // Explicit, so that a join without its sub-message still goes out complete.
    join.mutable_player()->set_x(msg.x());
    join.mutable_player()->set_y(msg.y());
    join.mutable_player()->set_id(id);
    connectionManager.send_all_other(connection, join);

    MessageWrapper welcome;
    welcome.set_type(MessageWrapper::WELCOME);
    auto* body = welcome.mutable_welcome();
    body->set_version(WELCOME_VERSION);
    // The entry just written for this player is in clients, hence minus one.
    body->set_nplayers(static_cast<int32_t>(clients.size()) - 1);
    for (const auto& [other_endpoint, player] : clients) {
        // Entries with this player's ID are left out, which includes the newcomer itself.
        if (player.id() == id) continue;
        // A player that never joined has no fields set; send it complete, as ID 0.
        auto* listed = body->add_players();
        *listed = player;
        listed->set_x(player.x());
        listed->set_y(player.y());
        listed->set_id(player.id());
    }
    connection.sendMessage(welcome);

    // Every other client already holds every chunk; only the newcomer needs the board.
    feeds.insert_or_assign(&connection, BoardFeed(game.board.get_chunks()));
    // Adds another batch whenever the queue drains below FEED_LOW_WATER; the direct call after it
    // sends the first batch.
    connection.on_write_low(FEED_LOW_WATER, [this, &connection] { feed_board(connection); });
    feed_board(connection);
}

void Server::feed_board(Connection& connection) {
    auto feed = feeds.find(&connection);
    if (feed == feeds.end()) return;
    std::string batch = feed->second.next_batch(game.board);
    if (!batch.empty()) connection.send_frame(std::make_shared<const std::string>(std::move(batch)), false);
    // A finished feed is removed and its low-water callback cleared, so later drains call nothing.
    if (feed->second.done()) {
        feeds.erase(feed);
        connection.on_write_low(0, nullptr);
    }
}

void Server::player_quit_handler(Connection& connection, const MessageWrapper&) {
    // Read before the entry is erased below.
    const int32_t id = player_for(connection).id();
    MessageWrapper quit;
    quit.set_type(MessageWrapper::PLAYER_QUIT);
    quit.mutable_playerquit()->set_id(id);
    quit.mutable_playerquit()->set_x(0);
    quit.mutable_playerquit()->set_y(0);
    BOOST_LOG_TRIVIAL(debug) << "Sending player quits.";
    // The player's entry, any unfinished board feed and its budget state are dropped before the
    // disconnect, and then the quit is broadcast.
    clients.erase(connection.remote_endpoint());
    feeds.erase(&connection);
    budget.forget(connection);
    connectionManager.disconnect(connection);
    connectionManager.send_all_batched(quit);
}

void Server::cursor_move_handler(Connection& connection, const MessageWrapper& wrapper) {
    message::Player& player = player_for(connection);
    MessageWrapper relay(wrapper);
    auto* move = relay.mutable_cursormove();
    // Setting x and y to themselves makes them explicit, as in the join; the ID is the server's
    // own for this endpoint, whatever the client sent.
    move->set_x(move->x());
    move->set_y(move->y());
    move->set_id(player.id());
    // Stored so that later WELCOME messages list the player's current cursor.
    player.set_x(move->x());
    player.set_y(move->y());
    connectionManager.send_all_other(connection, relay);
}

void Server::square_open_handler(Connection& connection, const MessageWrapper& wrapper) {
    const auto& msg = wrapper.squareopen();
    BOOST_LOG_TRIVIAL(debug) << "[Server] Received SQUARE_OPEN message: " << msg.ShortDebugString();
    // A refused growth leaves the board untouched; otherwise settle_growth follows the open and
    // the changed chunks go out.
    if (!budget.admit_growth(connection, new_chunks_bound_open(game.board, msg.x(), msg.y()))) return;
    game.open_square_handler(msg.x(), msg.y(), true);
    budget.settle_growth(connection);
    send_updated_chunks();
}

void Server::square_flag_handler(Connection& connection, const MessageWrapper& wrapper) {
    const auto& msg = wrapper.squareflag();
    BOOST_LOG_TRIVIAL(debug) << "[Server] Received SQUARE_FLAG message: " << msg.ShortDebugString();
    const bool marks = config["show_overflagged"].get<bool>();
    if (!budget.admit_growth(connection, new_chunks_bound_flag(game.board, msg.x(), msg.y(), marks))) return;
    game.flag_square_handler(msg.x(), msg.y());
    budget.settle_growth(connection);
    send_updated_chunks();
}

void Server::chunk_request_handler(Connection&, const MessageWrapper& wrapper) {
    // The requested chunk goes to every connection through send_all, not only to the requester; an
    // absent chunk sends nothing.
    send_chunk_update(wrapper.chunkrequest().x(), wrapper.chunkrequest().y());
}

// CLEAR_AT still counts against the budget but changes nothing on the server.
void Server::clear_at_handler(Connection&, const MessageWrapper&) {}

void Server::send_updated_chunks() {
    // Fired before any chunk goes out, so a listener such as the journal records the change before
    // clients hear of it.
    ev_chunks_changed();
    for (const auto& c : game.updated_chunks)
        if (auto chunk = game.board.get_chunk(c)) send_chunk_update(c.x(), c.y(), **chunk);
    // Cleared only after sending, so each changed chunk goes out once per action.
    game.updated_chunks.clear();
}

void Server::send_chunk_update(int x, int y) {
    if (auto chunk = game.board.get_chunk(Coordinates(x, y))) send_chunk_update(x, y, **chunk);
}

void Server::send_chunk_update(int x, int y, const Chunk& chunk) {
    MessageWrapper update;
    chunk_update_message(x, y, chunk, update);
    BOOST_LOG_TRIVIAL(debug) << "[Server] Sending chunk update: (" << x << ", " << y << ")";
    // Each pending board feed learns that this chunk has just been sent in full.
    for (auto& [connection, feed] : feeds) feed.sent_meanwhile(Coordinates(x, y));
    // One encoding, shared by every connection's queue.
    connectionManager.send_all(encode_frame(update));
}

}  // namespace yv::server
