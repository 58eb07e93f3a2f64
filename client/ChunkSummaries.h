#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "yarv.pb.h"
#include "ChunkState.h"
#include "Coordinates.h"
#include "PairHash.h"

namespace yv {

// The states of chunks this client does not hold, as the server's summaries gave them:
// tiles of TILE x TILE chunks whose corners are multiples of TILE. It keeps at most
// `max_tiles` answers (the oldest goes first) and remembers which tiles were asked, so
// that one is never asked twice at once.
class ChunkSummaries {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int TILE = 64;
    // An answer older than this is asked again while it is shown.
    static constexpr Clock::duration FRESH_FOR = std::chrono::seconds(2);
    // A request unanswered for this long is taken as lost and may be sent again.
    static constexpr Clock::duration ANSWER_TIME = std::chrono::seconds(10);

    explicit ChunkSummaries(size_t max_tiles = 64) : max_tiles(max_tiles) {}

    // The top-left chunk of the tile that holds `chunk`.
    static Coordinates tile_of(const Coordinates& chunk);

    // Of the tiles that cover the `width` x `height` chunks from `first` on, those to ask
    // for now: the ones never answered and, with `stale`, those answered longer than
    // FRESH_FOR ago; never one asked and still awaited. The ones returned count as asked.
    std::vector<Coordinates> to_ask(const Coordinates& first, int width, int height, Clock::time_point now,
                                    bool stale);
    // Keeps an answer whose corner is a tile's and whose size is at most a tile; false,
    // keeping nothing, for anything else.
    bool answer(const message::ChunkSummary& summary, Clock::time_point now);
    // What the answers say of `chunk`; nothing when none covers it.
    std::optional<ChunkState> state(const Coordinates& chunk) const;
    // Every chunk the answers kept say is in `state`.
    std::vector<Coordinates> chunks_in(ChunkState state) const;
    // Forgets every answer and request (a new connection may find another board).
    void clear();
    size_t tiles_kept() const { return tiles.size(); }

private:
    struct Tile {
        int width = 0;
        int height = 0;
        std::string states;
        Clock::time_point at;
    };
    using Hash = int_pair_hash<Coordinates>;

    size_t max_tiles;
    std::unordered_map<Coordinates, Tile, Hash> tiles;
    // Answered tiles, the oldest answer first.
    std::deque<Coordinates> order;
    std::unordered_map<Coordinates, Clock::time_point, Hash> asked;
};

}  // namespace yv
