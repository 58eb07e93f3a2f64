/*
 * Keeps a local copy of the server's board, filled only from the chunks the server sends, and
 * turns the player's actions into messages sent through the Client. The constructor wires the
 * handlers to the Client's event map and signals. On each connection a join goes out; the WELCOME
 * that answers it clears the old board after a rejoin and records what the server offers (areas,
 * chat, watchers). Chunk updates replace chunks and their mine counts, then trim those far from
 * the cursor. A whole-board feed fills the separate `fetched` board while `fetching` holds, and a
 * lost connection drops it. While the map is shown, chunk summaries are asked again on a timer.
 */
#include "NetworkGame.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "Logging.h"
#include "NameSecret.h"
#include "PlayerLimits.h"
#include "PlayerName.h"
#include "Utils.h"

namespace yv {

using message::MessageWrapper;

namespace {

// Everything the proxy sends is a type and one sub-message holding a position.
template <typename Sub>
MessageWrapper at_position(MessageWrapper::Type type, Sub* (MessageWrapper::*field)(), int x, int y) {
    MessageWrapper wrapper;
    wrapper.set_type(type);
    // `field` is a mutable accessor that creates the sub-message, so at_position(SQUARE_OPEN,
    // &MessageWrapper::mutable_squareopen, 3, 4) gives a SQUARE_OPEN wrapper whose squareopen
    // holds (3, 4).
    Sub* sub = (wrapper.*field)();
    sub->set_x(x);
    sub->set_y(y);
    return wrapper;
}

}  // namespace

// Texts for ev_watch_notice; the second is given at most once per game.
constexpr const char* WATCHING_REFUSED = "Watching: you cannot open or flag (q quits)";
constexpr const char* WATCHER_UNKNOWN = "This server does not know watchers: the others see your cursor";

// The feed's progress is told at most this often.
constexpr std::chrono::milliseconds PROGRESS_INTERVAL(250);

NetworkGame::NetworkGame(Client& client, SecretStore* secrets)
    : board(ChunkGenerator(0.0, 0.0)),
      client(client),
      secrets(secrets),
      summary_timer(client.context()),
      fetched(ChunkGenerator(0.0, 0.0)) {
    board.set_client_mode(true);
    fetched.set_client_mode(true);
    // Set so that the check in open_square_handler sends a CLEAR_AT ahead of the first open.
    is_first_open.set();
    client.ev_connected.connect([this] { connected_handler(); });
    client.event_map.connect(MessageWrapper::WELCOME, [this](const MessageWrapper& m) { welcome_handler(m); });
    client.event_map.connect(MessageWrapper::CHUNK_REQUEST,
                             [this](const MessageWrapper& m) { chunk_request_handler(m); });
    // PLAYER_UPDATE carries both chat lines and scores; chat_handler tells them apart by the chat
    // sub-message.
    client.event_map.connect(MessageWrapper::PLAYER_UPDATE, [this](const MessageWrapper& m) { chat_handler(m); });
    // The server's last chat lines come right after its WELCOME, before anything else.
    for (const auto type : {MessageWrapper::CURSOR_MOVE, MessageWrapper::PLAYER_JOIN, MessageWrapper::PLAYER_QUIT})
        client.event_map.connect(type, [this](const MessageWrapper&) { chat_log.end_replay(); });
    // On a loss or a failed attempt the replay ends, and a running feed cannot go on over a new
    // connection, so what it brought is dropped and ev_fetch_lost fires.
    client.ev_reconnect_wait.connect([this](auto) {
        chat_log.end_replay();
        if (!fetching) return;
        drop_fetched_board();
        ev_fetch_lost();
    });
}

void NetworkGame::set_player_name(std::string_view raw) {
    name = clean_player_name(raw);
}

void NetworkGame::set_view_size(int width, int height) {
    view_width = std::max(width, 1);
    view_height = std::max(height, 1);
}

void NetworkGame::connected_handler() {
    // The first connection gives connections = 1 and no rejoin; a second one after a loss gives 2,
    // so its WELCOME clears the old board.
    rejoining = ++connections > 1;
    const Coordinates at = join_position ? join_position() : Coordinates(0, 0);
    send_player_join(at.x(), at.y());
    ev_board_update();
}

void NetworkGame::welcome_handler(const MessageWrapper& mwpr) {
    // Cleared at once, so only the first WELCOME of a new connection wipes the board.
    if (rejoining) {
        rejoining = false;
        // The server sends its whole board right after this; chunks it no longer has must
        // not linger here.
        board.chunks.clear();
        mines.clear();
        ev_board_update();
        ev_reconnected();
    }
    const message::Welcome& welcome = mwpr.welcome();
    // This decides whether summaries are asked and whether far chunks are ever dropped.
    areas = welcome.areas();
    if (watcher && !welcome.watcher() && !told_unknown_watcher) {
        told_unknown_watcher = true;
        ev_watch_notice(WATCHER_UNKNOWN);
    }
    chat_on = welcome.chat();
    // The lines that follow count as replayed until a non-chat message ends the replay.
    chat_log.start_replay();
    // Answers and requests of an earlier connection tell nothing of this one's board.
    summaries_.clear();
    // A map that was shown before the loss is asked for again; show_map stores the area even when
    // it cannot ask.
    if (map_width > 0) show_map(map_first, map_width, map_height);
    // Kept under the name the server gave, which the next join finds under the name asked.
    if (secrets && welcome.has_secret() && is_name_secret(welcome.secret()) && welcome.has_you() &&
        !welcome.you().name().empty())
        secrets->keep(clean_player_name(welcome.you().name()), welcome.secret());
    // The smaller of the claimed count and the entries present, so the loop never indexes past the
    // list. With 5000 of each, first = 5000 - 4096 = 904, and players 904 to 4999 are added.
    const int listed = std::min(welcome.nplayers(), welcome.players_size());
    // Past the players a client keeps, the ones listed last, as the roster keeps them.
    const int first = std::max(0, listed - static_cast<int>(MAX_OTHER_PLAYERS));
    for (int i = first; i < listed; ++i) {
        const message::Player& player = welcome.players(i);
        BOOST_LOG_TRIVIAL(info) << "Adding player with ID " << player.id();
        ev_new_player(player);
    }
}

void NetworkGame::chunk_update_handler(const MessageWrapper& mwpr) {
    chat_log.end_replay();
    const message::ChunkBytes& bytes = mwpr.chunkbytes();
    // Chunks of a whole-board feed belong to the fetched board, never to the board played on.
    if (bytes.whole_board()) {
        fetched_chunk_handler(bytes);
        return;
    }
    // deserialize is handed only a buffer of exactly CHUNK_BYTES_SIZE bytes.
    if (bytes.data().size() != CHUNK_BYTES_SIZE) {
        BOOST_LOG_TRIVIAL(info) << "Ignoring a chunk update of " << bytes.data().size() << " bytes for chunk ("
                                << bytes.x() << ", " << bytes.y() << ")";
        return;
    }
    Chunk chunk;
    chunk.deserialize(bytes.data().data());
    const Coordinates where(bytes.x(), bytes.y());
    // Read before add_chunk so the change is judged from the old chunk against the new one.
    const auto before = board.get_chunk(where);
    // Told by the server, a mine hit needs no guess: a chunk never seen opened has none
    // to make.
    const bool told = bytes.has_mine_hit();
    const ChunkChange change = told ? ChunkChange::none : classify_chunk_change(before ? *before : nullptr, chunk);
    board.add_chunk(where, chunk);
    // A chunk sent without a count loses any count it had, so no stale count stays beside it.
    if (bytes.has_mines()) mines[where] = bytes.mines();
    else mines.erase(where);
    drop_far_chunks();
    ev_board_update();
    if (told) ev_mine_hit(bytes.mine_hit());
    else if (change != ChunkChange::none) ev_chunk_change(where, change);
}

std::optional<int> NetworkGame::chunk_mines(const Coordinates& chunk) const {
    const auto found = mines.find(chunk);
    // A count is given only beside a chunk that is held.
    if (found == mines.end() || !board.chunks.contains(chunk)) return std::nullopt;
    return found->second;
}

void NetworkGame::fetched_chunk_handler(const message::ChunkBytes& bytes) {
    // Chunks still on their way when the feed was cancelled go nowhere.
    if (!fetching || bytes.data().size() != CHUNK_BYTES_SIZE) return;
    Chunk chunk;
    chunk.deserialize(bytes.data().data());
    fetched.add_chunk(Coordinates(bytes.x(), bytes.y()), chunk);
    const auto now = std::chrono::steady_clock::now();
    // Chunks are stored every time but reported at most every 250 ms: after a report at t = 0, a
    // chunk at 100 ms stays silent and one at 260 ms reports.
    if (now - last_progress < PROGRESS_INTERVAL) return;
    last_progress = now;
    ev_fetch_progress(fetched.chunks.size(), feed_chunks);
}

void NetworkGame::chunk_request_handler(const MessageWrapper& mwpr) {
    chat_log.end_replay();
    if (mwpr.has_chunksummary()) {
        // answer() is false for a summary that is no tile of the map.
        if (summaries_.answer(mwpr.chunksummary(), ChunkSummaries::Clock::now())) ev_summaries();
        else BOOST_LOG_TRIVIAL(info) << "Ignoring a chunk summary that is no tile of the map.";
    }
    // Feed state arriving after a cancel or a loss is ignored.
    if (mwpr.has_boardfeedstate() && fetching) {
        const message::BoardFeedState& state = mwpr.boardfeedstate();
        if (state.has_chunks()) {
            // A negative count becomes 0, and the interval restarts so the next chunk report waits
            // a full 250 ms.
            feed_chunks = std::max<int64_t>(state.chunks(), 0);
            last_progress = std::chrono::steady_clock::now();
            ev_fetch_progress(fetched.chunks.size(), feed_chunks);
        }
        if (state.done()) {
            // Cleared before ev_fetch_done, so its handlers see the feed as over; the fetched
            // chunks stay.
            fetching = false;
            ev_fetch_done();
        }
    }
}

void NetworkGame::show_map(const Coordinates& first, int width, int height) {
    map_first = first;
    map_width = width;
    map_height = height;
    // The area is stored first, so a later WELCOME can ask for it once connected.
    if (!areas || !client.is_connected()) return;
    ask_summaries(false);
    // The armed flag keeps repeated show_map calls from starting more than one timer chain.
    if (!summary_timer_armed) wait_to_ask_again();
}

void NetworkGame::hide_map() {
    map_width = map_height = 0;
    // A cancelled wait completes with an error code, so the handler returns without asking.
    summary_timer.cancel();
    summary_timer_armed = false;
}

void NetworkGame::ask_summaries(bool stale) {
    for (const Coordinates& tile :
         summaries_.to_ask(map_first, map_width, map_height, ChunkSummaries::Clock::now(), stale)) {
        MessageWrapper request = at_position(MessageWrapper::CHUNK_REQUEST, &MessageWrapper::mutable_chunkrequest,
                                             tile.x(), tile.y());
        // Each request covers one TILE by TILE square of chunks.
        request.mutable_chunkrequest()->set_width(ChunkSummaries::TILE);
        request.mutable_chunkrequest()->set_height(ChunkSummaries::TILE);
        client.send_message(request);
    }
}

// Shown summaries go stale as others play, so they are asked again on a timer rather
// than at every drawing.
void NetworkGame::wait_to_ask_again() {
    summary_timer_armed = true;
    summary_timer.expires_after(ChunkSummaries::FRESH_FOR);
    summary_timer.async_wait([this](const boost::system::error_code& ec) {
        if (ec) return;
        summary_timer_armed = false;
        // The chain stops when the map is hidden, the server does not serve by area, or the
        // connection is down; show_map starts it again.
        if (map_width <= 0 || !areas || !client.is_connected()) return;
        ask_summaries(true);
        wait_to_ask_again();
    });
}

bool NetworkGame::start_board_fetch() {
    if (!client.is_connected()) {
        ev_not_connected();
        return false;
    }
    // A new feed starts with an empty board, not with what an earlier feed left.
    drop_fetched_board();
    fetching = true;
    feed_chunks = 0;
    last_progress = std::chrono::steady_clock::now();
    // true starts the feed; cancel_board_fetch sends false to stop it.
    send_whole_board_request(true);
    return true;
}

void NetworkGame::cancel_board_fetch() {
    if (!fetching) return;
    send_whole_board_request(false);
    drop_fetched_board();
}

void NetworkGame::drop_fetched_board() {
    fetching = false;
    // Swapped out rather than cleared: a cleared map keeps its buckets.
    ChunkList().swap(fetched.chunks);
}

void NetworkGame::send_whole_board_request(bool start) {
    MessageWrapper request =
        at_position(MessageWrapper::CHUNK_REQUEST, &MessageWrapper::mutable_chunkrequest, 0, 0);
    request.mutable_chunkrequest()->set_whole_board(start);
    client.send_message(request);
}

void NetworkGame::drop_far_chunks() {
    // Nothing is dropped while the count is within chunk_cap.
    if (!areas || board.chunks.size() <= chunk_cap) return;
    const Coordinates cursor = utils::to_chunk_coordinates(cursor_position());
    // The chunks of the area the server keeps up to date around the cursor stay whatever
    // the cap: they are what the player is looking at.
    const int64_t reach_x = (std::max(view_width, 1) + 15) / 16 + 1;
    const int64_t reach_y = (std::max(view_height, 1) + 15) / 16 + 1;
    std::vector<std::pair<int64_t, Coordinates>> far;
    far.reserve(board.chunks.size());
    for (const auto& [where, chunk] : board.chunks) {
        // Chunk coordinates wrap round at the ends of their range.
        const int64_t dx = std::abs(utils::chunk_step(where.x(), -cursor.x()));
        const int64_t dy = std::abs(utils::chunk_step(where.y(), -cursor.y()));
        if (dx <= reach_x && dy <= reach_y) continue;
        // Squared distance is enough to order by distance without a square root.
        far.emplace_back(dx * dx + dy * dy, where);
    }
    // Trimming goes down to 7/8 of the cap at once: a cap of 1000 keeps 875, so not every new
    // chunk sets off a trim.
    const size_t keep = chunk_cap - chunk_cap / 8;
    const size_t near = board.chunks.size() - far.size();
    // When the near chunks alone reach the target, every far one goes; the near ones stay even if
    // they exceed the cap.
    if (near >= keep) {
        for (const auto& [distance, where] : far) {
            board.chunks.erase(where);
            mines.erase(where);
        }
    } else {
        // Otherwise only enough far chunks to reach the target go, farthest first: with 1001 held
        // and a target of 875, min(far, 126) are dropped. nth_element with > puts the `drop`
        // largest distances in front.
        const size_t drop = std::min(far.size(), board.chunks.size() - keep);
        std::nth_element(far.begin(), far.begin() + static_cast<std::ptrdiff_t>(drop), far.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        for (size_t i = 0; i < drop; ++i) {
            board.chunks.erase(far[i].second);
            mines.erase(far[i].second);
        }
    }
    BOOST_LOG_TRIVIAL(info) << "Holding " << board.chunks.size() << " chunks after dropping those far from the cursor.";
}

void NetworkGame::open_square_handler(int x, int y) {
    // A watcher's open is refused here, before anything is sent.
    if (watcher) {
        ev_watch_notice(WATCHING_REFUSED);
        return;
    }
    if (!client.is_connected()) {
        ev_not_connected();
        return;
    }
    // The first open is preceded by a CLEAR_AT at the same square.
    if (is_first_open()) send_clear_at(x, y);
    client.send_message(at_position(MessageWrapper::SQUARE_OPEN, &MessageWrapper::mutable_squareopen, x, y));
}

void NetworkGame::flag_square_handler(int x, int y) {
    if (watcher) {
        ev_watch_notice(WATCHING_REFUSED);
        return;
    }
    if (!client.is_connected()) {
        ev_not_connected();
        return;
    }
    client.send_message(at_position(MessageWrapper::SQUARE_FLAG, &MessageWrapper::mutable_squareflag, x, y));
}

void NetworkGame::cursor_move_handler(int x, int y) {
    // Moving stays local while the connection is lost; the next join tells where we are.
    if (!client.is_connected()) return;
    MessageWrapper move = at_position(MessageWrapper::CURSOR_MOVE, &MessageWrapper::mutable_cursormove, x, y);
    // The size goes out only when it changed since the server was last told, and never while it is
    // still 0.
    if (view_width > 0 && (view_width != told_width || view_height != told_height)) {
        move.mutable_cursormove()->set_view_width(view_width);
        move.mutable_cursormove()->set_view_height(view_height);
        told_width = view_width;
        told_height = view_height;
    }
    client.send_message(move);
}

bool NetworkGame::say(std::string_view text) {
    if (!client.is_connected()) {
        ev_not_connected();
        return false;
    }
    MessageWrapper line;
    line.set_type(MessageWrapper::PLAYER_UPDATE);
    line.mutable_chat()->set_text(std::string(text));
    client.send_message(line);
    return true;
}

void NetworkGame::chat_handler(const MessageWrapper& mwpr) {
    if (!mwpr.has_chat()) {
        chat_log.end_replay();  // a score: the replay is over
        return;
    }
    // Taken before add, so it describes this line.
    const bool replayed = chat_log.replaying();
    // ev_chat fires only for a line that add accepted, and lines().back() is that line.
    if (chat_log.add(mwpr.chat(), ChatEntry::Clock::now())) ev_chat(chat_log.lines().back(), replayed);
}

void NetworkGame::send_player_join(int x, int y) {
    MessageWrapper join = at_position(MessageWrapper::PLAYER_JOIN, &MessageWrapper::mutable_player, x, y);
    // With no name, the join carries neither a name nor a secret.
    if (!name.empty()) {
        join.mutable_player()->set_name(name);
        if (secrets) {
            const std::string secret = secrets->find(name);
            if (is_name_secret(secret)) join.mutable_player()->set_secret(secret);
        }
    }
    if (watcher) join.mutable_player()->set_watcher(true);
    if (view_width > 0) {
        join.mutable_player()->set_view_width(view_width);
        join.mutable_player()->set_view_height(view_height);
    }
    // Recorded even when no size was sent, so cursor_move_handler compares against what this join
    // told.
    told_width = view_width;
    told_height = view_height;
    client.send_message(join);
}

void NetworkGame::send_clear_at(int x, int y) {
    client.send_message(at_position(MessageWrapper::CLEAR_AT, &MessageWrapper::mutable_clearat, x, y));
}

}  // namespace yv
