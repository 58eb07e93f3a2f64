#include "ServerStartup.h"

#include <sys/resource.h>

#include <csignal>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "Argparse.h"
#include "Config.h"
#include "Logging.h"
#include "ServerApp.h"

namespace yv {
namespace {

// Every client holds a descriptor: allow as many as the system lets this process have.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        BOOST_LOG_TRIVIAL(warning) << "[yv] Unable to raise the descriptor limit to " << limit.rlim_max;
}

}  // namespace

void startServer(LogSink& log) {
    const int port = parse_port(config["port"].get<std::string>());
    raise_descriptor_limit();
    boost::asio::io_context loop;
    // Outlives the server: a second signal during the final save is caught here instead
    // of ending the process half-way through writing.
    boost::asio::signal_set signals(loop, SIGINT, SIGTERM);
    // A file grown past the size limit is a full disk to the writers, not the end.
    std::signal(SIGXFSZ, SIG_IGN);
    server::ServerApp app(loop, log, port);
    signals.async_wait([&app](const boost::system::error_code& ec, int signal_number) {
        if (ec) return;
        BOOST_LOG_TRIVIAL(info) << "[yv] Received signal " << signal_number << ", stopping server";
        app.stop();
    });
    app.run();
    BOOST_LOG_TRIVIAL(info) << "[yv] Server stopped";
}

}  // namespace yv
