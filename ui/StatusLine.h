#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "Window.h"

namespace yv {

// The bottom line of the screen: an event message that clears itself after a few
// seconds (a newer one replaces it), or a question that stays until it is answered.
class StatusLine {
public:
    static constexpr std::chrono::seconds shown_for{5};

    StatusLine(boost::asio::io_context& io_service, Window& line);

    // Shows `text` (UTF-8) for `shown_for`; a question being asked stays in front of it.
    // Without `now` the line is written by the next draw().
    void show(std::string_view text, bool now = true);
    // Shows `question` until close_question().
    void ask(std::string_view question);
    void close_question();
    bool asking() const { return !question.empty(); }
    // What the line shows now.
    const std::string& text() const { return asking() ? question : message; }
    // Writes the line again, for example after a new layout.
    void draw();

private:
    Window& line;
    boost::asio::steady_timer timer;
    std::string message;
    std::string question;
};

}  // namespace yv
