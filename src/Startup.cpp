/*
 * Builds the global config in layers, then launches the server or the client. run merges built-in
 * defaults, then the first rc file that loads, then the command-line options, so each later layer
 * overrides the earlier ones. It then ignores SIGINT and SIGTERM, starts logging and hands off to
 * startServer or startClient; app_main maps every escaping exception to an exit code.
 */
#include "yv/Startup.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "yv/Argparse.h"
#include "yv/Config.h"
#include "yv/Logging.h"

namespace yv {
namespace {

void ignore_signal(int) {}

json default_arguments() {
    return json{{"port", "4096"},
                {"save_path", "./save.yv"},
                {"game", "save.yv"},
                {"log_file", "yarv.log"},
                {"show_overflagged", true},
                {"mouse", false}};
}

// Tries the rc-file candidates in order and merges the first that opens.
bool load_rc_file(const std::string& config_file) {
    // The named file is tried first, then the working directory, then home, then the system-wide
    // copy; the search stops at the first that loads.
    std::vector<std::string> candidates{config_file, ".yvrc"};
    if (const char* home = std::getenv("HOME")) candidates.push_back(std::string(home) + "/.yvrc");
    candidates.push_back("/etc/yvrc");
    for (const auto& path : candidates)
        if (config.load(path, true)) return true;
    return false;
}

int run(int argc, char** argv) {
    config.merge(default_arguments());
    options_map arguments = parse_options(argc, argv);

    bool rc_loaded = load_rc_file(arguments["config_file"]);
    // This fails only when no candidate loaded and a file was named, so a named file that fails is
    // passed over silently when a fallback loads.
    if (!rc_loaded && !arguments["config_file"].empty()) {
        const char* message =
            "[yv] Unable to load config file specified, are you sure you have the correct permissions, et "
            "cetera?";
        BOOST_LOG_TRIVIAL(error) << message;
        std::cerr << message << std::endl;
        return 255;
    }
    if (rc_loaded) check_setting_types(config.values(), config.get_filename());

    json options = json::object();
    for (const auto& [key, value] : arguments) options[key] = value;
    // Switches on the command line are booleans like their rc-file keys.
    if (options.contains("mouse")) options["mouse"] = true;
    config.merge(options);

    // The empty handler stands in for default termination on these signals.
    std::signal(SIGINT, ignore_signal);
    std::signal(SIGTERM, ignore_signal);

    // Server mode is chosen only when the setting compares equal to the string "true".
    bool server_mode = config["server"] == "true";
    logging_init(config["log_file"].get<std::string>(), server_mode);

    if (server_mode)
        startServer();
    else
        startClient();
    return 0;
}

}  // namespace

int app_main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const utils::exit_unwind_stack&) {
        return 0;
    } catch (const ConfigError& e) {
        std::cerr << e.what() << std::endl;
        return 255;
    } catch (const std::exception& e) {
        // Every error that ends the process says itself what went wrong and where.
        std::cerr << e.what() << std::endl;
        return 1;
    } catch (...) {
        std::cerr << "yarv: unexpected error" << std::endl;
        return 1;
    }
}

}  // namespace yv
