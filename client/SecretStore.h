#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace yv {

// The secrets of the names this user owns, per server: one JSON file,
// {"<host>:<port>": {"<name>": "<secret>", ...}, ...}, readable by the user alone and
// replaced whole at each change, so that it is either the old file or the new one.
class SecretStore {
public:
    // A file of the user's holds far fewer secrets than this; a larger one was not
    // written here and is not read.
    static constexpr std::size_t MAX_FILE_BYTES = std::size_t{1} << 20;

    // The secrets for `server` ("host:port" as the user gave them) in the file `path`.
    SecretStore(std::string path, std::string server);

    // secrets.json in the user's state folder: $XDG_STATE_HOME/yarv when that is an
    // absolute path, else ~/.local/state/yarv; nullopt without either.
    static std::optional<std::string> default_path();

    // The secret kept for `name`, or for a name taken for it (see name_key); "" when none.
    std::string find(const std::string& name) const;
    // Keeps `secret` for `name`, in place of any it had. Returns false, after a one-line
    // warning saying what failed and where, when the file cannot be read or written (an
    // unreadable file is left as it is).
    bool keep(const std::string& name, const std::string& secret);

private:
    // The whole file; nullopt, with `error` set, when it exists but cannot be used.
    std::optional<nlohmann::json> read(std::string& error) const;
    bool write(const nlohmann::json& all, std::string& error) const;

    std::string path;
    std::string server;
};

}  // namespace yv
