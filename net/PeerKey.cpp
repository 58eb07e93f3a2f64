/*
 * Reduces an address to the key used for per-peer limits, prints that key back, and hashes it with
 * the process's secret key.
 */
#include "PeerKey.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include "PairHash.h"

namespace yv::server {

PeerKey PeerKey::of(const boost::asio::ip::address& address) {
    using boost::asio::ip::address_v6;
    using boost::asio::ip::v4_mapped;
    if (address.is_v4()) return {Kind::v4, address.to_v4().to_uint()};
    const address_v6 v6 = address.to_v6();
    // An IPv4-mapped address is unwrapped, so one host gets the same key over IPv4 and IPv6.
    if (v6.is_v4_mapped()) return {Kind::v4, boost::asio::ip::make_address_v4(v4_mapped, v6).to_uint()};
    const address_v6::bytes_type bytes = v6.to_bytes();
    uint64_t prefix = 0;
    // The first 8 bytes, most significant first, form the /64 prefix; the interface half is
    // dropped.
    for (size_t i = 0; i < 8; ++i) prefix = prefix << 8 | bytes[i];
    return {Kind::v6, prefix};
}

std::string PeerKey::to_string() const {
    switch (kind) {
        case Kind::v4: return boost::asio::ip::address_v4(static_cast<uint32_t>(bits)).to_string();
        case Kind::v6: {
            boost::asio::ip::address_v6::bytes_type bytes{};
            // Rebuilds those 8 bytes from the high end and leaves the lower 64 bits zero before
            // appending the prefix length.
            for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
            return boost::asio::ip::address_v6(bytes).to_string() + "/64";
        }
        case Kind::unknown: break;
    }
    return "an unknown address";
}

size_t PeerKeyHash::operator()(const PeerKey& key) const {
    const HashKey& secret = process_hash_key();
    // The kind enters the second round, so a v4 key and a v6 key with equal bits are hashed from
    // different inputs.
    return static_cast<size_t>(mix64(mix64(key.bits ^ secret.k0) ^ (secret.k1 + static_cast<uint64_t>(key.kind))));
}

}  // namespace yv::server
