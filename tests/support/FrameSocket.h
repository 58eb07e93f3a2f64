#pragma once

// A small blocking test client (or accepted peer) that speaks frames over a POSIX socket.
// It decodes frames on its own, independently of the system's parser.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "yarv.pb.h"

namespace yvtest {

// The 4-byte big-endian length before every payload, written out here rather than taken
// from the code under test.
inline std::string length_header(uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

inline std::string frame_bytes(const yv::message::MessageWrapper& wrapper) {
    std::string payload;
    wrapper.SerializePartialToString(&payload);
    return length_header(static_cast<uint32_t>(payload.size())) + payload;
}

class FrameSocket {
public:
    using Pump = std::function<void()>;

    // Connects to 127.0.0.1:port, from `local_port` when it is not 0, and from the
    // loopback address `local_host` (such as "127.0.0.2", another peer to the server)
    // when one is given.
    explicit FrameSocket(int port, int local_port = 0, const char* local_host = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) throw std::runtime_error("socket failed");
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        if (local_port != 0 || local_host != nullptr) {
            ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
            sockaddr_in local = address(local_port);
            if (local_host != nullptr && ::inet_pton(AF_INET, local_host, &local.sin_addr) != 1)
                throw std::runtime_error("not an IPv4 address");
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
                throw std::runtime_error("bind to the local port failed");
        }
        sockaddr_in remote = address(port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
            ::close(fd_);
            fd_ = -1;
            throw std::runtime_error("connect failed");
        }
    }

    // Takes over an accepted descriptor.
    static FrameSocket adopt(int fd) { return FrameSocket(fd, adopt_tag{}); }

    FrameSocket(FrameSocket&& other) noexcept
        : fd_(other.fd_), pending_(std::move(other.pending_)), closed_by_peer_(other.closed_by_peer_) {
        other.fd_ = -1;
    }
    FrameSocket(const FrameSocket&) = delete;
    FrameSocket& operator=(const FrameSocket&) = delete;
    ~FrameSocket() { close(); }

    int fd() const { return fd_; }
    bool closed_by_peer() const { return closed_by_peer_; }

    int local_port() const {
        sockaddr_in a{};
        socklen_t len = sizeof(a);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Closes with a reset instead of an orderly shutdown.
    void reset() {
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        close();
    }

    void send_raw(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            done += static_cast<size_t>(n);
        }
    }

    void send(const yv::message::MessageWrapper& wrapper) { send_raw(frame_bytes(wrapper)); }

    // Ends the stream this way only: the peer reads everything sent before, then the end,
    // and can still answer.
    void shutdown_sending() { ::shutdown(fd_, SHUT_WR); }

    // The next frame's payload parsed as a wrapper; nothing when the peer closed or the time
    // ran out. `pump` runs between polls (an in-process event loop).
    std::optional<yv::message::MessageWrapper> receive(std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                                       const Pump& pump = {}) {
        auto payload = receive_payload(timeout, pump);
        if (!payload) return std::nullopt;
        yv::message::MessageWrapper wrapper;
        if (!wrapper.ParsePartialFromString(*payload)) throw std::runtime_error("unparseable payload");
        return wrapper;
    }

    std::optional<std::string> receive_payload(std::chrono::milliseconds timeout, const Pump& pump = {}) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            if (pending_.size() >= 4) {
                const auto* b = reinterpret_cast<const unsigned char*>(pending_.data());
                const size_t n = (size_t{b[0]} << 24) | (size_t{b[1]} << 16) | (size_t{b[2]} << 8) | b[3];
                if (pending_.size() >= 4 + n) {
                    std::string payload = pending_.substr(4, n);
                    pending_.erase(0, 4 + n);
                    return payload;
                }
            }
            if (closed_by_peer_ || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            if (!read_some(deadline, pump)) return std::nullopt;
        }
    }

    // The next `n` frames; fewer if the time for one of them runs out.
    std::vector<yv::message::MessageWrapper> receive_n(size_t n,
                                                       std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                                       const Pump& pump = {}) {
        std::vector<yv::message::MessageWrapper> out;
        while (out.size() < n) {
            auto m = receive(timeout, pump);
            if (!m) break;
            out.push_back(*m);
        }
        return out;
    }

    // True once the peer has closed the connection (end of stream or reset) within `timeout`;
    // frames that arrive meanwhile are discarded.
    bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(5), const Pump& pump = {}) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!closed_by_peer_ && std::chrono::steady_clock::now() < deadline) {
            pending_.clear();
            read_some(deadline, pump);
        }
        return closed_by_peer_;
    }

private:
    struct adopt_tag {};
    FrameSocket(int fd, adopt_tag) : fd_(fd) {}

    static sockaddr_in address(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        return a;
    }

    // One poll and at most one read; false when the deadline passed.
    bool read_some(std::chrono::steady_clock::time_point deadline, const Pump& pump) {
        if (pump) pump();
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        int wait_ms = pump ? 0
                           : static_cast<int>(
                                 std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) +
                                 1;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0) return true;
        char buf[65536];
        ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
        if (n <= 0) {
            closed_by_peer_ = true;
            return true;
        }
        pending_.append(buf, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string pending_;
    bool closed_by_peer_ = false;
};

}  // namespace yvtest
