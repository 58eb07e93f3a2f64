#include "Logging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <ctime>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
#include <iomanip>
#include <locale>
#include <sstream>
#include <vector>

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

// The advisory lock (flock) a process holds on its log file for as long as it runs, so
// that another yarv started in the same folder neither empties the file nor writes into
// it. A file system without locks leaves every file free, as before there were locks.
class HeldLog {
public:
    HeldLog() = default;
    explicit HeldLog(int fd) : fd(fd) {}
    HeldLog(HeldLog&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    HeldLog& operator=(HeldLog&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~HeldLog() {
        if (fd >= 0) ::close(fd);
    }

    // After the file was moved aside, locks the one now at `path` instead.
    void follow(const std::string& path) {
        struct stat held {}, now {};
        if (fd >= 0 && ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
            held.st_ino == now.st_ino)
            return;
        const int next = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (next < 0) return;
        if (::flock(next, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            ::close(next);
            return;
        }
        *this = HeldLog(next);
    }

private:
    int fd = -1;
};

// Takes the lock on `path` without waiting and empties the file; nullopt when another
// process holds it. A file that cannot be opened is left to the backend, which gives up
// on it at the first line.
std::optional<HeldLog> claim_log(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return HeldLog();
    // Any number of processes may write to /dev/null or a terminal.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return HeldLog(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        return std::nullopt;
    }
    // Emptied only once it is ours.
    [[maybe_unused]] const int ignored = ::ftruncate(fd, 0);
    return HeldLog(fd);
}

// The n-th name beside "yarv.log" for `role`: "yarv.client.log", then "yarv.client.2.log"
// ("yarv.2.log" without a role); a name without an extension gets the tag at its end.
std::string name_beside(const std::string& fname, const std::string& role, int n) {
    std::string tag = role.empty() ? "." + std::to_string(n + 1) : "." + role;
    if (n > 1 && !role.empty()) tag += "." + std::to_string(n);
    const std::filesystem::path path(fname);
    if (!path.has_stem() || !path.has_extension()) return fname + tag;
    return std::filesystem::path(path).replace_filename(path.stem().string() + tag + path.extension().string()).string();
}

// Writes the lines to the log file and, when asked, to standard error. While a loop is
// set, the lines of one turn leave together at its end: a server generating many chunks a
// turn would otherwise spend more time in write calls than in the game. Warnings and
// errors, and a turn that logs a great deal, are written at once. The file is emptied
// at start; past `max_bytes` it becomes "<file>.1", replacing the one before.
class LineBackend
    : public sinks::basic_formatted_sink_backend<
          char, sinks::combine_requirements<sinks::synchronized_feeding, sinks::flushing>::type> {
public:
    // `lock` holds the file, already emptied (see claim_log).
    LineBackend(const std::string& fname, HeldLog lock, bool to_stderr, uint64_t max_bytes)
        : file(boost::make_shared<sinks::text_file_backend>(
              keywords::file_name = fname, keywords::target_file_name = fname + ".1",
              keywords::open_mode = std::ios_base::out | std::ios_base::app,
              keywords::rotation_size = max_bytes == 0 ? std::numeric_limits<uintmax_t>::max() : max_bytes,
              keywords::enable_final_rotation = false)),
          lock(std::move(lock)),
          to_stderr(to_stderr) {
        // A file moved aside takes the lock with it: the new one is locked as it opens.
        file->set_open_handler([this, fname](std::ostream&) { this->lock.follow(fname); });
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
    HeldLog lock;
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

LogSink logging_init(std::string fname, bool log_to_stderr, uint64_t max_bytes, const std::string& role) {
    // The file backend reads placeholders such as %N or %Y in a name, and there is no
    // escaping them.
    if (std::filesystem::path(fname).filename().string().find('%') != std::string::npos)
        throw std::runtime_error("Unable to log to '" + fname + "': a log file's name may not contain '%'");
    // A log another running yarv holds is left to it; this process writes beside it.
    std::vector<std::string> held;
    std::optional<HeldLog> lock = claim_log(fname);
    for (int n = 1; !lock; ++n) {
        held.push_back(fname);
        if (n > MAX_LOGS_BESIDE)
            throw std::runtime_error("Unable to log to '" + held.front() + "': it and the " +
                                     std::to_string(MAX_LOGS_BESIDE) +
                                     " names beside it are in use by other running yarv processes");
        fname = name_beside(held.front(), role, n);
        lock = claim_log(fname);
    }
    auto sink =
        boost::make_shared<Sink>(boost::make_shared<LineBackend>(fname, std::move(*lock), log_to_stderr, max_bytes));
    sink->set_formatter(&format_record);

    auto core = logging::core::get();
    core->add_sink(sink);
    core->set_filter(logging::trivial::severity >= logging::trivial::info);
    logging::add_common_attributes();
    LogSink handle;
    handle.impl = std::make_shared<LogSink::Impl>(LogSink::Impl{sink});
    if (!held.empty()) {
        std::string names;
        for (const std::string& name : held) names += (names.empty() ? "'" : ", '") + name + "'";
        BOOST_LOG_TRIVIAL(info) << "[yv] Logging to '" << fname << "': " << names
                                << (held.size() == 1 ? " is in use by another running yarv"
                                                     : " are in use by other running yarv processes");
    }
    return handle;
}

}  // namespace yv
