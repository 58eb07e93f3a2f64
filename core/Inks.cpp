#include "Inks.h"

#include <algorithm>
#include <numeric>

namespace yv::inks {
namespace {

// Gold, violet, pink, pale green, slate, deep pink, sea green, olive: readable on dark and
// light backgrounds alike.
constexpr short cube_players[] = {220, 165, 217, 150, 103, 198, 42, 100};
constexpr short bright_players[] = {11, 13, 14, 10, 12, 9};
constexpr short basic_players[] = {basic::yellow, basic::magenta, basic::cyan,
                                   basic::green,  basic::blue,    basic::red};

}  // namespace

std::span<const short> player_colours(int colours) {
    if (colours >= 256) return cube_players;
    if (colours >= 16) return bright_players;
    return basic_players;
}

uint32_t fnv1a(std::string_view text) {
    uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

std::size_t player_colour(std::string_view key, std::size_t count) {
    return count == 0 ? 0 : fnv1a(key) % count;
}

std::vector<std::size_t> player_colours_of(const std::vector<std::string_view>& keys, std::size_t count) {
    std::vector<std::size_t> colours(keys.size(), 0);
    if (count == 0) return colours;
    std::vector<std::size_t> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<bool> taken(count, false);
    std::size_t free = count;
    for (const std::size_t i : order) {
        // A full round starts the next one, so colours are shared as evenly as they can be.
        if (free == 0) {
            taken.assign(count, false);
            free = count;
        }
        std::size_t c = player_colour(keys[i], count);
        while (taken[c]) c = (c + 1) % count;
        taken[c] = true;
        --free;
        colours[i] = c;
    }
    return colours;
}

}  // namespace yv::inks
