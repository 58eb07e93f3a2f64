#pragma once

#include <deque>
#include <functional>
#include <set>
#include <string>
#include <unordered_set>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/signals2/signal.hpp>

#include "yarv.pb.h"
#include "ActionBudget.h"
#include "Chunk.h"
#include "ConnectionManager.h"
#include "CursorBatch.h"
#include "FlagPlacers.h"
#include "Game.h"
#include "OnceTimer.h"
#include "Sessions.h"

namespace yv::server {

// The server's protocol logic: the player register, the game actions of the clients, and
// the chunk updates that follow them.
class Server {
public:
    // Listens on 0.0.0.0 at `port`; throws boost::system::system_error when it cannot.
    // `before_socket_writes` runs before any connection writes to its socket.
    Server(boost::asio::io_context& ctx, Game& game, int port, std::function<void()> before_socket_writes = {});
    Server(boost::asio::io_context& ctx, Game& game);
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Runs the event loop until stop().
    void start();
    void stop();

    unsigned short port() const { return connectionManager.local_endpoint().port(); }

    void player_join_handler(Connection& connection, const message::MessageWrapper& wrapper);
    void player_quit_handler(Connection& connection, const message::MessageWrapper& wrapper);
    void cursor_move_handler(Connection& connection, const message::MessageWrapper& wrapper);
    void square_open_handler(Connection& connection, const message::MessageWrapper& wrapper);
    void square_flag_handler(Connection& connection, const message::MessageWrapper& wrapper);
    void chunk_request_handler(Connection& connection, const message::MessageWrapper& wrapper);
    void clear_at_handler(Connection& connection, const message::MessageWrapper& wrapper);
    // A client's PLAYER_UPDATE: a chat line, relayed to every joined player.
    void player_update_handler(Connection& connection, const message::MessageWrapper& wrapper);

    // While paused, opens and flags are refused: the player is told, nothing changes.
    void pause_changes(bool paused);

    // Fired after an open or a flag, before the chunks it changed go out (the journal
    // hears it, and a due autosave starts there).
    boost::signals2::signal<void()> ev_chunks_changed;
    // Fired when a name's score changed, with its whole score.
    boost::signals2::signal<void(const std::string&, const Score&)> ev_score_changed;

private:
    // The name a joiner gets and, when it is the first to own it, the secret of it.
    struct GivenName {
        std::string name;
        std::string secret;
    };

    // The connection's session, started when it was accepted.
    Session& session_of(Connection& connection);
    GivenName give_name(Connection& connection, const std::string& requested, const std::string& secret);
    // A watcher's name: as a player's, but it never takes a name over nor comes to own one.
    GivenName watcher_name(const std::string& requested, const std::string& secret) const;
    // The name as it is already played or scored, when `requested` is another spelling of it.
    std::string known_spelling(const std::string& requested) const;
    bool name_taken(const std::string& name, bool owned_names) const;
    std::string unique_name(const std::string& name, bool owned_names) const;
    // Ends the connection's session and the connection, and tells everyone but `told_not`
    // (when given) that its player left: at once with `told_not`, else batched.
    void end_session(Connection& connection, Connection* told_not = nullptr);
    void send_scores_to(Connection& connection, const std::string& own_name);
    message::MessageWrapper score_update(const std::string& name, const Score& score) const;
    void count_opened(Session& session);
    // Credits the chunks the last game call cleared to the session's player, and each of
    // their right flags to whoever placed it.
    void count_cleared(Session& session);
    // Keeps where the session's named player is and adds the time it played since it was
    // last counted; true when its line changed.
    bool keep_session(Session& session);
    // The name's line changed: the journal hears of it, the clients soon.
    void score_changed(const std::string& name);
    bool refuse_while_paused(Connection& connection, message::MessageWrapper::Type type);
    // A watcher's open or flag: refused, and it is told why.
    bool refuse_watcher(Connection& connection, message::MessageWrapper::Type type);
    // The number of watchers, to every joined session.
    void send_watching();
    void flush_scores();
    // A cursor move the budget admitted: the player moves, its area follows, and the
    // sessions that can see the square are told.
    void move_cursor(Connection& connection, const message::MessageWrapper& wrapper);
    // Keeps the latest move that came over the budget, to relay once the budget allows.
    void keep_late_move(Session& session, const message::MessageWrapper& wrapper);
    void relay_late_moves();
    void send_cursor_batch();
    // After the session's cursor or view changed: its area follows, and what came into it
    // is to be sent.
    void follow_cursor(Session& session);
    // Sends what the connection is owed of the board, one batch each time its queue runs low.
    void want_feed(Connection& connection);
    void feed(Connection& connection);
    void whole_board_request(Connection& connection, Session& session, bool start);
    // With the mines `opener` set off, each told with the chunk it reset.
    void send_updated_chunks(const Session* opener = nullptr, const std::vector<Coordinates>& mines = {});
    // To the sessions that hear of the chunk.
    void send_chunk_update(int x, int y, const Chunk& chunk, Connection* asker = nullptr,
                           const message::MineHit* hit = nullptr);

    ConnectionManager connectionManager;
    Game& game;
    ActionBudget budget;
    Sessions sessions;
    // Names whose score changed since the last update went out; sent when the timer runs
    // out, so that each name is announced at most once a second.
    std::set<std::string> changed_scores;
    OnceTimer score_timer;
    bool changes_paused = false;
    // Moves of players, for the sessions that hear of them once a second.
    CursorBatch cursor_batch;
    OnceTimer batch_timer;
    // Sessions holding a late move.
    std::unordered_set<const Connection*> late;
    OnceTimer late_timer;
    // Sessions joined as watchers.
    int watchers = 0;
    FlagPlacers flag_placers;
    // The latest chat lines, oldest first, for joiners.
    std::deque<FrameBuffer> chat_history;
};

}  // namespace yv::server
