/*
 * Builds the load test's inputs: a JSON save file of generated chunks laid out row by row in a
 * square grid around the origin, and an rc file of lifted limits.
 */
#include "BoardFile.h"

#include <cmath>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

namespace yvload {

namespace {

// The smallest square that holds every chunk: 10 chunks give a side of 4.
int board_side(int chunks) { return static_cast<int>(std::ceil(std::sqrt(chunks))); }

}  // namespace

std::pair<int, int> board_chunk(int index, int chunks) {
    const int side = board_side(chunks);
    // With 10 chunks (side 4), index 5 maps to x = 5 % 4 - 2 = -1 and y = 5 / 4 - 2 = -1.
    return {index % side - side / 2, index / side - side / 2};
}

void write_board(const std::string& path, int chunks) {
    // A fixed seed writes the same board on every run.
    std::mt19937 rng(42);
    std::bernoulli_distribution mine(0.15);
    nlohmann::json doc;
    doc["version"] = 1;
    auto& map = doc["chunks"] = nlohmann::json::object();
    for (int i = 0; i < chunks; ++i) {
        std::string squares(256, '\0');
        for (char& c : squares) c = mine(rng) ? '\x08' : '\0';
        const auto [x, y] = board_chunk(i, chunks);
        map[std::to_string(x) + ":" + std::to_string(y)] = squares;
    }
    std::ofstream(path) << doc.dump();
}

void write_unlimited_rc(const std::string& path, bool lift_client_limit) {
    std::ofstream(path) << R"({"max_actions_per_second": 1e9, "max_action_burst": 1e9, )"
                        << (lift_client_limit ? R"("max_clients": 0, )" : "")
                        << R"("max_new_chunks_per_second": 1e9, "max_new_chunk_burst": 1e9, )"
                        << R"("max_connections_per_peer": 0, "max_connections_per_second": 0})" << '\n';
}

}  // namespace yvload
