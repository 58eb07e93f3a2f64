/*
 * Checks yv::Config, a JSON settings store: recursive merging, loading and saving files, and
 * errors that name an unusable file. Also checks check_setting_types, which validates each known
 * setting's JSON type and range and puts the given file name in its message. The remaining tests
 * cover the limits ConnectionLimits::from_config derives from the global yv::config, how
 * limit_setting treats zero, and which keys unknown_settings reports. Tests here that change the
 * global config copy it first and assign the copy back, so later tests see it unchanged.
 */
#include "Config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ConnectionLimits.h"

#include "TestSupport.h"

using yv::json;

// Objects merge key by key at every depth, so a ends up with c from the first merge and b from the
// second. Leaves such as port are replaced, and an empty object changes nothing.
TEST(Config, MergeReplacesLeavesAndKeepsTheRest) {
    yv::Config config;
    config.merge(json{{"port", "4096"}, {"log_file", "yarv.log"}, {"a", {{"c", 2}}}});
    config.merge(json{{"port", "5000"}, {"a", {{"b", 1}}}});
    EXPECT_EQ(config["port"], "5000");
    EXPECT_EQ(config["log_file"], "yarv.log");
    EXPECT_EQ(config["a"], (json{{"b", 1}, {"c", 2}}));
    config.merge(json::object());
    EXPECT_EQ(config["port"], "5000");
}

TEST(Config, ContainsAndMissingKeys) {
    yv::Config config;
    EXPECT_FALSE(config.contains("host"));
    // operator[] on a missing key inserts it as null, so contains turns true afterwards. A
    // presence test has to call contains before indexing.
    EXPECT_TRUE(config["host"].is_null());
    EXPECT_TRUE(config.contains("host"));
}

TEST(Config, LoadMissingFileKeepsValuesButRemembersTheName) {
    yvtest::TempDir dir;
    yv::Config config;
    config.merge(json{{"port", "4096"}});
    // A missing file is not an error. load returns false, leaves the merged values as they were
    // and still records the name for get_filename.
    EXPECT_FALSE(config.load(dir.file("missing.json"), true));
    EXPECT_EQ(config["port"], "4096");
    EXPECT_EQ(config.get_filename(), dir.file("missing.json"));
}

TEST(Config, LoadMergesAnObject) {
    yvtest::TempDir dir;
    yvtest::write_file(dir.file("rc"), R"({"port": "5000", "show_overflagged": false})");
    yv::Config config;
    config.merge(json{{"port", "4096"}, {"log_file", "yarv.log"}});
    // Keys in the file override those merged earlier, and keys the file lacks, such as log_file,
    // stay.
    ASSERT_TRUE(config.load(dir.file("rc"), true));
    EXPECT_EQ(config["port"], "5000");
    EXPECT_EQ(config["log_file"], "yarv.log");
    EXPECT_EQ(config["show_overflagged"], false);
}

TEST(Config, UnusableFilesNameTheFile) {
    // Each content must raise ConfigError with both the file path and the problem in its message.
    // The cases are a truncated object, a comment, a number beyond a double's range, and top-level
    // values that are not objects, named by their JSON type.
    const std::pair<std::string, std::string> cases[] = {
        {"{\"port\": ", "not valid JSON"},
        {"// comment\n{}", "not valid JSON"},
        {"{\"port\": 1E999}", "not valid JSON"},
        {"[1, 2]", "must be a JSON object, not array"},
        {"\"text\"", "must be a JSON object, not string"},
    };
    for (const auto& [content, problem] : cases) {
        yvtest::TempDir dir;
        yvtest::write_file(dir.file("rc"), content);
        yv::Config config;
        try {
            config.load(dir.file("rc"), true);
            ADD_FAILURE() << "no error for " << content;
        } catch (const yv::ConfigError& e) {
            std::string what = e.what();
            EXPECT_NE(what.find(dir.file("rc")), std::string::npos) << what;
            EXPECT_NE(what.find(problem), std::string::npos) << what;
        }
    }
}

TEST(Config, SettingTypesAreChecked) {
    // port must be a string, while show_overflagged, own_names and chat must be booleans. The
    // message quotes the key, the file name given and the actual JSON type.
    EXPECT_NO_THROW(yv::check_setting_types(json{{"port", "1"}, {"server", true}, {"show_overflagged", false}}, "rc"));
    try {
        yv::check_setting_types(json{{"port", 5000}}, "/home/me/.yvrc");
        ADD_FAILURE();
    } catch (const yv::ConfigError& e) {
        EXPECT_STREQ(e.what(), "setting \"port\" in /home/me/.yvrc must be a string, not number");
    }
    EXPECT_THROW(yv::check_setting_types(json{{"show_overflagged", "yes"}}, "rc"), yv::ConfigError);
    EXPECT_NO_THROW(yv::check_setting_types(json{{"own_names", false}}, "rc"));
    EXPECT_THROW(yv::check_setting_types(json{{"own_names", 0}}, "rc"), yv::ConfigError);
    EXPECT_NO_THROW(yv::check_setting_types(json{{"chat", false}}, "rc"));
    EXPECT_THROW(yv::check_setting_types(json{{"chat", "off"}}, "rc"), yv::ConfigError);
}

// Whole and fractional values from zero up are accepted. A wrong type is named by its type, but a
// negative number is named by its value, as the -1 case shows.
TEST(Config, LimitsAreNumbersOfZeroOrMore) {
    const char* limits[] = {"max_actions_per_second", "max_action_burst", "max_new_chunks_per_second",
                            "max_new_chunk_burst", "max_chunks", "max_chat_lines_per_second",
                            "max_chat_line_burst"};
    for (const char* key : limits) {
        SCOPED_TRACE(key);
        EXPECT_NO_THROW(yv::check_setting_types(json{{key, 0}}, "rc"));
        EXPECT_NO_THROW(yv::check_setting_types(json{{key, 2.5}}, "rc"));
        const std::pair<json, std::string> wrong[] = {{"60", "string"}, {true, "boolean"}, {-1, "-1"}};
        for (const auto& [value, named] : wrong) {
            try {
                yv::check_setting_types(json{{key, value}}, "rc");
                ADD_FAILURE() << value;
            } catch (const yv::ConfigError& e) {
                EXPECT_EQ(std::string(e.what()),
                          "setting \"" + std::string(key) + "\" in rc must be a number of zero or more, not " + named);
            }
        }
    }
}

// Saving writes four-space indentation and a final newline. If the path's directory does not
// exist, save returns false rather than throwing.
TEST(Config, SaveWritesFourSpaceIndentation) {
    yvtest::TempDir dir;
    yv::Config config;
    config.merge(json{{"port", "5000"}});
    ASSERT_TRUE(config.save(dir.file("out.json")));
    EXPECT_EQ(yvtest::read_file(dir.file("out.json")), "{\n    \"port\": \"5000\"\n}\n");
    EXPECT_FALSE(config.save(dir.file("no/such/dir/out.json")));
}

// When the types differ, the new value replaces the old one whole, whether an object over a leaf
// or a leaf over an object, with nothing kept of b or c.
TEST(Config, MergeLetsAnObjectReplaceALeafAndTheOtherWayRound) {
    yv::Config config;
    config.merge(json{{"port", "4096"}, {"a", {{"b", 1}, {"c", 2}}}});
    config.merge(json{{"port", {{"x", 1}}}, {"a", "flat"}});
    EXPECT_EQ(config["port"], (json{{"x", 1}}));
    EXPECT_EQ(config["a"], "flat");
}

// With 100000 levels of nesting, load must end in ConfigError rather than a parse of that depth.
TEST(Config, DeeplyNestedFileIsRefused) {
    yvtest::TempDir dir;
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "{\"a\":";
    deep += "1";
    for (int i = 0; i < 100000; ++i) deep += "}";
    yvtest::write_file(dir.file("rc"), deep);
    yv::Config config;
    EXPECT_THROW(config.load(dir.file("rc"), true), yv::ConfigError);
}

// A huge time is clamped to a year instead of overflowing a deadline; 0 (or -0) is no
// limit where a limit of nothing would refuse everything.
TEST(Config, NumericSettingsAtTheirEdges) {
    using namespace std::chrono;
    using yv::server::ConnectionLimits;
    // The ceiling is converted to the limits' own Duration, so the clamped values compare exactly.
    const auto year = duration_cast<ConnectionLimits::Duration>(duration<double>(yv::MAX_SETTING_SECONDS));
    // A timeout of 0 or -0 becomes the largest Duration, which means no deadline.
    const auto never = ConnectionLimits::Duration::max();
    struct Case {
        const char* key;
        json value;
        std::function<bool(const ConnectionLimits&)> holds;
    };
    // Huge timeouts clamp to year, 0 and -0 become never, and 0.5 becomes 500 ms.
    // output_soft_seconds of 0 stays zero rather than never. Size limits and max_clients of 0
    // become SIZE_MAX, while a max_clients of 1 stays 1.
    const Case cases[] = {
        {"join_timeout", 1e10, [&](const auto& l) { return l.join_timeout == year; }},
        {"join_timeout", 0, [&](const auto& l) { return l.join_timeout == never; }},
        {"join_timeout", -0.0, [&](const auto& l) { return l.join_timeout == never; }},
        {"join_timeout", 0.5, [&](const auto& l) { return l.join_timeout == milliseconds(500); }},
        {"read_timeout", 1e10, [&](const auto& l) { return l.read_timeout == year; }},
        {"read_timeout", 0, [&](const auto& l) { return l.read_timeout == never; }},
        {"write_timeout", 1e300, [&](const auto& l) { return l.write_timeout == year; }},
        {"write_timeout", -0.0, [&](const auto& l) { return l.write_timeout == never; }},
        {"output_soft_seconds", 1e10, [&](const auto& l) { return l.output_soft_time == year; }},
        {"output_soft_seconds", 0, [&](const auto& l) { return l.output_soft_time == seconds(0); }},
        {"output_hard_limit", 0, [&](const auto& l) { return l.output_hard_limit == SIZE_MAX; }},
        {"output_soft_limit", 0, [&](const auto& l) { return l.output_soft_limit == SIZE_MAX; }},
        {"max_clients", 0, [&](const auto& l) { return l.max_clients == SIZE_MAX; }},
        {"max_clients", 1, [&](const auto& l) { return l.max_clients == 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        // Each value first has to pass the same type check a file would get.
        yv::check_setting_types(json{{c.key, c.value}}, "rc");
        // The copy is taken before this case's key is set and assigned back afterwards, so no case
        // inherits another's value.
        const yv::Config saved = yv::config;
        yv::config[c.key] = c.value;
        const ConnectionLimits limits = ConnectionLimits::from_config();
        EXPECT_TRUE(c.holds(limits));
        yv::config = saved;
    }
    // What a person writes for a whole number.
    for (const json& whole : {json::parse("0"), json::parse("-0"), json::parse("-0.0"), json::parse("1e6")})
        EXPECT_NO_THROW(yv::check_setting_types(json{{"max_clients", whole}}, "rc")) << whole;
    // max_clients must be whole and not negative: -1, 2.5 and 1e30 are refused, while -0 and 1e6
    // pass.
    for (const json& not_whole : {json::parse("-1"), json::parse("2.5"), json::parse("1e30")})
        EXPECT_THROW(yv::check_setting_types(json{{"max_clients", not_whole}}, "rc"), yv::ConfigError) << not_whole;
    // A deadline a year away stays in the clock's range.
    EXPECT_GT(steady_clock::now() + year, steady_clock::now());
}

TEST(Config, ZeroLimitsMeanNoLimit) {
    const yv::Config saved = yv::config;
    for (const char* key : {"max_actions_per_second", "max_action_burst", "max_chunks"}) {
        yv::config[key] = -0.0;
        // Zero, here written as -0.0, turns a limit off by returning infinity. Any other value
        // comes back as it is, and a key the config lacks gives the default passed in, 7 below.
        EXPECT_EQ(yv::limit_setting(key, 1), std::numeric_limits<double>::infinity()) << key;
        yv::config[key] = 2.5;
        EXPECT_EQ(yv::limit_setting(key, 1), 2.5) << key;
    }
    EXPECT_EQ(yv::limit_setting("not_set", 7), 7);
    yv::config = saved;
}

// The keys no setting has; "server" is one, whatever its value, and nested keys belong to
// their top-level one.
TEST(Config, UnknownSettingsAreTheKeysNoReaderHas) {
    // Only Mouse and prot come back. Matching is case-sensitive, name counts as known even with an
    // object value, and server is known whatever its value is. The result is in byte order, Mouse
    // before prot, although prot comes first in the input.
    const json settings = {{"port", "1"}, {"prot", "1"}, {"server", true}, {"Mouse", true}, {"name", {{"x", 1}}}};
    EXPECT_EQ(yv::unknown_settings(settings), (std::vector<std::string>{"Mouse", "prot"}));
    EXPECT_NO_THROW(yv::check_setting_types(json{{"server", 5}}, "rc"));
    // A non-object gives an empty list rather than an error.
    EXPECT_TRUE(yv::unknown_settings(json::array()).empty());
}
