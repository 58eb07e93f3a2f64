#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace yv {

namespace message {
class ChatLine;
}  // namespace message

// A chat line as this client keeps it: who said it and when it arrived here.
struct ChatEntry {
    using Clock = std::chrono::steady_clock;
    int32_t id = 0;
    std::string name;
    std::string text;
    Clock::time_point at;
};

// The last lines of chat the server relayed, oldest first. After a lost connection the
// server sends its last lines again: those already held are recognised and dropped.
class ChatLog {
public:
    // As many as the server keeps for those who join.
    static constexpr std::size_t KEPT = 50;

    // A line from the server, cleaned again: it ends up on the terminal. False when it
    // was dropped (nothing left to show, or held already).
    bool add(const message::ChatLine& line, ChatEntry::Clock::time_point at);
    // The lines that follow are the server's last ones again, until end_replay().
    void start_replay();
    void end_replay();
    bool replaying() const { return replay; }

    const std::deque<ChatEntry>& lines() const { return lines_; }

private:
    std::deque<ChatEntry> lines_;
    bool replay = false;
    // The lines held when the replay began, and how far the replay has matched them.
    std::vector<ChatEntry> before;
    std::size_t matched = 0;
};

}  // namespace yv
