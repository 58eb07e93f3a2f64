#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include <boost/log/trivial.hpp>

namespace boost::asio {
class io_context;
}

// Every module logs through the one process-wide trivial logger:
//   BOOST_LOG_TRIVIAL(info) << "[tag] message";

namespace yv {

// The log's one sink: records of severity info and above, one coloured line each with the
// time in UTC, to a file (emptied at start, and past a size moved aside to "<file>.1")
// and, when asked, to standard error.
class LogSink {
public:
    // No sink: flushing does nothing (a process or a test that logs nowhere).
    LogSink() = default;

    // With a loop, info lines wait for the end of its current turn, or for flush(), and
    // leave in one write per destination; warnings and errors still go at once. Without
    // one, every line goes at once.
    void write_per_turn(boost::asio::io_context* loop);
    // Writes out the lines that wait.
    void flush();

private:
    struct Impl;
    friend LogSink logging_init(std::string fname, bool log_to_stderr, uint64_t max_bytes, const std::string& role);
    std::shared_ptr<Impl> impl;
};

// The log file's size past which it is moved aside: 64 MiB.
constexpr uint64_t DEFAULT_LOG_MAX_BYTES = uint64_t{64} << 20;

// How many names beside a log that is in use are tried: "yarv.client.log", then
// "yarv.client.2.log" up to "yarv.client.16.log".
constexpr int MAX_LOGS_BESIDE = 16;

// Adds the sink to the process-wide logger and returns it. The file is locked (flock) for
// as long as the process runs and emptied only once locked; when another process holds
// it, the log goes beside it, under a name with `role` in it ("yarv.client.log"), and its
// first line says so. Once the file holds `max_bytes` (0: no limit) it becomes
// "<file>.1", replacing the one before, and a new file starts. Throws std::runtime_error
// for a name the file backend cannot take, or when every name tried is in use.
LogSink logging_init(std::string fname, bool log_to_stderr, uint64_t max_bytes = DEFAULT_LOG_MAX_BYTES,
                     const std::string& role = "");

// While one lives, the sink's lines wait for the end of each turn of `loop`; the server's
// loop makes one for as long as it runs, and flushes the lines before any socket write,
// so no client hears of an action before the log has it.
class LogLinesPerTurn {
public:
    LogLinesPerTurn(LogSink& sink, boost::asio::io_context& loop);
    ~LogLinesPerTurn();
    LogLinesPerTurn(const LogLinesPerTurn&) = delete;
    LogLinesPerTurn& operator=(const LogLinesPerTurn&) = delete;

    void flush() { sink.flush(); }

private:
    LogSink& sink;
};

// The time prefix of a log line: "%a %d-%m-%Y %H:%M:%S" in UTC, classic locale.
std::string format_log_time(std::time_t t);
}  // namespace yv
