/*
 * Keeps the sessions in one list with indexes into it: a map from connection to list position, a
 * map from name_key to session, and either the whole-board set or the area grid. Every method
 * updates these indexes together.
 */
#include "Sessions.h"

#include "PlayerName.h"

namespace yv::server {

Session* Sessions::find(const Connection& connection) {
    const auto it = by_connection.find(&connection);
    return it == by_connection.end() ? nullptr : &*it->second;
}

const Session* Sessions::named(const std::string& name) const {
    const auto it = by_name.find(name_key(name));
    return it == by_name.end() ? nullptr : it->second;
}

Session& Sessions::start(Connection& connection, ActionBudget::Share budget) {
    list.emplace_back(connection, std::move(budget));
    // A list iterator stays valid while other sessions are added or erased, so the map can hold
    // it.
    by_connection.emplace(&connection, std::prev(list.end()));
    whole_board.insert(&list.back());
    return list.back();
}

void Sessions::set_name(Session& session, const std::string& name) {
    session.player.set_name(name);
    by_name.insert_or_assign(name_key(name), &session);
}

void Sessions::set_area(Session& session, const Area& area) {
    session.area = area;
    whole_board.erase(&session);
    areas.place(&session, area);
}

// The pointer is taken before the list erase destroys the session, and every index is cleared of
// it first.
void Sessions::end(const Connection& connection) {
    const auto it = by_connection.find(&connection);
    if (it == by_connection.end()) return;
    const Session& session = *it->second;
    if (session.player.has_name()) by_name.erase(name_key(session.player.name()));
    Session* const held = &*it->second;
    whole_board.erase(held);
    areas.remove(held);
    list.erase(it->second);
    by_connection.erase(it);
}

}  // namespace yv::server
