#include "Config.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <utility>

namespace yv {

Config config;

json& Config::operator[](const std::string& key) {
    if (config.is_null()) config = json::object();
    return config[key];
}

bool Config::contains(std::string key) const {
    return config.is_object() && config.contains(key);
}

bool Config::load(const std::string& filename, bool merge) {
    this->filename = filename;
    std::ifstream in(filename);
    if (!in.is_open()) return false;

    // Merging flattens recursively, so a pathologically deep document is refused while
    // it is parsed rather than overflowing the stack later.
    constexpr int max_depth = 64;
    auto limit_depth = [&](int depth, json::parse_event_t, json&) {
        if (depth > max_depth) throw ConfigError(filename + ": nested more than 64 levels deep");
        return true;
    };
    json loaded;
    try {
        loaded = json::parse(in, limit_depth);
    } catch (const json::exception& e) {
        // Syntax errors, and numbers too large to hold, which the parser reports as out_of_range.
        throw ConfigError(filename + ": not valid JSON (" + e.what() + ")");
    }
    if (!loaded.is_object())
        throw ConfigError(filename + ": the configuration must be a JSON object, not " +
                          std::string(loaded.type_name()));
    if (merge)
        this->merge(loaded);
    else
        config = std::move(loaded);
    return true;
}

void Config::merge(const json& other) {
    json flat = config.is_null() ? json::object() : config.flatten();
    json other_flat = other.flatten();
    // An empty object flattens to a null at the root path; it adds nothing to a merge.
    flat.erase("");
    other_flat.erase("");
    for (auto& [path, value] : other_flat.items()) {
        // The incoming value wins over whatever sat on its path before: a leaf that the
        // new path passes through, or a subtree that the new leaf replaces.
        for (auto it = flat.begin(); it != flat.end();) {
            const std::string& existing = it.key();
            bool ancestor = path.size() > existing.size() && path.compare(0, existing.size(), existing) == 0 &&
                            path[existing.size()] == '/';
            bool descendant = existing.size() > path.size() && existing.compare(0, path.size(), path) == 0 &&
                              existing[path.size()] == '/';
            it = (ancestor || descendant) ? flat.erase(it) : std::next(it);
        }
        flat[path] = value;
    }
    config = flat.empty() ? json::object() : flat.unflatten();
}

bool Config::save(const std::string& filename) const {
    std::ofstream out(filename, std::ios::trunc);
    if (!out.is_open()) return false;
    out << config.dump(4) << '\n';
    out.flush();
    return static_cast<bool>(out);
}

std::chrono::steady_clock::duration seconds_setting(const std::string& key,
                                                    std::chrono::steady_clock::duration fallback) {
    if (!config.contains(key)) return fallback;
    const double seconds = std::min(config[key].get<double>(), MAX_SETTING_SECONDS);
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds > 0 ? seconds : 0.0));
}

double limit_setting(const std::string& key, double fallback) {
    if (!config.contains(key)) return fallback;
    const double value = config[key].get<double>();
    return value > 0 ? value : std::numeric_limits<double>::infinity();
}

size_t count_limit_setting(const std::string& key, size_t fallback) {
    if (!config.contains(key)) return fallback;
    const auto value = config[key].get<uint64_t>();
    return value > 0 ? static_cast<size_t>(value) : SIZE_MAX;
}

namespace {

// `any`: "server", where only the string "true" means server mode and anything else the
// client, as it always has.
enum class Kind { string, boolean, seconds, whole_seconds, count, limit, any };

const char* describe(Kind kind) {
    switch (kind) {
        case Kind::string: return "a string";
        case Kind::boolean: return "true or false";
        case Kind::seconds: return "a number of seconds (0 or more)";
        case Kind::whole_seconds: return "a whole number of seconds";
        case Kind::count: return "a whole number (0 or more)";
        case Kind::limit: return "a number of zero or more";
        case Kind::any: return "anything";
    }
    return "";
}

// 12, -0, 1e6: what a person writes for a whole number, within what the readers hold.
bool whole_and_not_negative(const json& value) {
    if (value.is_number_unsigned()) return true;
    if (value.is_number_integer()) return value.get<int64_t>() >= 0;
    if (!value.is_number_float()) return false;
    const double number = value.get<double>();
    return number >= 0 && number == std::floor(number) && number < 0x1p63;
}

bool fits(const json& value, Kind kind) {
    switch (kind) {
        case Kind::string: return value.is_string();
        case Kind::boolean: return value.is_boolean();
        case Kind::seconds:
        case Kind::limit: return value.is_number() && value.get<double>() >= 0;
        case Kind::whole_seconds:
        case Kind::count: return whole_and_not_negative(value);
        case Kind::any: return true;
    }
    return false;
}

// Every setting the system reads, with the type its reader expects.
const std::pair<const char*, Kind> expected[] = {
    {"port", Kind::string},
    {"host", Kind::string},
    {"game", Kind::string},
    {"save_path", Kind::string},
    {"world", Kind::string},
    {"log_file", Kind::string},
    {"log_max_bytes", Kind::count},
    {"config_file", Kind::string},
    {"server", Kind::any},
    {"show_overflagged", Kind::boolean},
    {"own_names", Kind::boolean},
    {"journal", Kind::boolean},
    {"autosave_interval", Kind::whole_seconds},
    {"output_hard_limit", Kind::count},
    {"output_soft_limit", Kind::count},
    {"output_soft_seconds", Kind::seconds},
    {"write_timeout", Kind::seconds},
    {"read_timeout", Kind::seconds},
    {"join_timeout", Kind::seconds},
    {"max_clients", Kind::count},
    {"max_connections_per_peer", Kind::count},
    {"max_connections_per_second", Kind::limit},
    {"max_actions_per_second", Kind::limit},
    {"max_action_burst", Kind::limit},
    {"max_new_chunks_per_second", Kind::limit},
    {"max_new_chunk_burst", Kind::limit},
    {"max_chunks", Kind::limit},
    {"chat", Kind::boolean},
    {"max_chat_lines_per_second", Kind::limit},
    {"max_chat_line_burst", Kind::limit},
    {"mouse", Kind::boolean},
    {"name", Kind::string},
    {"reconnect_minutes", Kind::limit},
    {"max_client_chunks", Kind::count},
};

}  // namespace

void check_setting_types(const json& settings, const std::string& source) {
    if (!settings.is_object()) return;
    for (const auto& [key, kind] : expected) {
        auto it = settings.find(key);
        if (it == settings.end() || fits(*it, kind)) continue;
        const json& value = *it;
        // A number of the wrong sign or kind is named by its value, anything else by its type.
        const bool numeric = kind != Kind::string && kind != Kind::boolean;
        const std::string found = numeric && value.is_number() ? value.dump() : std::string(value.type_name());
        throw ConfigError("setting \"" + std::string(key) + "\" in " + source + " must be " + describe(kind) +
                          ", not " + found);
    }
}

std::vector<std::string> unknown_settings(const json& settings) {
    std::vector<std::string> unknown;
    if (!settings.is_object()) return unknown;
    for (auto it = settings.begin(); it != settings.end(); ++it) {
        const std::string& key = it.key();
        const auto known = std::find_if(std::begin(expected), std::end(expected),
                                        [&key](const auto& setting) { return key == setting.first; });
        if (known == std::end(expected)) unknown.push_back(key);
    }
    return unknown;
}

}  // namespace yv
