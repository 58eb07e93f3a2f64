/*
 * Keeps and ranks per-name scores for the board, and reads and writes them as JSON. ScoreTable
 * holds three maps that must agree: scores by name, owner hashes by name, and name_key to the
 * spelling found for it. line() and drop() keep the spellings in step, and make_room() holds the
 * table to its cap after each change. Loading streams the file through BoundedFileBuf into
 * ScoreReader, a SAX handler that builds one line at a time, so a file is never held whole; the
 * reader's lines and owners then go into a table, and index() rebuilds the spellings. load() gets
 * past bad lines and broken files, while from_json() throws on any of them.
 */
#include "ScoreTable.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <istream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <streambuf>

#include <nlohmann/json.hpp>

#include "Logging.h"
#include "NameSecret.h"
#include "PlayerName.h"
#include "SaveFiles.h"

namespace yv {

namespace {

using json = nlohmann::json;
using Lines = std::unordered_map<std::string, Score>;
using Owners = std::unordered_map<std::string, std::string>;

// Every count saturates at this value, whether from addition or from a file number too large for
// int64_t.
constexpr int64_t MAX_COUNT = std::numeric_limits<int64_t>::max();

// The order of the table: most squares opened, then fewest mines hit, then by name. Takes
// map entries as well as lines.
template <class A, class B>
bool better(const A& a, const B& b) {
    // True means `a` ranks above `b`. Equal scores fall to name order, so two distinct names never
    // tie and sorts are deterministic. Example: (5 opened, 2 hit) beats (5 opened, 3 hit), which
    // beats (4 opened, 0 hit).
    if (a.second.squares_opened != b.second.squares_opened)
        return a.second.squares_opened > b.second.squares_opened;
    if (a.second.mines_hit != b.second.mines_hit) return a.second.mines_hit < b.second.mines_hit;
    return a.first < b.first;
}

// On overflow the sign of `b` picks the bound: MAX_COUNT - 1 plus 5 gives MAX_COUNT, and a large
// negative `b` gives the int64_t minimum.
int64_t saturating_add(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? MAX_COUNT : std::numeric_limits<int64_t>::min();
}

// Keeps the `cap` best of `lines`.
void keep_best(Lines& lines, std::size_t cap) {
    if (lines.size() <= cap) return;
    // Orders iterators rather than copies. Erasing from an unordered_map leaves iterators to the
    // other elements valid, so the ones past `cut` can be erased one by one.
    std::vector<Lines::iterator> order;
    order.reserve(lines.size());
    for (auto it = lines.begin(); it != lines.end(); ++it) order.push_back(it);
    const auto cut = order.begin() + static_cast<std::ptrdiff_t>(cap);
    // After nth_element the `cap` best entries lie before `cut` in no set order, and every worse
    // one lies after it; only which side an entry is on matters, so a full sort is not needed.
    std::nth_element(order.begin(), cut, order.end(), [](const auto& a, const auto& b) { return better(*a, *b); });
    for (auto it = cut; it != order.end(); ++it) lines.erase(*it);
}

// A count as the file gives it: a whole number of at least 0; one past int64_t (nlohmann
// hands those over as unsigned or floating point) is the largest int64_t.
using Count = std::optional<int64_t>;

Count count_of(double value) {
    // NaN fails `value >= 0`, and the trunc test rejects fractions: 3.5 gives nullopt, 3.0 gives
    // 3, -0.0 gives 0.
    if (!(value >= 0) || std::trunc(value) != value) return std::nullopt;
    // 2^63 is exactly a double; every double below it fits.
    if (value >= 9223372036854775808.0) return MAX_COUNT;
    return static_cast<int64_t>(value);
}

// Hands a file to the parser a block at a time and ends it after `limit` bytes, so that
// no file, however long (or endless: a pipe, a device), is read further.
class BoundedFileBuf final : public std::streambuf {
public:
    // Reads 65536 bytes at a time into `block`. The get area starts empty, so the parser's first
    // read calls underflow.
    BoundedFileBuf(int fd, std::size_t limit) : fd(fd), limit(limit), block(std::size_t{1} << 16) {}

    bool too_big() const { return over; }
    const std::string& read_error() const { return error; }

protected:
    // Called when the get area is used up. A read cut short by a signal is retried. A failed read
    // records strerror and ends the stream. Once the total passes `limit`, the block that crossed
    // it is thrown away and the stream ends. With the 16 MiB limit, a file of exactly 16 MiB is
    // read whole, and one byte more ends it.
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        // A stream that ended on an error or on size stays ended, so the parser cannot pull more
        // after it.
        if (over || !error.empty()) return traits_type::eof();
        for (;;) {
            const ssize_t n = ::read(fd, block.data(), block.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = std::strerror(errno);
            if (n <= 0) return traits_type::eof();
            total += static_cast<std::size_t>(n);
            if (total > limit) {
                over = true;
                return traits_type::eof();
            }
            setg(block.data(), block.data(), block.data() + n);
            return traits_type::to_int_type(*gptr());
        }
    }

private:
    int fd;
    std::size_t limit;
    std::size_t total = 0;
    bool over = false;
    std::string error;
    std::vector<char> block;
};

// These are string literals, so first_why and line_problem can hold their pointers for the
// reader's whole life.
constexpr const char* NOT_A_LINE = "a player is not a JSON object";
constexpr const char* NO_NAME = "a player has no \"name\" text";
constexpr const char* BAD_SQUARES = "\"squares_opened\" is not a whole number of at least 0";
constexpr const char* BAD_MINES = "\"mines_hit\" is not a whole number of at least 0";
constexpr const char* BAD_OWNER = "\"owner\" is not a SHA-256 in hex";
constexpr const char* BAD_COUNT = "a count is not a whole number of at least 0";

// Reads a score table from nlohmann's SAX events, holding one player line at a time: a
// finished line goes into the best lines (at most twice the cap of them between trims),
// an unusable one is counted, and anything nested past MAX_FILE_DEPTH stops the parse.
class ScoreReader {
public:
    // Lines beyond `cap` are held until the trim in finish_line or take_lines.
    explicit ScoreReader(std::size_t cap) : cap(cap) {}

    bool null() { return scalar(std::nullopt, nullptr); }
    bool boolean(bool) { return scalar(std::nullopt, nullptr); }
    bool number_integer(json::number_integer_t value) {
        // A negative integer is no count, but its value still goes on as `whole`, so a negative x
        // or y is a usable coordinate.
        return scalar(value >= 0 ? Count(value) : std::nullopt, nullptr, value);
    }
    bool number_unsigned(json::number_unsigned_t value) {
        // Unsigned values past int64_t are clamped to MAX_COUNT, which is then too large for a
        // coordinate as well.
        const int64_t count = static_cast<int64_t>(std::min<json::number_unsigned_t>(value, MAX_COUNT));
        return scalar(count, nullptr, count);
    }
    // A floating-point count goes through count_of. A float x or y passes no `whole`, so it gives
    // no place.
    bool number_float(json::number_float_t value, const std::string&) { return scalar(count_of(value), nullptr); }
    bool string(std::string& value) { return scalar(std::nullopt, &value); }
    bool binary(json::binary_t&) { return scalar(std::nullopt, nullptr); }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        // Only keys in the top object or in a player line pick a slot. Keys inside other nested
        // values leave `next` alone, and slot() ignores `next` there.
        if (roles[depth] == Role::top)
            next = name == "players" ? Slot::players : Slot::none;
        else if (roles[depth] == Role::line)
            next = name == "name"             ? Slot::name
                   : name == "squares_opened" ? Slot::squares
                   : name == "mines_hit"      ? Slot::mines
                   : name == "owner"          ? Slot::owner
                   : name == "chunks_cleared" ? Slot::chunks
                   : name == "right_flags"    ? Slot::flags
                   : name == "seconds_played" ? Slot::seconds
                   : name == "x"              ? Slot::x
                   : name == "y"              ? Slot::y
                                              : Slot::none;
        return true;
    }

    // Text that breaks off once the list has begun keeps the lines finished before it.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        // Returning false ends sax_parse. Whether the lines are kept depends only on whether the
        // "players" list had begun.
        broken = seen_players;
        return stop(std::string("not valid JSON: ") + e.what());
    }

    // Why the table cannot be used as it stands, once the parse is over; "" when it can.
    const std::string& problem() {
        // Stores the reason, so a well-formed file with no "players" list is refused, and every
        // later call returns the same text.
        if (why.empty() && !seen_players) why = "\"players\" is not a list";
        return why;
    }
    // Stops on a problem the parse did not see (the file too long, unreadable).
    void refuse(const std::string& reason) {
        // Clears `broken`, so load keeps no lines at all. Called after sax_parse, it also replaces
        // the parse error that a stream cut short produces.
        broken = false;
        why = reason;
    }
    bool broken_after_lines() const { return broken; }
    std::size_t skipped() const { return unusable; }
    const char* first_unusable() const { return first_why; }

    Lines take_lines() {
        // The last trim, since up to 2 * cap lines can be held between trims.
        keep_best(lines, cap);
        return std::move(lines);
    }
    // The owners of the lines taken.
    Owners take_owners(const Lines& kept) {
        // An owner was recorded for each finished line, including lines trimmed since; only those
        // whose name survived are returned.
        std::erase_if(owners, [&](const auto& entry) { return !kept.contains(entry.first); });
        return std::move(owners);
    }

private:
    enum class Role : unsigned char { top, players, line, other };
    // Where the value about to come goes.
    enum class Slot : unsigned char { top, players, line, name, squares, mines, owner, chunks, flags, seconds, x, y, none };

    Slot slot() const {
        // Depth 0 is before the top value. In the players list every value is a line. In the top
        // object or in a line, the last key decides. Inside any other value nothing is collected.
        if (depth == 0) return Slot::top;
        switch (roles[depth]) {
        case Role::players:
            return Slot::line;
        case Role::top:
        case Role::line:
            return next;
        case Role::other:
            break;
        }
        return Slot::none;
    }

    bool stop(std::string reason) {
        // Keeps the reason and returns false, which nlohmann takes as the signal to stop parsing.
        why = std::move(reason);
        return false;
    }

    void skip_line(const char* reason) {
        // Counts every unusable line but keeps only the first reason, for the message.
        if (unusable++ == 0) first_why = reason;
    }

    void spoil_line(const char* reason) {
        // The first problem of a line wins. The line is counted once, when it closes.
        if (!line_problem) line_problem = reason;
    }

    // A place that is not two whole numbers a board coordinate can be is no place: the
    // line's score still counts.
    static std::optional<int32_t> coordinate(std::optional<int64_t> whole) {
        // Example: an x of 3000000000 is past int32_t and gives no place, while the line's counts
        // still stand.
        if (!whole || *whole < std::numeric_limits<int32_t>::min() || *whole > std::numeric_limits<int32_t>::max())
            return std::nullopt;
        return static_cast<int32_t>(*whole);
    }

    void count_into(int64_t& into, Count count) {
        if (count)
            into = *count;
        else
            spoil_line(BAD_COUNT);
    }

    // Routes one scalar to where slot() says it belongs. `count` is the value read as a count,
    // `text` is the string when it was one, and `whole` is a signed integer kept for coordinates.
    // A scalar in the wrong place at the top ends the parse; inside a line it spoils only that
    // line.
    bool scalar(Count count, std::string* text, std::optional<int64_t> whole = std::nullopt) {
        switch (slot()) {
        case Slot::top:
            return stop("the top level is not a JSON object");
        case Slot::players:
            return stop("\"players\" is not a list");
        case Slot::line:
            // A scalar in the list is a line that is not an object. It is counted as unusable, and
            // the parse goes on.
            skip_line(NOT_A_LINE);
            break;
        case Slot::name:
            if (text)
                line_name = std::move(*text);
            else
                spoil_line(NO_NAME);
            break;
        case Slot::squares:
            if (count)
                line_score.squares_opened = *count;
            else
                spoil_line(BAD_SQUARES);
            break;
        case Slot::mines:
            if (count)
                line_score.mines_hit = *count;
            else
                spoil_line(BAD_MINES);
            break;
        case Slot::owner:
            if (text && is_name_secret_hash(*text))
                line_owner = std::move(*text);
            else
                spoil_line(BAD_OWNER);
            break;
        case Slot::chunks:
            count_into(line_score.chunks_cleared, count);
            break;
        case Slot::flags:
            count_into(line_score.right_flags, count);
            break;
        case Slot::seconds:
            count_into(line_score.seconds_played, count);
            break;
        case Slot::x:
            line_x = coordinate(whole);
            break;
        case Slot::y:
            line_y = coordinate(whole);
            break;
        case Slot::none:
            break;
        }
        return true;
    }

    bool open(bool object) {
        // roles has MAX_FILE_DEPTH + 1 entries, so this check keeps roles[++depth] inside the
        // array.
        if (depth == ScoreTable::MAX_FILE_DEPTH)
            return stop("nested deeper than " + std::to_string(ScoreTable::MAX_FILE_DEPTH) + " levels");
        Role role = Role::other;
        switch (slot()) {
        case Slot::top:
            if (!object) return stop("the top level is not a JSON object");
            role = Role::top;
            break;
        case Slot::players:
            if (object) return stop("\"players\" is not a list");
            role = Role::players;
            seen_players = true;
            break;
        case Slot::line:
            // A new line object clears everything collected for the line before it.
            if (object) {
                role = Role::line;
                line_name.reset();
                line_owner.reset();
                line_x.reset();
                line_y.reset();
                line_score = {};
                line_problem = nullptr;
            } else {
                // An array in the list is an unusable line. Its contents get Role::other and are
                // ignored.
                skip_line(NOT_A_LINE);
            }
            break;
        case Slot::name:
            // An object or array where a name or count belongs spoils the line, but the parse goes
            // on inside it under Role::other.
            spoil_line(NO_NAME);
            break;
        case Slot::squares:
            spoil_line(BAD_SQUARES);
            break;
        case Slot::mines:
            spoil_line(BAD_MINES);
            break;
        case Slot::owner:
            spoil_line(BAD_OWNER);
            break;
        case Slot::chunks:
        case Slot::flags:
        case Slot::seconds:
            spoil_line(BAD_COUNT);
            break;
        case Slot::x:
            // An object or array as a coordinate only loses the place, as a bad number does.
            line_x.reset();
            break;
        case Slot::y:
            line_y.reset();
            break;
        case Slot::none:
            break;
        }
        roles[++depth] = role;
        return true;
    }

    bool close() {
        // Only the close of a player line object finishes a line. Any other close just pops the
        // role.
        if (roles[depth] == Role::line) finish_line();
        --depth;
        return true;
    }

    void finish_line() {
        // A line without a name is unusable even when nothing else went wrong.
        if (!line_problem && !line_name) line_problem = NO_NAME;
        if (line_problem) return skip_line(line_problem);
        std::string name = clean_player_name(*line_name);
        // A name that cleans to "" is dropped without counting as unusable.
        if (name.empty()) return;
        if (line_x && line_y) line_score.place = Place{*line_x, *line_y};
        // For a name met twice, the first owner read stays, whichever line's score wins.
        if (line_owner) owners.try_emplace(name, std::move(*line_owner));
        const auto [it, inserted] = lines.try_emplace(std::move(name), line_score);
        // Of two lines with one name, the better score stays. On a tie, `better` compares the
        // equal names and returns false, so the line read first stays.
        if (!inserted && better(Line{it->first, line_score}, *it)) it->second = line_score;
        // Trimming at twice the cap keeps the result of trimming once at the end: a name
        // dropped here is behind `cap` others that can only get better.
        if (lines.size() > 2 * cap) keep_best(lines, cap);
    }

    using Line = ScoreTable::Line;

    std::size_t cap;
    // The role of each open value, by depth; roles[depth] is the innermost one.
    std::array<Role, ScoreTable::MAX_FILE_DEPTH + 1> roles{};
    int depth = 0;
    // The slot named by the last key seen in the top object or in a line.
    Slot next = Slot::none;
    bool seen_players = false;
    // Set by parse_error when the list had begun, and cleared by refuse.
    bool broken = false;
    std::string why;
    std::size_t unusable = 0;
    // Starts as "" so that first_unusable never returns null.
    const char* first_why = "";

    std::optional<std::string> line_name;
    std::optional<std::string> line_owner;
    std::optional<int32_t> line_x;
    std::optional<int32_t> line_y;
    Score line_score;
    const char* line_problem = nullptr;

    Lines lines;
    Owners owners;
};

}  // namespace

bool ScoreTable::add(const std::string& name, int64_t squares_opened, int64_t mines_hit) {
    // Zero on both counts is no change, so no line is made for it. There is no room_for check: a
    // scoring name always gets a line, and make_room drops the worst other line when the table
    // goes over cap.
    if (name.empty() || (squares_opened == 0 && mines_hit == 0)) return false;
    Score& score = line(name);
    score.squares_opened = saturating_add(score.squares_opened, squares_opened);
    score.mines_hit = saturating_add(score.mines_hit, mines_hit);
    make_room(name);
    return true;
}

// A new line scores nothing, so it gives way to every line that does: owning a name, or
// keeping what a name that scored nothing did, does not push scores out of a full table.
bool ScoreTable::room_for(const std::string& name) const {
    // Example: in a full table, a line with 0 squares and 2 mines ranks below an empty line, so
    // there is room, and make_room then drops that line or a worse one.
    if (scores.contains(name) || scores.size() < cap) return true;
    const Line empty{name, Score{}};
    return std::any_of(scores.begin(), scores.end(), [&](const auto& l) { return better(empty, l); });
}

bool ScoreTable::add_stats(const std::string& name, const Stats& stats) {
    if (name.empty() || (stats.chunks_cleared == 0 && stats.right_flags == 0 && stats.seconds_played == 0))
        return false;
    // The other counts do not rank a line, so a new name only takes a place that no scoring line
    // would lose.
    if (!room_for(name)) return false;
    Score& score = line(name);
    score.chunks_cleared = saturating_add(score.chunks_cleared, stats.chunks_cleared);
    score.right_flags = saturating_add(score.right_flags, stats.right_flags);
    score.seconds_played = saturating_add(score.seconds_played, stats.seconds_played);
    make_room(name);
    return true;
}

bool ScoreTable::keep_place(const std::string& name, const Place& place) {
    if (name.empty() || !room_for(name)) return false;
    Score& score = line(name);
    // Only an existing line can already hold `place`, since a new line has none.
    if (score.place == place) return false;
    score.place = place;
    make_room(name);
    return true;
}

void ScoreTable::set(const std::string& name, const Score& score) {
    // Replaces the whole score, place included, without room_for, so a replayed line is taken even
    // into a full table.
    if (name.empty()) return;
    line(name) = score;
    make_room(name);
}

Score& ScoreTable::line(const std::string& name) {
    // A spelling is recorded only when the line is new, and try_emplace leaves any spelling
    // already under the same key in place.
    const auto [it, inserted] = scores.try_emplace(name);
    if (inserted) spellings.try_emplace(name_key(name), name);
    return it->second;
}

void ScoreTable::drop(const std::string& name) {
    // The key's entry is removed only when it names this line, so dropping one spelling leaves the
    // entry that names another line.
    if (const auto it = spellings.find(name_key(name)); it != spellings.end() && it->second == name)
        spellings.erase(it);
    owners.erase(name);
    scores.erase(name);
}

void ScoreTable::index() {
    spellings.clear();
    // Two spellings of one name come only from files written before names were compared
    // this way; the owned one, else the first in the table's order, is the one found.
    for (const auto& [name, score] : top(scores.size())) {
        auto [it, inserted] = spellings.try_emplace(name_key(name), name);
        if (!inserted && owners.contains(name) && !owners.contains(it->second)) it->second = name;
    }
}

const std::string* ScoreTable::spelling_of(const std::string& name) const {
    const auto it = spellings.find(name_key(name));
    return it == spellings.end() ? nullptr : &it->second;
}

const std::string* ScoreTable::owner(const std::string& name) const {
    const auto it = owners.find(name);
    return it == owners.end() ? nullptr : &it->second;
}

bool ScoreTable::own(const std::string& name, const std::string& hash) {
    if (name.empty() || !is_name_secret_hash(hash)) return false;
    if (!room_for(name)) return false;
    line(name);
    // A new hash replaces any earlier owner of the name.
    owners.insert_or_assign(name, hash);
    auto it = spellings.find(name_key(name));
    // An owned spelling takes the key over from an unowned one, but never from another owned line.
    if (it != spellings.end() && !owners.contains(it->second)) it->second = name;
    make_room(name);
    return true;
}

std::optional<Score> ScoreTable::find(const std::string& name) const {
    const auto it = scores.find(name);
    if (it == scores.end()) return std::nullopt;
    return it->second;
}

std::vector<ScoreTable::Line> ScoreTable::top(std::size_t n) const {
    // Copies every line, then orders only the first n: for n = 3 of 10 lines, the 3 best come out
    // sorted and the other 7 are cut.
    std::vector<Line> lines(scores.begin(), scores.end());
    n = std::min(n, lines.size());
    std::partial_sort(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(n), lines.end(), better<Line, Line>);
    lines.resize(n);
    return lines;
}

// Only a name just added can take the table past its cap, so one scan finds the line to
// drop; the name that just scored is never the one dropped.
void ScoreTable::make_room(const std::string& keep) {
    // The loop stops when the table fits or when only `keep` is left to drop, as with a cap of 0.
    while (scores.size() > cap) {
        auto worst = scores.end();
        for (auto it = scores.begin(); it != scores.end(); ++it) {
            if (it->first == keep) continue;
            // `better(*worst, *it)` means the current worst ranks above `it`, so `it` becomes the
            // worst.
            if (worst == scores.end() || better(*worst, *it)) worst = it;
        }
        if (worst == scores.end()) return;
        // drop removes the owner and the spelling too, so an owned name loses its owner along with
        // its line.
        drop(worst->first);
    }
}

std::string ScoreTable::to_json() const {
    json players = json::array();
    for (const auto& [name, score] : top(scores.size())) {
        json line{{"name", name}, {"squares_opened", score.squares_opened}, {"mines_hit", score.mines_hit}};
        if (const std::string* hash = owner(name)) line["owner"] = *hash;
        if (score.chunks_cleared != 0) line["chunks_cleared"] = score.chunks_cleared;
        if (score.right_flags != 0) line["right_flags"] = score.right_flags;
        if (score.seconds_played != 0) line["seconds_played"] = score.seconds_played;
        if (score.place) {
            line["x"] = score.place->x;
            line["y"] = score.place->y;
        }
        players.push_back(std::move(line));
    }
    // nlohmann's default object keeps keys sorted, which gives the key order shown in the header.
    // The replace handler writes invalid UTF-8 in names as U+FFFD instead of throwing, and the
    // dump is compact with a trailing newline.
    return json{{"players", std::move(players)}}.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

ScoreTable ScoreTable::from_json(const std::string& text, std::size_t cap) {
    // Checked before parsing; MAX_FILE_BYTES >> 20 gives the 16 in the message.
    if (text.size() > MAX_FILE_BYTES)
        throw std::runtime_error("larger than " + std::to_string(MAX_FILE_BYTES >> 20) + " MiB");
    ScoreReader reader(cap);
    json::sax_parse(text, &reader);
    // Unlike load, a file that breaks off or has a single unusable line is an error here.
    if (!reader.problem().empty()) throw std::runtime_error(reader.problem());
    if (reader.skipped() > 0) throw std::runtime_error(reader.first_unusable());
    ScoreTable table(cap);
    table.scores = reader.take_lines();
    table.owners = reader.take_owners(table.scores);
    table.index();
    return table;
}

ScoreTable ScoreTable::load(const std::string& path, std::size_t cap) {
    ScoreReader reader(cap);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is a first start: an empty table, with no log and nothing moved.
        if (errno == ENOENT) return ScoreTable(cap);
        // Any other open failure is recorded and leads to the warning below with an empty table.
        reader.refuse(std::strerror(errno));
    } else {
        BoundedFileBuf file(fd, MAX_FILE_BYTES);
        std::istream in(&file);
        json::sax_parse(in, &reader);
        ::close(fd);
        // A read error is reported ahead of size. The buffer sets either one only after the parse
        // has ended on the EOF it returned.
        if (!file.read_error().empty())
            reader.refuse("cannot be read: " + file.read_error());
        else if (file.too_big())
            reader.refuse("larger than " + std::to_string(MAX_FILE_BYTES >> 20) + " MiB");
    }

    const std::string problem = reader.problem();
    ScoreTable table(cap);
    // Lines are kept when the file was fine or broke off inside the list; any other problem leaves
    // the table empty.
    if (problem.empty() || reader.broken_after_lines()) {
        table.scores = reader.take_lines();
        table.owners = reader.take_owners(table.scores);
        table.index();
    }
    std::ostringstream skipped;
    if (reader.skipped() > 0)
        skipped << "skipped " << reader.skipped() << " unusable score line" << (reader.skipped() == 1 ? "" : "s")
                << " (the first: " << reader.first_unusable() << ")";
    if (problem.empty()) {
        if (reader.skipped() == 0)
            BOOST_LOG_TRIVIAL(info) << "[Loader] Read " << table.size() << " player scores from '" << path << "'";
        else
            BOOST_LOG_TRIVIAL(warning) << "[Loader] '" << path << "': " << skipped.str() << "; read " << table.size()
                                       << " player scores";
        return table;
    }

    // What was not read stays on disk for someone to look at: the next save would replace it.
    const std::string aside = aside_name(path);
    std::ostringstream message;
    message << "[Loader] " << (table.empty() ? "Unusable score table '" : "Score table '") << path << "' "
            << (table.empty() ? "(" : "breaks off (") << problem << ")";
    // If the rename fails, the file stays where it is and the message does not say where it was
    // kept.
    if (std::rename(path.c_str(), aside.c_str()) == 0) message << "; kept as '" << aside << "'";
    if (table.empty())
        message << "; the scores start empty";
    else
        message << "; the scores start with the " << table.size() << " read before it";
    if (reader.skipped() > 0) message << "; " << skipped.str();
    BOOST_LOG_TRIVIAL(warning) << message.str();
    return table;
}

}  // namespace yv
