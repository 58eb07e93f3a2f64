/*
 * Sets up Boost.Log to write each record of info severity or above to a log file, and optionally
 * to stderr, as a red UTC timestamp, a blue severity and a green message in ANSI colours.
 */
#include "yv/Logging.h"

#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <locale>
#include <sstream>

#include <boost/core/null_deleter.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>

namespace logging = boost::log;
namespace sinks = boost::log::sinks;

namespace yv {

std::string format_log_time(std::time_t t) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    std::ostringstream out;
    // The classic locale keeps day names and digits independent of the global locale.
    out.imbue(std::locale::classic());
    out << std::put_time(&utc, "%a %d-%m-%Y %H:%M:%S");
    return out.str();
}

namespace {

void format_record(const logging::record_view& rec, logging::formatting_ostream& strm) {
    auto message = rec[logging::expressions::smessage];
    // A record with an empty message writes nothing at all, not even the timestamp.
    if (message && message->empty()) return;

    // The time is taken when the record is formatted, not from an attribute of the record.
    strm << "\033[31m" << format_log_time(std::time(nullptr)) << "\033[34m [";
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

}  // namespace
}  // namespace yv

void logging_init(std::string fname, bool log_to_stderr) {
    auto backend = boost::make_shared<sinks::text_ostream_backend>();
    // Opened for output without app, so an existing file is emptied; ate only places the start
    // position at its end.
    backend->add_stream(boost::make_shared<std::ofstream>(fname, std::ios::out | std::ios::ate));
    // The null deleter keeps the shared pointer from ever deleting std::clog.
    if (log_to_stderr) backend->add_stream(boost::shared_ptr<std::ostream>(&std::clog, boost::null_deleter()));
    backend->auto_flush(true);

    using Sink = sinks::synchronous_sink<sinks::text_ostream_backend>;
    auto sink = boost::make_shared<Sink>(backend);
    sink->set_formatter(&yv::format_record);

    auto core = logging::core::get();
    core->add_sink(sink);
    core->set_filter(logging::trivial::severity >= logging::trivial::info);
    logging::add_common_attributes();
}
