#include "Logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/smart_ptr/weak_ptr.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>

#include "Utils.h"

namespace logging = boost::log;
namespace sinks = boost::log::sinks;

namespace yv {

std::string format_log_time(std::time_t t) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::put_time(&utc, "%a %d-%m-%Y %H:%M:%S");
    return out.str();
}

namespace {

// Formatting the time costs more than the rest of a line, and it changes once a second.
const std::string& current_log_time() {
    thread_local std::time_t formatted_at = -1;
    thread_local std::string text;
    const std::time_t now = std::time(nullptr);
    if (now != formatted_at) {
        text = format_log_time(now);
        formatted_at = now;
    }
    return text;
}

void format_record(const logging::record_view& rec, logging::formatting_ostream& strm) {
    auto message = rec[logging::expressions::smessage];
    if (message && message->empty()) return;

    strm << "\033[31m" << current_log_time() << "\033[34m [";
    if (auto severity = rec[logging::trivial::severity]) {
        const char* name = logging::trivial::to_string(*severity);
        if (name)
            strm << name;
        else
            strm << static_cast<int>(*severity);
    }
    strm << "] \033[32m";
    if (message) strm << *message;
    strm << "\033[0m";
}

// Writes the lines to the log file and, when asked, to standard error. While a loop is
// set, the lines of one turn leave together at its end: a server generating many chunks a
// turn would otherwise spend more time in write calls than in the game. Warnings and
// errors, and a turn that logs a great deal, are written at once.
class LineBackend
    : public sinks::basic_formatted_sink_backend<
          char, sinks::combine_requirements<sinks::synchronized_feeding, sinks::flushing>::type> {
public:
    LineBackend(const std::string& fname, bool to_stderr)
        : file(::open(fname.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)), to_stderr(to_stderr) {}
    ~LineBackend() {
        flush();
        if (file >= 0) ::close(file);
    }
    LineBackend(const LineBackend&) = delete;
    LineBackend& operator=(const LineBackend&) = delete;

    // `post_flush` posts a flush to the end of the loop's turn; none: no loop.
    void wait_for_turns(std::function<void()> post) {
        post_flush = std::move(post);
        flush_posted = false;
    }

    void consume(const logging::record_view& rec, const string_type& line) {
        pending.append(line).push_back('\n');
        const auto severity = rec[logging::trivial::severity];
        if (!post_flush || (severity && *severity >= logging::trivial::warning) || pending.size() >= MAX_PENDING) {
            flush();
        } else if (!flush_posted) {
            flush_posted = true;
            post_flush();
        }
    }

    void flush() {
        flush_posted = false;
        if (pending.empty()) return;
        // A log that cannot be written must not stop the program: failures are ignored.
        if (file >= 0) utils::write_all(file, pending);
        if (to_stderr) utils::write_all(STDERR_FILENO, pending);
        pending.clear();
    }

private:
    static constexpr size_t MAX_PENDING = 64 * 1024;
    int file;
    bool to_stderr;
    std::string pending;
    std::function<void()> post_flush;
    bool flush_posted = false;
};

using Sink = sinks::synchronous_sink<LineBackend>;

}  // namespace

struct LogSink::Impl {
    boost::shared_ptr<Sink> sink;
};

void LogSink::write_per_turn(boost::asio::io_context* loop) {
    if (!impl) return;
    std::function<void()> post;
    if (loop != nullptr) {
        // Through the frontend, which serialises the backend's use.
        post = [loop, sink = boost::weak_ptr<Sink>(impl->sink)] {
            boost::asio::post(*loop, [sink] {
                if (auto live = sink.lock()) live->flush();
            });
        };
    }
    impl->sink->locked_backend()->wait_for_turns(std::move(post));
}

void LogSink::flush() {
    if (impl) impl->sink->flush();
}

LogLinesPerTurn::LogLinesPerTurn(LogSink& sink, boost::asio::io_context& loop) : sink(sink) {
    sink.write_per_turn(&loop);
}

LogLinesPerTurn::~LogLinesPerTurn() {
    sink.write_per_turn(nullptr);
    sink.flush();
}

LogSink logging_init(std::string fname, bool log_to_stderr) {
    auto sink = boost::make_shared<Sink>(boost::make_shared<LineBackend>(fname, log_to_stderr));
    sink->set_formatter(&format_record);

    auto core = logging::core::get();
    core->add_sink(sink);
    core->set_filter(logging::trivial::severity >= logging::trivial::info);
    logging::add_common_attributes();
    LogSink handle;
    handle.impl = std::make_shared<LogSink::Impl>(LogSink::Impl{sink});
    return handle;
}

}  // namespace yv
