/*
 * Keeps a capped table of player scores keyed by name, ranked by most squares opened, then fewest
 * mines hit, then name. add and set change one line, and then make_room drops the worst other
 * lines that are over the cap; top sorts only as far as it is asked. from_json and load read the
 * JSON file form, cleaning names and merging duplicates. An unusable file is renamed aside, so the
 * table starts empty without losing it.
 */
#include "yv/ScoreTable.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "yv/Logging.h"
#include "yv/PlayerName.h"
#include "yv/SafeRestart.h"

namespace yv {

namespace {

using json = nlohmann::json;

// The order of the table: most squares opened, then fewest mines hit, then by name.
bool better(const ScoreTable::Line& a, const ScoreTable::Line& b) {
    // Example: a with 10 opened and 3 hit beats b with 10 opened and 5 hit; at 10 and 3 each, a
    // beats b by name.
    if (a.second.squares_opened != b.second.squares_opened)
        return a.second.squares_opened > b.second.squares_opened;
    if (a.second.mines_hit != b.second.mines_hit) return a.second.mines_hit < b.second.mines_hit;
    return a.first < b.first;
}

int64_t count_of(const json& line, const char* key) {
    const auto it = line.find(key);
    // A missing count reads as 0; a present one must be a non-negative integer, or the whole load
    // fails.
    if (it == line.end()) return 0;
    if (!it->is_number_integer() || it->get<int64_t>() < 0)
        throw std::runtime_error(std::string("\"") + key + "\" is not a whole number of at least 0");
    return it->get<int64_t>();
}

}  // namespace

bool ScoreTable::add(const std::string& name, int64_t squares_opened, int64_t mines_hit) {
    // An empty name or a score of nothing is refused with false and creates no line.
    if (name.empty() || (squares_opened == 0 && mines_hit == 0)) return false;
    // operator[] creates a default-constructed line for a new name, and the counts are added onto
    // an existing one.
    Score& score = scores[name];
    score.squares_opened += squares_opened;
    score.mines_hit += mines_hit;
    make_room(name);
    return true;
}

void ScoreTable::set(const std::string& name, const Score& score) {
    if (name.empty()) return;
    scores[name] = score;
    make_room(name);
}

std::optional<Score> ScoreTable::find(const std::string& name) const {
    const auto it = scores.find(name);
    if (it == scores.end()) return std::nullopt;
    return it->second;
}

std::vector<ScoreTable::Line> ScoreTable::top(std::size_t n) const {
    std::vector<Line> lines(scores.begin(), scores.end());
    // n is clamped, so asking for more lines than exist returns all of them, sorted.
    n = std::min(n, lines.size());
    std::partial_sort(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(n), lines.end(), better);
    lines.resize(n);
    return lines;
}

// Only a name just added can take the table past its cap, so one scan finds the line to
// drop; the name that just scored is never the one dropped.
void ScoreTable::make_room(const std::string& keep) {
    while (scores.size() > cap) {
        auto worst = scores.end();
        for (auto it = scores.begin(); it != scores.end(); ++it) {
            if (it->first == keep) continue;
            // better(*worst, *it) means it ranks below the current worst, so the scan ends on the
            // lowest line other than keep.
            if (worst == scores.end() || better(*worst, *it)) worst = it;
        }
        // Only keep is left, as with a cap of 0, so the loop stops instead of scanning forever.
        if (worst == scores.end()) return;
        scores.erase(worst);
    }
}

std::string ScoreTable::to_json() const {
    json players = json::array();
    for (const auto& [name, score] : top(scores.size()))
        players.push_back({{"name", name}, {"squares_opened", score.squares_opened}, {"mines_hit", score.mines_hit}});
    // Indent -1 writes a single line; the replace handler turns invalid UTF-8 in a name into
    // replacement characters instead of throwing.
    return json{{"players", std::move(players)}}.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

ScoreTable ScoreTable::from_json(const std::string& text, std::size_t cap) {
    json document;
    try {
        document = json::parse(text);
    } catch (const json::parse_error& e) {
        throw std::runtime_error(std::string("not valid JSON: ") + e.what());
    }
    if (!document.is_object()) throw std::runtime_error("the top level is not a JSON object");
    const auto players = document.find("players");
    if (players == document.end() || !players->is_array())
        throw std::runtime_error("\"players\" is not a list");
    std::unordered_map<std::string, Score> read;
    for (const json& line : *players) {
        if (!line.is_object()) throw std::runtime_error("a player is not a JSON object");
        const auto name = line.find("name");
        if (name == line.end() || !name->is_string()) throw std::runtime_error("a player has no \"name\" text");
        const std::string cleaned = clean_player_name(name->get_ref<const std::string&>());
        // Counts are checked before the empty-name skip, so a bad count fails the file even on a
        // line whose name cleans to nothing.
        const Score score{count_of(line, "squares_opened"), count_of(line, "mines_hit")};
        if (cleaned.empty()) continue;
        const auto [it, inserted] = read.try_emplace(cleaned, score);
        // Names that clean to the same text keep only the better of their lines.
        if (!inserted && better(Line{cleaned, score}, *it)) it->second = score;
    }
    // A file of more lines than the cap keeps the best.
    ScoreTable table(cap);
    table.scores = std::move(read);
    if (table.scores.size() > cap) {
        std::unordered_map<std::string, Score> kept;
        for (auto& line : table.top(cap)) kept.insert(std::move(line));
        table.scores = std::move(kept);
    }
    return table;
}

ScoreTable ScoreTable::load(const std::string& path, std::size_t cap) {
    std::string problem;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file gives a new table and is not moved aside.
        if (errno == ENOENT) return ScoreTable(cap);
        problem = std::strerror(errno);
    } else {
        std::string text;
        char block[1 << 16];
        for (;;) {
            const ssize_t n = ::read(fd, block, sizeof(block));
            if (n > 0) {
                text.append(block, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                if (n < 0) problem = std::string("cannot be read: ") + std::strerror(errno);
                break;
            }
        }
        ::close(fd);
        if (problem.empty()) {
            try {
                ScoreTable table = from_json(text, cap);
                BOOST_LOG_TRIVIAL(info) << "[Loader] Read " << table.size() << " player scores from '" << path << "'";
                return table;
            } catch (const std::exception& e) {
                problem = e.what();
            }
        }
    }
    // Any open, read or parse problem ends here: the file is renamed under a timestamped name, so
    // its contents survive while the table starts empty.
    const std::string aside = aside_name(path);
    if (std::rename(path.c_str(), aside.c_str()) == 0)
        BOOST_LOG_TRIVIAL(warning) << "[Loader] Unusable score table '" << path << "' (" << problem
                                   << "); kept as '" << aside << "', the scores start empty";
    else
        BOOST_LOG_TRIVIAL(warning) << "[Loader] Unusable score table '" << path << "' (" << problem
                                   << "); the scores start empty";
    return ScoreTable(cap);
}

}  // namespace yv
