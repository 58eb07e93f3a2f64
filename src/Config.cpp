#include "yv/Config.h"

#include <fstream>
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

void check_setting_types(const json& settings, const std::string& source) {
    static const std::pair<const char*, json::value_t> expected[] = {
        {"port", json::value_t::string},      {"host", json::value_t::string},
        {"game", json::value_t::string},      {"save_path", json::value_t::string},
        {"log_file", json::value_t::string},  {"config_file", json::value_t::string},
        {"show_overflagged", json::value_t::boolean}, {"mouse", json::value_t::boolean},
    };
    if (!settings.is_object()) return;
    for (const auto& [key, type] : expected) {
        auto it = settings.find(key);
        if (it == settings.end() || it->type() == type) continue;
        const json& value = *it;
        std::string wanted = type == json::value_t::string ? "a string" : "true or false";
        throw ConfigError("setting \"" + std::string(key) + "\" in " + source + " must be " + wanted +
                          ", not " + std::string(value.type_name()));
    }
}

}  // namespace yv
