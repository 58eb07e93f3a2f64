/*
 * Client side of a networked game: it keeps a local board in client mode, fills it from chunk
 * updates, and turns local opens, flags and cursor moves into messages for the server. The
 * constructor hooks the connection and WELCOME events, and on connecting the player joins at the
 * origin.
 */
#include "yv/NetworkGame.h"

#include "yv/Logging.h"

namespace yv {

using message::MessageWrapper;

NetworkGame::NetworkGame(Client& client) : board(ChunkGenerator(0.0, 0.0)), client(client) {
    board.set_client_mode(true);
    is_first_open.set();
    client.ev_connected.connect([this] { connected_handler(); });
    client.event_map.connect(MessageWrapper::WELCOME, [this](const MessageWrapper& m) { welcome_handler(m); });
}

void NetworkGame::connected_handler() {
    send_player_join(0, 0);
    ev_board_update();
}

void NetworkGame::welcome_handler(const MessageWrapper& mwpr) {
    const message::Welcome& welcome = mwpr.welcome();
    // Bounded by both the announced count and the list length, so an nplayers larger than the list
    // never indexes past its end.
    for (int i = 0; i < welcome.nplayers() && i < welcome.players_size(); ++i) {
        const message::Player& player = welcome.players(i);
        BOOST_LOG_TRIVIAL(info) << "Adding player with ID " << player.id();
        ev_new_player(player);
    }
}

void NetworkGame::chunk_update_handler(const MessageWrapper& mwpr) {
    const message::ChunkBytes& bytes = mwpr.chunkbytes();
    // deserialize gets only a pointer, so any length other than CHUNK_BYTES_SIZE is dropped before
    // it; the board stays unchanged and no update event fires.
    if (bytes.data().size() != CHUNK_BYTES_SIZE) {
        BOOST_LOG_TRIVIAL(info) << "Ignoring a chunk update of " << bytes.data().size() << " bytes for chunk ("
                                << bytes.x() << ", " << bytes.y() << ")";
        return;
    }
    Chunk chunk;
    chunk.deserialize(bytes.data().data());
    board.add_chunk(Coordinates(bytes.x(), bytes.y()), chunk);
    ev_board_update();
}

void NetworkGame::open_square_handler(int x, int y) {
    // When is_first_open() reports true, a CLEAR_AT for the same square is sent ahead of the open.
    if (is_first_open()) send_clear_at(x, y);
    MessageWrapper open;
    open.set_type(MessageWrapper::SQUARE_OPEN);
    open.mutable_squareopen()->set_x(x);
    open.mutable_squareopen()->set_y(y);
    client.send_message(open);
}

void NetworkGame::flag_square_handler(int x, int y) {
    MessageWrapper flag;
    flag.set_type(MessageWrapper::SQUARE_FLAG);
    flag.mutable_squareflag()->set_x(x);
    flag.mutable_squareflag()->set_y(y);
    client.send_message(flag);
}

void NetworkGame::cursor_move_handler(int x, int y) {
    MessageWrapper move;
    move.set_type(MessageWrapper::CURSOR_MOVE);
    move.mutable_cursormove()->set_x(x);
    move.mutable_cursormove()->set_y(y);
    client.send_message(move);
}

// Setting x and y through mutable_player makes the PLAYER_JOIN carry a player sub-message.
void NetworkGame::send_player_join(int x, int y) {
    MessageWrapper join;
    join.set_type(MessageWrapper::PLAYER_JOIN);
    join.mutable_player()->set_x(x);
    join.mutable_player()->set_y(y);
    client.send_message(join);
}

void NetworkGame::send_clear_at(int x, int y) {
    MessageWrapper clear;
    clear.set_type(MessageWrapper::CLEAR_AT);
    clear.mutable_clearat()->set_x(x);
    clear.mutable_clearat()->set_y(y);
    client.send_message(clear);
}

}  // namespace yv
