#include "Logging.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ctime>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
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
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>

#include "Utils.h"

namespace logging = boost::log;
namespace sinks = boost::log::sinks;
namespace keywords = boost::log::keywords;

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
// errors, and a turn that logs a great deal, are written at once. The file is truncated
// at start; past `max_bytes` it becomes "<file>.1", replacing the one before.
class LineBackend
    : public sinks::basic_formatted_sink_backend<
          char, sinks::combine_requirements<sinks::synchronized_feeding, sinks::flushing>::type> {
public:
    LineBackend(const std::string& fname, bool to_stderr, uint64_t max_bytes)
        : file(boost::make_shared<sinks::text_file_backend>(
              keywords::file_name = fname, keywords::target_file_name = fname + ".1",
              keywords::open_mode = std::ios_base::out | std::ios_base::app,
              keywords::rotation_size = max_bytes == 0 ? std::numeric_limits<uintmax_t>::max() : max_bytes,
              keywords::enable_final_rotation = false)),
          to_stderr(to_stderr) {
        // The backend opens its file at the first line; the log is there, and empty, from
        // the start.
        std::ofstream(fname, std::ios_base::out | std::ios_base::trunc);
    }
    ~LineBackend() { flush(); }
    LineBackend(const LineBackend&) = delete;
    LineBackend& operator=(const LineBackend&) = delete;

    // `post_flush` posts a flush to the end of the loop's turn; none: no loop.
    void wait_for_turns(std::function<void()> post) {
        post_flush = std::move(post);
        flush_posted = false;
    }

    void consume(const logging::record_view& rec, const string_type& line) {
        // The file's stream holds the line until the flush.
        write_file([&] { file->consume(rec, line); });
        if (to_stderr) pending.append(line).push_back('\n');
        ++lines;
        const auto severity = rec[logging::trivial::severity];
        if (!post_flush || (severity && *severity >= logging::trivial::warning) || pending.size() >= MAX_PENDING ||
            lines >= MAX_PENDING_LINES) {
            flush();
        } else if (!flush_posted) {
            flush_posted = true;
            post_flush();
        }
    }

    void flush() {
        flush_posted = false;
        if (lines == 0) return;
        lines = 0;
        write_file([&] { file->flush(); });
        if (to_stderr) utils::write_all(STDERR_FILENO, pending);
        pending.clear();
    }

private:
    // A log that cannot be written must not stop the program: a file that cannot be opened
    // or rotated is given up, as writes that fail are ignored.
    template <typename Write>
    void write_file(Write write) {
        if (!file) return;
        try {
            write();
        } catch (const std::exception&) {
            file.reset();
        }
    }

    static constexpr size_t MAX_PENDING = 64 * 1024;
    static constexpr size_t MAX_PENDING_LINES = 512;
    boost::shared_ptr<sinks::text_file_backend> file;
    bool to_stderr;
    size_t lines = 0;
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

LogSink logging_init(std::string fname, bool log_to_stderr, uint64_t max_bytes) {
    // The file backend reads placeholders such as %N or %Y in a name, and there is no
    // escaping them.
    if (std::filesystem::path(fname).filename().string().find('%') != std::string::npos)
        throw std::runtime_error("Unable to log to '" + fname + "': a log file's name may not contain '%'");
    auto sink = boost::make_shared<Sink>(boost::make_shared<LineBackend>(fname, log_to_stderr, max_bytes));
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
