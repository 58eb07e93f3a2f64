#pragma once

#include <string>
#include <vector>

namespace yvload {

// A server started as a child process; killed at the end of the scope.
class ServerProcess {
public:
    ServerProcess(const std::vector<std::string>& argv, const std::string& cwd, int cpu);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int pid() const { return pid_; }
    bool running() const;
    double resident_mib() const;
    double cpu_seconds() const;

private:
    int pid_ = -1;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

// Connects to 127.0.0.1:port until it accepts or `seconds` pass.
bool wait_for_port(int port, int seconds, const ServerProcess* process);

void pin_to_cpu(int cpu);

// Ends the whole run after `seconds`, killing every server this process started.
void limit_run_time(int seconds);

}  // namespace yvload
