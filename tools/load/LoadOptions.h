#pragma once

#include <string>
#include <vector>

namespace yvload {

struct LoadOptions {
    int clients = 1;
    int actions = 2000;          // per client
    int chunks = 1000;           // generated board size
    std::string target = "both"; // both, game or baseline
    std::string yarv;            // the yarv executable to start as the game server
    int server_cpu = -1;         // CPU for the server process (-1: anywhere)
    int bot_cpu = -1;            // CPU for the bots (-1: anywhere)
    int time_limit = 300;        // seconds for the whole run
    int port = 0;                // target an already running server on 127.0.0.1 instead
    bool real_client = false;    // time a real client joining instead
    int soak_seconds = 0;        // run the soak test for this long instead of the measurement
    std::string hostile;         // run a hostile-client scenario instead
    int hostile_seconds = 60;    // how long the slow-reader scenario plays (the crowd: 20)
    std::vector<int> crowd;      // run a crowd of each of these sizes instead
    double crowd_rate = 5;       // actions a second of each bot of a crowd
    bool crowd_view = true;      // crowd bots tell the server their view size when joining
    std::vector<int> join_boards;  // time one bot joining boards of these sizes instead
    int flood_seconds = 0;       // flood the server from one connection for this long instead
    bool serve_baseline = false; // internal: run as the baseline server
    std::string answers_file;    // internal: the baseline's answers to opens
};

// Parses the command line; prints usage and exits on -h or bad options.
LoadOptions parse_load_options(int argc, char** argv);

}  // namespace yvload
