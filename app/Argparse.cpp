/*
 * Turns the command line into a map of configuration keys with getopt_long, and prints the help
 * and version text. parse_options stores each option's argument under its key, or the string
 * "true" for switches. Help and version print, then exit. parse_port separately turns a port
 * string into a number in 0..65535.
 */
#include "Argparse.h"

#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "yv/BuildInfo.h"

namespace yv {

// The project version of the build files is the one source of the version.
const char* VERSION = "v" YV_VERSION;

// Each long option returns its short letter, except --host, whose val of 0 makes getopt_long
// return 0. The letters m, n and W are not in SHORT_OPTIONS, so --mouse, --name and --watch have
// no short form.
const struct option long_options[] = {
    {"config_file", required_argument, nullptr, 'c'},
    {"server", no_argument, nullptr, 's'},
    {"port", required_argument, nullptr, 'p'},
    {"log", required_argument, nullptr, 'l'},
    {"help", no_argument, nullptr, 'h'},
    {"host", required_argument, nullptr, 0},
    {"game", required_argument, nullptr, 'g'},
    {"version", no_argument, nullptr, 'V'},
    {"mouse", no_argument, nullptr, 'm'},
    {"name", required_argument, nullptr, 'n'},
    {"world", required_argument, nullptr, 'w'},
    {"watch", no_argument, nullptr, 'W'},
    {nullptr, 0, nullptr, 0},
};

const char* const SHORT_OPTIONS = "g:c:shVp:l:w:";

void print_version() {
    std::cout << "yarv " << VERSION << "\n";
    std::cout.flush();
}

void print_help() {
    // Every option the parser knows, long form included.
    static const std::pair<const char*, const char*> rows[] = {
        {"-s, --server", "Run the server"},
        {"--host HOST", "Run a client connected to HOST"},
        {"-p, --port PORT", "The port to listen on or connect to (default: 4096)"},
        {"-g, --game FILE", "Server: the save to load (default: save.yv)"},
        {"-w, --world FILE", "Server: load FILE and save there (over -g)"},
        {"-l, --log FILE", "The log file (default: yarv.log)"},
        {"-c, --config_file FILE", "The first rc file to try (then .yvrc, ~/.yvrc, ...)"},
        {"--name NAME", "Client: the name others see (default: your login name)"},
        {"--mouse", "Client: play with the mouse as well"},
        {"--watch", "Client: watch only: no cursor shown, no actions"},
        {"-h, --help", "Display this help message"},
        {"-V, --version", "Display the version"},
    };
    print_version();
    std::cout << "usage: yarv -s [-p PORT] [-g FILE | -w FILE] [-l FILE] [-c FILE]\n"
              << "       yarv --host HOST [-p PORT] [--name NAME] [--mouse] [-l FILE] [-c FILE]\n"
              << "       yarv --host HOST --watch [-p PORT] [--name NAME] [-l FILE] [-c FILE]\n";
    // std::left with a width of 24 lines the text up in one column; the longest entry, "-c,
    // --config_file FILE", is 22 characters, so two spaces still follow it.
    for (const auto& [option, text] : rows)
        std::cout << "  " << std::left << std::setw(24) << option << text << "\n";
    std::cout.flush();
}

options_map parse_options(int argc, char** argv) {
    options_map options;
    optind = 0;  // full re-initialisation, so the parser can run more than once
    int option_index = 0;
    int c;
    while ((c = getopt_long(argc, argv, SHORT_OPTIONS, long_options, &option_index)) != -1) {
        switch (c) {
            // A repeated option overwrites the earlier value: "-p 1 -p 2" leaves port "2". The -l
            // option is stored under "log_file", not "log".
            case 'c': options["config_file"] = optarg; break;
            case 'g': options["game"] = optarg; break;
            case 'l': options["log_file"] = optarg; break;
            case 'p': options["port"] = optarg; break;
            case 's': options["server"] = "true"; break;
            case 0: options["host"] = optarg; break;
            case 'm': options["mouse"] = "true"; break;
            case 'n': options["name"] = optarg; break;
            case 'w': options["world"] = optarg; break;
            case 'W': options["watch"] = "true"; break;
            case 'h':
                print_help();
                std::exit(0);
            case 'V':
                print_version();
                std::exit(0);
            // getopt_long has already printed its own message for an unknown option or a missing
            // argument.
            case '?': std::exit(1);
            default: std::abort();
        }
    }
    // getopt_long moves non-options behind the options, so argv[optind] is the first of them; only
    // that one is kept, as "rest".
    if (optind < argc) options["rest"] = argv[optind];
    return options;
}

// Reads the port as std::stoi would (white space, sign, digits; the rest ignored) and
// insists on a TCP port number.
int parse_port(const std::string& text) {
    long value = 0;
    try {
        value = std::stol(text);
    } catch (const std::invalid_argument&) {
        throw std::runtime_error("Invalid port \"" + text + "\": not a number");
    } catch (const std::out_of_range&) {
        // A number too large for long becomes -1, so "99999999999999999999" gets the range message
        // below.
        value = -1;
    }
    // Examples: " 8080x" reads as 8080 and passes, "0" passes, and "-1" and "65536" fail.
    if (value < 0 || value > 65535) throw std::runtime_error("Invalid port \"" + text + "\": not in 0..65535");
    return static_cast<int>(value);
}

}  // namespace yv
