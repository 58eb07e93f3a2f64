#include "ChatLog.h"

#include "yarv.pb.h"
#include "PlayerName.h"

namespace yv {

namespace {

bool same(const ChatEntry& a, const ChatEntry& b) { return a.id == b.id && a.name == b.name && a.text == b.text; }

}  // namespace

bool ChatLog::add(const message::ChatLine& line, ChatEntry::Clock::time_point at) {
    ChatEntry entry{line.id(), clean_player_name(line.name()), clean_player_name(line.text(), MAX_CHAT_CHARACTERS), at};
    if (entry.text.empty()) return false;
    if (replay) {
        // The server's last lines come in the order they were said, as ours were: a
        // line held before is found at or after the last one found.
        for (std::size_t i = matched; i < before.size(); ++i) {
            if (!same(before[i], entry)) continue;
            matched = i + 1;
            return false;
        }
    }
    lines_.push_back(std::move(entry));
    if (lines_.size() > KEPT) lines_.pop_front();
    return true;
}

void ChatLog::start_replay() {
    replay = true;
    before.assign(lines_.begin(), lines_.end());
    matched = 0;
}

void ChatLog::end_replay() {
    replay = false;
    before.clear();
    matched = 0;
}

}  // namespace yv
