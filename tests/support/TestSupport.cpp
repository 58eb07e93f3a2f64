/*
 * Implements the test helpers declared in TestSupport.h: temporary directories, a scoped working
 * directory, child processes, a port finder, polling, file reading and writing, and a log sink
 * that keeps messages. run_process and ChildProcess both send the child's standard streams to
 * files made by open_temp_file, fork, and call exec_child in the child. The parent closes its
 * copies of those descriptors, then reaps the child with wait_for, which polls waitpid every 5 ms.
 * LogCapture attaches a synchronous Boost.Log sink on construction and detaches it on destruction.
 * The backend's mutex guards its record list against concurrent logging and reading.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>

namespace yvtest {

TempDir::TempDir() {
    char pattern[] = "/tmp/yarv-test-XXXXXX";
    // mkdtemp rewrites the six X's in place, so the pattern must be a writable array; path_ is set
    // only after it succeeds.
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

// The old directory is recorded in the initialiser list, before the change, so the destructor can
// restore it; that restore ignores errors.
ScopedCwd::ScopedCwd(const std::string& dir) : previous_(std::filesystem::current_path().string()) {
    std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
}

namespace {

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    // execvp takes non-const char pointers. These point into argv's strings, which stay alive
    // until the exec.
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// In the child: working directory, environment, standard streams; then exec.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const ProcessOptions& options, int in_fd,
                             int out_fd, int err_fd) {
    // Exit codes 126 and 127 mark a bad working directory and a failed exec. _exit skips the
    // atexit handlers and stream buffers copied from the parent.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    for (const auto& [k, v] : options.env) setenv(k.c_str(), v.c_str(), 1);
    // unset_env is applied after env, so a name listed in both ends up removed.
    for (const auto& k : options.unset_env) unsetenv(k.c_str());
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    auto args = c_argv(argv);
    execvp(args[0], args.data());
    _exit(127);
}

std::optional<int> wait_for(int pid, std::chrono::milliseconds timeout, int& status) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        // A child ended by a signal yields -1 rather than an exit code; status keeps the raw value
        // for later decoding.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int open_temp_file(std::string& path) {
    char pattern[] = "/tmp/yarv-out-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    path = pattern;
    return fd;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    std::string in_path, out_path, err_path;
    int in_fd = open_temp_file(in_path);
    int out_fd = open_temp_file(out_path);
    int err_fd = open_temp_file(err_path);
    // The input goes into a file and is rewound. The child inherits the descriptor and its shared
    // offset, so it reads from the first byte.
    if (write(in_fd, options.stdin_data.data(), options.stdin_data.size()) < 0) throw std::runtime_error("write");
    lseek(in_fd, 0, SEEK_SET);

    pid_t pid = fork();
    if (pid == 0) exec_child(argv, options, in_fd, out_fd, err_fd);
    close(in_fd);
    close(out_fd);
    close(err_fd);

    ProcessResult result;
    int status = 0;
    auto code = wait_for(pid, options.timeout, status);
    // On timeout the child is killed and reaped with a blocking wait, so no zombie remains;
    // exit_code keeps its default of -1.
    if (!code) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        result.timed_out = true;
    } else {
        result.exit_code = *code;
    }
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    unlink(in_path.c_str());
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    int out_fd = open_temp_file(out_path_);
    int err_fd = open_temp_file(err_path_);
    // Standard input is /dev/null, so a child that reads it gets end of file at once.
    int in_fd = open("/dev/null", O_RDONLY);
    pid_ = fork();
    if (pid_ == 0) exec_child(argv, options, in_fd, out_fd, err_fd);
    close(in_fd);
    close(out_fd);
    close(err_fd);
}

ChildProcess::~ChildProcess() {
    // Only a child that wait has not already reaped is killed here.
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
    }
    unlink(out_path_.c_str());
    unlink(err_path_.c_str());
}

void ChildProcess::signal(int sig) {
    if (!reaped_) kill(pid_, sig);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    // A reaped pid cannot be waited on again, so later calls decode the stored status instead.
    if (reaped_) return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    auto code = wait_for(pid_, timeout, status_);
    if (code) reaped_ = true;
    return code;
}

std::string ChildProcess::stderr_text() const { return read_file(err_path_); }
std::string ChildProcess::stdout_text() const { return read_file(out_path_); }

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose. The port is released on close, so another socket may take it
    // before the caller binds it.
    addr.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        throw std::runtime_error("bind failed");
    }
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout, std::chrono::milliseconds every) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        // The predicate is checked once more at the deadline, so a condition that came true during
        // the last sleep still counts.
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(every);
    }
    return true;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

namespace {

class CaptureBackend
    : public boost::log::sinks::basic_formatted_sink_backend<char, boost::log::sinks::synchronized_feeding> {
public:
    void consume(const boost::log::record_view& rec, const std::string&) {
        // A record without a severity or message attribute is stored as info with an empty
        // message.
        LogCapture::Record r{boost::log::trivial::info, ""};
        if (auto sev = rec[boost::log::trivial::severity]) r.severity = *sev;
        if (auto msg = rec[boost::log::expressions::smessage]) r.message = *msg;
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(std::move(r));
    }
    std::mutex mutex;
    std::vector<LogCapture::Record> records;
};

using CaptureSink = boost::log::sinks::synchronous_sink<CaptureBackend>;

}  // namespace

struct LogCapture::Impl {
    boost::shared_ptr<CaptureBackend> backend = boost::make_shared<CaptureBackend>();
    boost::shared_ptr<CaptureSink> sink = boost::make_shared<CaptureSink>(backend);
};

LogCapture::LogCapture() : impl_(new Impl) {
    boost::log::core::get()->add_sink(impl_->sink);
}

LogCapture::~LogCapture() {
    boost::log::core::get()->remove_sink(impl_->sink);
    delete impl_;
}

std::vector<LogCapture::Record> LogCapture::records() const {
    // A copy is returned under the lock, so callers can iterate without holding the mutex while
    // logging goes on.
    std::lock_guard<std::mutex> lock(impl_->backend->mutex);
    return impl_->backend->records;
}

std::vector<std::string> LogCapture::messages() const {
    std::vector<std::string> out;
    for (const auto& r : records()) out.push_back(r.message);
    return out;
}

bool LogCapture::contains(const std::string& needle) const { return count(needle) > 0; }

// This counts records whose message contains needle, not occurrences; a message with needle twice
// adds one.
size_t LogCapture::count(const std::string& needle) const {
    size_t n = 0;
    for (const auto& r : records())
        if (r.message.find(needle) != std::string::npos) ++n;
    return n;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(impl_->backend->mutex);
    impl_->backend->records.clear();
}

}  // namespace yvtest
