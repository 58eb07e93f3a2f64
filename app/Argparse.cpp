#include "Argparse.h"

#include <cstdlib>
#include <iostream>

#include "yv/BuildInfo.h"

namespace yv {

// The project version of the build files is the one source of the version.
const char* VERSION = "v" YV_VERSION;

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
    {nullptr, 0, nullptr, 0},
};

void print_version() {
    std::cout << "yarv " << VERSION << "\n";
    std::cout.flush();
}

void print_help() {
    print_version();
    std::cout << "usage: yarv [-slpcgwhV]\n"
              << "  -s\t\tTurn on server mode\n"
              << "  -l\t\tSpecify a different log file (default: yarv.log)\n"
              << "  -p [port]\tSpecify a different port (default: 4096)\n"
              << "  -c [file]\tSpecify a different config file (default: ~/.yvrc)\n"
              << "  -g [file]\tSpecify a game to load.\n"
              << "  -w [file]\tLoad the game from file and save it there (over -g)\n"
              << "  --host [host]\tSpecify a host.\n"
              << "  --name [name]\tThe name other players see (default: your login name)\n"
              << "  -h --help\tDisplay this help message\n"
              << "  -V --version\tDisplay the version\n";
    std::cout.flush();
}

options_map parse_options(int argc, char** argv) {
    options_map options;
    optind = 0;  // full re-initialisation, so the parser can run more than once
    int option_index = 0;
    int c;
    while ((c = getopt_long(argc, argv, "g:c:shVp:l:w:", long_options, &option_index)) != -1) {
        switch (c) {
            case 'c': options["config_file"] = optarg; break;
            case 'g': options["game"] = optarg; break;
            case 'l': options["log_file"] = optarg; break;
            case 'p': options["port"] = optarg; break;
            case 's': options["server"] = "true"; break;
            case 0: options["host"] = optarg; break;
            case 'm': options["mouse"] = "true"; break;
            case 'n': options["name"] = optarg; break;
            case 'w': options["world"] = optarg; break;
            case 'h':
                print_help();
                std::exit(0);
            case 'V':
                print_version();
                std::exit(0);
            case '?': std::exit(1);
            default: std::abort();
        }
    }
    if (optind < argc) options["rest"] = argv[optind];
    return options;
}

}  // namespace yv
