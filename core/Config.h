#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace yv {

using json = nlohmann::json;

// An rc file that opened but cannot serve as configuration.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// All settings of the process in one JSON object. Readers take a value by key at the
// moment they need it; nothing caches settings.
class Config {
public:
    Config() = default;

    json& operator[](const std::string& key);
    bool contains(std::string key) const;

    // Reads an rc file. False when it cannot be opened; ConfigError when it is not a
    // JSON object (the message names the file).
    bool load(const std::string& filename, bool merge);
    void merge(const json& other);
    bool save(const std::string& filename) const;
    bool save() const { return save(filename); }

    const std::string& get_filename() const { return filename; }
    const json& values() const { return config; }

private:
    json config;
    std::string filename;
};

extern Config config;

// Readers of numeric settings whose type check_setting_types has vouched for; `fallback`
// when the setting is missing. A value of -0 is 0.
//
// The longest a time setting stands for: a longer wait is as good as endless, and a
// deadline a year away stays well within the clock's range.
inline constexpr double MAX_SETTING_SECONDS = 365.0 * 24 * 60 * 60;
// Seconds, at most MAX_SETTING_SECONDS.
std::chrono::steady_clock::duration seconds_setting(const std::string& key, std::chrono::steady_clock::duration fallback);
// A number where 0 means no limit: infinity then.
double limit_setting(const std::string& key, double fallback);
// A whole number where 0 means no limit: SIZE_MAX then.
size_t count_limit_setting(const std::string& key, size_t fallback);

// Checks that every setting the system reads has the JSON type its reader expects;
// throws ConfigError naming the key and the file it came from.
void check_setting_types(const json& settings, const std::string& source);

// The keys of `settings` that name no setting the system reads (a typo, most likely), in
// byte order.
std::vector<std::string> unknown_settings(const json& settings);

}  // namespace yv
