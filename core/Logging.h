#pragma once

#include <ctime>
#include <string>

#include <boost/log/trivial.hpp>

namespace boost::asio {
class io_context;
}

// Every module logs through the one process-wide trivial logger:
//   BOOST_LOG_TRIVIAL(info) << "[tag] message";

// Sends records of severity info and above to `fname` (truncated) and, when asked, to
// standard error, one coloured line per record with the time in UTC.
void logging_init(std::string fname, bool log_to_stderr);

namespace yv {
// While one lives, info lines wait for the end of the loop's current turn, or for
// flush_log_lines(), and leave in one write per destination; warnings and errors still go
// at once. The server's loop makes one for as long as it runs, and flushes the lines
// before any socket write, so no client hears of an action before the log has it.
class LogLinesPerTurn {
public:
    explicit LogLinesPerTurn(boost::asio::io_context& loop);
    ~LogLinesPerTurn();
    LogLinesPerTurn(const LogLinesPerTurn&) = delete;
    LogLinesPerTurn& operator=(const LogLinesPerTurn&) = delete;
};

// Writes out the lines waiting for the end of the turn.
void flush_log_lines();

// For a forked process, which never runs its parent's loop: every line goes at once.
void write_log_lines_at_once();

// The time prefix of a log line: "%a %d-%m-%Y %H:%M:%S" in UTC, classic locale.
std::string format_log_time(std::time_t t);
}  // namespace yv
