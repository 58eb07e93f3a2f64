/*
 * Tests yv::utils::read_all on a regular file, a pipe and a directory. It appends everything up to
 * the end of input to the given string, and on failure it returns false with errno set.
 */
#include "Utils.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "TestSupport.h"

namespace {

// Larger than one block of the reader, and not a multiple of it.
std::string sample_bytes() {
    std::string bytes;
    // Since 7 and 256 share no factor, the bytes cycle through all 256 values, so NUL and high
    // bytes are among them.
    for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
    return bytes;
}

TEST(UtilsTest, ReadAllTakesAFileToItsEnd) {
    yvtest::TempDir dir;
    const std::string bytes = sample_bytes();
    yvtest::write_file(dir.file("data"), bytes);
    const int fd = ::open(dir.file("data").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The prefix shows that read_all appends instead of replacing the string.
    std::string text = "kept:";
    EXPECT_TRUE(yv::utils::read_all(fd, text));
    ::close(fd);
    EXPECT_TRUE(text == "kept:" + bytes);
}

TEST(UtilsTest, ReadAllTakesAPipeToItsEnd) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ASSERT_TRUE(yv::utils::write_all(ends[1], "ok 12 34"));
    ::close(ends[1]);
    std::string text;
    EXPECT_TRUE(yv::utils::read_all(ends[0], text));
    ::close(ends[0]);
    EXPECT_EQ(text, "ok 12 34");
}

TEST(UtilsTest, ReadAllSaysWhyItFailed) {
    yvtest::TempDir dir;
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string text;
    // Cleared so that a stale EISDIR cannot pass the test.
    errno = 0;
    const bool read = yv::utils::read_all(fd, text);
    // Saved before close, which may change errno.
    const int error = errno;
    ::close(fd);
    EXPECT_FALSE(read);
    EXPECT_EQ(error, EISDIR);
}

}  // namespace
