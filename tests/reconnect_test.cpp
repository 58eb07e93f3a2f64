#include "Reconnect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ReconnectNotice.h"

namespace {

using namespace std::chrono_literals;
using yv::ReconnectSchedule;
using Clock = ReconnectSchedule::Clock;

// Milliseconds after the loss at which each attempt starts, when every attempt fails the
// moment it starts (`attempt_takes` 0) or only after a while.
std::vector<long> attempts(Clock::duration allowed, Clock::duration attempt_takes = 0ms) {
    ReconnectSchedule schedule(allowed);
    const Clock::time_point lost{};
    schedule.lost(lost);
    std::vector<long> at;
    Clock::time_point now = lost;
    while (auto next = schedule.next_attempt(now)) {
        at.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(*next - lost).count());
        now = *next + attempt_takes;
        if (at.size() > 100) break;
    }
    return at;
}

TEST(ReconnectSchedule, WaitsDoubleFromHalfASecondToTenAndTheLastAttemptIsAtTheDeadline) {
    EXPECT_EQ(attempts(60s),
              (std::vector<long>{500, 1500, 3500, 7500, 15500, 25500, 35500, 45500, 55500, 60000}));
    // Attempts that take time push the next ones back; none starts after the deadline.
    EXPECT_EQ(attempts(20s, 5s), (std::vector<long>{500, 6500, 13500, 20000}));
    EXPECT_EQ(attempts(1200ms), (std::vector<long>{500, 1200}));
}

TEST(ReconnectSchedule, NoTimeAllowedMeansNoAttempt) {
    EXPECT_TRUE(attempts(0s).empty());
}

TEST(ReconnectSchedule, ALaterLossStartsTheWaitsAndTheDeadlineOver) {
    ReconnectSchedule schedule(10min);
    Clock::time_point now{};
    schedule.lost(now);
    for (int i = 0; i < 8; ++i) now = *schedule.next_attempt(now);
    EXPECT_EQ(*schedule.next_attempt(now) - now, 10s);
    // Connected again, then lost long after the first deadline.
    now += 1h;
    schedule.lost(now);
    EXPECT_EQ(*schedule.next_attempt(now) - now, 500ms);
}

TEST(ReconnectSchedule, AllowanceFromMinutes) {
    const struct {
        double minutes;
        Clock::duration expected;
    } cases[] = {
        {0, 0s},
        {-1, 0s},
        {std::nan(""), 0s},
        {0.5, 30s},
        {10, 600s},
        {std::numeric_limits<double>::infinity(), std::chrono::hours(365 * 24)},
        {1e300, std::chrono::hours(365 * 24)},
    };
    for (const auto& c : cases) EXPECT_EQ(yv::reconnect_allowance(c.minutes), c.expected) << c.minutes;
}

TEST(ReconnectNotice, CountdownRoundsTheSecondsUp) {
    const struct {
        Clock::duration remaining;
        const char* text;
    } cases[] = {
        {4s, "Connection lost — reconnecting in 4 s; q quits"},
        {3200ms, "Connection lost — reconnecting in 4 s; q quits"},
        {500ms, "Connection lost — reconnecting in 1 s; q quits"},
        {1ms, "Connection lost — reconnecting in 1 s; q quits"},
        {0s, "Connection lost — reconnecting now; q quits"},
        {-2s, "Connection lost — reconnecting now; q quits"},
    };
    for (const auto& c : cases) EXPECT_EQ(yv::reconnect_countdown(c.remaining), c.text);
}

}  // namespace
