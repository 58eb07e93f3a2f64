// Installs this build folder into a temporary prefix and uses what was installed as
// someone who installed it would: from another folder, with the installed font, manual
// page and unit; and builds the Debian package from the same build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include <png++/png.hpp>

#include "BdfFont.h"
#include "ServerProcess.h"
#include "TestSupport.h"
#include "Tmux.h"
#include "Argparse.h"
#include "FreeType.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// YARV_VERSION is a string macro joined by literal concatenation, giving "yarv v" followed by the
// version and a newline.
const std::string version_line = "yarv v" YARV_VERSION "\n";

// Regular files under `root`, by path relative to it, sorted.
std::set<std::string> files_under(const std::string& root) {
    // Only regular files count, so the directories made by the install do not.
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root).string());
    return files;
}

// rfind(start, 0) matches only at the start of a line. The line comes back without its newline, or
// as "" when no line matches.
std::string line_starting(const std::string& text, const std::string& start) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(start, 0) == 0) return line;
    return "";
}

// The pixel size of one character cell of a font, as the board image uses it.
FT_Vector cell_of(const std::string& font) {
    // Uses size 8 and the glyph 'a', the same measure that the ImageSaver tests check the image
    // against.
    yv::ft::Library library;
    yv::ft::Face face(library, font);
    yv::ft::set_face_size(face, 8);
    return yv::ft::get_bitmap_size(face, 'a');
}

// Chunks -1..1 x -1..1, all closed: the client knows exactly this 3 x 3 box.
std::string three_by_three() {
    // Each of the nine chunks is 256 zero bytes, keyed by its chunk coordinates.
    std::map<std::pair<int, int>, std::string> chunks;
    for (int cx = -1; cx <= 1; ++cx)
        for (int cy = -1; cy <= 1; ++cy) chunks[{cx, cy}] = std::string(256, '\0');
    return yvtest::save_file(chunks);
}

class Installed : public testing::Test {
protected:
    // One install per test program; ctest runs every case as its own program.
    static void SetUpTestSuite() {
        // The prefix lives for the whole suite. The install's status and output are kept so that
        // SetUp fails every test with the install output when the install went wrong.
        prefix.emplace();
        yvtest::ProcessOptions options;
        options.timeout = 60s;
        auto result =
            yvtest::run_process({CMAKE_COMMAND_PATH, "--install", YARV_BUILD_DIR, "--prefix", prefix->path()}, options);
        install_status = result.exit_code;
        install_output = result.out + result.err;
    }
    static void TearDownTestSuite() { prefix.reset(); }

    void SetUp() override { ASSERT_EQ(install_status, 0) << install_output; }

    static std::string installed(const std::string& relative) { return prefix->file(relative); }

    // Runs the installed program in a fresh folder with a fresh home.
    yvtest::ProcessResult run_installed(const std::vector<std::string>& args) {
        // A fresh folder as both working directory and HOME, with XDG_CONFIG_HOME unset, keeps the
        // user's settings and any font in the test's own folder out of the run.
        yvtest::TempDir elsewhere;
        std::vector<std::string> argv{installed("bin/yarv")};
        argv.insert(argv.end(), args.begin(), args.end());
        yvtest::ProcessOptions options;
        options.cwd = elsewhere.path();
        options.env["HOME"] = elsewhere.path();
        options.unset_env.push_back("XDG_CONFIG_HOME");
        return yvtest::run_process(argv, options);
    }

    static inline std::optional<yvtest::TempDir> prefix;
    static inline int install_status = -1;
    static inline std::string install_output;
};

}  // namespace

// The prefix must hold exactly these six files, and README.font must call the font public domain.
TEST_F(Installed, TheProgramItsDataAndNothingElse) {
    EXPECT_EQ(files_under(prefix->path()), (std::set<std::string>{
                                               "bin/yarv",
                                               "lib/systemd/system/yarv.service",
                                               "share/doc/yarv/README.font",
                                               "share/doc/yarv/README.md",
                                               "share/man/man6/yarv.6.gz",
                                               "share/yarv/berry.pcf.gz",
                                           }));
    EXPECT_NE(yvtest::read_file(installed("share/doc/yarv/README.font")).find("Public domain font"), std::string::npos);
}

// The unit runs the executable of this install, and systemd accepts it.
TEST_F(Installed, ServiceUnit) {
    // ExecStart must name this prefix's binary. Each listed setting must begin a line exactly, and
    // systemd-analyze must accept the unit without writing to stderr.
    const std::string unit = installed("lib/systemd/system/yarv.service");
    const std::string text = yvtest::read_file(unit);
    EXPECT_EQ(line_starting(text, "ExecStart="), "ExecStart=" + installed("bin/yarv") + " -s -w /var/lib/yarv/save.yv");
    for (const char* line : {"DynamicUser=yes", "StateDirectory=yarv", "WorkingDirectory=/var/lib/yarv",
                             "Restart=on-failure", "KillSignal=SIGTERM", "TimeoutStopSec=120"})
        EXPECT_EQ(line_starting(text, line), line);
    auto verify = yvtest::run_process({"systemd-analyze", "verify", "--man=no", unit});
    EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.err, "");
}

// Both spellings must print exactly the version line; -h must begin with that line and list -V.
TEST_F(Installed, VersionAndHelpFromAnotherFolder) {
    for (const char* option : {"--version", "-V"}) {
        SCOPED_TRACE(option);
        auto result = run_installed({option});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, version_line);
        EXPECT_EQ(result.err, "");
    }
    auto help = run_installed({"-h"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.substr(0, version_line.size()), version_line) << "the help starts with the version";
    EXPECT_NE(help.out.find("  -V, --version "), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
}

// A client that takes its server from an XDG rc file exports the board from a folder
// without a font. Where the font comes from: the installed data folder, the build folder
// beside the executable, or the working directory, which comes first.
TEST_F(Installed, ClientExportsTheBoardWithTheFontItFinds) {
    // The test font's 4 x 3 cell makes its image differ in size from one drawn with berry.pcf.gz,
    // so the image size shows which font was used.
    yvtest::TempDir server_dir;
    yvtest::write_file(server_dir.file("board.yv"), three_by_three());
    yvtest::ServerProcess server(server_dir.path(), {"-g", "board.yv"});

    yvtest::TempDir test_font_dir;
    const std::string test_font = test_font_dir.file("test.bdf");
    yvtest::write_file(test_font, yvtest::bdf_font({{'a', 4, 3, {"F0", "F0", "F0"}},
                                                    {' ', 4, 3, {"00", "00", "00"}}}));
    struct Case {
        const char* name;
        std::string binary;
        std::string font_in_cwd;  // empty: none
        std::string font_used;
    };
    const Case cases[] = {
        {"installed", installed("bin/yarv"), "", installed("share/yarv/berry.pcf.gz")},
        {"build folder", YARV_BINARY, "", std::string(YARV_BUILD_DIR) + "/berry.pcf.gz"},
        {"working directory first", installed("bin/yarv"), test_font, test_font},
    };
    // Each case has its own folder and its own config holding yarv/yvrc with the server's host and
    // port. The client runs in tmux with that folder, HOME and XDG_CONFIG_HOME, and its exit
    // status is echoed afterwards.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        yvtest::TempDir dir, config;
        fs::create_directories(config.file("yarv"));
        yvtest::write_file(config.file("yarv/yvrc"),
                           R"({"host": "127.0.0.1", "port": ")" + std::to_string(server.port()) + "\"}");
        if (!c.font_in_cwd.empty()) fs::copy_file(c.font_in_cwd, dir.file("berry.pcf.gz"));

        yvtest::TmuxSession client(80, 24,
                                   "cd " + dir.path() + " && env HOME=" + dir.path() +
                                       " XDG_CONFIG_HOME=" + config.path() + " LC_ALL=C.UTF-8 " + c.binary +
                                       "; echo EXIT=$?");
        // The client waits for "[ ]" at row 11, column 27 before pressing p, which writes the
        // image.
        ASSERT_TRUE(client.wait_at(11, 27, L"[ ]", 10s)) << client.text();
        client.keys("p");
        ASSERT_TRUE(client.wait_at(23, 0, L"Board image written to 'board.png'.")) << client.text();
        // The image covers the 3 x 3 box, 144 by 48 cells; with the test font that is 576 x 144
        // pixels.
        const FT_Vector cell = cell_of(c.font_used);
        png::image<png::rgb_pixel> image(dir.file("board.png"));
        EXPECT_EQ(image.get_width(), 3u * 48 * cell.x);
        EXPECT_EQ(image.get_height(), 3u * 16 * cell.y);
        client.keys("q");
        EXPECT_TRUE(client.wait_for_text(L"EXIT=0")) << client.text();
    }
}

// The page is decompressed and run through groff with all warnings on (-ww) and no output (-z), so
// any text on stderr fails the test. man then renders it at 80 columns to check the name line and
// the version in the footer.
TEST_F(Installed, ManualPage) {
    const std::string page = installed("share/man/man6/yarv.6.gz");
    auto source = yvtest::run_process({"gzip", "-dc", page});
    ASSERT_EQ(source.exit_code, 0);
    yvtest::ProcessOptions stdin_page;
    stdin_page.stdin_data = source.out;
    auto groff = yvtest::run_process({"groff", "-ww", "-z", "-man"}, stdin_page);
    EXPECT_EQ(groff.exit_code, 0);
    EXPECT_EQ(groff.err, "") << "groff warns";

    yvtest::ProcessOptions plain;
    plain.env["MANWIDTH"] = "80";
    auto man = yvtest::run_process({"man", "-l", page}, plain);
    EXPECT_EQ(man.exit_code, 0) << man.err;
    EXPECT_NE(man.out.find("yarv - multiplayer Minesweeper"), std::string::npos) << man.out;
    EXPECT_NE(man.out.find("yarv " YARV_VERSION), std::string::npos) << "the version in the footer";

    // Every option and every setting of the README's table is in the page.
    for (const option* o = yv::long_options; o->name; ++o)
        EXPECT_NE(source.out.find(std::string("\\-\\-") + o->name), std::string::npos) << o->name;
    // A README row is a backticked lowercase name followed by a type. Each such name must appear
    // in the page as a ".B name" line. Requiring at least 8 rows stops the check from passing when
    // the regex matches nothing.
    const std::string readme = yvtest::read_file(std::string(YARV_SOURCE_DIR) + "/README.md");
    const std::regex setting_row("\\n\\| `([a-z_]+)` \\| (string|boolean|integer|number)");
    int settings = 0;
    for (std::sregex_iterator it(readme.begin(), readme.end(), setting_row), end; it != end; ++it, ++settings)
        EXPECT_NE(source.out.find("\n.B " + (*it)[1].str() + "\n"), std::string::npos) << (*it)[1];
    EXPECT_GE(settings, 8);
}

// `cpack -G DEB` from the build folder, into a folder of its own.
TEST_F(Installed, DebianPackage) {
    yvtest::TempDir out;
    yvtest::ProcessOptions slow;
    slow.timeout = 100s;
    // cpack reads the build folder's CPackConfig.cmake and writes the package into out.
    auto cpack = yvtest::run_process(
        {CPACK_COMMAND_PATH, "--config", std::string(YARV_BUILD_DIR) + "/CPackConfig.cmake", "-G", "DEB", "-B", out.path()},
        slow);
    ASSERT_EQ(cpack.exit_code, 0) << cpack.out << cpack.err;
    auto arch = yvtest::run_process({"dpkg", "--print-architecture"});
    ASSERT_EQ(arch.exit_code, 0);
    // Drops the newline that ends dpkg's output, before the architecture goes into the expected
    // file name.
    arch.out.pop_back();
    const std::string deb = out.file("yarv_" YARV_VERSION "_" + arch.out + ".deb");
    ASSERT_TRUE(fs::exists(deb)) << cpack.out;

    // Reads one control field and strips its trailing newline; the result is empty if nothing was
    // printed.
    auto field = [&](const std::string& name) {
        auto r = yvtest::run_process({"dpkg-deb", "-f", deb, name});
        return r.out.empty() ? r.out : r.out.substr(0, r.out.size() - 1);
    };
    EXPECT_EQ(field("Package"), "yarv");
    EXPECT_EQ(field("Version"), YARV_VERSION);
    EXPECT_EQ(field("Section"), "games");
    const std::string depends = field("Depends");
    for (const char* library : {"libc6", "libstdc++6", "libboost-log1", "libprotobuf", "libncursesw6", "libfreetype6",
                                "libpng16-16"})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " missing from: " << depends;

    yvtest::TempDir root;
    ASSERT_EQ(yvtest::run_process({"dpkg-deb", "-x", deb, root.path()}).exit_code, 0);
    EXPECT_EQ(files_under(root.path()), (std::set<std::string>{
                                            "usr/bin/yarv",
                                            "usr/lib/systemd/system/yarv.service",
                                            "usr/share/doc/yarv/README.font",
                                            "usr/share/doc/yarv/README.md",
                                            "usr/share/man/man6/yarv.6.gz",
                                            "usr/share/yarv/berry.pcf.gz",
                                        }));
    // Inside the package, ExecStart uses /usr/bin, the package's own prefix, not the test's.
    EXPECT_EQ(line_starting(yvtest::read_file(root.file("usr/lib/systemd/system/yarv.service")), "ExecStart="),
              "ExecStart=/usr/bin/yarv -s -w /var/lib/yarv/save.yv");
    auto version = yvtest::run_process({root.file("usr/bin/yarv"), "--version"});
    EXPECT_EQ(version.out, version_line);

    // Nothing runs at install: the unit is shipped, not enabled or started.
    yvtest::TempDir control;
    ASSERT_EQ(yvtest::run_process({"dpkg-deb", "-e", deb, control.path()}).exit_code, 0);
    // None of these maintainer scripts may exist.
    for (const char* script : {"preinst", "postinst", "prerm", "postrm"})
        EXPECT_FALSE(fs::exists(control.file(script))) << script;
}
