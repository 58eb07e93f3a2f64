// Runs the real yarv binary with a temporary HOME and working directory.
#include "Startup.h"
#include "Argparse.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "ServerProcess.h"
#include "TestSupport.h"
#include "Tmux.h"

namespace {

// The version comes from the build files alone; the help starts with the same line.
const std::string version_line = "yarv v" YARV_VERSION "\n";

// Compared byte for byte with standard output, so any change to the help's wording or spacing must
// be made here too. HelpAndManualPageNameEveryOption also holds each line to 80 columns.
const std::string help_text =
    version_line +
    "usage: yarv -s [-p PORT] [-g FILE | -w FILE] [-l FILE] [-c FILE]\n"
    "       yarv --host HOST [-p PORT] [--name NAME] [--mouse] [-l FILE] [-c FILE]\n"
    "       yarv --host HOST --watch [-p PORT] [--name NAME] [-l FILE] [-c FILE]\n"
    "  -s, --server            Run the server\n"
    "  --host HOST             Run a client connected to HOST\n"
    "  -p, --port PORT         The port to listen on or connect to (default: 4096)\n"
    "  -g, --game FILE         Server: the save to load (default: save.yv)\n"
    "  -w, --world FILE        Server: load FILE and save there (over -g)\n"
    "  -l, --log FILE          The log file (default: yarv.log)\n"
    "  -c, --config_file FILE  The first rc file to try (then .yvrc, ~/.yvrc, ...)\n"
    "  --name NAME             Client: the name others see (default: your login name)\n"
    "  --mouse                 Client: play with the mouse as well\n"
    "  --watch                 Client: watch only: no cursor shown, no actions\n"
    "  -h, --help              Display this help message\n"
    "  -V, --version           Display the version\n";

// The exact standard error of a client run without --host. Several tests use it to show that a run
// got past the rc files and stopped there with status 0.
const std::string no_host =
    "Client requested, but no host passed. Add --host <host> to your command line?\n";

// A working directory and a home directory, both empty, for one run of the binary.
struct Sandbox {
    // Both folders are temporary and belong to one Sandbox, so each case starts with no rc files
    // or logs left by another.
    yvtest::TempDir cwd;
    yvtest::TempDir home;

    // Puts the binary first, runs it in cwd, and sets HOME to the sandbox's home. When with_home
    // is false, it removes HOME instead, to test the search with no home at all.
    yvtest::ProcessResult run(std::vector<std::string> args, bool with_home = true) {
        args.insert(args.begin(), YARV_BINARY);
        yvtest::ProcessOptions options;
        options.cwd = cwd.path();
        options.unset_env.push_back("XDG_CONFIG_HOME");  // only the sandbox's files count
        if (with_home)
            options.env["HOME"] = home.path();
        else
            options.unset_env.push_back("HOME");
        return yvtest::run_process(args, options);
    }

    // Looks only in the working directory, where relative log names land.
    bool log_exists(const std::string& name) const { return std::filesystem::exists(cwd.file(name)); }
};

}  // namespace

TEST(CommandLine, HelpAndExitStatuses) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // Help and version win over any other option, even an unknown one after them; they exit 0 and
    // print nothing else. An unknown option, or one missing its argument, exits 1 with a message
    // on standard error and nothing on standard output.
    const Case cases[] = {
        {{"-h"}, 0, help_text},
        {{"--help"}, 0, help_text},
        {{"-s", "-h"}, 0, help_text},
        {{"-h", "--bogus"}, 0, help_text},
        {{"-V"}, 0, version_line},
        {{"--version"}, 0, version_line},
        {{"-s", "--version", "--bogus"}, 0, version_line},
        {{"--bogus"}, 1, ""},
        {{"-x"}, 1, ""},
        {{"-p"}, 1, ""},
        {{"--host"}, 1, ""},
    };
    for (const auto& c : cases) {
        // Only the first argument is traced, so the two cases that start with "-s" are told apart
        // by their failure output.
        SCOPED_TRACE(c.args[0]);
        Sandbox box;
        auto result = box.run(c.args);
        EXPECT_EQ(result.exit_code, c.status);
        EXPECT_EQ(result.out, c.out);
        if (c.status == 1) {
            EXPECT_FALSE(result.err.empty());
        }
        // No case leaves a log, so none of them starts logging.
        EXPECT_FALSE(box.log_exists("yarv.log")) << "help and bad options end before logging starts";
    }
}

// What the parser takes is what the help and the manual page tell, and no line of the
// help is wider than a terminal.
TEST(CommandLine, HelpAndManualPageNameEveryOption) {
    Sandbox box;
    const std::string help = box.run({"-h"}).out;
    const std::string page = yvtest::read_file(std::string(YARV_SOURCE_DIR) + "/docs/yarv.6.in");
    // long_options ends with an entry whose name is null, as getopt_long requires. Each option
    // must appear as "--name " in the help and as \-\-name in the manual page source.
    for (const option* o = yv::long_options; o->name; ++o) {
        SCOPED_TRACE(o->name);
        const std::string name = o->name;
        EXPECT_NE(help.find("--" + name + " "), std::string::npos);
        EXPECT_NE(page.find("\\-\\-" + name), std::string::npos);
        // val 0 is excluded first, because strchr finds the terminating null for 0 and would
        // wrongly report a short form.
        if (o->val != 0 && std::strchr(yv::SHORT_OPTIONS, o->val)) {
            const std::string short_form = std::string("-") + static_cast<char>(o->val);
            EXPECT_NE(help.find(short_form + ", --" + name), std::string::npos);
            EXPECT_NE(page.find("\\" + short_form + " \", \" \\-\\-" + name), std::string::npos);
        }
    }
    std::istringstream lines(help);
    // Each help line is held to 80 columns.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    // The README shows the help as it is, from the usage on.
    const std::string readme = yvtest::read_file(std::string(YARV_SOURCE_DIR) + "/README.md");
    // Everything from "usage:" on must appear verbatim in README.md. The version line before it is
    // left out, so the README needs no change when the version does.
    EXPECT_NE(readme.find(help.substr(help.find("usage:"))), std::string::npos);
}

TEST(CommandLine, ClientWithoutHostSaysSoAndExitsZero) {
    Sandbox box;
    // With neither -s nor --host the run is a client, whatever other words it gets. The log file
    // is still created, so rc files and logging are set up before the host check.
    auto result = box.run({"extra", "arguments"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, no_host);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(box.log_exists("yarv.log"));
}

// The first rc file that opens wins; which one is visible through the log file it names.
TEST(CommandLine, RcFileOrderAndPrecedence) {
    struct Case {
        const char* name;
        bool explicit_file, dot_file, home_file, with_home;
        std::vector<std::string> extra_args;
        std::string expected_log;
    };
    // The cases cover the search order: a -c file, then ./.yvrc, then $HOME/.yvrc. They also check
    // that a -c file that does not exist falls through when another candidate exists, and that -l
    // and --log beat log_file from any rc file.
    const Case cases[] = {
        {"-c file first", true, true, true, true, {}, "c.log"},
        {".yvrc before HOME", false, true, true, true, {}, "dot.log"},
        {"HOME/.yvrc", false, false, true, true, {}, "home.log"},
        {"missing -c falls through to .yvrc", false, true, false, true, {"-c", "missing.json"}, "dot.log"},
        {"no HOME, no file: defaults", false, false, false, false, {}, "yarv.log"},
        {"no HOME skips that candidate", false, true, false, false, {}, "dot.log"},
        {"-l over the rc file", true, false, false, true, {"-l", "cli.log"}, "cli.log"},
        {"--log over the rc file", false, true, false, true, {"--log", "long.log"}, "long.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        std::vector<std::string> args = c.extra_args;
        // The -c file is written in the working directory and named relative to it.
        if (c.explicit_file) {
            yvtest::write_file(box.cwd.file("c.json"), R"({"log_file": "c.log"})");
            args.insert(args.end(), {"-c", "c.json"});
        }
        if (c.dot_file) yvtest::write_file(box.cwd.file(".yvrc"), R"({"log_file": "dot.log"})");
        if (c.home_file) yvtest::write_file(box.home.file(".yvrc"), R"({"log_file": "home.log"})");
        auto result = box.run(args, c.with_home);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, no_host);
        EXPECT_TRUE(box.log_exists(c.expected_log));
        // No other candidate's log appears, so only one rc file's log_file took effect.
        for (const char* other : {"c.log", "dot.log", "home.log", "cli.log", "long.log", "yarv.log"})
            if (c.expected_log != other) {
                EXPECT_FALSE(box.log_exists(other)) << other;
            }
    }
}

// The XDG configuration file comes after $HOME/.yvrc (and before /etc/yvrc, which the
// tests leave alone).
TEST(CommandLine, XdgRcFile) {
    enum class Xdg { Absolute, Relative, Unset };
    struct Case {
        const char* name;
        Xdg xdg;
        bool home_file, xdg_file, dot_config_file;
        std::string expected_log;
    };
    // An absolute XDG_CONFIG_HOME is searched at yarv/yvrc under it. An unset one falls back to
    // ~/.config/yarv/yvrc. A relative one is passed over for that fallback, even when a file
    // exists at the relative path.
    const Case cases[] = {
        {"$XDG_CONFIG_HOME/yarv/yvrc", Xdg::Absolute, false, true, true, "xdg.log"},
        {"$HOME/.yvrc before it", Xdg::Absolute, true, true, false, "home.log"},
        {"~/.config/yarv/yvrc without XDG_CONFIG_HOME", Xdg::Unset, false, false, true, "config.log"},
        {"a relative XDG_CONFIG_HOME is ignored", Xdg::Relative, false, true, true, "config.log"},
        {"none there: defaults", Xdg::Absolute, false, false, false, "yarv.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        yvtest::TempDir xdg;
        // Options are built by hand rather than through Sandbox::run, which always removes
        // XDG_CONFIG_HOME.
        yvtest::ProcessOptions options;
        options.cwd = box.cwd.path();
        options.env["HOME"] = box.home.path();
        // A relative value names a folder under the working directory, where it would be found.
        const std::string xdg_home = c.xdg == Xdg::Relative ? box.cwd.file("xdg") : xdg.path();
        if (c.xdg == Xdg::Absolute) options.env["XDG_CONFIG_HOME"] = xdg_home;
        if (c.xdg == Xdg::Relative) options.env["XDG_CONFIG_HOME"] = "xdg";
        if (c.xdg == Xdg::Unset) options.unset_env.push_back("XDG_CONFIG_HOME");
        // Creates the folder if needed and writes an rc file whose only setting names the log.
        auto write_rc = [](const std::string& dir, const std::string& log) {
            std::filesystem::create_directories(dir);
            yvtest::write_file(dir + "/yvrc", R"({"log_file": ")" + log + "\"}");
        };
        if (c.home_file) yvtest::write_file(box.home.file(".yvrc"), R"({"log_file": "home.log"})");
        if (c.xdg_file) write_rc(xdg_home + "/yarv", "xdg.log");
        if (c.dot_config_file) write_rc(box.home.file(".config/yarv"), "config.log");
        auto result = yvtest::run_process({YARV_BINARY}, options);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, no_host);
        EXPECT_TRUE(box.log_exists(c.expected_log));
        for (const char* other : {"home.log", "xdg.log", "config.log", "yarv.log"})
            if (c.expected_log != other) {
                EXPECT_FALSE(box.log_exists(other)) << other;
            }
    }
}

TEST(CommandLine, MissingExplicitRcFileWithNoOtherCandidate) {
    Sandbox box;
    // The -c file is missing and no other rc file exists in the sandbox, so the run exits 255
    // before any log opens. The message quotes the system's error text.
    auto result = box.run({"-c", "missing.json"});
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_EQ(result.err, "Unable to read the rc file 'missing.json' given with -c: No such file or directory\n");
    EXPECT_FALSE(box.log_exists("yarv.log"));
}

// A key no setting has is most likely a typo: one warning each, naming it and the file,
// on standard error and in the log; the rest of the file still counts.
TEST(CommandLine, UnknownRcKeysAreToldAndHarmless) {
    struct Case {
        std::vector<std::string> args;
        std::string rc_name;
    };
    const Case cases[] = {{{}, ".yvrc"}, {{"-c", "my.json"}, "my.json"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rc_name);
        Sandbox box;
        // Two unknown keys sit beside a valid one. The expected output puts mosue before prot, the
        // reverse of their order in the file.
        yvtest::write_file(box.cwd.file(c.rc_name), R"({"log_file": "rc.log", "prot": "5000", "mosue": true})");
        auto result = box.run(c.args);
        const std::string mosue = "[yv] Unknown setting \"mosue\" in " + c.rc_name + "; ignored";
        const std::string prot = "[yv] Unknown setting \"prot\" in " + c.rc_name + "; ignored";
        EXPECT_EQ(result.exit_code, 0);
        // The valid log_file still applies, since the warnings are then read from rc.log.
        EXPECT_EQ(result.err, mosue + "\n" + prot + "\n" + no_host);
        const std::string log = yvtest::read_file(box.cwd.file("rc.log"));
        // In the log, each warning follows a [warning] tag and a terminal colour escape sequence.
        EXPECT_NE(log.find("[warning] \x1b[32m" + mosue), std::string::npos) << log;
        EXPECT_NE(log.find("[warning] \x1b[32m" + prot), std::string::npos) << log;
    }
}

// The client reads the port as the server does, and says what is wrong before it takes
// the terminal.
TEST(CommandLine, APortIsCheckedTheSameInBothModes) {
    // Out-of-range and non-numeric ports each get their own message. The message and the exit
    // status 1 are the same in server and client mode.
    const std::pair<std::string, std::string> ports[] = {
        {"99999", "Invalid port \"99999\": not in 0..65535\n"},
        {"-1", "Invalid port \"-1\": not in 0..65535\n"},
        {"abc", "Invalid port \"abc\": not a number\n"},
    };
    const std::vector<std::string> modes[] = {{"-s"}, {"--host", "localhost"}};
    for (const auto& [port, message] : ports)
        for (const auto& mode : modes) {
            SCOPED_TRACE(mode[0] + " -p " + port);
            Sandbox box;
            std::vector<std::string> args = mode;
            args.insert(args.end(), {"-p", port});
            auto result = box.run(args);
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.err, message);
        }
}

TEST(CommandLine, UnusableRcFilesEndWithOneLineAndStatus255) {
    // Each message names the setting and the file, and then what was found. That is the JSON type
    // when the type is wrong, or the value itself when it has the right type but the wrong form,
    // such as 1.5 or -1.
    const std::pair<std::string, std::string> cases[] = {
        {"{\"port\": ", ".yvrc: not valid JSON"},
        {"[1, 2, 3]", ".yvrc: the configuration must be a JSON object, not array"},
        {R"({"port": 5000})", "setting \"port\" in .yvrc must be a string, not number"},
        {R"({"log_file": null})", "setting \"log_file\" in .yvrc must be a string, not null"},
        {R"({"show_overflagged": "yes"})", "setting \"show_overflagged\" in .yvrc must be true or false, not string"},
        {R"({"journal": 1})", "setting \"journal\" in .yvrc must be true or false, not number"},
        {R"({"autosave_interval": "60"})", "setting \"autosave_interval\" in .yvrc must be a whole number of seconds, not string"},
        {R"({"autosave_interval": 1.5})", "setting \"autosave_interval\" in .yvrc must be a whole number of seconds, not 1.5"},
        {R"({"autosave_interval": -1})", "setting \"autosave_interval\" in .yvrc must be a whole number of seconds, not -1"},
        {R"({"max_chunks": "many"})", "setting \"max_chunks\" in .yvrc must be a number of zero or more, not string"},
        {R"({"max_action_burst": -5})", "setting \"max_action_burst\" in .yvrc must be a number of zero or more, not -5"},
        {R"({"world": 5})", "setting \"world\" in .yvrc must be a string, not number"},
        {R"({"max_connections_per_peer": 1.5})", "setting \"max_connections_per_peer\" in .yvrc must be a whole number (0 or more), not 1.5"},
        {R"({"max_connections_per_second": -1})", "setting \"max_connections_per_second\" in .yvrc must be a number of zero or more, not -1"},
        {R"({"log_max_bytes": "64M"})", "setting \"log_max_bytes\" in .yvrc must be a whole number (0 or more), not string"},
        {R"({"max_client_chunks": 2.5})", "setting \"max_client_chunks\" in .yvrc must be a whole number (0 or more), not 2.5"},
    };
    for (const auto& [content, message] : cases) {
        SCOPED_TRACE(content);
        Sandbox box;
        yvtest::write_file(box.cwd.file(".yvrc"), content);
        auto result = box.run({});
        EXPECT_EQ(result.exit_code, 255);
        // The message is searched for rather than compared, so text may come before it on the same
        // line.
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
        // Standard error holds exactly one newline, so the failure is a single line with no
        // no_host message after it.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

TEST(CommandLine, BooleanServerInRcFileDoesNotSelectServerMode) {
    Sandbox box;
    // "server" raises no unknown-key warning, since the error output is exactly no_host, yet the
    // run stays a client.
    yvtest::write_file(box.cwd.file(".yvrc"), R"({"server": true})");
    auto result = box.run({});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, no_host);
}

// The port a server listens on: the command line over the rc file over the default.
TEST(CommandLine, PortPrecedence) {
    // Two distinct free ports let each case tell which source chose the port the server listens
    // on.
    const int rc_port = yvtest::free_port();
    const int cli_port = yvtest::free_port();
    struct Case {
        bool rc_file;
        std::vector<std::string> args;
        int expected;
    };
    const Case cases[] = {
        {true, {"-s", "-p", std::to_string(cli_port)}, cli_port},
        {true, {"-s"}, rc_port},
        {false, {"--server", "--port", std::to_string(cli_port)}, cli_port},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        Sandbox box;
        // The rc file gives the port as a JSON string; a number there is rejected, as
        // UnusableRcFilesEndWithOneLineAndStatus255 shows.
        if (c.rc_file) yvtest::write_file(box.cwd.file(".yvrc"), "{\"port\": \"" + std::to_string(rc_port) + "\"}");
        std::vector<std::string> argv{YARV_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        yvtest::ProcessOptions options;
        options.cwd = box.cwd.path();
        options.env["HOME"] = box.home.path();
        // The server keeps running until its listening line appears on standard error. It is then
        // ended with SIGTERM, and status 0 is expected within 20 seconds.
        yvtest::ChildProcess server(argv, options);
        const std::string listening = "[Server] Listening on port " + std::to_string(c.expected);
        EXPECT_TRUE(yvtest::wait_until([&] { return server.stderr_text().find(listening) != std::string::npos; }))
            << server.stderr_text();
        server.signal(SIGTERM);
        EXPECT_EQ(server.wait(std::chrono::seconds(20)), 0);
    }
}

// A world file is both the game loaded and the save written: it wins over "game" and
// "save_path" from any layer, and the command line's wins over the rc file's.
TEST(CommandLine, WorldFileNamesTheGameAndTheSave) {
    struct Case {
        std::string rc;
        std::vector<std::string> args;
        std::string world;
    };
    // In the last case, a world in the rc file beats both -g on the command line and game and
    // save_path in the same file.
    const Case cases[] = {
        {"", {"-w", "w.yv"}, "w.yv"},
        {"", {"--world", "w.yv"}, "w.yv"},
        {R"({"world": "rc.yv"})", {}, "rc.yv"},
        {R"({"world": "rc.yv"})", {"-w", "w.yv"}, "w.yv"},
        {R"({"world": "rc.yv", "game": "g.yv", "save_path": "s.yv"})", {"-g", "g2.yv"}, "rc.yv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rc + " " + (c.args.empty() ? "" : c.args[0]));
        Sandbox box;
        if (!c.rc.empty()) yvtest::write_file(box.cwd.file(".yvrc"), c.rc);
        // The port is 0 because only the files and the messages matter here.
        std::vector<std::string> argv{YARV_BINARY, "-s", "-p", "0"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        yvtest::ProcessOptions options;
        options.cwd = box.cwd.path();
        options.env["HOME"] = box.home.path();
        options.unset_env.push_back("XDG_CONFIG_HOME");
        yvtest::ChildProcess server(argv, options);
        ASSERT_TRUE(yvtest::wait_until([&] { return server.stderr_text().find("[Server] Listening") != std::string::npos; }))
            << server.stderr_text();
        // The world file does not exist yet, so the server reports starting a new board under that
        // name.
        EXPECT_NE(server.stderr_text().find("No save at '" + c.world + "' yet; starting a new board"), std::string::npos)
            << server.stderr_text();
        server.signal(SIGTERM);
        ASSERT_EQ(server.wait(std::chrono::seconds(20)), 0);
        auto there = [&](const std::string& name) { return std::filesystem::exists(box.cwd.file(name)); };
        // After SIGTERM, the save and its .journal sit beside each other under the world name, and
        // no other candidate name exists.
        EXPECT_TRUE(there(c.world));
        EXPECT_TRUE(there(c.world + ".journal"));
        for (const char* other : {"save.yv", "w.yv", "rc.yv", "g.yv", "g2.yv", "s.yv"})
            if (c.world != other) {
                EXPECT_FALSE(there(other)) << other;
            }
    }
}

// The README's set-up: a server, then a client started in the same folder. Each keeps a
// log of its own; the server's is neither emptied nor written into by the client.
TEST(OneFolder, ServerAndClientKeepTheirOwnLogs) {
    yvtest::TempDir dir;
    yvtest::ServerProcess server(dir.path());
    const std::string server_log = dir.file("yarv.log");
    ASSERT_TRUE(yvtest::wait_until([&] {
        return yvtest::read_file(server_log).find("[net] Starting server") != std::string::npos;
    }));
    // The server's log as it was before the client started. It must still be the start of the log
    // afterwards.
    const std::string before = yvtest::read_file(server_log);

    // The client runs in an 80 by 24 terminal with HOME set to the same folder, so it also wants
    // the default yarv.log. The trailing echo puts its exit status on screen.
    yvtest::TmuxSession client(80, 24, "cd " + dir.path() + " && env HOME=" + dir.path() + " LC_ALL=C.UTF-8 " +
                                           YARV_BINARY + " --host 127.0.0.1 -p " + std::to_string(server.port()) +
                                           "; echo EXIT=$?");
    ASSERT_TRUE(client.wait_for_text(L"Yarv", std::chrono::seconds(20))) << client.text();
    // Its join reached the server, whose log says so, and the board reached the client.
    ASSERT_TRUE(yvtest::wait_until([&] {
        return yvtest::read_file(server_log).find("Accepted new connection") != std::string::npos;
    }));
    ASSERT_TRUE(client.wait_at(11, 27, L"[ ]", std::chrono::seconds(20))) << client.text();
    // Playing is no news: moves out and the server's answers add nothing to the log.
    const auto lines = [&] {
        const std::string text = yvtest::read_file(dir.file("yarv.client.log"));
        return std::count(text.begin(), text.end(), '\n');
    };
    const auto joined = lines();
    for (int i = 0; i < 10; ++i) client.keys("Right");
    // " Pos 10, 0" on screen shows all ten moves were taken.
    ASSERT_TRUE(client.wait_for_text(L" Pos 10, 0", std::chrono::seconds(20))) << client.text();
    client.keys("q");
    // After q, EXIT=0 on screen shows the client ended normally.
    ASSERT_TRUE(client.wait_for_text(L"EXIT=0", std::chrono::seconds(20))) << client.text();
    EXPECT_EQ(lines(), joined) << yvtest::read_file(dir.file("yarv.client.log"));

    const std::string after = yvtest::read_file(server_log);
    // A compare result of 0 means the old text is still the start of the log, so the client
    // neither truncated nor rewrote it.
    EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the server's lines are still there:\n" << after;
    // No "Logging to" line reached the server's log from the client.
    EXPECT_EQ(after.find("Logging to"), std::string::npos) << after;
    const std::string client_log = yvtest::read_file(dir.file("yarv.client.log"));
    // The client's first log line explains that it switched to yarv.client.log because yarv.log is
    // held by the running server.
    EXPECT_NE(client_log.substr(0, client_log.find('\n'))
                  .find("[yv] Logging to 'yarv.client.log': 'yarv.log' is in use by another running yarv"),
              std::string::npos)
        << client_log;
    EXPECT_EQ(server.stop(), std::optional<int>(0));
    // Stopping the server writes a final line to its own log.
    EXPECT_NE(yvtest::read_file(server_log).find("[yv] Server stopped"), std::string::npos);
}
