/*
 * Tests that ImageSaver turns a board into an 8-bit RGB PNG in which each square takes three
 * character cells of the font it finds as "./berry.pcf.gz", coloured by the square's state and
 * number. The fixture runs every test in a fresh temporary working directory linked to the build's
 * font, then renders the same glyphs itself with FreeType, so the expected pixels come from the
 * font rather than from stored pictures. save_and_read builds a saver over the fixture's board,
 * saves and reads the file back, while expect_cell and chunk_is_all compare regions measured in
 * cells and chunks. The tests cover image size, square colours, the box of known chunks,
 * independence from board position, overwriting, failure messages, size limits, a missing font and
 * glyphs whose size differs from the cell.
 */
#include "ImageSaver.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <png++/png.hpp>

#include "BdfFont.h"
#include "TestSupport.h"
#include "Board.h"
#include "FreeType.h"

namespace {

namespace fs = std::filesystem;

// BACKGROUND fills opened squares and the space around glyphs. CLOSED fills closed squares and any
// chunk the board does not hold.
const png::rgb_pixel BACKGROUND(30, 33, 42);
const png::rgb_pixel CLOSED(238, 238, 238);
// What a terminal of 256 colours shows the digits and flags in: colours 33, 37, 34, 170,
// 196 and 208.
const png::rgb_pixel BLUE(0, 135, 255);
const png::rgb_pixel CYAN(0, 175, 175);
const png::rgb_pixel GREEN(0, 175, 0);
const png::rgb_pixel MAGENTA(215, 95, 215);
const png::rgb_pixel RED(255, 0, 0);
const png::rgb_pixel ORANGE(255, 135, 0);

// Channels are compared one at a time, giving a plain bool that EXPECT_TRUE and ASSERT_TRUE can
// take.
bool same(const png::rgb_pixel& a, const png::rgb_pixel& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

std::string describe(const png::rgb_pixel& p) {
    return "(" + std::to_string(p.red) + ", " + std::to_string(p.green) + ", " + std::to_string(p.blue) + ")";
}

// Apart from state and number, the square keeps Square's defaults.
yv::Square opened(unsigned number) {
    yv::Square s;
    s.state = yv::SquareState::OPENED;
    s.number = number;
    return s;
}

yv::Square with_state(yv::SquareState state) {
    yv::Square s;
    s.state = state;
    return s;
}

// Every square of the chunk becomes a copy of square, set through Chunk::transform.
yv::Chunk filled(const yv::Square& square) {
    yv::Chunk chunk;
    chunk.transform([&](yv::Square& s) { s = square; });
    return chunk;
}

// The names are sorted so that a comparison with an expected vector does not depend on
// directory_iterator order. The tests use this to show that a save leaves no extra or partial
// files behind.
std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs in a fresh directory holding the shipped font as "./berry.pcf.gz", where the saver looks for it.
class ImageSaverTest : public testing::Test {
protected:
    // cwd is built from dir.path(), so dir must be declared first, as it is. The symlink is made
    // in dir before the Face opens the relative path "./berry.pcf.gz". The cell size is the bitmap
    // of 'a' at size 8. Each character the saver draws is rendered mono and expanded to gw * gh
    // characters of '0' or '1'; with the shipped 6 x 13 font that is 78 characters per glyph.
    ImageSaverTest() : cwd(dir.path()), board(yv::ChunkGenerator(0, 0)) {
        fs::create_symlink(std::string(YARV_BUILD_DIR) + "/berry.pcf.gz", dir.file("berry.pcf.gz"));
        yv::ft::Face face(library, "./berry.pcf.gz");
        yv::ft::set_face_size(face, 8);
        FT_Vector size = yv::ft::get_bitmap_size(face, 'a');
        gw = size.x;
        gh = size.y;
        for (char c : std::string(" #123456789")) {
            yv::ft::get_face_glyph_and_render(face, c, FT_RENDER_MODE_MONO);
            glyphs[c] = yv::ft::expand_monochrome_bitmap(face);
        }
    }

    // A new saver is built on each call, so it sees the board as it stands at that moment.
    png::image<png::rgb_pixel> save_and_read(const std::string& name = "board.png") {
        yv::ImageSaver saver(board);
        saver.save(name);
        return png::image<png::rgb_pixel>(name);
    }

    // Checks one character cell (column, row in cells) against a glyph drawn in `ink` on `blank`.
    void expect_cell(const png::image<png::rgb_pixel>& image, long column, long row, char c, png::rgb_pixel ink,
                     png::rgb_pixel blank, const std::string& what) {
        // at() throws if a test asks for a glyph the constructor never rendered. The bits are
        // row-major, so pixel (dx, dy) is at dx + dy * gw. Only the first wrong pixel of a cell is
        // reported, through wrong++ == 0, which keeps failures to one line per cell.
        const std::string& bits = glyphs.at(c);
        ASSERT_EQ(bits.size(), static_cast<size_t>(gw * gh));
        int wrong = 0;
        for (long dy = 0; dy < gh; ++dy)
            for (long dx = 0; dx < gw; ++dx) {
                png::rgb_pixel expected = bits[dx + dy * gw] == '1' ? ink : blank;
                // Cell (column, row) starts at pixel (column * gw, row * gh); with the shipped
                // font, cell (4, 1) starts at (24, 13).
                png::rgb_pixel got = image.get_pixel(column * gw + dx, row * gh + dy);
                if (!same(got, expected) && wrong++ == 0)
                    ADD_FAILURE() << what << ": pixel (" << dx << ", " << dy << ") of cell (" << column << ", "
                                  << row << ") is " << describe(got) << ", expected " << describe(expected);
            }
    }

    // Every pixel of the chunk at (cx, cy) in chunks from the image's origin is `color`.
    bool chunk_is_all(const png::image<png::rgb_pixel>& image, long cx, long cy, png::rgb_pixel color) {
        // A chunk is 16 squares of three cells across and 16 cells down. With gw 6, chunk (1, 0)
        // spans x from 288 to 575.
        for (long y = cy * 16 * gh; y < (cy + 1) * 16 * gh; ++y)
            for (long x = cx * 48 * gw; x < (cx + 1) * 48 * gw; ++x)
                if (!same(image.get_pixel(x, y), color)) return false;
        return true;
    }

    yvtest::TempDir dir;
    yvtest::ScopedCwd cwd;
    yv::ft::Library library;
    yv::Board board;
    // gw and gh are the cell width and height in pixels, taken from 'a'.
    long gw = 0;
    long gh = 0;
    // Maps each rendered character to its row-major bit string.
    std::map<char, std::string> glyphs;
};

// For the shipped font the image is 48 * 6 = 288 by 16 * 13 = 208 pixels, and a default Chunk
// comes out wholly CLOSED. Reading the header back checks the file's format, and files_in shows
// that only the font and the PNG exist.
TEST_F(ImageSaverTest, OneChunkIs48CellsWideAnd16High) {
    EXPECT_EQ(gw, 6);
    EXPECT_EQ(gh, 13);
    board.add_chunk({0, 0}, yv::Chunk());
    auto image = save_and_read();
    EXPECT_EQ(image.get_width(), 48u * gw);
    EXPECT_EQ(image.get_height(), 16u * gh);
    EXPECT_TRUE(chunk_is_all(image, 0, 0, CLOSED));

    std::ifstream file("board.png", std::ios::binary);
    png::reader<std::ifstream> reader(file);
    reader.read_info();
    EXPECT_EQ(reader.get_color_type(), png::color_type_rgb);
    EXPECT_EQ(reader.get_bit_depth(), 8);
    EXPECT_EQ(reader.get_interlace_type(), png::interlace_none);
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"berry.pcf.gz", "board.png"}));
}

// Gives the expected look of one square: a left and a right cell drawing ' ', and a middle cell
// drawing middle.
struct SquareCase {
    const char* name;
    yv::Square square;
    png::rgb_pixel side_ink;  // left and right cells draw ' '
    png::rgb_pixel side_blank;
    char middle;
    png::rgb_pixel middle_ink;
    png::rgb_pixel middle_blank;
};

// The cases that use this show that the mine and overflag bits change neither a closed square nor
// an opened 3.
yv::Square mined_overflagged(yv::Square s) {
    s.is_mine = true;
    s.overflag = true;
    return s;
}

// Expected glyphs by case: 1 is blue, 2 cyan, 3 green, 4 and 8 magenta, and 5, 6, 7 and 9 red. A
// flag is an orange '#'. Opened 0 and a state cast from 3 are plain background.
const std::vector<SquareCase> square_cases = {
    {"closed", yv::Square{}, CLOSED, CLOSED, ' ', CLOSED, CLOSED},
    {"closed mine", mined_overflagged(yv::Square{}), CLOSED, CLOSED, ' ', CLOSED, CLOSED},
    {"flagged", with_state(yv::SquareState::FLAGGED), BACKGROUND, BACKGROUND, '#', ORANGE, BACKGROUND},
    {"opened 0", opened(0), BACKGROUND, BACKGROUND, ' ', BACKGROUND, BACKGROUND},
    {"state 3", with_state(static_cast<yv::SquareState>(3)), BACKGROUND, BACKGROUND, ' ', BACKGROUND, BACKGROUND},
    {"opened 1", opened(1), BACKGROUND, BACKGROUND, '1', BLUE, BACKGROUND},
    {"opened 2", opened(2), BACKGROUND, BACKGROUND, '2', CYAN, BACKGROUND},
    {"opened 3", opened(3), BACKGROUND, BACKGROUND, '3', GREEN, BACKGROUND},
    {"opened 3, mine and overflag bits", mined_overflagged(opened(3)), BACKGROUND, BACKGROUND, '3',
     GREEN, BACKGROUND},
    {"opened 4", opened(4), BACKGROUND, BACKGROUND, '4', MAGENTA, BACKGROUND},
    {"opened 5", opened(5), BACKGROUND, BACKGROUND, '5', RED, BACKGROUND},
    {"opened 6", opened(6), BACKGROUND, BACKGROUND, '6', RED, BACKGROUND},
    {"opened 7", opened(7), BACKGROUND, BACKGROUND, '7', RED, BACKGROUND},
    {"opened 8", opened(8), BACKGROUND, BACKGROUND, '8', MAGENTA, BACKGROUND},
    {"opened 9", opened(9), BACKGROUND, BACKGROUND, '9', RED, BACKGROUND},
};

// All cases side by side in one chunk, on a diagonal so no two share a row or column.
TEST_F(ImageSaverTest, EachSquareIsThreeCellsInItsColours) {
    // Case i goes at square (i, i), so no more than 16 cases fit in a chunk. Its cells are columns
    // 3i to 3i + 2 of cell row i; for example, case 5 ("opened 1") is checked at columns 15, 16
    // and 17 of row 5. Every other square is opened 0, so neighbours stay background.
    ASSERT_LE(square_cases.size(), 16u);
    yv::Chunk chunk = filled(opened(0));
    for (size_t i = 0; i < square_cases.size(); ++i) chunk.get(i, i) = square_cases[i].square;
    board.add_chunk({0, 0}, chunk);
    auto image = save_and_read();

    for (size_t i = 0; i < square_cases.size(); ++i) {
        const SquareCase& c = square_cases[i];
        long middle = 3 * i + 1;
        expect_cell(image, middle - 1, i, ' ', c.side_ink, c.side_blank, std::string(c.name) + ", left");
        expect_cell(image, middle, i, c.middle, c.middle_ink, c.middle_blank, std::string(c.name) + ", middle");
        expect_cell(image, middle + 1, i, ' ', c.side_ink, c.side_blank, std::string(c.name) + ", right");
    }
    // A glyph really is drawn: the digit cell holds ink as well as background.
    EXPECT_NE(glyphs.at('3').find('1'), std::string::npos);
}

// Chunks (0, 0) and (2, 1) span a box 3 chunks wide and 2 high. The flag at square (5, 7) of chunk
// (2, 1) is board column 2 * 16 + 5 = 37, so its middle cell is 37 * 3 + 1 = 112, in cell row 16 +
// 7 = 23.
TEST_F(ImageSaverTest, BoxOfKnownChunksDrawsMissingOnesClosed) {
    board.add_chunk({0, 0}, filled(opened(0)));
    yv::Chunk far = filled(opened(0));
    far.get(5, 7) = with_state(yv::SquareState::FLAGGED);
    board.add_chunk({2, 1}, far);
    auto image = save_and_read();

    ASSERT_EQ(image.get_width(), 3u * 48 * gw);
    ASSERT_EQ(image.get_height(), 2u * 16 * gh);
    EXPECT_TRUE(chunk_is_all(image, 0, 0, BACKGROUND));
    for (auto [cx, cy] : std::vector<std::pair<int, int>>{{1, 0}, {2, 0}, {0, 1}, {1, 1}})
        EXPECT_TRUE(chunk_is_all(image, cx, cy, CLOSED)) << "missing chunk " << cx << ", " << cy;
    // Image x follows board x and image y board y.
    expect_cell(image, (2 * 16 + 5) * 3 + 1, 16 + 7, '#', ORANGE, BACKGROUND, "flag in chunk (2, 1)");
    // Square (5, 8) of that chunk is opened 0, so the cell below the flag is blank.
    expect_cell(image, (2 * 16 + 5) * 3 + 1, 16 + 8, ' ', BACKGROUND, BACKGROUND, "below the flag");
}

// Square (i, 7i mod 16) is opened with i mod 9 and square (3i mod 16, i) is flagged, and later
// writes win where they overlap; for i = 3 this opens (3, 5) with a 3 and flags (9, 3). The image
// starts at the corner of the box of chunks, so the same chunk at (0, 0) and at (-1, -1) must give
// identical pixels.
TEST_F(ImageSaverTest, PictureDependsOnlyOnTheChunksNotWhereTheyAre) {
    yv::Chunk chunk = filled(with_state(yv::SquareState::CLOSED));
    for (int i = 0; i < 16; ++i) {
        chunk.get(i, (i * 7) % 16) = opened(i % 9);
        chunk.get((i * 3) % 16, i) = with_state(yv::SquareState::FLAGGED);
    }
    board.add_chunk({0, 0}, chunk);
    auto at_origin = save_and_read("origin.png");

    // A fresh board holds only the chunk at (-1, -1), so the box is again one chunk.
    board = yv::Board(yv::ChunkGenerator(0, 0));
    board.add_chunk({-1, -1}, chunk);
    auto at_minus_one = save_and_read("minus.png");

    ASSERT_EQ(at_minus_one.get_width(), at_origin.get_width());
    ASSERT_EQ(at_minus_one.get_height(), at_origin.get_height());
    for (size_t y = 0; y < at_origin.get_height(); ++y)
        for (size_t x = 0; x < at_origin.get_width(); ++x)
            ASSERT_TRUE(same(at_origin.get_pixel(x, y), at_minus_one.get_pixel(x, y))) << x << ", " << y;
}

// An unrelated file under the target name is overwritten. The same saver then saves twice, and the
// second file shows the chunk added in between, making it two chunks wide.
TEST_F(ImageSaverTest, SavingAgainReplacesTheFileWhole) {
    yvtest::write_file("board.png", "an older file");
    board.add_chunk({0, 0}, yv::Chunk());
    yv::ImageSaver saver(board);
    saver.save("board.png");
    board.add_chunk({1, 0}, yv::Chunk());
    saver.save("board.png");
    EXPECT_EQ(png::image<png::rgb_pixel>("board.png").get_width(), 2u * 48 * gw);
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"berry.pcf.gz", "board.png"}));
}

struct FailureCase {
    const char* name;
    std::vector<yv::Coordinates> chunks;
    std::string target;
    std::string reason;  // part of the message
};

// Each case starts from a fresh board. save must throw a runtime_error whose one-line message
// contains reason, and afterwards the directory must hold only the font and the still-empty
// directory taken.png. With the shipped font, the 101 x 101 box is 29088 x 21008 pixels, 4001
// chunks across are 1152288 pixels wide and 6001 down are 1248208 pixels tall. The INT_MIN to
// INT_MAX case spans more chunks than 32 bits can count.
TEST_F(ImageSaverTest, FailuresAreReportedAndLeaveNoFile) {
    fs::create_directory("taken.png");
    const std::vector<FailureCase> cases = {
        {"empty board", {}, "board.png", "nothing to export yet"},
        {"too many pixels", {{0, 0}, {100, 100}}, "board.png", "too large"},
        {"too wide", {{0, 0}, {4000, 0}}, "board.png", "too large"},
        {"too tall", {{0, -6000}, {0, 0}}, "board.png", "too large"},
        {"size beyond 32 bits", {{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}}, "board.png", "too large"},
        {"no such directory", {{0, 0}}, "missing/board.png", "missing/board.png: No such file or directory"},
        {"target is a directory", {{0, 0}}, "taken.png", "taken.png: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        board = yv::Board(yv::ChunkGenerator(0, 0));
        for (const auto& position : c.chunks) board.add_chunk(position, yv::Chunk());
        yv::ImageSaver saver(board);
        try {
            saver.save(c.target);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
        }
        EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"berry.pcf.gz", "taken.png"}));
        EXPECT_TRUE(fs::is_empty("taken.png"));
    }
}

// Before a whole board is fetched: a board of more chunks than fit in an image even side
// by side is refused at once.
TEST_F(ImageSaverTest, ABoardTooLargeForAnImageIsRefusedBeforeItIsFetched) {
    yv::ImageSaver saver(board);
    // fit is the number of whole chunks, each 48 * gw by 16 * gh pixels (59904 for the shipped
    // font), that MAX_PIXELS holds. check_room_for must accept that count and refuse one more.
    const uint64_t fit = yv::ImageSaver::MAX_PIXELS / static_cast<uint64_t>(48 * gw * 16 * gh);
    EXPECT_NO_THROW(saver.check_room_for(fit));
    try {
        saver.check_room_for(fit + 1);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
    }
}

// Building the saver must not need the font; only save fails. The message names the working
// directory's path first, includes a share/yarv path and ends with the directory of the running
// executable, read from /proc/self/exe. The same saver then succeeds once the font is linked, so
// the font is looked for again at save time.
TEST_F(ImageSaverTest, MissingFontStillBuildsAndSaveReportsIt) {
    fs::remove("berry.pcf.gz");
    board.add_chunk({0, 0}, yv::Chunk());
    std::optional<yv::ImageSaver> saver;
    ASSERT_NO_THROW(saver.emplace(board));
    try {
        saver->save("board.png");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // One line naming every place looked in by its full path, the working directory first.
        const std::string message = e.what();
        const std::string exe_dir = fs::read_symlink("/proc/self/exe").parent_path().string();
        EXPECT_EQ(message.rfind("The font you're trying to load could not be opened or read, or is broken. "
                                "(Font: berry.pcf.gz; looked in " + dir.file("berry.pcf.gz") + ", ",
                                0),
                  0u)
            << message;
        EXPECT_NE(message.find("/share/yarv/berry.pcf.gz, "), std::string::npos) << message;
        EXPECT_TRUE(message.ends_with(", " + exe_dir + "/berry.pcf.gz)")) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos);
    }
    EXPECT_FALSE(fs::exists("board.png"));

    // The font put in place later is found at the next save.
    fs::create_symlink(std::string(YARV_BUILD_DIR) + "/berry.pcf.gz", "berry.pcf.gz");
    saver->save("board.png");
    EXPECT_EQ(png::image<png::rgb_pixel>("board.png").get_width(), 48u * gw);
}

// A font whose glyphs differ in size from 'a': each is drawn from the cell's corner, cut at the cell.
TEST_F(ImageSaverTest, GlyphsOfAnotherSizeAreClippedToTheCell) {
    // A BDF font built by the test takes the name the saver opens. Its 'a' is 4 x 3, so cells are
    // 4 x 3 and the image is 192 x 48. Each row is a hex byte with its high bit on the left, so
    // "F0" lights the four leftmost pixels.
    fs::remove("berry.pcf.gz");
    yvtest::write_file("berry.pcf.gz", yvtest::bdf_font({
                                           {'a', 4, 3, {"F0", "F0", "F0"}},
                                           {' ', 4, 3, {"00", "00", "00"}},
                                           {'#', 8, 5, {"FF", "FF", "FF", "FF", "FF"}},  // larger
                                           {'1', 2, 2, {"C0", "C0"}},                    // smaller
                                       }));
    yv::Chunk chunk = filled(opened(0));
    chunk.get(0, 0) = with_state(yv::SquareState::FLAGGED);
    chunk.get(1, 0) = opened(1);
    board.add_chunk({0, 0}, chunk);
    auto image = save_and_read();
    ASSERT_EQ(image.get_width(), 48u * 4);
    ASSERT_EQ(image.get_height(), 16u * 3);

    // The flag at square (0, 0) takes cell columns 0 to 11 with its middle at 4 to 7, and the 1 at
    // square (1, 0) takes 12 to 23 with its middle at 16 to 19. Only the top cell row of these 24
    // pixels is checked here.
    const png::rgb_pixel one = BLUE;
    for (size_t y = 0; y < 3; ++y)
        for (size_t x = 0; x < 24; ++x) {
            png::rgb_pixel expected = BACKGROUND;
            if (x >= 4 && x < 8) expected = ORANGE;                   // '#' fills its whole cell
            if (x >= 16 && x < 18 && y < 2) expected = one;          // '1' only its top-left 2 x 2
            EXPECT_TRUE(same(image.get_pixel(x, y), expected)) << x << ", " << y << ": " << describe(image.get_pixel(x, y));
        }
    // Nothing of the large '#' spills into the row below.
    for (size_t x = 0; x < 24; ++x) EXPECT_TRUE(same(image.get_pixel(x, 3), BACKGROUND)) << x;
}

}  // namespace
