#pragma once

// A listening socket on 127.0.0.1 that the test drives by hand, for clients running on an
// in-process event loop that the test pumps.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>

#include "FrameSocket.h"

namespace yvtest {

class FakeServer {
public:
    FakeServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error("fake server cannot listen");
        socklen_t len = sizeof(a);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~FakeServer() { ::close(fd_); }
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int port() const { return port_; }

    // Waits, pumping, for the next client.
    std::optional<FrameSocket> accept(const FrameSocket::Pump& pump,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            pump();
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) return FrameSocket::adopt(::accept(fd_, nullptr, nullptr));
        }
        return std::nullopt;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace yvtest
