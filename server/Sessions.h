#pragma once

#include <list>
#include <string>
#include <unordered_map>

#include "Session.h"

namespace yv::server {

// The sessions of the connected clients, in order of arrival, found by connection and by
// player name, which finds every name a reader could take for it (see name_key). Ending
// a session forgets everything about it at once.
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
};

}  // namespace yv::server
