#pragma once

#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "InterestGrid.h"
#include "Session.h"

namespace yv::server {

// The sessions of the connected clients, in order of arrival, found by connection, by
// player name (which finds every name a reader could take for it, see name_key) and by
// the chunks they hear of. Ending a session forgets everything about it at once.
class Sessions {
public:
    using List = std::list<Session>;

    // The connection's session, or null when it has none.
    Session* find(const Connection& connection);
    // The session playing under `name`, or under a name taken for it, or null.
    const Session* named(const std::string& name) const;
    // Starts a session for `connection`, which has none.
    Session& start(Connection& connection, ActionBudget::Share budget);
    // Gives the session's player `name` (non-empty, and neither it nor a name taken for
    // it is in use).
    void set_name(Session& session, const std::string& name);
    void end(const Connection& connection);
    // The session hears from now on only of the chunks of `area` (it heard of the whole
    // board before its first area).
    void set_area(Session& session, const Area& area);

    // Calls fn(session) for every session that hears of a change to `chunk`: those whose
    // area holds it and those that hear of the whole board.
    template <typename F>
    void for_each_hearing(const Coordinates& chunk, F&& fn) {
        for_each_without_area(fn);
        areas.for_each_holding(chunk, fn);
    }
    // Calls fn(session) for every session that hears of the whole board.
    template <typename F>
    void for_each_without_area(F&& fn) {
        for (Session* session : whole_board) fn(*session);
    }
    // Calls fn(session) for every session with an area.
    template <typename F>
    void for_each_with_area(F&& fn) {
        if (areas.size() == 0) return;
        for (Session& session : list)
            if (session.area) fn(session);
    }

    size_t size() const { return list.size(); }
    List::iterator begin() { return list.begin(); }
    List::iterator end() { return list.end(); }
    List::const_iterator begin() const { return list.begin(); }
    List::const_iterator end() const { return list.end(); }

private:
    List list;
    std::unordered_map<const Connection*, List::iterator> by_connection;
    // name_key -> session.
    std::unordered_map<std::string, const Session*> by_name;
    std::unordered_set<Session*> whole_board;
    InterestGrid<Session> areas;
};

}  // namespace yv::server
