#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/log/trivial.hpp>

namespace yvtest {

// A fresh directory under /tmp, removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Changes the working directory for the scope.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir);
    ~ScopedCwd();

private:
    std::string previous_;
};

struct ProcessResult {
    int exit_code = -1;  // -1 when killed by a signal or timed out
    bool timed_out = false;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::string cwd;                          // empty: inherit
    std::map<std::string, std::string> env;   // set (empty value with unset_env: removed)
    std::vector<std::string> unset_env;
    std::string stdin_data;
    std::chrono::milliseconds timeout{20000};
};

// Runs a program to completion (or kills it after the timeout) and captures its output.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A running child process, killed (SIGKILL) and reaped at the end of the scope unless waited for.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    void signal(int sig);
    // Waits up to `timeout` for the process to end; its exit status, or nullopt on timeout
    // (-1 if it died from a signal).
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // Output so far of stderr (the child writes it to a file in a temp dir).
    std::string stderr_text() const;
    std::string stdout_text() const;

private:
    int pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string out_path_;
    std::string err_path_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

// Polls `pred` every `every` until it holds or the timeout passes. A predicate that acts
// (sends an action, say) takes a longer `every`, to stay within what the server allows.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                std::chrono::milliseconds every = std::chrono::milliseconds(10));

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

// Collects every log record (all severities) emitted while it lives.
class LogCapture {
public:
    struct Record {
        boost::log::trivial::severity_level severity;
        std::string message;
    };
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Record> records() const;
    std::vector<std::string> messages() const;
    bool contains(const std::string& needle) const;
    size_t count(const std::string& needle) const;
    void clear();

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace yvtest
