#include "Server.h"

#include <algorithm>
#include <map>

#include "ChunkChange.h"
#include "Config.h"
#include "MapSummary.h"
#include "GrowthBound.h"
#include "Hash.h"
#include "Logging.h"
#include "NameSecret.h"
#include "Notice.h"
#include "PlayerName.h"
#include "Utils.h"

namespace yv::server {
namespace {

using message::MessageWrapper;

constexpr int DEFAULT_PORT = 4096;
constexpr int WELCOME_VERSION = 1;
// A joining player's board is topped up whenever less than this is waiting to be sent.
constexpr size_t FEED_LOW_WATER = 16 * 1024;
// A joiner is sent this many of the best scores, and its own.
constexpr size_t SCORES_FOR_JOINER = 100;
constexpr auto SCORE_UPDATE_INTERVAL = std::chrono::seconds(1);
// Players outside a client's area are sent to it at most this often.
constexpr auto CURSOR_BATCH_INTERVAL = std::chrono::seconds(1);
// A move that came over the budget is tried again this often.
constexpr auto LATE_MOVE_RETRY = std::chrono::milliseconds(100);
// Windows of the chunk map a client may have waiting; a newer one pushes out the oldest
// (the map has scrolled on).
constexpr size_t MAX_WAITING_SUMMARIES = 8;

// Chat lines kept for those who join later.
constexpr size_t CHAT_HISTORY_LINES = 50;

constexpr const char* CHAT_OFF_NOTICE = "Chat is off on this server";
constexpr const char* CHAT_TOO_FAST_NOTICE = "Too many chat lines at once; that one was not sent";

bool chat_on() { return !config.contains("chat") || config["chat"].get<bool>(); }
bool own_names() { return !config.contains("own_names") || config["own_names"].get<bool>(); }
double chat_rate() { return limit_setting("max_chat_lines_per_second", 1); }
double chat_burst() { return limit_setting("max_chat_line_burst", 3); }

constexpr const char* WATCHING_NOTICE = "Watching: you cannot open or flag";

MessageWrapper watching_update(int watchers) {
    MessageWrapper update;
    update.set_type(MessageWrapper::PLAYER_UPDATE);
    update.set_watching(watchers);
    return update;
}

constexpr const char* PAUSED_NOTICE = "The server cannot save; changes are paused";
constexpr const char* RESUMED_NOTICE = "The server saves again; changes are back on";

}  // namespace

Server::Server(boost::asio::io_context& ctx, Game& game, int port, std::function<void()> before_socket_writes)
    : connectionManager(ctx,
                        boost::asio::ip::tcp::endpoint(boost::asio::ip::tcp::v4(), static_cast<unsigned short>(port & 0xFFFF)),
                        std::move(before_socket_writes)),
      game(game),
      budget(game.board),
      score_timer(ctx),
      batch_timer(ctx),
      late_timer(ctx) {
    auto bind = [this](auto handler) {
        return [this, handler](Connection& c, const MessageWrapper& w) { (this->*handler)(c, w); };
    };
    auto budgeted = [this](auto handler) {
        return [this, handler](Connection& c, const MessageWrapper& w) {
            if (budget.admit_action(*session_of(c).budget)) (this->*handler)(c, w);
        };
    };
    auto& events = connectionManager.event_map;
    events.connect(MessageWrapper::PLAYER_JOIN, bind(&Server::player_join_handler));
    events.connect(MessageWrapper::PLAYER_QUIT, bind(&Server::player_quit_handler));
    events.connect(MessageWrapper::CURSOR_MOVE, bind(&Server::cursor_move_handler));
    events.connect(MessageWrapper::SQUARE_OPEN, budgeted(&Server::square_open_handler));
    events.connect(MessageWrapper::SQUARE_FLAG, budgeted(&Server::square_flag_handler));
    events.connect(MessageWrapper::CHUNK_REQUEST, budgeted(&Server::chunk_request_handler));
    events.connect(MessageWrapper::CLEAR_AT, budgeted(&Server::clear_at_handler));
    events.connect(MessageWrapper::PLAYER_UPDATE, bind(&Server::player_update_handler));
    connectionManager.ev_accepted.connect([this](Connection& c) { session_of(c); });
}

Server::Server(boost::asio::io_context& ctx, Game& game) : Server(ctx, game, DEFAULT_PORT) {}

void Server::start() {
    connectionManager.start();
}

// Where the players are and their time played go into the scores now, before the last
// save writes them (the journal has stopped).
void Server::stop() {
    for (Session& session : sessions) keep_session(session);
    score_timer.cancel();
    batch_timer.cancel();
    late_timer.cancel();
    connectionManager.stop();
}

Session& Server::session_of(Connection& connection) {
    if (Session* session = sessions.find(connection)) return *session;
    return sessions.start(connection, budget.open_account(connection.peer_key()));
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
    connection.mark_joined();
    const int32_t id = hash::player_id(endpoint.address().to_string(), endpoint.port());
    Session& session = session_of(connection);
    session.watcher = msg.watcher();
    const GivenName given = session.watcher ? watcher_name(clean_player_name(msg.name()), msg.secret())
                                            : give_name(connection, clean_player_name(msg.name()), msg.secret());
    const std::string& name = given.name;

    session.listed = !session.watcher;
    // Built afresh: only what the server vouches for goes on to the others, and never the
    // secret.
    message::Player& entry = session.player;
    entry.Clear();
    entry.set_x(msg.x());
    entry.set_y(msg.y());
    entry.set_id(id);
    if (!name.empty()) sessions.set_name(session, name);
    session.joined_at = std::chrono::steady_clock::now();
    session.view = view_size(msg.has_view_width(), msg.view_width(), msg.has_view_height(), msg.view_height());
    BOOST_LOG_TRIVIAL(debug) << "[Server] received PLAYER_JOIN message (X: " << msg.x() << " Y: " << msg.y()
                             << " ID: " << id << ")" << (name.empty() ? "" : " as \"" + name + "\"");

    if (!session.watcher) {
        MessageWrapper join;
        join.set_type(MessageWrapper::PLAYER_JOIN);
        *join.mutable_player() = entry;
        connectionManager.send_all_other(connection, join);
    }

    MessageWrapper welcome;
    welcome.set_type(MessageWrapper::WELCOME);
    auto* body = welcome.mutable_welcome();
    body->set_version(WELCOME_VERSION);
    int32_t others = 0;
    for (const Session& other : sessions) {
        if (&other == &session || !other.listed || other.watcher) continue;
        ++others;
        // A player that never joined has no fields set; send it complete, as ID 0.
        auto* listed = body->add_players();
        *listed = other.player;
        listed->set_x(other.player.x());
        listed->set_y(other.player.y());
        listed->set_id(other.player.id());
    }
    body->set_nplayers(others);
    auto* you = body->mutable_you();
    *you = entry;
    if (!given.secret.empty()) body->set_secret(given.secret);
    if (session.view) body->set_areas(true);
    if (chat_on()) body->set_chat(true);
    if (session.watcher) body->set_watcher(true);
    if (!name.empty()) {
        const Score score = game.scores.find(name).value_or(Score{});
        you->set_squares_opened(score.squares_opened);
        you->set_mines_hit(score.mines_hit);
        if (score.place) {
            body->mutable_place()->set_x(score.place->x);
            body->mutable_place()->set_y(score.place->y);
        }
    }
    connection.sendMessage(welcome);
    send_scores_to(connection, name);
    for (const FrameBuffer& line : chat_history) connection.send_frame(line);
    // A new watcher changes the count for everyone; anyone else only needs to hear it.
    if (session.watcher) {
        ++watchers;
        send_watching();
    } else if (watchers > 0) {
        connection.sendMessage(watching_update(watchers));
    }

    // A client that told its view is sent what it looks at; one that did not, the board.
    if (session.view)
        follow_cursor(session);
    else
        session.feed.emplace(game.board);
    want_feed(connection);
}

// A name goes to whoever owns it, else to the first to join under it while nobody plays
// it (who then owns it). A name asked for under another spelling ("ANN", Cyrillic "а")
// is the name as it is already played or scored ("ann"). Names given with a number
// added ("ann (2)") are nobody's to own: the player did not ask for them.
Server::GivenName Server::give_name(Connection& connection, const std::string& requested, const std::string& secret) {
    if (requested.empty()) return {};
    const std::string name = known_spelling(requested);
    if (!own_names()) return {unique_name(name, false), ""};

    if (const std::string* owner = game.scores.owner(name)) {
        if (!name_secret_matches(secret, *owner)) return {unique_name(name, true), ""};
        // Its owner is back while the server still holds an older connection of theirs
        // (one that died without a word): the new one takes over.
        if (const Session* holder = sessions.named(name); holder && &holder->connection != &connection) {
            BOOST_LOG_TRIVIAL(info) << "[Server] \"" << name << "\" joined again from "
                                    << connection.remote_endpoint().address().to_string()
                                    << "; closing its older connection";
            end_session(holder->connection, &connection);
        }
        return {name, ""};
    }
    if (sessions.named(name)) return {unique_name(name, true), ""};
    // A well-formed secret for a name nobody owns is that of an owner the server forgot
    // (its table was lost before a save): it owns the name again.
    const bool reclaimed = is_name_secret(secret);
    const std::string new_secret = reclaimed ? "" : make_name_secret();
    const std::string& kept = reclaimed ? secret : new_secret;
    if (kept.empty() || !game.scores.own(name, hash_name_secret(kept))) return {name, ""};
    return {name, new_secret};
}

// Its chat lines go out under the name, so the owner's secret is still asked for; but the
// one who watches does not score, and a player may want the name after it.
Server::GivenName Server::watcher_name(const std::string& requested, const std::string& secret) const {
    if (requested.empty()) return {};
    const std::string name = known_spelling(requested);
    const std::string* owner = own_names() ? game.scores.owner(name) : nullptr;
    if (owner && name_secret_matches(secret, *owner) && !sessions.named(name)) return {name, ""};
    return {unique_name(name, own_names()), ""};
}

std::string Server::known_spelling(const std::string& requested) const {
    if (const Session* holder = sessions.named(requested)) return holder->player.name();
    if (const std::string* line = game.scores.spelling_of(requested)) return *line;
    return requested;
}

// Whether a joiner asking for `name` gets another one: its player is here, or it is owned.
bool Server::name_taken(const std::string& name, bool owned_names) const {
    if (sessions.named(name)) return true;
    if (!owned_names) return false;
    const std::string* line = game.scores.spelling_of(name);
    return line != nullptr && game.scores.owner(*line) != nullptr;
}

// "ann", or when that is taken "ann (2)", "ann (3)", ..., the name cut short to make room.
std::string Server::unique_name(const std::string& name, bool owned_names) const {
    if (name.empty() || !name_taken(name, owned_names)) return name;
    for (int n = 2;; ++n) {
        const std::string suffix = " (" + std::to_string(n) + ")";
        std::string candidate = clean_player_name(name, MAX_NAME_CHARACTERS - suffix.size()) + suffix;
        if (!name_taken(candidate, owned_names)) return candidate;
    }
}

void Server::send_scores_to(Connection& connection, const std::string& own_name) {
    bool own_sent = false;
    for (const auto& [name, score] : game.scores.top(SCORES_FOR_JOINER)) {
        connection.sendMessage(score_update(name, score));
        own_sent |= name == own_name;
    }
    if (!own_name.empty() && !own_sent)
        connection.sendMessage(score_update(own_name, game.scores.find(own_name).value_or(Score{})));
}

MessageWrapper Server::score_update(const std::string& name, const Score& score) const {
    MessageWrapper update;
    update.set_type(MessageWrapper::PLAYER_UPDATE);
    auto* player = update.mutable_player();
    player->set_x(0);
    player->set_y(0);
    // Where a watcher looks is nobody's business.
    if (const Session* session = sessions.named(name); session && !session->watcher) {
        player->set_x(session->player.x());
        player->set_y(session->player.y());
        player->set_id(session->player.id());
    }
    player->set_name(name);
    player->set_squares_opened(score.squares_opened);
    player->set_mines_hit(score.mines_hit);
    if (score.chunks_cleared != 0) player->set_chunks_cleared(score.chunks_cleared);
    if (score.right_flags != 0) player->set_right_flags(score.right_flags);
    if (score.seconds_played != 0) player->set_seconds_played(score.seconds_played);
    return update;
}

// Credits what the last game call opened to the session's player.
void Server::count_opened(Session& session) {
    const Game::OpenCount opened = game.opened;
    game.opened = {};
    session.listed = true;
    const std::string& name = session.player.name();
    if (game.scores.add(name, opened.squares, opened.mines)) score_changed(name);
}

void Server::score_changed(const std::string& name) {
    ev_score_changed(name, *game.scores.find(name));
    changed_scores.insert(name);
    score_timer.arm(SCORE_UPDATE_INTERVAL, [this] { flush_scores(); });
}

// A chunk the call progressed in and finished was cleared by it. Only flags standing on
// mines were right; who placed them is known for flags placed since the server started.
void Server::count_cleared(Session& session) {
    ChunkSet progressed;
    progressed.swap(game.progressed);
    std::map<std::string, Stats> credits;
    for (const Coordinates& c : progressed) {
        const auto chunk = game.board.get_chunk(c);
        if (!chunk || !chunk_finished(**chunk) || flag_placers.cleared_before(c)) continue;
        ++credits[session.player.name()].chunks_cleared;
        for (int ly = 0; ly < CHUNK_SIZE; ++ly)
            for (int lx = 0; lx < CHUNK_SIZE; ++lx) {
                const Square& square = (*chunk)->chunk[ly][lx];
                if (square.state != SquareState::FLAGGED || !square.is_mine) continue;
                if (const std::string* placer = flag_placers.placer(c, ly * CHUNK_SIZE + lx))
                    ++credits[*placer].right_flags;
            }
        flag_placers.cleared(c);
    }
    for (const auto& [name, stats] : credits)
        if (game.scores.add_stats(name, stats)) score_changed(name);
}

bool Server::keep_session(Session& session) {
    const std::string& name = session.player.name();
    // A watcher's name is only for its chat: it keeps no place and plays no time.
    if (name.empty() || session.watcher || !session.connection.joined()) return false;
    const auto now = std::chrono::steady_clock::now();
    const auto played = std::chrono::duration_cast<std::chrono::seconds>(now - session.joined_at);
    // What is short of a whole second is counted the next time.
    session.joined_at += played;
    bool changed = game.scores.keep_place(name, Place{session.player.x(), session.player.y()});
    changed |= game.scores.add_stats(name, Stats{0, 0, played.count()});
    return changed;
}

// Everyone hears of the best lines, those a joiner is sent. A line further down goes to
// its own player and to the clients that hear of everything: what a client in a crowd
// hears of the scores does not grow with the crowd.
void Server::flush_scores() {
    std::unordered_set<std::string> best;
    for (const auto& line : game.scores.top(SCORES_FOR_JOINER)) best.insert(line.first);
    for (const std::string& name : changed_scores) {
        const auto score = game.scores.find(name);
        if (!score) continue;
        const FrameBuffer frame = encode_frame(score_update(name, *score));
        if (best.count(name)) {
            connectionManager.send_all(frame);
            continue;
        }
        sessions.for_each_without_area([&](Session& session) { connectionManager.send_to(session.connection, frame); });
        if (const Session* own = sessions.named(name); own && own->area) connectionManager.send_to(own->connection, frame);
    }
    changed_scores.clear();
}

void Server::want_feed(Connection& connection) {
    connection.on_write_low(FEED_LOW_WATER, [this, &connection] { feed(connection); });
    feed(connection);
}

void Server::feed(Connection& connection) {
    Session* session = sessions.find(connection);
    if (session == nullptr) return;
    while (connection.open() && connection.unsent_bytes() < FEED_LOW_WATER) {
        std::string batch = session->next_feed_batch(game.board, budget);
        if (batch.empty()) {
            connection.on_write_low(0, nullptr);
            return;
        }
        connection.send_frame(std::make_shared<const std::string>(std::move(batch)), false);
    }
}

void Server::player_quit_handler(Connection& connection, const MessageWrapper&) {
    end_session(connection);
}

void Server::end_session(Connection& connection, Connection* told_not) {
    Session& session = session_of(connection);
    // Nobody was told of a watcher: only the count changes.
    if (session.watcher) {
        late.erase(&connection);
        sessions.end(connection);
        connectionManager.disconnect(connection);
        --watchers;
        send_watching();
        return;
    }
    // Kept and journalled, not announced: the others hear the line with its next score,
    // or at their next join.
    if (keep_session(session)) ev_score_changed(session.player.name(), *game.scores.find(session.player.name()));
    const message::Player& player = session.player;
    MessageWrapper quit;
    quit.set_type(MessageWrapper::PLAYER_QUIT);
    auto* body = quit.mutable_playerquit();
    body->set_id(player.id());
    body->set_x(0);
    body->set_y(0);
    if (player.has_name()) body->set_name(player.name());
    BOOST_LOG_TRIVIAL(debug) << "Sending player quits.";
    cursor_batch.forget(player.id());
    late.erase(&connection);
    sessions.end(connection);
    connectionManager.disconnect(connection);
    if (told_not)
        connectionManager.send_all_other(*told_not, quit);
    else
        connectionManager.send_all_batched(quit);
}

void Server::cursor_move_handler(Connection& connection, const MessageWrapper& wrapper) {
    Session& session = session_of(connection);
    if (session.late_move || !budget.admit_action(*session.budget)) {
        keep_late_move(session, wrapper);
        return;
    }
    move_cursor(connection, wrapper);
}

void Server::keep_late_move(Session& session, const MessageWrapper& wrapper) {
    std::optional<MessageWrapper> before = std::move(session.late_move);
    session.late_move = wrapper;
    // Only the latest position counts, but a resize told by a move it replaces does too.
    auto* move = session.late_move->mutable_cursormove();
    if (before && !move->has_view_width() && before->cursormove().has_view_width()) {
        move->set_view_width(before->cursormove().view_width());
        move->set_view_height(before->cursormove().view_height());
    }
    late.insert(&session.connection);
    late_timer.arm(LATE_MOVE_RETRY, [this] { relay_late_moves(); });
}

void Server::relay_late_moves() {
    std::vector<Connection*> due;
    for (const Connection* connection : late) {
        Session* session = sessions.find(*connection);
        if (session != nullptr && budget.could_act(*session->budget)) due.push_back(&session->connection);
    }
    for (Connection* connection : due) {
        late.erase(connection);
        Session& session = session_of(*connection);
        const MessageWrapper move = std::move(*session.late_move);
        session.late_move.reset();
        if (budget.admit_action(*session.budget)) move_cursor(*connection, move);
    }
    // Some are still over their budget: they wait for the next round.
    if (!late.empty()) late_timer.arm(LATE_MOVE_RETRY, [this] { relay_late_moves(); });
}

void Server::move_cursor(Connection& connection, const MessageWrapper& wrapper) {
    Session& session = session_of(connection);
    session.listed = !session.watcher;
    message::Player& player = session.player;
    MessageWrapper relay(wrapper);
    auto* move = relay.mutable_cursormove();
    // Frames are parsed partially, so a move may lack x or y. Setting each to itself
    // marks both present (0 when missing): receivers that parse strictly accept the relay.
    move->set_x(move->x());
    move->set_y(move->y());
    move->set_id(player.id());
    player.set_x(move->x());
    player.set_y(move->y());
    // A resize is told by the move after it; the relay need not carry it.
    if (session.view) {
        if (const auto view = view_size(move->has_view_width(), move->view_width(), move->has_view_height(),
                                        move->view_height()))
            session.view = view;
        follow_cursor(session);
    }
    move->clear_view_width();
    move->clear_view_height();
    // A watcher's cursor only moves its area.
    if (session.watcher) return;

    const FrameBuffer frame = encode_frame(relay);
    sessions.for_each_hearing(utils::to_chunk_coordinates(Coordinates(move->x(), move->y())), [&](Session& other) {
        if (&other != &session) connectionManager.send_to(other.connection, frame);
    });
    cursor_batch.moved(player.id(), move->x(), move->y());
    batch_timer.arm(CURSOR_BATCH_INTERVAL, [this] { send_cursor_batch(); });
}

// Those in a client's area it heard of at once; the batch tells it of the others. It
// goes to every client with an area alike: a client knows its own cursor, and a
// position heard twice is the same position.
void Server::send_cursor_batch() {
    if (cursor_batch.empty()) return;
    const FrameBuffer frames = std::make_shared<const std::string>(cursor_batch.take());
    sessions.for_each_with_area([&](Session& session) { connectionManager.send_to(session.connection, frames); });
    if (!cursor_batch.empty()) batch_timer.arm(CURSOR_BATCH_INTERVAL, [this] { send_cursor_batch(); });
}

void Server::follow_cursor(Session& session) {
    const Area now(Coordinates(session.player.x(), session.player.y()), *session.view);
    if (session.area && *session.area == now) return;
    session.area_feed.moved(session.area, now);
    sessions.set_area(session, now);
    want_feed(session.connection);
}

void Server::pause_changes(bool paused) {
    if (paused == changes_paused) return;
    changes_paused = paused;
    connectionManager.send_all(notice_message(MessageWrapper::SQUARE_FLAG, paused ? PAUSED_NOTICE : RESUMED_NOTICE));
}

bool Server::refuse_while_paused(Connection& connection, MessageWrapper::Type type) {
    if (!changes_paused) return false;
    connection.sendMessage(notice_message(type, PAUSED_NOTICE));
    return true;
}

bool Server::refuse_watcher(Connection& connection, MessageWrapper::Type type) {
    if (!session_of(connection).watcher) return false;
    connection.sendMessage(notice_message(type, WATCHING_NOTICE));
    return true;
}

void Server::send_watching() {
    const FrameBuffer frame = encode_frame(watching_update(watchers));
    for (Session& session : sessions)
        if (session.connection.joined()) connectionManager.send_to(session.connection, frame);
}

void Server::square_open_handler(Connection& connection, const MessageWrapper& wrapper) {
    if (refuse_watcher(connection, MessageWrapper::SQUARE_OPEN)) return;
    if (refuse_while_paused(connection, MessageWrapper::SQUARE_OPEN)) return;
    const auto& msg = wrapper.squareopen();
    BOOST_LOG_TRIVIAL(debug) << "[Server] Received SQUARE_OPEN message: " << msg.ShortDebugString();
    Session& session = session_of(connection);
    if (!budget.admit_growth(*session.budget, new_chunks_bound_open(game.board, msg.x(), msg.y())))
        return;
    game.opened = {};
    game.open_square_handler(msg.x(), msg.y(), true);
    budget.settle_growth(*session.budget);
    std::vector<Coordinates> mines;
    mines.swap(game.opened.mines_at);
    for (const Coordinates& mine : mines) flag_placers.reset(utils::to_chunk_coordinates(mine));
    count_opened(session);
    count_cleared(session);
    send_updated_chunks(&session, mines);
}

void Server::square_flag_handler(Connection& connection, const MessageWrapper& wrapper) {
    if (refuse_watcher(connection, MessageWrapper::SQUARE_FLAG)) return;
    if (refuse_while_paused(connection, MessageWrapper::SQUARE_FLAG)) return;
    const auto& msg = wrapper.squareflag();
    BOOST_LOG_TRIVIAL(debug) << "[Server] Received SQUARE_FLAG message: " << msg.ShortDebugString();
    const bool marks = config["show_overflagged"].get<bool>();
    Session& session = session_of(connection);
    if (!budget.admit_growth(*session.budget, new_chunks_bound_flag(game.board, msg.x(), msg.y(), marks)))
        return;
    const Coordinates at = utils::to_chunk_coordinates(Coordinates(msg.x(), msg.y()));
    // In a finished chunk a flag can only be taken away.
    if (const auto before = game.board.get_chunk(at); before && chunk_finished(**before)) flag_placers.unfinished(at);
    game.flag_square_handler(msg.x(), msg.y());
    budget.settle_growth(*session.budget);
    if (const auto chunk = game.board.get_chunk(at)) {
        const Square& square = (*chunk)->chunk[utils::local_of(msg.y())][utils::local_of(msg.x())];
        flag_placers.flagged(msg.x(), msg.y(), session.player.name(), square.state == SquareState::FLAGGED);
    }
    count_cleared(session);
    send_updated_chunks();
}

void Server::chunk_request_handler(Connection& connection, const MessageWrapper& wrapper) {
    const message::ChunkRequest& request = wrapper.chunkrequest();
    Session& session = session_of(connection);
    if (request.has_whole_board()) {
        whole_board_request(connection, session, request.whole_board());
        return;
    }
    if (MapSummary::asks_window(request)) {
        if (session.summaries.size() == MAX_WAITING_SUMMARIES) session.summaries.erase(session.summaries.begin());
        session.summaries.push_back(request);
        want_feed(connection);
        return;
    }
    if (auto chunk = game.board.get_chunk(Coordinates(request.x(), request.y())))
        send_chunk_update(request.x(), request.y(), **chunk, &connection);
}

// A new request starts the feed over; the client counts from its new start.
void Server::whole_board_request(Connection& connection, Session& session, bool start) {
    session.whole_board.reset();
    if (!start) return;
    MessageWrapper state;
    state.set_type(MessageWrapper::CHUNK_REQUEST);
    state.mutable_boardfeedstate()->set_chunks(static_cast<int64_t>(game.board.get_chunks().size()));
    connection.sendMessage(state);
    session.whole_board.emplace(game.board, true);
    want_feed(connection);
}

void Server::clear_at_handler(Connection&, const MessageWrapper&) {}

void Server::player_update_handler(Connection& connection, const MessageWrapper& wrapper) {
    // Scores and names are the server's to tell: from a client only a chat line counts,
    // and only from one that joined (the line goes out under its player).
    if (!wrapper.has_chat() || !connection.joined()) return;
    if (!chat_on()) {
        connection.sendMessage(notice_message(MessageWrapper::PLAYER_UPDATE, CHAT_OFF_NOTICE));
        return;
    }
    // The line reaches every terminal: cleaned as names are.
    const std::string text = clean_player_name(wrapper.chat().text(), MAX_CHAT_CHARACTERS);
    if (text.empty()) return;
    Session& session = session_of(connection);
    if (!session.chat.try_take(1, TokenBucket::Clock::now(), chat_rate(), chat_burst())) {
        connection.sendMessage(notice_message(MessageWrapper::PLAYER_UPDATE, CHAT_TOO_FAST_NOTICE));
        return;
    }
    const message::Player& player = session.player;
    MessageWrapper line;
    line.set_type(MessageWrapper::PLAYER_UPDATE);
    auto* chat = line.mutable_chat();
    chat->set_id(player.id());
    if (player.has_name()) chat->set_name(player.name());
    chat->set_text(text);
    BOOST_LOG_TRIVIAL(info) << "[Server] chat " << (player.has_name() ? player.name() : "#" + std::to_string(player.id()))
                            << ": " << text;

    const FrameBuffer frame = encode_frame(line);
    chat_history.push_back(frame);
    if (chat_history.size() > CHAT_HISTORY_LINES) chat_history.pop_front();
    for (Session& other : sessions)
        if (other.connection.joined()) connectionManager.send_to(other.connection, frame);
}

void Server::send_updated_chunks(const Session* opener, const std::vector<Coordinates>& mines) {
    ev_chunks_changed();
    for (const auto& c : game.updated_chunks) {
        auto chunk = game.board.get_chunk(c);
        if (!chunk) continue;
        // A chord may set off more than one mine in a chunk; the first reset it.
        const auto mine = std::find_if(mines.begin(), mines.end(),
                                       [&](const Coordinates& m) { return utils::to_chunk_coordinates(m) == c; });
        if (opener == nullptr || mine == mines.end()) {
            send_chunk_update(c.x(), c.y(), **chunk);
            continue;
        }
        message::MineHit hit;
        hit.set_x(mine->x());
        hit.set_y(mine->y());
        hit.set_id(opener->player.id());
        if (opener->player.has_name()) hit.set_name(opener->player.name());
        send_chunk_update(c.x(), c.y(), **chunk, nullptr, &hit);
    }
    game.updated_chunks.clear();
    game.generated_chunks.clear();
}

void Server::send_chunk_update(int x, int y, const Chunk& chunk, Connection* asker, const message::MineHit* hit) {
    MessageWrapper update;
    chunk_update_message(x, y, chunk, update);
    if (hit != nullptr) *update.mutable_chunkbytes()->mutable_mine_hit() = *hit;
    BOOST_LOG_TRIVIAL(debug) << "[Server] Sending chunk update: (" << x << ", " << y << ")";
    // One encoding, shared by every connection's queue.
    const FrameBuffer frame = encode_frame(update);
    bool asker_told = false;
    sessions.for_each_hearing(Coordinates(x, y), [&](Session& session) {
        asker_told |= &session.connection == asker;
        connectionManager.send_to(session.connection, frame);
    });
    if (asker != nullptr && !asker_told) connectionManager.send_to(*asker, frame);
}

}  // namespace yv::server
