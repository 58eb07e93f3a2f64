#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace yv {

// Where a name's player last was on the board.
struct Place {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const Place&) const = default;
};

// A name's line. Only squares opened and mines hit rank it; the rest is what the name has
// done besides (chunks it finished, its flags that proved right when their chunk cleared,
// whole seconds joined) and where it was when it last left.
struct Score {
    int64_t squares_opened = 0;
    int64_t mines_hit = 0;
    int64_t chunks_cleared = 0;
    int64_t right_flags = 0;
    int64_t seconds_played = 0;
    std::optional<Place> place{};
    bool operator==(const Score&) const = default;
};

// What ends up in the other counts of a line.
struct Stats {
    int64_t chunks_cleared = 0;
    int64_t right_flags = 0;
    int64_t seconds_played = 0;
};

// What each player name has done on this board: squares opened and mines set off. Names
// are the cleaned names players join with; "" (a player without a name) scores nothing.
// Any client can join under a new name, so the table keeps at most `cap` names and drops
// the lowest scores to make room. A name may be owned: its line keeps the hash of its
// owner's secret and goes with it when dropped.
class ScoreTable {
public:
    static constexpr std::size_t DEFAULT_CAP = 10000;
    // A full table of the longest names is under 2 MB written out; a larger score file, or
    // one nested deeper than the format (object, list, line, with room to spare), was not
    // written here, and reading stops there instead of holding all of it.
    static constexpr std::size_t MAX_FILE_BYTES = std::size_t{16} << 20;
    static constexpr int MAX_FILE_DEPTH = 8;
    using Line = std::pair<std::string, Score>;

    explicit ScoreTable(std::size_t cap = DEFAULT_CAP) : cap(cap) {}

    // Adds to a name's score, stopping at the largest int64_t; nothing for "" or when
    // nothing happened. Returns whether the table changed.
    bool add(const std::string& name, int64_t squares_opened, int64_t mines_hit);
    std::optional<Score> find(const std::string& name) const;
    // Adds to a name's other counts, as add does; false when nothing changed.
    bool add_stats(const std::string& name, const Stats& stats);
    // Keeps where the name's player was; false for "" or when it was kept already.
    bool keep_place(const std::string& name, const Place& place);
    // Sets a name's whole score, as a journal replays it; nothing for "".
    void set(const std::string& name, const Score& score);

    // The name of the line that `name` would be taken for (see name_key), or null. Of
    // two such lines the owned one is found, else the one there first.
    const std::string* spelling_of(const std::string& name) const;
    // The hash of the secret of the name's owner, or null when nobody owns it.
    const std::string* owner(const std::string& name) const;
    // Makes `hash` (of is_name_secret_hash's form) the owner of the name, with a line
    // that scores nothing when it had none. Returns false, and changes nothing, when
    // the table is full of lines that score or the name is "".
    bool own(const std::string& name, const std::string& hash);
    std::size_t size() const { return scores.size(); }
    bool empty() const { return scores.empty(); }

    // The best `n` lines: most squares opened first, then fewest mines hit, then by name.
    std::vector<Line> top(std::size_t n) const;

    // {"players":[{"mines_hit":..,"name":..,"squares_opened":..},...]} in the order of top();
    // an owned line has "owner" too, with the hash; one with other counts has those that
    // are not 0 ("chunks_cleared", "right_flags", "seconds_played"), and one with a place
    // "x" and "y". A line without them is written as before they existed.
    std::string to_json() const;
    // Throws std::runtime_error saying what is wrong with `text`, an unusable line
    // included. Names are cleaned again; of two lines with one name the better stays; a
    // count past int64_t reads as the largest int64_t.
    static ScoreTable from_json(const std::string& text, std::size_t cap = DEFAULT_CAP);

    // Reads "<path>" as from_json does, a line at a time, with at most one warning: a
    // missing file is an empty table; an unusable line is skipped; a file that cannot be
    // read, is too large or too deep, or is not a score table gives an empty table and is
    // moved aside so that the next save does not overwrite it; one that breaks off after
    // whole lines keeps those lines and is moved aside too.
    static ScoreTable load(const std::string& path, std::size_t cap = DEFAULT_CAP);

private:
    // The name's line, made (and indexed) when it has none.
    Score& line(const std::string& name);
    void drop(const std::string& name);
    void index();
    void make_room(const std::string& keep);
    bool room_for(const std::string& name) const;

    std::size_t cap;
    std::unordered_map<std::string, Score> scores;
    // Name -> hash of its owner's secret.
    std::unordered_map<std::string, std::string> owners;
    // name_key -> the name of the line found by it.
    std::unordered_map<std::string, std::string> spellings;
};

}  // namespace yv
