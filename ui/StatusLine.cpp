/*
 * Drives one window that shows, in order of priority, a prompt, a question or a timed message,
 * wrapping the text onto as many rows as make_room grants.
 */
#include "StatusLine.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "TextWrap.h"

namespace yv {

StatusLine::StatusLine(boost::asio::io_context& io_service, Window& line, MakeRoom make_room)
    : line(line), make_room(std::move(make_room)), timer(io_service) {}

void StatusLine::show(std::string_view text, bool now) {
    message = text;
    // Setting a new expiry cancels the wait of any earlier message; that handler then gets an
    // error and returns, so it cannot clear this newer text.
    timer.expires_after(shown_for);
    timer.async_wait([this](const boost::system::error_code& ec) {
        if (ec) return;
        message.clear();
        draw();
    });
    if (now) draw();
}

void StatusLine::ask(std::string_view text) {
    question = text;
    draw();
}

void StatusLine::close_question() {
    question.clear();
    draw();
}

void StatusLine::set_prompt(std::function<void(Window&)> drawn) {
    prompt = std::move(drawn);
    draw();
}

void StatusLine::draw() {
    if (prompt && !asking()) {
        if (make_room) make_room(1);
        line << Erase;
        prompt(line);
        line << Refresh;
        return;
    }
    // The line never writes its last column (it may be the screen's bottom-right cell).
    const std::wstring shown = screen_text(text());
    std::vector<std::wstring> lines = wrap_text(shown, line.cols - 1);
    const int wanted = static_cast<int>(lines.size());
    const size_t rows = static_cast<size_t>(std::max(make_room ? make_room(wanted) : 1, 1));
    // What does not fit goes on the last row, to be cut at its end.
    if (rows == 1) {
        lines = {shown};
    } else if (lines.size() > rows) {
        for (size_t i = rows; i < lines.size(); ++i) lines[rows - 1] += L' ' + lines[i];
        lines.resize(rows);
    }
    line << Erase;
    for (size_t i = 0; i < lines.size(); ++i) line << Move(Vec(0, static_cast<int>(i))) << lines[i];
    line << Refresh;
}

}  // namespace yv
