#include "TokenBucket.h"

#include <gtest/gtest.h>

namespace {

using yv::TokenBucket;
using namespace std::chrono_literals;

TEST(TokenBucket, BurstThenRateAndDebtIsPaidBackFirst) {
    const auto t0 = TokenBucket::Clock::time_point{} + 1000s;
    const double rate = 2;  // tokens a second
    const double burst = 5;
    TokenBucket bucket(burst);

    int taken = 0;
    while (bucket.try_take(1, t0, rate, burst)) ++taken;
    EXPECT_EQ(taken, 5);

    // Half a second gives one token; a long pause fills the bucket to the burst only.
    EXPECT_TRUE(bucket.try_take(1, t0 + 500ms, rate, burst));
    EXPECT_FALSE(bucket.try_take(1, t0 + 500ms, rate, burst));
    EXPECT_DOUBLE_EQ(bucket.available(t0 + 1h, rate, burst), burst);

    // A charge beyond what the bucket holds leaves a debt that the rate pays back
    // before anything else is taken.
    bucket.charge(9, t0 + 1h, rate, burst);
    EXPECT_DOUBLE_EQ(bucket.available(t0 + 1h, rate, burst), -4);
    EXPECT_FALSE(bucket.try_take(1, t0 + 1h + 2s, rate, burst));
    EXPECT_TRUE(bucket.try_take(1, t0 + 1h + 2500ms, rate, burst));

    // A clock that steps back gives nothing and takes nothing away.
    EXPECT_DOUBLE_EQ(bucket.available(t0, rate, burst), 0);

    // A smaller burst setting applies at once.
    EXPECT_DOUBLE_EQ(bucket.available(t0 + 2h, rate, 3), 3);
}

}  // namespace
