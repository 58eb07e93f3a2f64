#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/ip/address.hpp>

namespace yv::server {

// Who a connection comes from, as far as limits go: an IPv4 address (an IPv4-mapped IPv6
// address counts as IPv4), or the /64 of an IPv6 address, the smallest block a home or a
// host is handed.
struct PeerKey {
    enum class Kind : uint8_t { unknown, v4, v6 };

    Kind kind = Kind::unknown;
    // The IPv4 address, or the IPv6 prefix's 64 bits, as numbers in host order.
    uint64_t bits = 0;

    static PeerKey of(const boost::asio::ip::address& address);

    // "192.0.2.7", "2001:db8:1:2::/64", or "an unknown address".
    std::string to_string() const;

    bool operator==(const PeerKey&) const = default;
};

// Keyed with the process's secret: peers choose their addresses, and should not be able to
// pile into one bucket.
struct PeerKeyHash {
    size_t operator()(const PeerKey& key) const;
};

}  // namespace yv::server
