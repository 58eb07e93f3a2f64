/*
 * Checks fit_name, which shortens a name to a given number of terminal columns by keeping its
 * start and end around an ellipsis. It also covers the UTF-8 overload of fit_name and the widen
 * and narrow helpers. Widths come from columns_of and depend on the C locale, so the fixture
 * switches to C.UTF-8 before each test and back to C after it.
 */
#include "NameFit.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

using namespace yv;

namespace {

class NameFit : public ::testing::Test {
protected:
    // Widths and the ellipsis follow the terminal's locale, as in the client.
    void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr); }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

// Sums column widths the same way the cut measures them, so each result can be checked against the
// room it was given.
int width(const std::wstring& text) {
    int w = 0;
    for (wchar_t c : text) w += columns_of(c);
    return w;
}

TEST_F(NameFit, CutsToAWidthKeepingTheEndThatTellsNamesApart) {
    struct Case {
        std::wstring name;
        int cols;
        std::wstring fitted;
    };
    // Ending digits stay whole when they fit in half the room, so Bartholomew123 in 7 keeps 123
    // and gives 3 + 1 + 3 = 7. At 2 columns there is no room for the ellipsis and the name is cut
    // plainly. Five two-column characters (10 columns) in 7 keep two, the ellipsis and one: 4 + 1
    // + 2.
    const Case cases[] = {
        {L"ann", 7, L"ann"},
        {L"seven77", 7, L"seven77"},
        {L"", 7, L""},
        {L"Bartholomew123", 15, L"Bartholomew123"},
        {L"Bartholomew_the_123", 15, L"Bartholomew\u2026123"},
        {L"Bartholomew123", 7, L"Bar\u2026123"},
        {L"Bartholomew456", 7, L"Bar\u2026456"},
        {L"Bartholomew the Great", 15, L"Bartholome\u2026reat"},
        {L"Bartholomew the Great", 12, L"Bartholo\u2026eat"},
        {L"Bartholomew the Great", 7, L"Bart\u2026at"},
        {L"Bartholomew", 3, L"B\u2026w"},
        {L"Bartholomew", 2, L"Ba"},
        {L"Bartholomew", 0, L""},
        // Only digits: cut like any other name.
        {L"1234567890", 7, L"1234\u202690"},
        // A long run of digits takes at most half the room.
        {L"x123456789", 7, L"x12\u2026789"},
        // Wide characters count two columns; a cut never splits one.
        {L"\u6f22\u5b57\u6f22\u5b57", 8, L"\u6f22\u5b57\u6f22\u5b57"},
        {L"\u6f22\u5b57\u6f22\u5b57\u6f22", 7, L"\u6f22\u5b57\u2026\u6f22"},
        {L"\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57", 12, L"\u6f22\u5b57\u6f22\u5b57\u2026\u5b57"},
    };
    for (const Case& c : cases) {
        const std::wstring fitted = fit_name(c.name, c.cols);
        // The name is narrowed byte by byte only for the failure message.
        EXPECT_EQ(fitted, c.fitted) << std::string(c.name.begin(), c.name.end()) << " in " << c.cols;
        // std::max treats a negative width as zero room.
        EXPECT_LE(width(fitted), std::max(c.cols, 0));
    }
}

TEST_F(NameFit, Utf8NamesAreCutAlikeAndNamesThatFitPassUntouched) {
    EXPECT_EQ(fit_name(std::string("Bartholomew_the_123"), 15), "Bartholomew\u2026123");
    EXPECT_EQ(fit_name(std::string("caf\u00e9"), 4), "caf\u00e9");
    EXPECT_EQ(fit_name(std::string("\u6f22\u5b57\u6f22\u5b57\u6f22"), 7), "\u6f22\u5b57\u2026\u6f22");
    // widen turns a byte that is not valid UTF-8 into '?' instead of failing.
    EXPECT_EQ(widen("a\xffz"), L"a?z");
    EXPECT_EQ(narrow(L"caf\u00e9"), "caf\u00e9");
}

}  // namespace
