/*
 * Turns yarv-load's command line into a LoadOptions. getopt_long walks the long options, and each
 * numeric argument goes through to_int, to_ints or to_rate; on bad text these print a message and
 * end the process with status 1, so no error value reaches the caller. Several counts are raised
 * to at least 1. After the loop, a crowd run changes the defaults of --chunks and --seconds unless
 * they were given, --target is checked, and an empty --yarv becomes the yarv file beside the
 * running executable.
 */
#include "LoadOptions.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace yvload {
namespace {

void usage(std::ostream& out) {
    out << "usage: yarv-load [options]\n"
           "  --clients C      bot clients (default 1)\n"
           "  --actions N      actions per client (default 2000)\n"
           "  --chunks B       chunks in the generated board (default 1000)\n"
           "  --target T       both, game or baseline (default both); with both, the baseline\n"
           "                   answers each open with the chunk frames the game sent for it\n"
           "  --yarv PATH      the yarv executable (default: next to yarv-load)\n"
           "  --server-cpu N   pin the server to CPU N\n"
           "  --bot-cpu N      pin the bots to CPU N\n"
           "  --time-limit S   stop the whole run after S seconds (default 300)\n"
           "  --port P         measure a server already listening on 127.0.0.1:P\n"
           "  --soak S         soak test: random actions for S seconds, then check the server\n"
           "  --real-client    time a real yarv client joining the board until it answers a key\n"
           "  --hostile S      a hostile client against the server: slow-reader (one joined client\n"
           "                   never reads while another plays for --seconds), announcers (--clients\n"
           "                   connections each announcing a large frame), join-memory (server memory\n"
           "                   while a client joins the --chunks board, and --clients - 1 others join\n"
           "                   and read nothing), fd-exhaustion,\n"
           "                   mass-close (--clients joined connections closing at once)\n"
           "  --seconds S      how long the slow-reader scenario (default 60) or a crowd (default 20) plays\n"
           "  --flood S        one connection opens far-apart squares for S seconds beside a player\n"
           "  --crowd N1,N2,.. for each N, a fresh server on a --chunks board (default 250000) and N\n"
           "                   bots that join at random squares, then move and flag for --seconds\n"
           "                   (default 20) at --rate actions a second each (default 5)\n"
           "  --no-view        crowd bots join without a view size (the whole board and every change)\n"
           "  --join-boards B1,B2,..  the join of one bot on boards of each of these sizes\n";
}

// Accepts only whole decimal text with nothing after the digits, from 0 to 100000000. So "12x", ""
// or "-3" end the run with status 1, and the upper bound keeps the cast to int in range.
int to_int(const char* text, const char* option) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // The !*text test catches the empty string, which strtol would read as 0 with end at the
    // start.
    if (!*text || *end || value < 0 || value > 100000000) {
        std::cerr << "yarv-load: " << option << " needs a non-negative number, not '" << text << "'\n";
        std::exit(1);
    }
    return static_cast<int>(value);
}

// Splits on commas and keeps going while at <= size, so the piece after the last comma is always
// parsed. "5,10" gives 5 and 10, while "5," or "5,,6" yield an empty piece that to_int rejects and
// exits on. Each value is raised to at least 1, so "0,3" becomes {1, 3}.
std::vector<int> to_ints(const char* text, const char* option) {
    std::vector<int> values;
    std::string list = text;
    for (size_t at = 0; at <= list.size();) {
        // find returns npos after the last comma; min turns that into the end of the text.
        size_t comma = std::min(list.find(',', at), list.size());
        values.push_back(std::max(1, to_int(list.substr(at, comma - at).c_str(), option)));
        at = comma + 1;
    }
    return values;
}

// Accepts a rate above 0 and up to 1000, such as 0.5 or 20.
double to_rate(const char* text) {
    char* end = nullptr;
    double value = std::strtod(text, &end);
    // The bounds are negated as a whole, so NaN, which fails every comparison, is rejected too.
    if (!*text || *end || !(value > 0 && value <= 1000)) {
        std::cerr << "yarv-load: --rate needs a number of actions a second above 0 and up to 1000, not '" << text
                  << "'\n";
        std::exit(1);
    }
    return value;
}

}  // namespace

// A repeated option overwrites its earlier value; the crowd defaults are applied only after every
// option has been read.
LoadOptions parse_load_options(int argc, char** argv) {
    // The letters are only the codes getopt_long hands to the switch below. The short-option
    // string holds just "h", so -h is the one short form accepted. --serve-baseline and --answers
    // are absent from usage and set the internal fields.
    static const option long_options[] = {
        {"clients", required_argument, nullptr, 'c'},    {"actions", required_argument, nullptr, 'a'},
        {"chunks", required_argument, nullptr, 'b'},     {"target", required_argument, nullptr, 't'},
        {"yarv", required_argument, nullptr, 'y'},       {"server-cpu", required_argument, nullptr, 'S'},
        {"bot-cpu", required_argument, nullptr, 'B'},    {"time-limit", required_argument, nullptr, 'T'},
        {"port", required_argument, nullptr, 'p'},       {"serve-baseline", no_argument, nullptr, 'X'},
        {"answers", required_argument, nullptr, 'A'},
        {"soak", required_argument, nullptr, 'k'},
        {"real-client", no_argument, nullptr, 'r'},
        {"hostile", required_argument, nullptr, 'H'},    {"seconds", required_argument, nullptr, 's'},
        {"flood", required_argument, nullptr, 'f'},
        {"crowd", required_argument, nullptr, 'C'},      {"rate", required_argument, nullptr, 'R'},
        {"no-view", no_argument, nullptr, 'V'},          {"join-boards", required_argument, nullptr, 'J'},
        {"help", no_argument, nullptr, 'h'},             {nullptr, 0, nullptr, 0},
    };
    LoadOptions o;
    // Remembers whether --chunks or --seconds were given, because a crowd run replaces their
    // defaults afterwards only when they were not.
    bool chunks_given = false, seconds_given = false;
    int c;
    while ((c = getopt_long(argc, argv, "h", long_options, nullptr)) != -1) {
        switch (c) {
            case 'c': o.clients = std::max(1, to_int(optarg, "--clients")); break;
            case 'a': o.actions = to_int(optarg, "--actions"); break;
            // The comma operator both stores the value and marks --chunks as given.
            case 'b': o.chunks = to_int(optarg, "--chunks"), chunks_given = true; break;
            case 't': o.target = optarg; break;
            case 'y': o.yarv = optarg; break;
            case 'S': o.server_cpu = to_int(optarg, "--server-cpu"); break;
            case 'B': o.bot_cpu = to_int(optarg, "--bot-cpu"); break;
            case 'T': o.time_limit = std::max(1, to_int(optarg, "--time-limit")); break;
            case 'p': o.port = to_int(optarg, "--port"); break;
            case 'X': o.serve_baseline = true; break;
            case 'A': o.answers_file = optarg; break;
            case 'r': o.real_client = true; break;
            case 'H': o.hostile = optarg; break;
            // Also marks --seconds as given, so a crowd keeps this value instead of its 20 s
            // default.
            case 's': o.hostile_seconds = std::max(1, to_int(optarg, "--seconds")), seconds_given = true; break;
            case 'f': o.flood_seconds = std::max(1, to_int(optarg, "--flood")); break;
            case 'C': o.crowd = to_ints(optarg, "--crowd"); break;
            case 'R': o.crowd_rate = to_rate(optarg); break;
            case 'V': o.crowd_view = false; break;
            case 'J': o.join_boards = to_ints(optarg, "--join-boards"); break;
            case 'k': o.soak_seconds = std::max(1, to_int(optarg, "--soak")); break;
            case 'h': usage(std::cout); std::exit(0);
            // getopt_long returns '?' for an unknown option or a missing argument, which lands
            // here.
            default: usage(std::cerr); std::exit(1);
        }
    }
    // Done after the loop, so the order of --crowd and --chunks does not matter. A crowd without
    // --chunks gets a 250000-chunk board, "--chunks 0" becomes 1, and without --seconds the crowd
    // plays 20 s instead of 60.
    if (!o.crowd.empty()) {
        o.chunks = chunks_given ? std::max(1, o.chunks) : 250000;
        if (!seconds_given) o.hostile_seconds = 20;
    }
    if (o.target != "both" && o.target != "game" && o.target != "baseline") {
        std::cerr << "yarv-load: --target must be both, game or baseline\n";
        std::exit(1);
    }
    // /proc/self/exe names the running binary, so /opt/x/yarv-load gives /opt/x/yarv. If the link
    // cannot be read, ec holds the error and self is empty, leaving the relative path "yarv".
    if (o.yarv.empty()) {
        std::error_code ec;
        auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        o.yarv = (self.parent_path() / "yarv").string();
    }
    return o;
}

}  // namespace yvload
