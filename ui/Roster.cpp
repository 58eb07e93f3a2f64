/*
 * Keeps names and arrivals in step: names maps each other player's ID to its name and its node in
 * arrivals. A rejoin moves that node to the end, and a full roster drops the node at the front.
 * ranked holds the score lines sorted by RanksBefore, and scores points each name at its line, so
 * an update removes the stale line before inserting the new one. score_table and score_lines both
 * count our own name as a zero line until the server sends one, so their counts agree.
 */
#include "Roster.h"

#include <algorithm>
#include <tuple>

#include "yarv.pb.h"
#include "PlayerName.h"
#include "Utils.h"

namespace yv {
namespace {

// The hex digits are ASCII, so each wide character is copied into a char unchanged.
std::string hex_id(int id) {
    const std::wstring hex = utils::int_to_hex(id);
    return std::string(hex.begin(), hex.end());
}

}  // namespace

bool RanksBefore::operator()(const ScoreLine& a, const ScoreLine& b) const {
    // Compared as they are rather than negated: a count of INT64_MIN has no opposite.
    if (a.squares_opened != b.squares_opened) return a.squares_opened > b.squares_opened;
    // Equal counts rank fewer mines first, then names in ascending order; a name has at most one
    // line, so no two lines compare equivalent.
    return std::tie(a.mines_hit, a.name) < std::tie(b.mines_hit, b.name);
}

void Roster::welcome(const message::Welcome& welcome) {
    // The score table (ranked, scores) survives a WELCOME; only who is here and who we are start
    // over.
    names.clear();
    arrivals.clear();
    own_id.reset();
    own_name.clear();
    watching = 0;
    // Clearing unseen_since_ ends the "last seen" display.
    unseen_since_.reset();
    if (welcome.has_you()) {
        // own_id is set before the players are joined, so join skips our own entry in the list.
        if (welcome.you().has_id()) own_id = welcome.you().id();
        own_name = clean_player_name(welcome.you().name());
    }
    for (int i = 0; i < welcome.nplayers() && i < welcome.players_size(); ++i) join(welcome.players(i));
}

std::optional<int> Roster::join(const message::Player& player) {
    if (own_id && player.id() == *own_id) return std::nullopt;
    std::string name = clean_player_name(player.name());
    if (const auto known = names.find(player.id()); known != names.end()) {
        // Joined again: the newest now.
        known->second.name = std::move(name);
        // The name is replaced even by an empty one. splice moves the list node without
        // invalidating it, so the iterator kept in Known stays valid.
        arrivals.splice(arrivals.end(), arrivals, known->second.arrival);
        return std::nullopt;
    }
    std::optional<int> dropped;
    // When full, the front of arrivals, the longest known, makes room, and its ID goes back to the
    // caller.
    if (names.size() >= MAX_OTHER_PLAYERS) {
        dropped = arrivals.front();
        names.erase(*dropped);
        arrivals.pop_front();
    }
    arrivals.push_back(player.id());
    names.emplace(player.id(), Known{std::move(name), std::prev(arrivals.end())});
    return dropped;
}

void Roster::quit(int id) {
    const auto known = names.find(id);
    if (known == names.end()) return;
    // The stored iterator removes the arrival in constant time, with no search of the list.
    arrivals.erase(known->second.arrival);
    names.erase(known);
}

void Roster::update(const message::Player& player) {
    const std::string name = clean_player_name(player.name());
    if (name.empty()) return;
    const auto before = scores.find(name);
    // A set element cannot change in place and its rank may move, so the old line goes before the
    // new one is inserted.
    if (before != scores.end()) ranked.erase(before->second);
    const auto line = ranked
                          .insert(ScoreLine{name, player.squares_opened(), player.mines_hit(), player.chunks_cleared(),
                                            player.right_flags(), player.seconds_played()})
                          .first;
    if (before != scores.end())
        before->second = line;
    else
        scores.emplace(name, line);
    // Trimming takes the lowest-ranked line, or the one above it when the lowest is our own, so
    // our own line is never trimmed.
    while (scores.size() > MAX_SCORE_LINES) {
        auto lowest = std::prev(ranked.end());
        if (lowest->name == own_name) --lowest;
        scores.erase(lowest->name);
        ranked.erase(lowest);
    }
    // The server sets the ID only while that name is connected.
    if (player.has_id())
        if (const auto known = names.find(player.id()); known != names.end() && known->second.name.empty())
            known->second.name = name;
}

bool Roster::has_stats() const {
    return std::any_of(ranked.begin(), ranked.end(), [](const ScoreLine& line) {
        return line.chunks_cleared != 0 || line.right_flags != 0 || line.seconds_played != 0;
    });
}

std::string Roster::label(int id) const {
    const auto it = names.find(id);
    if (it != names.end() && !it->second.name.empty()) return it->second.name;
    // An unknown ID also gets the bare hex ID.
    return hex_id(id);
}

std::string Roster::own_label() const {
    if (!own_name.empty()) return own_name;
    return own_id ? hex_id(*own_id) : std::string();
}

std::vector<int> Roster::ids() const {
    std::vector<int> out;
    for (const auto& [id, known] : names) out.push_back(id);
    // names is unordered, so the IDs are sorted to give a stable order.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<int> Roster::in_order(const CursorMap& cursors) const {
    std::vector<std::pair<std::string, int>> keyed;
    for (const auto& [id, c] : cursors) keyed.emplace_back(label(id), id);
    // Pairs sort by label first, so equal labels fall back to ascending ID.
    std::sort(keyed.begin(), keyed.end());
    std::vector<int> out;
    for (const auto& [l, id] : keyed) out.push_back(id);
    return out;
}

std::size_t Roster::score_lines() const {
    // Our name adds a line only when it is set, absent from scores, and the table is not empty,
    // matching the zero line score_table inserts.
    const bool own_missing = !own_name.empty() && !scores.empty() && !scores.count(own_name);
    return scores.size() + (own_missing ? 1 : 0);
}

// Walks the lines best first as far as the rows go, so a drawing costs the same however
// long the table is.
std::vector<ScoreLine> Roster::score_table(std::size_t rows) const {
    std::vector<ScoreLine> table;
    if (ranked.empty()) return table;
    const bool own_missing = !own_name.empty() && !scores.count(own_name);
    const ScoreLine own_zero{own_name, 0, 0};
    bool zero_placed = !own_missing;
    for (auto it = ranked.begin(); table.size() < rows && (it != ranked.end() || !zero_placed);) {
        // Our zero line is merged in at its rank: before the first line it outranks, or at the end
        // once the lines run out.
        if (!zero_placed && (it == ranked.end() || RanksBefore()(own_zero, *it))) {
            table.push_back(own_zero);
            zero_placed = true;
        } else {
            table.push_back(*it++);
        }
    }
    if (table.empty() || own_name.empty()) return table;
    const bool own_shown =
        std::any_of(table.begin(), table.end(), [&](const ScoreLine& l) { return l.name == own_name; });
    // With rows 3 and lines A, B, C, D that all opened squares, our unsent zero line ranks last.
    // The walk gives A, B, C, and C is replaced by our zero line.
    if (!own_shown) table.back() = own_missing ? own_zero : *scores.at(own_name);
    return table;
}

std::string player_label(const Roster& roster, const message::Player& player) {
    const std::string name = clean_player_name(player.name());
    if (!name.empty()) return name;
    // Comparing with the hex ID tells whether the roster holds a name. A player known without one,
    // or not known at all, gets "Player " and the hex ID rather than the bare ID that label()
    // gives.
    if (roster.knows(player.id()) && roster.label(player.id()) != hex_id(player.id())) return roster.label(player.id());
    return "Player " + hex_id(player.id());
}

}  // namespace yv
