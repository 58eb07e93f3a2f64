// Who counts as one peer, and what the server keeps of each: its connections, how fast it
// opens them, and the log lines about it.
#include "Peers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "PeerKey.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using yv::server::ConnectionLimits;
using yv::server::PeerKey;
using yv::server::Peers;
using Clock = std::chrono::steady_clock;

// Builds a key from text through boost::asio::ip::make_address, which throws on text that is not
// an address, so every literal in these tests must parse.
PeerKey key(const char* address) { return PeerKey::of(boost::asio::ip::make_address(address)); }

TEST(PeerKey, AnIpv4AddressOrAnIpv6Slash64IsOnePeer) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
        const char* named;
    };
    // Each row compares two addresses and names the first: an IPv4-mapped IPv6 address collapses
    // to its IPv4 key, while IPv6 addresses sharing their first 64 bits count as one peer named by
    // that /64.
    const Case cases[] = {
        {"192.0.2.7", "192.0.2.7", true, "192.0.2.7"},
        {"192.0.2.7", "192.0.2.8", false, "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7", true, "192.0.2.7"},
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true, "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false, "2001:db8:1:2::/64"},
        {"::1", "::2", true, "::/64"},
        // The /64 that holds IPv4-mapped addresses is not the IPv4 address itself.
        {"::1", "0.0.0.1", false, "::/64"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(key(c.a) == key(c.b), c.same) << c.a << " and " << c.b;
        // Hashes are held to the same expectation as equality, so in these rows unequal keys must
        // also hash apart, which is more than a hash needs in general.
        EXPECT_EQ(yv::server::PeerKeyHash{}(key(c.a)) == yv::server::PeerKeyHash{}(key(c.b)), c.same) << c.a;
        EXPECT_EQ(key(c.a).to_string(), c.named);
    }
    EXPECT_EQ(PeerKey{}.to_string(), "an unknown address");
}

// Each test gets a fresh table and default limits; a and b differ only in the last octet, so they
// are distinct IPv4 peers, and every time is an offset from t0 rather than the live clock.
class PeersTest : public ::testing::Test {
protected:
    Peers peers;
    ConnectionLimits limits;
    const PeerKey a = key("192.0.2.7");
    const PeerKey b = key("192.0.2.8");
    const Clock::time_point t0 = Clock::now();
};

TEST_F(PeersTest, APeerPastItsCapOrItsRateIsRefusedAndOthersAreNot) {
    limits.max_connections_per_peer = 3;
    limits.max_connections_per_second = 2;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(peers.admit(a, limits, t0), Peers::Admission::admitted) << i;
        peers.opened(a);
    }
    EXPECT_EQ(peers.admit(a, limits, t0), Peers::Admission::over_cap);
    // Before this line, a's three admissions at t0 used three of its four burst slots, and the
    // refusal did not take one. b, a separate peer, starts with a full budget of its own.
    EXPECT_EQ(peers.admit(b, limits, t0), Peers::Admission::admitted) << "another peer counts apart";
    peers.closed(a);
    // A burst of two seconds' worth, 4, and three were taken.
    EXPECT_EQ(peers.admit(a, limits, t0), Peers::Admission::admitted);
    peers.opened(a);
    // a holds three connections again, so the cap refuses it. As at the first refusal, the burst
    // slot is not spent.
    EXPECT_EQ(peers.admit(a, limits, t0), Peers::Admission::over_cap);
    peers.closed(a);
    peers.closed(a);
    // a now holds one connection, well under the cap, but the four admissions at t0 have emptied
    // the burst of 4.
    EXPECT_EQ(peers.admit(a, limits, t0), Peers::Admission::over_rate);
    // At 2 a second, 500 ms refills exactly one slot.
    EXPECT_EQ(peers.admit(a, limits, t0 + 500ms), Peers::Admission::admitted) << "two a second";

    // 0 lifts each limit.
    limits.max_connections_per_peer = 0;
    limits.max_connections_per_second = 0;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(peers.admit(a, limits, t0 + 500ms), Peers::Admission::admitted) << i;
        peers.opened(a);
    }
    // 1001 is the 1000 opened here plus the one a still held: 3 opened, 1 closed, 1 opened, 2
    // closed.
    EXPECT_EQ(peers.connections_of(a), 1001u);
}

TEST_F(PeersTest, LinesPastAFewASecondAreFoldedIntoASummaryAMinute) {
    yvtest::LogCapture log;
    limits.max_connections_per_peer = 0;
    limits.max_connections_per_second = 0;
    size_t logged = 0;
    size_t announced = 0;
    // 10 s of a connection every millisecond, each with two lines.
    for (int ms = 0; ms < 10'000; ++ms) {
        const auto now = t0 + std::chrono::milliseconds(ms);
        ASSERT_EQ(peers.admit(a, limits, now), Peers::Admission::admitted);
        const bool announces = peers.may_log(a, now, true);
        announced += announces;
        logged += announces + peers.may_log(a, now);
        // The table is swept every millisecond. Sweeping must not reset a's line budget, or the
        // count below would go past its bound.
        peers.sweep(limits, now);
    }
    // A burst of 20, then 5 a second.
    EXPECT_LE(logged, 20u + 5 * 10 + 1);
    // 20 + 5 × 10 = 70 lines over 10 s, with one either way for a refill falling on the edge.
    EXPECT_GE(logged, 20u + 5 * 10 - 1);
    EXPECT_TRUE(peers.may_log(b, t0 + 10s)) << "another peer has lines of its own";
    // Refusals are counted with them.
    limits.max_connections_per_peer = 1;
    // a now holds one connection at a cap of 1. The rate is still unlimited, so each of the 8
    // admissions is refused over the cap, not over the rate.
    peers.opened(a);
    for (int i = 0; i < 8; ++i) peers.admit(a, limits, t0 + 10s);
    EXPECT_EQ(log.count("more connections from"), 0u) << "not a minute yet";

    peers.sweep(limits, t0 + 61s);
    ASSERT_EQ(log.count("more connections from"), 1u);
    const std::string summary = log.messages().back();
    // These are the connections whose announcing line was held back. The summary's "and N more"
    // counts them together with the 8 refusals.
    const size_t folded = 10'000 - announced;
    EXPECT_NE(summary.find("[net] ... and "), std::string::npos) << summary;
    EXPECT_NE(summary.find(" more connections from 192.0.2.7 in the last 60 s: "), std::string::npos) << summary;
    // Each connection had two lines, so 20000 minus those written is how many were left out.
    EXPECT_NE(summary.find(std::to_string(20'000 - logged) + " lines about them left out of the log, "),
              std::string::npos) << summary;
    EXPECT_NE(summary.find(", 8 refused over max_connections_per_peer"), std::string::npos) << summary;
    EXPECT_NE(summary.find("and " + std::to_string(folded + 8) + " more"), std::string::npos) << summary;
    peers.sweep(limits, t0 + 62s);
    EXPECT_EQ(log.count("more connections from"), 1u) << "told once";
}

TEST_F(PeersTest, PeersThatMatterNoMoreAreForgottenAndACrowdStaysBounded) {
    yvtest::LogCapture log;
    limits.max_connections_per_second = 1;
    ASSERT_EQ(peers.admit(a, limits, t0), Peers::Admission::admitted);
    peers.opened(a);
    EXPECT_EQ(peers.admit(b, limits, t0), Peers::Admission::admitted);
    peers.sweep(limits, t0 + 500ms);
    EXPECT_EQ(peers.size(), 2u) << "b's rate is not full again yet";
    // By 3 s, b's rate budget is full and b holds no connection, so the sweep drops it. a stays
    // because it has a connection open.
    peers.sweep(limits, t0 + 3s);
    EXPECT_EQ(peers.size(), 1u) << "b is gone; a holds a connection";
    peers.closed(a);
    peers.sweep(limits, t0 + 3s);
    EXPECT_EQ(peers.size(), 0u);

    // A crowd of addresses, each refused once: told of and forgotten before they pile up.
    for (uint32_t i = 0; i < 100'000; ++i) {
        const PeerKey one = PeerKey::of(boost::asio::ip::address_v4(0x0a000000 + i));
        // With a rate of 1 and a two-second burst, the first two admissions pass and the third is
        // refused, which gives the "1 refused" summaries checked below.
        for (int n = 0; n < 3; ++n) peers.admit(one, limits, t0);
        // Time never moves past t0 here, so a sweep can only keep the table within 16384 peers by
        // reporting and dropping peers, not by waiting for them to age out.
        if (i % 1000 == 0) peers.sweep(limits, t0);
    }
    peers.sweep(limits, t0);
    EXPECT_LE(peers.size(), 16384u);
    EXPECT_GT(log.count("1 refused over max_connections_per_second"), 0u);
    // At the end every summary left is written.
    const size_t told = log.count("more connections from");
    peers.flush(t0);
    // flush writes one summary for each peer still in the table.
    EXPECT_EQ(log.count("more connections from") - told, peers.size());
}

}  // namespace
