/*
 * Starts and watches child server processes and holds helpers that the load runs share. Each
 * ServerProcess forks, pins the child to a CPU, points its standard streams at /dev/null and execs
 * argv. The parent records the pid in a fixed table, which the SIGALRM handler set by
 * limit_run_time reads to SIGKILL every live server before exiting with status 2. The destructor
 * kills, reaps and forgets its child; resident_mib and cpu_seconds read that child's /proc files.
 * free_port and wait_for_port find a loopback port and poll it until the server listens.
 */
#include "ServerProcess.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace yvload {

namespace {

// Started servers, for the alarm handler: plain storage that a signal handler may read.
constexpr int max_servers = 16;
// A slot of 0 is empty. remember fills the first empty slot, and a pid arriving when all 16 are
// taken is not recorded.
volatile sig_atomic_t server_pids[max_servers];

void remember(int pid) {
    for (auto& slot : server_pids)
        if (slot == 0) {
            slot = pid;
            return;
        }
}

void forget(int pid) {
    for (auto& slot : server_pids)
        if (slot == pid) slot = 0;
}

// Uses only kill, write and _exit, which may be called from a signal handler, rather than
// iostreams or exit.
void out_of_time(int) {
    for (auto& slot : server_pids)
        if (slot > 0) kill(slot, SIGKILL);
    const char message[] = "yarv-load: time limit reached\n";
    (void)!write(2, message, sizeof message - 1);
    _exit(2);
}

}  // namespace

void limit_run_time(int seconds) {
    // Each call replaces any earlier alarm, so the latest limit counts.
    signal(SIGALRM, out_of_time);
    alarm(static_cast<unsigned>(seconds));
}

// A negative CPU leaves the affinity alone. Pid 0 means the calling process, so called in a forked
// child it pins only that child.
void pin_to_cpu(int cpu) {
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof(set), &set);
}

ServerProcess::ServerProcess(const std::vector<std::string>& argv, const std::string& cwd, int cpu) {
    pid_ = fork();
    if (pid_ == 0) {
        pin_to_cpu(cpu);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        // The server's own output never reaches the load tool's terminal.
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execv does no PATH search, so argv[0] must be a path to the executable, such as o.yarv.
        execv(args[0], args.data());
        _exit(127);
    }
    remember(pid_);
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0) {
        // SIGKILL gives the server no chance to save; run_soak sends SIGTERM itself when it needs
        // the save file.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        forget(pid_);
    }
}

bool ServerProcess::running() const {
    // WNOHANG returns 0 while the child is alive; an exited child or an error makes this false.
    return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

// VmRSS is in kB: "VmRSS:   51200 kB" gives 50.0 MiB, as stod skips the spaces and stops at " kB".
// If no such line can be read, the result is 0.
double ServerProcess::resident_mib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

double ServerProcess::cpu_seconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream rest(content.substr(content.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    // Counting from 3 for the state field, fields 14 and 15 are user and system time in clock
    // ticks. For example, 250 + 50 ticks at 100 ticks a second give 3.0 s.
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Binding port 0 lets the kernel pick a free port, which getsockname reads back before the socket
// is closed.
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error(std::string("cannot open a socket: ") + std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    const bool found = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    // errno is saved first because close may overwrite it.
    const int error = errno;
    close(fd);
    if (!found) throw std::runtime_error(std::string("cannot find a free port on 127.0.0.1: ") + std::strerror(error));
    return ntohs(addr.sin_port);
}

bool wait_for_port(int port, int seconds, const ServerProcess* process) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // A server that has already exited makes this return false at once rather than after
        // `seconds`.
        if (process && !process->running()) return false;
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        // A fresh socket is used for each try, and tries repeat every 20 ms.
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace yvload
