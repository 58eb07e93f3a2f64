#include "Startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Argparse.h"
#include "ClientStartup.h"
#include "Config.h"
#include "Logging.h"
#include "PlayerName.h"
#include "ServerStartup.h"

namespace yv {
namespace {

void ignore_signal(int) {}

json default_arguments() {
    return json{{"port", "4096"},
                {"save_path", "./save.yv"},
                {"game", "save.yv"},
                {"log_file", "yarv.log"},
                {"show_overflagged", true},
                {"own_names", true},
                {"max_actions_per_second", 60},
                {"max_action_burst", 240},
                {"max_new_chunks_per_second", 10},
                {"max_new_chunk_burst", 400},
                {"max_chunks", 4'000'000},
                {"chat", true},
                {"max_chat_lines_per_second", 1},
                {"max_chat_line_burst", 3},
                {"mouse", false},
                {"name", default_player_name()},
                {"reconnect_minutes", 10},
                {"max_client_chunks", 8192}};
}

// The per-user configuration folder of the XDG base directories: $XDG_CONFIG_HOME when
// it is an absolute path (the convention ignores a relative one), else ~/.config.
std::optional<std::string> xdg_rc_file(const char* home) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/yarv/yvrc";
    if (home) return std::string(home) + "/.config/yarv/yvrc";
    return std::nullopt;
}

// Tries the rc-file candidates in order and merges the first that opens.
bool load_rc_file(const std::string& config_file) {
    std::vector<std::string> candidates{config_file, ".yvrc"};
    const char* home = std::getenv("HOME");
    if (home) candidates.push_back(std::string(home) + "/.yvrc");
    if (auto xdg = xdg_rc_file(home)) candidates.push_back(*xdg);
    candidates.push_back("/etc/yvrc");
    for (const auto& path : candidates)
        if (config.load(path, true)) return true;
    return false;
}

// The -c file was given and no rc file opened: says which and why.
std::string unreadable_rc_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string reason = fd < 0 ? std::strerror(errno) : "not readable";
    if (fd >= 0) ::close(fd);
    return "Unable to read the rc file '" + path + "' given with -c: " + reason;
}

// A world file is the one file the server both loads and saves; the autosave, the journal
// and the scores are named after the save, so they all land beside it.
void use_world_file() {
    if (!config.contains("world")) return;
    const json world = config["world"];
    config["game"] = world;
    config["save_path"] = world;
}

int run(int argc, char** argv) {
    config.merge(default_arguments());
    options_map arguments = parse_options(argc, argv);

    const std::string& rc_file = arguments["config_file"];
    bool rc_loaded = load_rc_file(rc_file);
    if (!rc_loaded && !rc_file.empty()) throw ConfigError(unreadable_rc_file(rc_file));
    // Typos are harmless but silent otherwise; the defaults hold known keys only.
    std::vector<std::string> warnings;
    if (rc_loaded) {
        check_setting_types(config.values(), config.get_filename());
        for (const std::string& key : unknown_settings(config.values()))
            warnings.push_back("[yv] Unknown setting \"" + key + "\" in " + config.get_filename() + "; ignored");
    }

    json options = json::object();
    for (const auto& [key, value] : arguments) options[key] = value;
    // Switches on the command line are booleans like their rc-file keys.
    if (options.contains("mouse")) options["mouse"] = true;
    config.merge(options);
    use_world_file();

    std::signal(SIGINT, ignore_signal);
    std::signal(SIGTERM, ignore_signal);

    bool server_mode = config["server"] == "true";
    const uint64_t log_max_bytes =
        config.contains("log_max_bytes") ? config["log_max_bytes"].get<uint64_t>() : DEFAULT_LOG_MAX_BYTES;
    // The server's log goes to standard error too; the client's must be told there before
    // the terminal is taken.
    if (!server_mode)
        for (const std::string& warning : warnings) std::cerr << warning << std::endl;
    LogSink log = logging_init(config["log_file"].get<std::string>(), server_mode, log_max_bytes,
                               server_mode ? "server" : "client");
    for (const std::string& warning : warnings) BOOST_LOG_TRIVIAL(warning) << warning;

    if (server_mode)
        startServer(log);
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
