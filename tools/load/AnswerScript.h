#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "PairHash.h"
#include "Coordinates.h"

namespace yvload {

// The chunk frames the game server sent in answer to each open, keyed by the chunk the
// open was in. The baseline server replays them, so that both servers deliver the same
// frames for the same actions: a mine hit or a flood fill sends many chunks where a
// flag sends one.
class AnswerScript {
public:
    void record(const yv::Coordinates& open_chunk, const yv::Coordinates& sent_chunk);
    // Nothing when the game sent nothing for an open in that chunk.
    const std::vector<yv::Coordinates>* answers_to(const yv::Coordinates& open_chunk) const;
    size_t frames() const { return frame_count; }

    // One line per frame: "<open cx> <open cy> <sent cx> <sent cy>".
    bool write(const std::string& path) const;
    static std::optional<AnswerScript> read(const std::string& path);

private:
    std::unordered_map<yv::Coordinates, std::vector<yv::Coordinates>, yv::int_pair_hash<yv::Coordinates>> answers;
    size_t frame_count = 0;
};

}  // namespace yvload
