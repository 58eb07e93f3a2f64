#include "StatusLine.h"

namespace yv {

StatusLine::StatusLine(boost::asio::io_context& io_service, Window& line) : line(line), timer(io_service) {}

void StatusLine::show(std::string_view text, bool now) {
    message = text;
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

void StatusLine::draw() {
    line << Erase << Move(Vec(0, 0)) << std::string_view(text()) << Refresh;
}

}  // namespace yv
