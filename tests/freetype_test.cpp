/*
 * Tests the FreeType wrapper. expand_monochrome_bitmap turns a 1-bit bitmap into one '0' or '1'
 * per pixel, row after row. Hand-built bitmaps pin down its bit order, padding and bad pitches.
 * Faces are checked for their error messages, a generated BDF glyph is checked end to end, and the
 * shipped font is checked for fixed cells.
 */
#include "FreeType.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "BdfFont.h"
#include "TestSupport.h"

namespace {

using yv::ft::expand_monochrome_bitmap;

// width is in pixels, pitch is the number of bytes from one row to the next, and expected is the
// pixel string.
struct BitmapCase {
    const char* name;
    unsigned width;
    unsigned rows;
    int pitch;
    std::vector<unsigned char> bytes;
    std::string expected;
};

class ExpandBitmap : public testing::TestWithParam<BitmapCase> {};

TEST_P(ExpandBitmap, GivesOneCharacterPerPixelRowByRow) {
    BitmapCase c = GetParam();
    FT_Bitmap bitmap{};
    bitmap.width = c.width;
    bitmap.rows = c.rows;
    bitmap.pitch = c.pitch;
    // An empty byte list gives a null buffer, which the NoRows case passes with zero rows.
    bitmap.buffer = c.bytes.empty() ? nullptr : c.bytes.data();
    bitmap.pixel_mode = FT_PIXEL_MODE_MONO;
    EXPECT_EQ(expand_monochrome_bitmap(bitmap), c.expected);
}

// In TenByTwoPitchTwo, row 0 is all eight bits of 0xA5 and then the top two bits of 0xFF, giving
// 1010010111; row 1 is 0x81 and then the top two bits of 0x40, giving 1000000101. A negative or
// zero pitch gives an empty string.
INSTANTIATE_TEST_SUITE_P(
    Bitmaps, ExpandBitmap,
    testing::Values(
        // The last byte of a row gives only its highest bits; the padding is skipped.
        BitmapCase{"TenByTwoPitchTwo", 10, 2, 2, {0xA5, 0xFF, 0x81, 0x40},
                   "1010010111" "1000000101"},
        BitmapCase{"PitchWiderThanNeeded", 3, 2, 4, {0xE0, 0xFF, 0xFF, 0xFF, 0x20, 0xFF, 0xFF, 0xFF}, "111" "001"},
        BitmapCase{"ExactlyEightWide", 8, 1, 1, {0x01}, "00000001"},
        BitmapCase{"NoRows", 8, 0, 1, {}, ""},
        BitmapCase{"NoWidth", 0, 3, 1, {0xFF, 0xFF, 0xFF}, ""},
        BitmapCase{"BottomUpPitchIsIgnored", 8, 1, -1, {0xFF}, ""},
        BitmapCase{"ZeroPitch", 8, 1, 0, {0xFF}, ""}),
    [](const testing::TestParamInfo<BitmapCase>& info) { return std::string(info.param.name); });

// The shipped font is expected in the build directory named by YARV_BUILD_DIR.
std::string font_path() { return std::string(YARV_BUILD_DIR) + "/berry.pcf.gz"; }

// The message names the path it could not open and ends in a newline.
TEST(Face, MissingFileNamesThePath) {
    yv::ft::Library library;
    try {
        yv::ft::Face face(library, "/nonexistent/berry.pcf.gz");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The font you're trying to load could not be opened or read, or is broken. "
                  "(Font: /nonexistent/berry.pcf.gz).\n");
    }
}

TEST(Face, FileThatIsNoFontHasAnUnknownFormat) {
    yvtest::TempDir dir;
    yvtest::write_file(dir.file("berry.pcf.gz"), "this is not a font, just some text long enough to look at\n");
    yv::ft::Library library;
    try {
        yv::ft::Face face(library, dir.file("berry.pcf.gz"));
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "The font you're trying to load has an unknown file format. (Font: " +
                                             dir.file("berry.pcf.gz") + ").\n");
    }
}

// FreeType's own rendering of a known glyph, expanded: checks the bit order end to end.
TEST(Glyphs, RenderedGlyphExpandsToItsBitmap) {
    yvtest::TempDir dir;
    // The glyph is 10 pixels wide and 3 rows high, with each hex row holding its pixels from the
    // highest bit down; the expected string below is those three rows.
    yvtest::write_file(dir.file("test.bdf"), yvtest::bdf_font({{'a', 10, 3, {"FFC0", "8040", "2100"}}}));
    yv::ft::Library library;
    yv::ft::Face face(library, dir.file("test.bdf"));
    yv::ft::set_face_size(face, 8);

    FT_Vector size = yv::ft::get_bitmap_size(face, 'a');
    EXPECT_EQ(size.x, 10);
    EXPECT_EQ(size.y, 3);
    // This overload reads the glyph last loaded into the face, which here is the one
    // get_bitmap_size left.
    EXPECT_EQ(expand_monochrome_bitmap(face), "1111111111" "1000000001" "0010000100");

    yv::ft::get_face_glyph_and_render(face, 'a', FT_RENDER_MODE_MONO);
    // yv::ft::error holds the last FreeType result; 0 means the render succeeded.
    EXPECT_EQ(yv::ft::error, 0);
    EXPECT_EQ(expand_monochrome_bitmap(face).size(), 30u);
}

// The shipped font must be fixed-cell: every character the board image draws fills the cell of 'a'.
TEST(Glyphs, ShippedFontHasFixedCells) {
    yv::ft::Library library;
    yv::ft::Face face(library, font_path());
    yv::ft::set_face_size(face, 8);
    FT_Vector cell = yv::ft::get_bitmap_size(face, 'a');
    // The cell is 6 x 13, so every glyph tested must expand to exactly 78 pixels.
    EXPECT_EQ(cell.x, 6);
    EXPECT_EQ(cell.y, 13);
    for (char c : std::string(" #123456789:;<=>?")) {
        yv::ft::get_face_glyph_and_render(face, c, FT_RENDER_MODE_MONO);
        EXPECT_EQ(yv::ft::error, 0) << c;
        EXPECT_EQ(expand_monochrome_bitmap(face).size(), static_cast<size_t>(cell.x * cell.y)) << c;
    }
    yv::ft::get_face_glyph_and_render(face, '#', FT_RENDER_MODE_MONO);
    // '#' must leave ink and the space none, so the size check alone cannot pass with blank
    // glyphs.
    EXPECT_NE(expand_monochrome_bitmap(face).find('1'), std::string::npos);
    yv::ft::get_face_glyph_and_render(face, ' ', FT_RENDER_MODE_MONO);
    EXPECT_EQ(expand_monochrome_bitmap(face).find('1'), std::string::npos);
}

}  // namespace
