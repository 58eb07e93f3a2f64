#include "FontPath.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

}  // namespace

// The working directory first, the executable's folder last, the installed data folder
// between; every place by its full path.
TEST(FontPath, CandidatesInOrder) {
    yvtest::TempDir dir;
    yvtest::ScopedCwd cwd(dir.path());
    const std::vector<std::string> candidates = yv::font_candidates();
    ASSERT_GE(candidates.size(), 3u);
    EXPECT_EQ(candidates.front(), dir.file("berry.pcf.gz"));
    EXPECT_TRUE(candidates[1].ends_with("/share/yarv/berry.pcf.gz")) << candidates[1];
    EXPECT_EQ(candidates.back(), fs::read_symlink("/proc/self/exe").parent_path().string() + "/berry.pcf.gz");
    for (const auto& path : candidates) {
        EXPECT_TRUE(fs::path(path).is_absolute()) << path;
        EXPECT_EQ(fs::path(path).lexically_normal().string(), path) << "no .. left in " << path;
    }
}

TEST(FontPath, TheFirstFileFound) {
    struct Case {
        const char* name;
        std::vector<std::string> files;  // which of a, b, c are fonts
        std::string expected;            // empty: none found
    };
    const Case cases[] = {
        {"first", {"a", "b", "c"}, "a"},
        {"second", {"b", "c"}, "b"},
        {"last", {"c"}, "c"},
        {"none", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        yvtest::TempDir dir;
        for (const auto& name : c.files) yvtest::write_file(dir.file(name), "font");
        auto found = yv::find_font({dir.file("a"), dir.file("b"), dir.file("c")});
        if (c.expected.empty()) {
            EXPECT_FALSE(found.has_value());
        } else {
            EXPECT_EQ(found, dir.file(c.expected));
        }
    }
}

// A folder or a dangling link by the font's name is passed over; a link to a file counts.
TEST(FontPath, OnlyFilesCount) {
    yvtest::TempDir dir;
    fs::create_directory(dir.file("folder"));
    fs::create_symlink(dir.file("missing"), dir.file("dangling"));
    yvtest::write_file(dir.file("font"), "font");
    fs::create_symlink(dir.file("font"), dir.file("link"));
    EXPECT_EQ(yv::find_font({dir.file("folder"), dir.file("dangling"), dir.file("link"), dir.file("font")}),
              dir.file("link"));
}
