#pragma once

#include <string>

#include <boost/log/trivial.hpp>

// Every module logs through the one process-wide trivial logger:
//   BOOST_LOG_TRIVIAL(info) << "[tag] message";

// Sends records of severity info and above to `fname` (truncated) and, when asked, to
// standard error, one coloured line per record with the time in UTC.
void logging_init(std::string fname, bool log_to_stderr);

namespace yv {
// The time prefix of a log line: "%a %d-%m-%Y %H:%M:%S" in UTC, classic locale.
std::string format_log_time(std::time_t t);
}  // namespace yv
