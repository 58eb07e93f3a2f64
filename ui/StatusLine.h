#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "Window.h"

namespace yv {

// The bottom line of the screen: an event message that clears itself after a few
// seconds (a newer one replaces it), or a question that stays until it is answered. Text
// longer than the line wraps onto the rows its owner gives it.
class StatusLine {
public:
    static constexpr std::chrono::seconds shown_for{5};
    // Given the rows the text wants, the owner makes the window that tall, or as tall as
    // it can spare, and says how tall.
    using MakeRoom = std::function<int(int wanted)>;

    // Without `make_room` the line stays one row and long text is cut at its end.
    StatusLine(boost::asio::io_context& io_service, Window& line, MakeRoom make_room = {});

    // Shows `text` (UTF-8) for `shown_for`; a question being asked stays in front of it.
    // Without `now` the line is written by the next draw().
    void show(std::string_view text, bool now = true);
    // Shows `question` until close_question().
    void ask(std::string_view question);
    void close_question();
    bool asking() const { return !question.empty(); }
    // What the line shows now.
    const std::string& text() const { return asking() ? question : message; }
    // While a prompt is set the line is one row that `prompt` fills, in front of messages
    // (a question still comes first); an empty function takes it away.
    void set_prompt(std::function<void(Window&)> prompt);
    bool prompting() const { return static_cast<bool>(prompt); }
    // Writes the line again, for example after a new layout.
    void draw();

private:
    Window& line;
    MakeRoom make_room;
    boost::asio::steady_timer timer;
    std::string message;
    std::string question;
    std::function<void(Window&)> prompt;
};

}  // namespace yv
