#pragma once

#include <functional>
#include <unordered_map>

#include <boost/signals2/signal.hpp>

namespace yv {

// Message type -> handlers. A type nobody registered for is dropped silently.
template <typename Key, typename... Args>
class EventMap {
public:
    EventMap() = default;

    void connect(Key t, std::function<void(Args...)> fn) { map[t].connect(std::move(fn)); }

    void fire(Key t, Args... args) {
        auto it = map.find(t);
        if (it == map.end()) return;
        it->second(args...);
    }

private:
    std::unordered_map<Key, boost::signals2::signal<void(Args...)>> map;
};

}  // namespace yv
