/*
 * Checks the log setup that logging_init builds. It truncates the named file, writes each record
 * at info and above as one coloured line with a UTC time, copies lines to standard error when
 * asked, and moves the file aside past a size cap. It refuses a name the file backend would take
 * as a pattern, and when the file is locked by another running process it writes to a sibling name
 * and records that choice in the new file's first line. LogLinesPerTurn, bound to the returned
 * sink and an io_context, holds info lines back until the loop's turn ends. Records go through
 * BOOST_LOG_TRIVIAL, so each test's own logging_init call decides where that test's records land.
 */
#include "Logging.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "TestSupport.h"

namespace {

// Groups 1 to 3 capture the weekday, the level and the message. The tests read groups 2 and 3. The
// date is day-month-year with a four-digit year, and the colour escapes must sit exactly where
// shown.
const std::regex line_format(
    "\x1b\\[31m(Mon|Tue|Wed|Thu|Fri|Sat|Sun) \\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d\x1b\\[34m \\[(info|error)\\] "
    "\x1b\\[32m(.*)\x1b\\[0m");

}  // namespace

// Four records yield three lines, which shows two things at once: the debug record is dropped, and
// the file's earlier content was discarded rather than appended to.
TEST(Logging, FileGetsOneColouredLinePerRecordAtInfoAndAbove) {
    yvtest::TempDir dir;
    std::string path = dir.file("test.log");
    yvtest::write_file(path, "left over from an earlier run\n");
    yv::logging_init(path, false);
    BOOST_LOG_TRIVIAL(debug) << "dropped";
    BOOST_LOG_TRIVIAL(info) << "hello " << 42;
    BOOST_LOG_TRIVIAL(error) << "bad";
    // An empty info record still produces a line, and the third check shows that line is entirely
    // empty rather than a bare time-and-level prefix.
    BOOST_LOG_TRIVIAL(info) << "";

    std::string content = yvtest::read_file(path);
    std::vector<std::string> lines;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << content;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, line_format)) << lines[0];
    EXPECT_EQ(m[2], "info");
    EXPECT_EQ(m[3], "hello 42");
    ASSERT_TRUE(std::regex_match(lines[1], m, line_format)) << lines[1];
    EXPECT_EQ(m[2], "error");
    EXPECT_EQ(lines[2], "");
}

TEST(Logging, TimeIsUtcWhateverTheZone) {
    // In a zone far from UTC, local-time formatting would give a different hour, so only a UTC
    // conversion passes. The C library only sees the setenv change once tzset runs.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    // 2024-12-15 10:03:07 UTC was a Sunday; Tokyo was already at 19:03.
    EXPECT_EQ(yv::format_log_time(1734256987), "Sun 15-12-2024 10:03:07");
}

TEST(Logging, CopyGoesToStandardErrorWhenAsked) {
    yvtest::TempDir dir;
    std::string err_path = dir.file("stderr");
    // Standard error is redirected into a file by duplicating the file's descriptor onto fd 2,
    // with a saved copy to put it back afterwards. logging_init runs after the switch, so anything
    // it writes to standard error goes into the file.
    int saved = dup(2);
    int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    yv::logging_init(dir.file("test.log"), true);
    BOOST_LOG_TRIVIAL(info) << "to both";
    // Flushed before fd 2 is restored; otherwise buffered bytes could reach the real standard
    // error instead of the file.
    std::clog.flush();
    dup2(saved, 2);
    close(fd);
    close(saved);
    EXPECT_NE(yvtest::read_file(err_path).find("to both"), std::string::npos);
    // Equality with the log file shows the copy carries the same formatted lines, colour codes
    // included, and nothing more.
    EXPECT_EQ(yvtest::read_file(err_path), yvtest::read_file(dir.file("test.log")));
}

TEST(Logging, InfoLinesOfOneLoopTurnLeaveTogetherAtItsEnd) {
    yvtest::TempDir dir;
    const std::string path = dir.file("turns.log");
    yv::LogSink sink = yv::logging_init(path, false);
    boost::asio::io_context loop;
    {
        // While this object lives, info lines wait in a buffer until the loop runs a turn, and
        // poll below is that turn.
        yv::LogLinesPerTurn turns(sink, loop);
        BOOST_LOG_TRIVIAL(info) << "first";
        BOOST_LOG_TRIVIAL(info) << "second";
        EXPECT_EQ(yvtest::read_file(path), "") << "info lines wait for the end of the turn";
        loop.poll();
        const std::string after_turn = yvtest::read_file(path);
        EXPECT_LT(after_turn.find("first"), after_turn.find("second"));

        // A warning is above info, so it skips the buffering and reaches the file at once, even
        // mid-turn.
        BOOST_LOG_TRIVIAL(warning) << "at once";
        EXPECT_NE(yvtest::read_file(path).find("at once"), std::string::npos);

        BOOST_LOG_TRIVIAL(info) << "pending when the loop ends";
    }
    // Destroying the turn holder flushes what was pending, and after that lines go straight to the
    // file again.
    EXPECT_NE(yvtest::read_file(path).find("pending when the loop ends"), std::string::npos);
    BOOST_LOG_TRIVIAL(info) << "without a loop";
    EXPECT_NE(yvtest::read_file(path).find("without a loop"), std::string::npos);
}

TEST(Logging, PastItsSizeTheFileMovesAsideAndOnlyOneOldFileIsKept) {
    yvtest::TempDir dir;
    const std::string path = dir.file("capped.log");
    yvtest::write_file(path + ".1", "from an earlier run\n");
    // The third argument caps each file at 1000 bytes, and the stale .1 written above must be
    // replaced.
    yv::logging_init(path, false, 1000);
    // Lines of about 60 bytes, numbered.
    for (int i = 0; i < 100; ++i) BOOST_LOG_TRIVIAL(info) << "line " << 1000 + i << " of the capped log";
    const std::string current = yvtest::read_file(path);
    const std::string previous = yvtest::read_file(path + ".1");
    EXPECT_LE(current.size(), 1000u);
    EXPECT_LE(previous.size(), 1000u);
    // With lines of about 60 bytes, a moved file can fall at most one line short of the cap. Above
    // 900 therefore shows the file moves aside only when the next line would not fit.
    EXPECT_GT(previous.size(), 900u);
    EXPECT_NE(current.find("line 1099 "), std::string::npos) << current;
    // The lines just before the newest file's first one.
    const std::string first = current.substr(current.find("line ") + 5, 4);
    EXPECT_NE(previous.find("line " + std::to_string(std::stoi(first) - 1) + " "), std::string::npos) << previous;
    // The earlier .1 was overwritten, not shifted to .2, and no .0 is ever made.
    EXPECT_FALSE(std::ifstream(path + ".2").is_open());
    EXPECT_FALSE(std::ifstream(dir.file("capped.log.0")).is_open());
}

// A percent sign would be taken by the Boost file backend as a pattern, so logging_init throws a
// runtime_error rather than let the written name differ from the one asked for.
TEST(Logging, ANameTheFileBackendWouldReadAsAPatternIsRefused) {
    yvtest::TempDir dir;
    EXPECT_THROW(yv::logging_init(dir.file("yarv-%N.log"), false), std::runtime_error);
}

namespace {

// Holds the lock a running yarv would hold on `path` for as long as it lives.
class OtherYarv {
public:
    // O_CLOEXEC keeps the descriptor, and so the lock, out of any child process. LOCK_NB makes a
    // lock already held fail at once instead of waiting, which leaves locked false.
    explicit OtherYarv(const std::string& path) : fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)) {
        locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    // Closing the only descriptor of this open file releases the flock.
    ~OtherYarv() {
        if (fd >= 0) ::close(fd);
    }
    // Copying is deleted so two objects can never close the same descriptor.
    OtherYarv(const OtherYarv&) = delete;
    OtherYarv& operator=(const OtherYarv&) = delete;
    bool locked = false;

private:
    int fd;
};

// True when some process holds the lock on `path`.
bool held(const std::string& path) {
    // A file that cannot be opened, such as one never created, counts as not held.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // flock locks belong to open file descriptions, so this fresh open conflicts even with a lock
    // taken by this same process. EWOULDBLOCK tells a real conflict from other failures, and a
    // lock the probe does get is dropped by the close.
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return taken;
}

}  // namespace

// A log another process holds keeps its lines; this one writes beside it and says so in
// its first line. Each case runs in a folder of its own.
TEST(Logging, ALogInUseIsLeftAloneAndTheNewcomerWritesBesideIt) {
    struct Case {
        std::string name;
        std::vector<std::string> in_use;
        std::string role;
        std::string expected;
    };
    // A role goes before the extension, and a number follows once the role's name is taken. With
    // the .log name and its .client.log sibling both held, a client gets .client.2.log. With no
    // role, the number follows the stem directly. A name without an extension simply gets the role
    // appended.
    const Case cases[] = {
        {"yarv.log", {}, "client", "yarv.log"},
        {"yarv.log", {"yarv.log"}, "client", "yarv.client.log"},
        {"yarv.log", {"yarv.log", "yarv.client.log"}, "client", "yarv.client.2.log"},
        {"yarv.log", {"yarv.log"}, "server", "yarv.server.log"},
        {"yarv.log", {"yarv.log"}, "", "yarv.2.log"},
        {"mylog", {"mylog"}, "client", "mylog.client"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        yvtest::TempDir dir;
        std::vector<std::unique_ptr<OtherYarv>> others;
        for (const std::string& name : c.in_use) {
            yvtest::write_file(dir.file(name), "the other's line\n");
            others.push_back(std::make_unique<OtherYarv>(dir.file(name)));
            // Each holder must really own its lock, or the case would test nothing.
            ASSERT_TRUE(others.back()->locked);
        }
        yv::LogSink sink = yv::logging_init(dir.file(c.name), false, yv::DEFAULT_LOG_MAX_BYTES, c.role);
        BOOST_LOG_TRIVIAL(info) << "mine";
        // Files held by others keep exactly their one line.
        for (const std::string& name : c.in_use) EXPECT_EQ(yvtest::read_file(dir.file(name)), "the other's line\n");
        const std::string log = yvtest::read_file(dir.file(c.expected));
        EXPECT_TRUE(held(dir.file(c.expected)));
        EXPECT_NE(log.find("mine"), std::string::npos) << log;
        // With nothing in use no notice is written, so the first-line checks apply only when some
        // name was taken.
        if (c.in_use.empty()) continue;
        std::string first_line = log.substr(0, log.find('\n'));
        EXPECT_NE(first_line.find("[yv] Logging to '" + dir.file(c.expected) + "': '" + dir.file(c.name) + "'"),
                  std::string::npos)
            << first_line;
        // The wording switches between singular and plural with the number of names found in use.
        EXPECT_NE(first_line.find(c.in_use.size() == 1 ? "' is in use by another running yarv"
                                                       : "' are in use by other running yarv processes"),
                  std::string::npos)
            << first_line;
    }
}

// Any number of processes may log to a file that is no regular file.
TEST(Logging, DevNullIsNeverInUse) {
    // A lock held on /dev/null does not send logging_init to another name, since it is no regular
    // file.
    OtherYarv other("/dev/null");
    yv::logging_init("/dev/null", false, yv::DEFAULT_LOG_MAX_BYTES, "client");
    EXPECT_FALSE(std::filesystem::exists("/dev/null.client"));
}

TEST(Logging, WhenEveryNameIsInUseTheStartFailsNamingTheLog) {
    yvtest::TempDir dir;
    std::vector<std::unique_ptr<OtherYarv>> others;
    others.push_back(std::make_unique<OtherYarv>(dir.file("yarv.log")));
    others.push_back(std::make_unique<OtherYarv>(dir.file("yarv.client.log")));
    // With the two above, this holds the plain name, the role's name and every numbered name up to
    // MAX_LOGS_BESIDE. The error's count of 16 must match these holders.
    for (int n = 2; n <= yv::MAX_LOGS_BESIDE; ++n)
        others.push_back(std::make_unique<OtherYarv>(dir.file("yarv.client." + std::to_string(n) + ".log")));
    try {
        yv::logging_init(dir.file("yarv.log"), false, yv::DEFAULT_LOG_MAX_BYTES, "client");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to log to '" + dir.file("yarv.log") + "': it and the 16 names beside it "
                                          "are in use by other running yarv processes");
    }
    // The search created no file past the last allowed name.
    EXPECT_FALSE(std::filesystem::exists(dir.file("yarv.client.17.log")));
}

// The lock goes with the name: once the file has moved aside, the new one is held.
TEST(Logging, TheLogStaysHeldPastItsMoveAside) {
    yvtest::TempDir dir;
    const std::string path = dir.file("capped.log");
    yv::logging_init(path, false, 1000);
    // The lock is taken as soon as logging starts.
    EXPECT_TRUE(held(path));
    for (int i = 0; i < 40; ++i) BOOST_LOG_TRIVIAL(info) << "line " << i << " of the capped log";
    ASSERT_TRUE(std::filesystem::exists(path + ".1"));
    // After the move aside, the lock is held on the file now at the original name, not on the
    // renamed one.
    EXPECT_TRUE(held(path));
}
