#include "Roster.h"

#include <algorithm>
#include <tuple>

#include "yarv.pb.h"
#include "PlayerName.h"
#include "Utils.h"

namespace yv {
namespace {

std::string hex_id(int id) {
    const std::wstring hex = utils::int_to_hex(id);
    return std::string(hex.begin(), hex.end());
}

// Best first: most squares opened, then fewest mines, then by name.
bool ranks_before(const ScoreLine& a, const ScoreLine& b) {
    return std::tuple(-a.squares_opened, a.mines_hit, a.name) < std::tuple(-b.squares_opened, b.mines_hit, b.name);
}

}  // namespace

void Roster::welcome(const message::Welcome& welcome) {
    names.clear();
    own_id.reset();
    own_name.clear();
    if (welcome.has_you()) {
        if (welcome.you().has_id()) own_id = welcome.you().id();
        own_name = clean_player_name(welcome.you().name());
    }
    for (int i = 0; i < welcome.nplayers() && i < welcome.players_size(); ++i) join(welcome.players(i));
}

void Roster::join(const message::Player& player) {
    if (own_id && player.id() == *own_id) return;
    names[player.id()] = clean_player_name(player.name());
}

void Roster::quit(int id) { names.erase(id); }

void Roster::update(const message::Player& player) {
    const std::string name = clean_player_name(player.name());
    if (name.empty()) return;
    ScoreLine& line = scores[name];
    line.name = name;
    line.squares_opened = player.squares_opened();
    line.mines_hit = player.mines_hit();
    // The server sets the ID only while that name is connected.
    if (player.has_id() && names.count(player.id()) && names[player.id()].empty()) names[player.id()] = name;
}

std::string Roster::label(int id) const {
    const auto it = names.find(id);
    if (it != names.end() && !it->second.empty()) return it->second;
    return hex_id(id);
}

std::string Roster::own_label() const {
    if (!own_name.empty()) return own_name;
    return own_id ? hex_id(*own_id) : std::string();
}

std::vector<int> Roster::ids() const {
    std::vector<int> out;
    for (const auto& [id, name] : names) out.push_back(id);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<int> Roster::in_order(const CursorMap& cursors) const {
    std::vector<std::pair<std::string, int>> keyed;
    for (const auto& [id, c] : cursors) keyed.emplace_back(label(id), id);
    std::sort(keyed.begin(), keyed.end());
    std::vector<int> out;
    for (const auto& [l, id] : keyed) out.push_back(id);
    return out;
}

std::size_t Roster::score_lines() const {
    const bool own_missing = !own_name.empty() && !scores.empty() && !scores.count(own_name);
    return scores.size() + (own_missing ? 1 : 0);
}

std::vector<ScoreLine> Roster::score_table(std::size_t rows) const {
    std::vector<ScoreLine> all;
    for (const auto& [name, line] : scores) all.push_back(line);
    if (!own_name.empty() && !all.empty() && !scores.count(own_name)) all.push_back(ScoreLine{own_name, 0, 0});
    std::sort(all.begin(), all.end(), ranks_before);
    if (all.size() <= rows) return all;
    std::vector<ScoreLine> table(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(rows));
    if (rows == 0 || own_name.empty()) return table;
    const bool own_shown =
        std::any_of(table.begin(), table.end(), [&](const ScoreLine& l) { return l.name == own_name; });
    if (!own_shown)
        table.back() = *std::find_if(all.begin(), all.end(), [&](const ScoreLine& l) { return l.name == own_name; });
    return table;
}

std::string player_label(const Roster& roster, const message::Player& player) {
    const std::string name = clean_player_name(player.name());
    if (!name.empty()) return name;
    if (roster.knows(player.id()) && roster.label(player.id()) != hex_id(player.id())) return roster.label(player.id());
    return "Player " + hex_id(player.id());
}

}  // namespace yv
