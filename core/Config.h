#pragma once

#include <stdexcept>
#include <string>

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

// Checks that every setting the system reads has the JSON type its reader expects;
// throws ConfigError naming the key and the file it came from.
void check_setting_types(const json& settings, const std::string& source);

}  // namespace yv
