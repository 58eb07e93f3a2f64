#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/steady_timer.hpp>
#include <boost/signals2/signal.hpp>

#include "yarv.pb.h"
#include "Board.h"
#include "ChunkChange.h"
#include "ChatLog.h"
#include "ChunkSquareSource.h"
#include "ChunkSummaries.h"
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
    // Known for a chunk held that came from a server which counts its mines.
    std::optional<int> chunk_mines(const Coordinates& chunk) const override;

    // The name this player joins with (cleaned here; "" joins without one) and where its
    // cursor is when it joins, which after a lost connection is wherever the player went.
    void set_player_name(std::string_view name);
    void set_join_position(std::function<Coordinates()> where) { join_position = std::move(where); }
    // Joins as a watcher: the others are not told of it, and its opens and flags are
    // refused here already.
    void set_watcher(bool on) { watcher = on; }
    bool is_watcher() const { return watcher; }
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

    // The chunk map shows the `width` x `height` chunks from `first` on: the states of those
    // this client does not hold are asked of a server that serves it by area, again about
    // every FRESH_FOR while the map is shown. Each answer fires ev_summaries.
    void show_map(const Coordinates& first, int width, int height);
    void hide_map();
    const ChunkSummaries& summaries() const { return summaries_; }

    // Asks a server that serves this client by area for its whole board, kept apart from
    // the board played on; false, firing ev_not_connected, while the connection is lost.
    bool start_board_fetch();
    // Tells the server to stop the feed and forgets what it brought.
    void cancel_board_fetch();
    bool fetching_board() const { return fetching; }
    // What the feed brought; whole once ev_fetch_done fired, until drop_fetched_board().
    const ChunkSource& fetched_board() const { return fetched; }
    void drop_fetched_board();

    void connected_handler();
    void welcome_handler(const message::MessageWrapper& mwpr);
    // Summaries and the progress of the whole-board feed.
    void chunk_request_handler(const message::MessageWrapper& mwpr);
    void chunk_update_handler(const message::MessageWrapper& mwpr);
    void open_square_handler(int x, int y);
    void flag_square_handler(int x, int y);
    void cursor_move_handler(int x, int y);

    // The server relays chat lines (its WELCOME said so).
    bool chat_offered() const { return chat_on; }
    // Sends a line of chat; false, firing ev_not_connected, while the connection is lost.
    bool say(std::string_view text);
    const ChatLog& chat() const { return chat_log; }

    Board board;
    boost::signals2::signal<void()> ev_board_update;
    boost::signals2::signal<void(const message::Player&)> ev_new_player;
    // A known chunk came back reset by a mine or finished; fired after ev_board_update.
    // Guessed from the chunk's squares, for a server that does not say who set a mine off.
    boost::signals2::signal<void(const Coordinates&, ChunkChange)> ev_chunk_change;
    // The server told where a mine went off and who opened it; fired after ev_board_update,
    // instead of ev_chunk_change for that chunk.
    boost::signals2::signal<void(const message::MineHit&)> ev_mine_hit;
    // An open or a flag was refused because the connection is lost.
    boost::signals2::signal<void()> ev_not_connected;
    // Back after a lost connection: the server's WELCOME arrived and the old board is gone.
    boost::signals2::signal<void()> ev_reconnected;
    // A line about watching for the status line: an open or a flag refused, or a server
    // that does not know watchers (told once).
    boost::signals2::signal<void(const std::string&)> ev_watch_notice;
    // A summary of chunks arrived.
    boost::signals2::signal<void()> ev_summaries;
    // The whole-board feed: chunks had so far out of the board's (0 until the server said),
    // at most a few times a second; its end; and its loss with the connection.
    boost::signals2::signal<void(size_t, int64_t)> ev_fetch_progress;
    boost::signals2::signal<void()> ev_fetch_done;
    boost::signals2::signal<void()> ev_fetch_lost;
    // A chat line was added to chat(); `replayed` when it is one of the lines the server
    // sends after its WELCOME, said before this client joined.
    boost::signals2::signal<void(const ChatEntry&, bool replayed)> ev_chat;

private:
    void send_player_join(int x, int y);
    void send_clear_at(int x, int y);
    void drop_far_chunks();
    void fetched_chunk_handler(const message::ChunkBytes& bytes);
    void ask_summaries(bool stale);
    void wait_to_ask_again();
    void send_whole_board_request(bool start);
    void chat_handler(const message::MessageWrapper& mwpr);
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
    bool watcher = false;
    bool told_unknown_watcher = false;
    bool chat_on = false;
    ChatLog chat_log;
    size_t chunk_cap = SIZE_MAX;
    ChunkSummaries summaries_;
    boost::asio::steady_timer summary_timer;
    bool summary_timer_armed = false;
    // The chunks the map shows, none while it is hidden.
    Coordinates map_first{0, 0};
    int map_width = 0;
    int map_height = 0;
    // The mine counts of the chunks held, beside the board and dropped with their chunks.
    std::unordered_map<Coordinates, int, int_pair_hash<Coordinates>> mines;
    Board fetched;
    bool fetching = false;
    int64_t feed_chunks = 0;
    std::chrono::steady_clock::time_point last_progress;
};

}  // namespace yv
