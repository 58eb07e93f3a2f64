#pragma once

// A real `yarv -s` in a temporary directory, listening on a port the system chose.

#include <signal.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestSupport.h"

namespace yvtest {

// A save file holding the given chunks: chunk coordinates -> 256 square bytes.
inline std::string save_file(const std::map<std::pair<int, int>, std::string>& chunks) {
    nlohmann::json doc;
    doc["version"] = 1;
    doc["chunks"] = nlohmann::json::object();
    for (const auto& [c, bytes] : chunks)
        doc["chunks"][std::to_string(c.first) + ":" + std::to_string(c.second)] = bytes;
    return doc.dump();
}

class ServerProcess {
public:
    // Starts `yarv -s -p 0` with `extra` arguments (which may name a port of their own) in
    // `dir` (also its HOME, so no rc file of the user's is read), waits until it accepts
    // and reads the port it took from its "Listening on port" line.
    // `launcher` goes before the program (a command that execs it, such as prlimit).
    explicit ServerProcess(const std::string& dir, const std::vector<std::string>& extra = {},
                           const std::vector<std::string>& launcher = {})
        : process_(arguments(extra, launcher), options(dir)) {
        const bool up = wait_until([this] {
            return process_.stderr_text().find("[net] Starting server") != std::string::npos ||
                   process_.wait(std::chrono::milliseconds(0)).has_value();
        });
        if (!up || process_.wait(std::chrono::milliseconds(0)))
            throw std::runtime_error("server did not start: " + process_.stderr_text());
        const std::string log = process_.stderr_text();
        const std::string listening = "[Server] Listening on port ";
        const size_t at = log.find(listening);
        if (at == std::string::npos) throw std::runtime_error("server named no port: " + log);
        port_ = std::stoi(log.substr(at + listening.size()));
    }

    int port() const { return port_; }
    ChildProcess& process() { return process_; }
    std::string log() const { return process_.stderr_text(); }

    // Sends `sig` and waits for the exit status (nullopt if it does not end).
    std::optional<int> stop(int sig = SIGTERM) {
        process_.signal(sig);
        return process_.wait(std::chrono::seconds(20));
    }

    bool running() { return !process_.wait(std::chrono::milliseconds(0)).has_value(); }

private:
    static std::vector<std::string> arguments(const std::vector<std::string>& extra,
                                              const std::vector<std::string>& launcher) {
        std::vector<std::string> argv = launcher;
        argv.insert(argv.end(), {YARV_BINARY, "-s", "-p", "0"});
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
    static ProcessOptions options(const std::string& dir) {
        ProcessOptions o;
        o.cwd = dir;
        o.env["HOME"] = dir;
        return o;
    }

    ChildProcess process_;
    int port_ = 0;
};

}  // namespace yvtest
