#include "ImageSaver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>

#include <png++/png.hpp>

#include "FontPath.h"
#include "Inks.h"

namespace yv {

namespace {

static_assert(sizeof(png::rgb_pixel) == 3, "pixel rows are handed to libpng as packed bytes");

constexpr int FONT_POINTS = 8;
constexpr int SQUARE_CELLS = 3;
// Far beyond any bitmap font; keeps the size arithmetic below well inside 64 bits.
constexpr FT_Pos MAX_CELL = 256;

const png::rgb_pixel BACKGROUND(30, 33, 42);
const png::rgb_pixel CLOSED(238, 238, 238);

// The terminal's inks, as a terminal of 256 colours shows them.
png::rgb_pixel pixel_of(const inks::Ink& ink) {
    const inks::Rgb rgb = ink.rgb();
    return png::rgb_pixel(rgb.red, rgb.green, rgb.blue);
}

// Every way a square can look: closed, flagged, then opened with each number 0..15.
constexpr size_t LOOK_CLOSED = 0;
constexpr size_t LOOK_FLAGGED = 1;
constexpr size_t LOOK_OPENED = 2;
constexpr size_t LOOK_COUNT = LOOK_OPENED + 16;

size_t look_of(const Square& s) {
    switch (s.state) {
    case SquareState::CLOSED: return LOOK_CLOSED;
    case SquareState::FLAGGED: return LOOK_FLAGGED;
    default: return LOOK_OPENED + s.number;  // the unused state 3 draws as opened
    }
}

struct Glyph {
    std::string bits;  // '1' for ink, row after row
    size_t width = 0;
    size_t rows = 0;

    bool ink(size_t x, size_t y) const { return x < width && y < rows && bits[x + y * width] == '1'; }
};

// The pixels of every look, three cells wide and one cell high. Each character is rendered
// once here, so drawing a square is a copy of ready pixel rows.
class SquareLooks {
public:
    SquareLooks(FT_Face& face, FT_Vector cell)
        : cell_width(cell.x), cell_height(cell.y), width(SQUARE_CELLS * cell_width),
          pixels(LOOK_COUNT * cell_height * width) {
        const Glyph& blank = glyph(face, ' ');
        for (size_t look = 0; look < LOOK_COUNT; ++look) {
            if (look == LOOK_CLOSED) {
                for (int c = 0; c < SQUARE_CELLS; ++c) paint(look, c, blank, CLOSED, CLOSED);
                continue;
            }
            paint(look, 0, blank, BACKGROUND, BACKGROUND);
            paint(look, 2, blank, BACKGROUND, BACKGROUND);
            unsigned number = look - LOOK_OPENED;
            if (look == LOOK_FLAGGED)
                paint(look, 1, glyph(face, '#'), pixel_of(inks::flag_ink), BACKGROUND);
            else if (number == 0)
                paint(look, 1, blank, BACKGROUND, BACKGROUND);
            else
                paint(look, 1, glyph(face, '0' + number), pixel_of(inks::number_ink[number]), BACKGROUND);
        }
    }

    size_t row_width() const { return width; }
    const png::rgb_pixel* row(size_t look, size_t y) const { return &pixels[(look * cell_height + y) * width]; }

private:
    const Glyph& glyph(FT_Face& face, uint32_t charcode) {
        auto [it, inserted] = glyphs.try_emplace(charcode);
        if (inserted) {
            ft::get_face_glyph_and_render(face, charcode, FT_RENDER_MODE_MONO);
            Glyph& g = it->second;
            g.bits = ft::expand_monochrome_bitmap(face);
            g.rows = face->glyph->bitmap.rows;
            g.width = g.rows ? g.bits.size() / g.rows : 0;
        }
        return it->second;
    }

    // A glyph of another size than the cell is drawn from the cell's top-left corner and
    // clipped to the cell; pixels it does not cover are blank.
    void paint(size_t look, int cell, const Glyph& g, png::rgb_pixel ink, png::rgb_pixel blank) {
        for (size_t y = 0; y < cell_height; ++y) {
            png::rgb_pixel* out = &pixels[(look * cell_height + y) * width + cell * cell_width];
            for (size_t x = 0; x < cell_width; ++x) out[x] = g.ink(x, y) ? ink : blank;
        }
    }

    size_t cell_width;
    size_t cell_height;
    size_t width;
    std::vector<png::rgb_pixel> pixels;
    std::map<uint32_t, Glyph> glyphs;
};

// Hands libpng the image one pixel row at a time, so memory stays one row and one chunk
// row of pointers however large the board.
class BoardRows : public png::generator<png::rgb_pixel, BoardRows> {
public:
    BoardRows(const ChunkList& chunks, int64_t begin_x, int64_t begin_y, int64_t chunks_wide,
              const SquareLooks& looks, size_t cell_height, uint32_t width, uint32_t height)
        : png::generator<png::rgb_pixel, BoardRows>(width, height), chunks(chunks), begin_x(begin_x),
          begin_y(begin_y), looks(looks), cell_height(cell_height), band(chunks_wide), row(width) {}

    png::byte* get_next_row(png::uint_32 pos) {
        size_t cell_row = pos / cell_height;
        size_t glyph_y = pos % cell_height;
        int64_t chunk_row = cell_row / CHUNK_SIZE;
        size_t ly = cell_row % CHUNK_SIZE;
        if (chunk_row != band_row) load_band(chunk_row);

        const size_t square_width = looks.row_width();
        png::rgb_pixel* out = row.data();
        for (const Chunk* chunk : band)
            for (const Square& square : chunk->chunk[ly]) {
                out = std::copy_n(looks.row(look_of(square), glyph_y), square_width, out);
            }
        return reinterpret_cast<png::byte*>(row.data());
    }

private:
    // Positions of the box the source does not know are drawn as closed squares.
    void load_band(int64_t chunk_row) {
        for (size_t i = 0; i < band.size(); ++i) {
            auto it = chunks.find(Coordinates(static_cast<int>(begin_x + static_cast<int64_t>(i)),
                                              static_cast<int>(begin_y + chunk_row)));
            band[i] = it == chunks.end() ? &Chunk::CHUNK_EMPTY : &it->second;
        }
        band_row = chunk_row;
    }

    const ChunkList& chunks;
    int64_t begin_x;
    int64_t begin_y;
    const SquareLooks& looks;
    size_t cell_height;
    std::vector<const Chunk*> band;  // the chunks of the current chunk row, left to right
    int64_t band_row = -1;
    std::vector<png::rgb_pixel> row;
};

std::string without_trailing_newline(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Writes beside the target and renames, so a failed save never leaves a half-written file
// and never spoils an earlier image of the same name.
void write_png_file(const std::string& filename, BoardRows& rows) {
    const std::string temp = filename + ".tmp";
    std::ofstream out(temp, std::ios::binary);
    if (!out.is_open()) throw png::std_error(filename);
    try {
        rows.write(out);
        out.close();
        if (out.fail()) throw std::runtime_error("could not finish writing");
    } catch (const std::exception& e) {
        std::remove(temp.c_str());
        throw std::runtime_error(filename + ": " + e.what());
    }
    if (std::rename(temp.c_str(), filename.c_str()) != 0) {
        int rename_error = errno;
        std::remove(temp.c_str());
        throw png::std_error(filename, rename_error);
    }
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

}  // namespace

ImageSaver::ImageSaver(const ChunkSource& chunkSource) : chunkSource(chunkSource) {
    try {
        open_face();
    } catch (const std::exception&) {
        // A missing font must not keep anyone from playing; save tries again and reports it.
    }
}

FT_Face& ImageSaver::open_face() {
    if (!face) {
        const std::vector<std::string> candidates = font_candidates();
        const std::optional<std::string> path = find_font(candidates);
        // The same sentence as for a broken font, so both read alike; the places named
        // tell the user where to put it.
        if (!path)
            throw std::runtime_error(
                std::string("The font you're trying to load could not be opened or read, or is broken. (Font: ") +
                FONT_FILE + "; looked in " + joined(candidates) + ")");
        try {
            face.emplace(library, *path);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(without_trailing_newline(e.what()));
        }
        ft::set_face_size(*face, FONT_POINTS);
        font_path = *path;
    }
    return *face;
}

FT_Face& ImageSaver::measure_cell() {
    FT_Face& font = open_face();
    glyph_size = ft::get_bitmap_size(font, 'a');
    if (glyph_size.x <= 0 || glyph_size.y <= 0 || glyph_size.x > MAX_CELL || glyph_size.y > MAX_CELL)
        throw std::runtime_error(std::string("the font has no usable glyph 'a' (Font: ") + font_path + ")");
    return font;
}

void ImageSaver::check_room_for(uint64_t chunks) {
    measure_cell();
    const uint64_t chunk_pixels = uint64_t{CHUNK_SIZE} * SQUARE_CELLS * static_cast<uint64_t>(glyph_size.x) *
                                  CHUNK_SIZE * static_cast<uint64_t>(glyph_size.y);
    if (chunks > MAX_PIXELS / chunk_pixels)
        throw std::runtime_error("the whole board would be too large for an image (" + std::to_string(chunks) +
                                 " chunks; the limit is " + std::to_string(MAX_PIXELS / chunk_pixels) + ")");
}

void ImageSaver::save(const std::string& filename) {
    const ChunkList& chunks = chunkSource.get_chunks();
    if (chunks.empty()) throw std::runtime_error("nothing to export yet: no chunk of the board is known");

    FT_Face& font = measure_cell();

    int64_t begin_x = INT64_MAX, begin_y = INT64_MAX, end_x = INT64_MIN, end_y = INT64_MIN;
    for (const auto& entry : chunks) {
        begin_x = std::min<int64_t>(begin_x, entry.first.x());
        begin_y = std::min<int64_t>(begin_y, entry.first.y());
        end_x = std::max<int64_t>(end_x, entry.first.x() + int64_t{1});
        end_y = std::max<int64_t>(end_y, entry.first.y() + int64_t{1});
    }
    // At most 2^32 chunks by 48 cells by 256 pixels a side: no overflow before the checks.
    const uint64_t chunks_wide = end_x - begin_x;
    const uint64_t chunks_high = end_y - begin_y;
    const uint64_t width = chunks_wide * CHUNK_SIZE * SQUARE_CELLS * glyph_size.x;
    const uint64_t height = chunks_high * CHUNK_SIZE * glyph_size.y;
    if (width > MAX_SIDE || height > MAX_SIDE || width * height > MAX_PIXELS)
        throw std::runtime_error("the board image would be too large (" + std::to_string(width) + " x " +
                                 std::to_string(height) + " pixels; the limit is " + std::to_string(MAX_PIXELS) +
                                 " pixels and " + std::to_string(MAX_SIDE) + " a side)");

    SquareLooks looks(font, glyph_size);
    BoardRows rows(chunks, begin_x, begin_y, static_cast<int64_t>(chunks_wide), looks, glyph_size.y,
                   static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    write_png_file(filename, rows);
}

}  // namespace yv
