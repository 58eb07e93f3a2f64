#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ChatLog.h"
#include "Window.h"

namespace yv {

// The last lines of chat at the bottom of the board, over it: the newest few, each shown
// for a minute so they do not cover the board for good, or, larger, all that fit.
class ChatArea {
public:
    using Clock = ChatEntry::Clock;
    static constexpr int SMALL_ROWS = 3;
    static constexpr Clock::duration SHOWN_FOR = std::chrono::seconds(60);
    // On a shorter board the area would hide most of it: lines go to the status line.
    static constexpr int MIN_BOARD_ROWS = 12;

    // How a sender is shown: its label and its colour pair (0: none).
    struct Sender {
        std::string label;
        short colour = 0;
    };
    using SenderOf = std::function<Sender(const ChatEntry&)>;

    // One row of the area: the sender's part (on a line's first row only) and the text.
    struct Row {
        std::wstring name;
        short colour = 0;
        std::wstring text;
    };
    // `lines` as rows `cols` wide, the newest last, at most `rows` of them.
    static std::vector<Row> layout(const std::deque<ChatEntry>& lines, const SenderOf& sender, int cols, int rows);

    // The larger box, toggled.
    bool big = false;

    // Whether anything of it is on a board `board_rows` tall.
    static bool fits(int board_rows) { return board_rows >= MIN_BOARD_ROWS; }

    // Draws over the bottom of `board`, after the board itself. Returns when the oldest
    // line shown leaves the small area, for a drawing then.
    std::optional<Clock::time_point> draw(Window& board, const std::deque<ChatEntry>& lines, const SenderOf& sender,
                                          Clock::time_point now) const;
};

}  // namespace yv
