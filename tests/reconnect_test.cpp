/*
 * Tests the timing of reconnection attempts after a lost connection, and the text that reports it.
 * ReconnectSchedule is built with a source of random numbers in [0, 1] that jitters each wait.
 * lost(time, allowed) opens an outage or continues the one under way. next_attempt(now) gives the
 * start of the next attempt, or nothing once the deadline has passed. joined(time) marks a
 * welcomed session, and how long that session lasted decides whether the next loss starts over.
 * reconnect_allowance turns a setting in minutes into the time allowed; reconnect_countdown,
 * spoken_duration and ReconnectNotice produce what the user sees while waiting.
 */
#include "Reconnect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "ReconnectNotice.h"

namespace {

using namespace std::chrono_literals;
using yv::ReconnectSchedule;
using Clock = ReconnectSchedule::Clock;

// The middle of the jitter's range: every wait exactly as nominal.
double middle() { return 0.5; }

// Milliseconds after the loss at which each attempt starts, when every attempt fails the
// moment it starts (`attempt_takes` 0) or only after a while.
std::vector<long> attempts(Clock::duration allowed, Clock::duration attempt_takes = 0ms) {
    // With the middle value every wait is exactly its nominal length, as the 0.5 case of the
    // jitter test shows, so the times collected here are exact.
    ReconnectSchedule schedule(middle);
    const Clock::time_point lost{};
    schedule.lost(lost, allowed);
    std::vector<long> at;
    Clock::time_point now = lost;
    // Ends when next_attempt returns nothing; with no time allowed that happens on the very first
    // call.
    while (auto next = schedule.next_attempt(now)) {
        at.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(*next - lost).count());
        // The next call comes only when the attempt has failed, so a slow attempt shifts every
        // later one. With 20 s allowed and 5 s per attempt: 500, then 5500 + 1 s = 6500, then
        // 11500 + 2 s = 13500, and 18500 + 4 s would pass 20000, so the deadline itself is used.
        now = *next + attempt_takes;
        // Keeps a schedule that never ends from looping forever.
        if (at.size() > 100) break;
    }
    return at;
}

TEST(ReconnectSchedule, WaitsDoubleFromHalfASecondToTenAndTheLastAttemptIsAtTheDeadline) {
    // Waits of 0.5, 1, 2, 4 and 8 s, then the 10 s cap each time; the attempt that would fall at
    // 65500 ms is pulled in to the deadline at 60000.
    EXPECT_EQ(attempts(60s),
              (std::vector<long>{500, 1500, 3500, 7500, 15500, 25500, 35500, 45500, 55500, 60000}));
    // Attempts that take time push the next ones back; none starts after the deadline.
    EXPECT_EQ(attempts(20s, 5s), (std::vector<long>{500, 6500, 13500, 20000}));
    // A second attempt at 1500 ms would be past the deadline, so it starts at 1200 instead.
    EXPECT_EQ(attempts(1200ms), (std::vector<long>{500, 1200}));
}

TEST(ReconnectSchedule, NoTimeAllowedMeansNoAttempt) {
    EXPECT_TRUE(attempts(0s).empty());
}

// Sessions that connect, are welcomed and are lost again at once (a server that sends a
// WELCOME and closes) go on with the same outage: the waits keep growing and the deadline
// stays that of the first loss.
TEST(ReconnectSchedule, ShortSessionsDoNotStartTheWaitsOrTheDeadlineOver) {
    ReconnectSchedule schedule(middle);
    const Clock::time_point first_loss{};
    schedule.lost(first_loss, 12s);
    Clock::time_point now = first_loss;
    std::vector<Clock::duration> waits;
    while (auto next = schedule.next_attempt(now)) {
        waits.push_back(*next - now);
        now = *next;
        schedule.joined(now + 100ms);
        now += 200ms;
        // A later setting does not move the deadline of an outage under way.
        schedule.lost(now, 10min);
        EXPECT_EQ(schedule.outage_began(), first_loss);
        EXPECT_EQ(schedule.deadline(), first_loss + 12s);
    }
    // Traced: attempts start at 500, 1700, 3900 and 8100 ms, each followed by 200 ms of which 100
    // ms were joined. The fifth wait would be 8 s, ending past 12 s, so it shrinks to 12000 - 8300
    // = 3700 ms.
    EXPECT_EQ(waits, (std::vector<Clock::duration>{500ms, 1s, 2s, 4s, 3700ms}));
    EXPECT_GE(now, first_loss + 12s);
}

TEST(ReconnectSchedule, ASessionThatStayedJoinedLongEnoughStartsANewOutage) {
    const struct {
        Clock::duration joined_for;
        bool new_outage;
    } cases[] = {
        {ReconnectSchedule::stable_after - 1ms, false},
        {ReconnectSchedule::stable_after, true},
        {1h, true},
    };
    for (const auto& c : cases) {
        ReconnectSchedule schedule(middle);
        Clock::time_point now{};
        schedule.lost(now, 10min);
        // Eight attempts use the waits 0.5, 1, 2, 4, 8, 10, 10 and 10 s, so a continued outage
        // waits the 10 s cap next.
        for (int i = 0; i < 8; ++i) now = *schedule.next_attempt(now);
        schedule.joined(now);
        now += c.joined_for;
        schedule.lost(now, 20min);
        const auto next = schedule.next_attempt(now);
        ASSERT_TRUE(next);
        // Being joined for exactly stable_after already counts as a new outage, which restarts the
        // waits at 500 ms.
        EXPECT_EQ(*next - now, c.new_outage ? 500ms : 10s) << c.joined_for.count();
        EXPECT_EQ(schedule.outage_began(), c.new_outage ? now : Clock::time_point{});
        EXPECT_EQ(schedule.deadline(), c.new_outage ? now + 20min : Clock::time_point{} + 10min);
    }
}

TEST(ReconnectSchedule, AConnectionWithoutAWelcomeIsNoSessionAtAll) {
    ReconnectSchedule schedule(middle);
    Clock::time_point now{};
    schedule.lost(now, 10min);
    // No joined() follows this attempt, so the later loss belongs to the same outage and waits the
    // second step, 1 s.
    now = *schedule.next_attempt(now);
    // Connected but never welcomed, for long: still the same outage.
    now += 1min;
    schedule.lost(now, 10min);
    EXPECT_EQ(*schedule.next_attempt(now) - now, 1s);
}

TEST(ReconnectSchedule, EveryWaitIsJitteredByAQuarterEitherWay) {
    const struct {
        double random;
        std::vector<Clock::duration> waits;
    } cases[] = {
        {0.0, {375ms, 750ms, 1500ms, 3s, 6s, 7500ms, 7500ms}},
        {0.5, {500ms, 1s, 2s, 4s, 8s, 10s, 10s}},
        {1.0, {625ms, 1250ms, 2500ms, 5s, 10s, 12500ms, 12500ms}},
        {0.75, {562500us, 1125ms, 2250ms, 4500ms, 9s, 11250ms, 11250ms}},
    };
    for (const auto& c : cases) {
        // Each case returns one fixed number, so every wait is its nominal length times 0.75 + 0.5
        // × random: 0.0 gives 0.75, 1.0 gives 1.25, and 0.75 gives 1.125 (500 ms becomes 562500
        // us). The 10 s cap applies before the jitter, which is why it reads 7500 or 12500 ms.
        ReconnectSchedule schedule([&] { return c.random; });
        Clock::time_point now{};
        schedule.lost(now, 1h);
        std::vector<Clock::duration> waits;
        for (size_t i = 0; i < c.waits.size(); ++i) {
            const auto next = *schedule.next_attempt(now);
            waits.push_back(next - now);
            now = next;
        }
        EXPECT_EQ(waits, c.waits) << c.random;
    }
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
    // Zero, negative and NaN minutes give no time at all; half a minute gives 30 s; infinity and
    // huge values are held to 365 days.
    for (const auto& c : cases) EXPECT_EQ(yv::reconnect_allowance(c.minutes), c.expected) << c.minutes;
}

TEST(ReconnectNotice, SaysHowLongTheServerIsGoneTheNextTryAndTheEnd) {
    const struct {
        Clock::duration gone, next, give_up;
        const char* text;
    } cases[] = {
        {65s, 4s, 535s, "Server gone 1 m 5 s — next try in 4 s, giving up in 8 m 55 s; q quits"},
        // Gone is rounded down, the waits up.
        {1900ms, 3200ms, 598100ms, "Server gone 1 s — next try in 4 s, giving up in 9 m 59 s; q quits"},
        {500ms, 1ms, 1ms, "Server gone 0 s — next try in 1 s, giving up in 1 s; q quits"},
        {3s, 0s, 2s, "Server gone 3 s — trying now, giving up in 2 s; q quits"},
        {3s, -2s, 2s, "Server gone 3 s — trying now, giving up in 2 s; q quits"},
        {2h + 5min, 10s, 1h, "Server gone 2 h 5 m — next try in 10 s, giving up in 1 h 0 m; q quits"},
    };
    // Gone is rounded down, the other two up: 1900 ms reads 1 s, 3200 ms reads 4 s, and 598100 ms
    // reads 599 s, which is 9 m 59 s. A next try at or before zero reads as trying now.
    for (const auto& c : cases) EXPECT_EQ(yv::reconnect_countdown(c.gone, c.next, c.give_up), c.text);
    // The longest there can be fits an 80-column line.
    const std::string longest = yv::reconnect_countdown(3599s, 10s, std::chrono::hours(365 * 24));
    // Counts characters rather than bytes: UTF-8 continuation bytes (10xxxxxx) are skipped, so the
    // dash counts as one.
    const auto columns = std::count_if(longest.begin(), longest.end(), [](char c) { return (c & 0xC0) != 0x80; });
    EXPECT_LE(columns, 80) << longest;
}

TEST(ReconnectNotice, ARefusalOutlivesAFailedAttempt) {
    boost::asio::io_context io;
    std::vector<std::string> shown;
    // The io_context is never run, so no timer handler fires; only text shown directly by these
    // calls is recorded.
    yv::ReconnectNotice notice(io, [&](std::string_view text) { shown.emplace_back(text); });
    const auto now = Clock::now();
    notice.waiting({now + 1s, now, now + 600s});
    notice.not_connected();
    // Waiting again after the refusal must not replace its message.
    notice.waiting({now + 4s, now, now + 600s});
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "Not connected");
}

TEST(ReconnectNotice, DurationsInTheirTwoLargestUnits) {
    const struct {
        long long seconds;
        const char* text;
    } cases[] = {
        {0, "0 s"}, {59, "59 s"}, {60, "1 m 0 s"}, {3599, "59 m 59 s"}, {3600, "1 h 0 m"}, {86399, "23 h 59 m"},
        {86400 * 365, "365 d 0 h"},
    };
    // Two units are always given, the smaller one even when it is zero: 60 s reads 1 m 0 s.
    for (const auto& c : cases) EXPECT_EQ(yv::spoken_duration(c.seconds), c.text);
}

}  // namespace
