/*
 * Checks the helpers that name the files kept beside a save: a temporary file tagged with the
 * writing process id, the players score file, and a free name for setting a file aside.
 */
#include "SaveFiles.h"

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

namespace {

TEST(SaveFilesTest, TempFileNamesTheProcessThatWritesIt) {
    EXPECT_EQ(yv::temp_file_of("dir/world.yv", 4321), "dir/world.yv.4321.tmp");
    EXPECT_EQ(yv::score_file_of("dir/world.yv"), "dir/world.yv.players");
    EXPECT_EQ(yv::temp_file_owner(yv::temp_file_of("world.yv", 4321), "world.yv"), 4321);
    // The owner is read back even when the base is itself a score file, so temporary files of a
    // save and of its score table are told apart by their base name.
    EXPECT_EQ(yv::temp_file_owner(yv::temp_file_of(yv::score_file_of("world.yv"), 7), "world.yv.players"), 7);
}

TEST(SaveFilesTest, OtherNamesHaveNoOwner) {
    const struct {
        const char* name;
        const char* why;
    } cases[] = {
        {"world.yv", "the save file itself"},
        {"world.yv.tmp", "no pid"},
        {"world.yv..tmp", "an empty pid"},
        {"world.yv.12a.tmp", "a pid that is not a number"},
        {"world.yv.-12.tmp", "a signed pid"},
        {"world.yv.1234567890.tmp", "a pid of ten digits"},
        {"world.yv.12.tmp.old", "another ending"},
        {"world.yv.autosave.12.tmp", "another file's temp file"},
        {"other.yv.12.tmp", "another save's temp file"},
    };
    // Each name must give -1 against the base world.yv, including ten digits, a sign, an extra
    // ending, or a base that is not exactly world.yv.
    for (const auto& c : cases) EXPECT_EQ(yv::temp_file_owner(c.name, "world.yv"), -1) << c.why;
}

TEST(SaveFilesTest, AsideNameIsFreeAndBesideThePath) {
    yvtest::TempDir dir;
    const std::string path = dir.file("world.yv");
    const std::string first = yv::aside_name(path);
    ASSERT_EQ(first.rfind(path + ".", 0), 0u) << first;
    // Occupying the first name forces aside_name to pick another one, so it looks at what is on
    // disk rather than returning a fixed suffix.
    yvtest::write_file(first, "taken");
    const std::string second = yv::aside_name(path);
    EXPECT_NE(second, first);
    EXPECT_EQ(second.rfind(path + ".", 0), 0u) << second;
}

}  // namespace
