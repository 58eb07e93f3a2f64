#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <boost/signals2/signal.hpp>

#include "yarv.pb.h"
#include "Board.h"
#include "ChunkChange.h"
#include "ChunkSquareSource.h"
#include "Client.h"
#include "Flag.h"
#include "SecretStore.h"

namespace yv {

// The client's view of the shared board: a local copy of the chunks the server sent, read
// by the views like any board, and the player's actions turned into messages. It applies
// no rules; the board changes only when the server's chunks arrive. While the connection
// is lost the board stays as it was and actions are refused.
class NetworkGame : public ChunkSquareSource {
public:
    // With `secrets`, the secret of the player's name is sent with every join, and one the
    // server gives is kept there.
    explicit NetworkGame(Client& client, SecretStore* secrets = nullptr);
    NetworkGame(const NetworkGame&) = delete;
    NetworkGame& operator=(const NetworkGame&) = delete;

    const ChunkList& get_chunks() const override { return board.get_chunks(); }
    std::optional<Chunk* const> get_chunk(const Coordinates& c) override { return board.get_chunk(c); }
    Square& get(const Coordinates& c) override { return board.get(c); }
    Square& get(int x, int y) override { return get(Coordinates(x, y)); }
    const Square& get(const Coordinates& c) const override { return std::as_const(board).get(c); }
    const Square& get(int x, int y) const override { return get(Coordinates(x, y)); }

    // The name this player joins with (cleaned here; "" joins without one) and where its
    // cursor is when it joins, which after a lost connection is wherever the player went.
    void set_player_name(std::string_view name);
    void set_join_position(std::function<Coordinates()> where) { join_position = std::move(where); }
    // The size of the player's view of the board, in squares. Every join tells it, and the
    // first cursor move after it changed carries the new size (the frame moves the cursor
    // to where it is after every new layout).
    void set_view_size(int width, int height);
    // A server that sends only the chunks around the cursor sends again those that come
    // back into sight, so past `cap` chunks held (SIZE_MAX: no cap) the farthest from the
    // cursor are dropped, down to about 7/8 of it at once. A server that sends its whole
    // board sends each chunk only once: then nothing is dropped.
    void set_chunk_cap(size_t cap) { chunk_cap = cap; }
    // The server said it sends this client only its area.
    bool served_by_area() const { return areas; }

    void connected_handler();
    void welcome_handler(const message::MessageWrapper& mwpr);
    void chunk_update_handler(const message::MessageWrapper& mwpr);
    void open_square_handler(int x, int y);
    void flag_square_handler(int x, int y);
    void cursor_move_handler(int x, int y);

    Board board;
    boost::signals2::signal<void()> ev_board_update;
    boost::signals2::signal<void(const message::Player&)> ev_new_player;
    // A known chunk came back reset by a mine or finished; fired after ev_board_update.
    boost::signals2::signal<void(const Coordinates&, ChunkChange)> ev_chunk_change;
    // An open or a flag was refused because the connection is lost.
    boost::signals2::signal<void()> ev_not_connected;
    // Back after a lost connection: the server's WELCOME arrived and the old board is gone.
    boost::signals2::signal<void()> ev_reconnected;

private:
    void send_player_join(int x, int y);
    void send_clear_at(int x, int y);
    void drop_far_chunks();
    Coordinates cursor_position() const { return join_position ? join_position() : Coordinates(0, 0); }

    Client& client;
    SecretStore* secrets;
    Flag is_first_open;
    std::string name;
    std::function<Coordinates()> join_position;
    int connections = 0;
    // The view size now and the one the server was last told; 0 before the frame knows it.
    int view_width = 0;
    int view_height = 0;
    int told_width = 0;
    int told_height = 0;
    // The WELCOME awaited is that of a new connection after a loss.
    bool rejoining = false;
    bool areas = false;
    size_t chunk_cap = SIZE_MAX;
};

}  // namespace yv
