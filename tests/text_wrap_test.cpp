/*
 * Checks yv::wrap_text against a table of cases, comparing the lines whole and measuring each one
 * with yv::text_columns against the width. It also checks that yv::screen_text turns each byte it
 * cannot decode into one U+FFFD. The C.UTF-8 locale is set first so the cases' non-ASCII
 * characters are read under it.
 */
#include "TextWrap.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::wstring>;

// One row of the table: the name labels and names the test, and lines is the exact result expected
// from wrapping text at width.
struct WrapCase {
    const char* name;
    std::wstring text;
    int width;
    Lines lines;
};

// Names the case in the test's output.
void PrintTo(const WrapCase& c, std::ostream* out) { *out << c.name; }

class TextWrapTest : public ::testing::TestWithParam<WrapCase> {
protected:
    static void SetUpTestSuite() { std::setlocale(LC_ALL, "C.UTF-8"); }
};

TEST_P(TextWrapTest, CutsAtSpacesWithinTheWidth) {
    const WrapCase& c = GetParam();
    EXPECT_EQ(yv::wrap_text(c.text, c.width), c.lines);
    // Every line must fit, with a width below 1 counted as 1. In the "no width" case, "ab" at
    // width 0 gives one character a line.
    for (const std::wstring& line : yv::wrap_text(c.text, c.width))
        EXPECT_LE(yv::text_columns(line), std::max(c.width, 1)) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextWrapTest,
    ::testing::Values(
        WrapCase{"fits", L"Chunk (1, 2) cleared", 40, {L"Chunk (1, 2) cleared"}},
        WrapCase{"empty", L"", 10, {L""}},
        WrapCase{"exactly the width", L"abcd efgh", 9, {L"abcd efgh"}},
        WrapCase{"the space that breaks is dropped", L"abcd efgh", 8, {L"abcd", L"efgh"}},
        WrapCase{"what to do stays whole",
                 L"Connection lost \u2014 reconnecting in 5 s; q quits", 39,
                 {L"Connection lost \u2014 reconnecting in 5 s;", L"q quits"}},
        WrapCase{"a word longer than a line is cut", L"see /usr/share/fonts/truetype ok", 10,
                 {L"see", L"/usr/share", L"/fonts/tru", L"etype ok"}},
        WrapCase{"a newline always breaks", L"one\ntwo three", 20, {L"one", L"two three"}},
        WrapCase{"wide characters take two columns", L"\u4e16\u754c\u4e16\u754c \u4e16", 5,
                 {L"\u4e16\u754c", L"\u4e16\u754c", L"\u4e16"}},
        WrapCase{"no width still gives lines", L"ab", 0, {L"a", L"b"}}),
    [](const ::testing::TestParamInfo<WrapCase>& info) {
        std::string name;
        // Test names may hold only letters, digits and underscores, so "exactly the width" becomes
        // "exactly_the_width". The cast keeps isalnum away from negative char values.
        for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(ScreenText, BytesTheLocaleCannotReadTakeAPlaceEach) {
    std::setlocale(LC_ALL, "C.UTF-8");
    // The two bytes of é make one character, while 0xff and 0xfe cannot start a UTF-8 sequence, so
    // each becomes its own U+FFFD.
    EXPECT_EQ(yv::screen_text("a\xc3\xa9z"), L"a\u00e9z");
    EXPECT_EQ(yv::screen_text("a\xff\xfez"), L"a\uFFFD\uFFFDz");
}

}  // namespace
