#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "PlayerName.h"

namespace {

struct NameCase {
    std::string raw;
    std::string clean;
};

TEST(PlayerName, CleansWhatAnyClientMightSend) {
    const NameCase cases[] = {
        {"ann", "ann"},
        {"  ann   lee  ", "ann lee"},
        {"a\nb\tc\rd\x1b[31me\x7f", "abcd[31me"},
        {"\xc2\x85x\xe2\x80\xa8y", "xy"},                    // NEL and LINE SEPARATOR
        {"Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x92\xa3", "Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x92\xa3"},
        {"a\xff\xfe" "b\xc3", "ab"},                         // stray bytes, a cut sequence
        {"\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80z", "z"},       // overlong, surrogate, past U+10FFFF
        {"\x01\x02 \x03", ""},
        {std::string(1000, 'x'), std::string(24, 'x')},
        {std::string(23, 'x') + " y", std::string(23, 'x')}, // the space would be the 24th
    };
    for (const auto& c : cases) EXPECT_EQ(yv::clean_player_name(c.raw), c.clean) << c.raw;

    std::string many;
    for (int i = 0; i < 30; ++i) many += "\xc3\xa9";
    std::string kept;
    for (int i = 0; i < 24; ++i) kept += "\xc3\xa9";
    EXPECT_EQ(yv::clean_player_name(many), kept);
}

TEST(PlayerName, DropsCharactersThatShowAsNothing) {
    const NameCase cases[] = {
        {"ann\u200b", "ann"},                       // ZERO WIDTH SPACE
        {"a\u200dn\u200cn\u2060", "ann"},           // joiners, WORD JOINER
        {"\u202eann\u202c", "ann"},                 // bidi override and pop
        {"\u2067ann\u2069\u200f", "ann"},           // bidi isolate, RIGHT-TO-LEFT MARK
        {"\ufeffann", "ann"},                        // BOM
        {"a\u00adnn", "ann"},                        // SOFT HYPHEN
        {"ann\u3164", "ann"},                        // HANGUL FILLER
        {"ann \u200b", "ann"},                       // nothing visible after the space
        {"\u200b\u200b", ""},
        {"\u2764\ufe0f", "\u2764\ufe0f"},           // a variation selector stays
        {"\u0430nn", "\u0430nn"},                    // Cyrillic а is a letter: kept, told apart by the key
    };
    for (const auto& c : cases) EXPECT_EQ(yv::clean_player_name(c.raw), c.clean) << c.raw;
}

TEST(PlayerName, KeysAreEqualForNamesOneCouldTakeForTheOther) {
    struct KeyCase {
        std::string a;
        std::string b;
        bool same;
    };
    const KeyCase cases[] = {
        {"ann", "ann", true},
        {"ann", "ANN", true},
        {"ann", "Ann", true},
        {"ann", "\u0430nn", true},                   // Cyrillic а
        {"ann", "\uff41\uff4e\uff4e", true},         // fullwidth
        {"stra\u00dfe", "STRASSE", true},            // case folding beyond ASCII
        {"\u00e9", "e\u0301", true},                 // composed and decomposed
        {"mary", "rnary", true},                     // confusable letter shapes
        {"paypal", "p\u0430yp\u0430l", true},
        {"ann", "anne", false},
        {"ann", "ann lee", false},
        {"ann", "bob", false},
        {"ann (2)", "ann", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(yv::name_key(c.a) == yv::name_key(c.b), c.same) << c.a << " / " << c.b;
}

TEST(PlayerName, DefaultsToTheLoginName) {
    const char* saved = std::getenv("USER");
    const std::string before = saved ? saved : "";
    setenv("USER", "ann\x01", 1);
    EXPECT_EQ(yv::default_player_name(), "ann");
    unsetenv("USER");
    EXPECT_FALSE(yv::default_player_name().empty());  // the password database, else "player"
    if (saved) setenv("USER", before.c_str(), 1);
}

}  // namespace
