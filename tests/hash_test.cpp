#include "Hash.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Hash, KnownVectors) {
    struct Case {
        const char* text;
        unsigned int expected;
    };
    const std::vector<Case> cases{
        {"127.0.0.154321", 3128246507u},
        {"1.2.3.456789", 1550171772u},
        {"", 0x050C5D1Fu},  // only the NUL: (basis ^ 0) * prime
    };
    for (const auto& c : cases) EXPECT_EQ(static_cast<unsigned int>(yv::hash::Hash(c.text)), c.expected) << c.text;
}

TEST(Hash, BytesAboveSevenBitsAreSignExtended) {
    // 0xE9 is taken as -23, that is 0xFFFFFFE9, not 0x000000E9 (which gives 3026467852u
    // only with the sign extended).
    EXPECT_EQ(static_cast<unsigned int>(yv::hash::Hash("\xE9")), 3026467852u);
}

TEST(Hash, PlayerIdJoinsAddressAndPort) {
    EXPECT_EQ(yv::hash::player_id("127.0.0.1", 54321), -1166720789);
    // Different endpoints, same string, same ID.
    EXPECT_EQ(yv::hash::player_id("1.2.3.4", 56789), 1550171772);
    EXPECT_EQ(yv::hash::player_id("1.2.3.45", 6789), 1550171772);
}

}  // namespace
