/*
 * Owns the FreeType library and font faces, sets a face's point size, renders glyphs in monochrome
 * and turns the rendered bitmap into a string of '0'/'1' pixels. A face's glyph slot is the state
 * the calls share: get_face_glyph_and_render (or get_bitmap_size) must run before
 * expand_monochrome_bitmap(face), which reads that slot. The global `error` keeps only the latest
 * result.
 */
#include "FreeType.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace yv::ft {

int error = 0;

namespace {

constexpr int UNKNOWN_FILE_FORMAT = 2;
constexpr int DPI = 96;

}  // namespace

Library::Library() { FT_Init_FreeType(&_l); }

Library::~Library() { FT_Done_FreeType(_l); }

Face::Face(FT_Library& lib, std::string path) {
    int result = FT_New_Face(lib, path.c_str(), 0, &_f);
    if (result == 0) return;
    _f = nullptr;
    if (result == UNKNOWN_FILE_FORMAT)
        throw std::runtime_error("The font you're trying to load has an unknown file format. (Font: " + path +
                                 ").\n");
    throw std::runtime_error("The font you're trying to load could not be opened or read, or is broken. (Font: " +
                             path + ").\n");
}

Face::~Face() {
    if (_f) FT_Done_Face(_f);
}

void set_face_size(FT_Face& face, int pt) { error = FT_Set_Char_Size(face, 0, pt * 64, DPI, DPI); }

void get_face_glyph_and_render(FT_Face& face, uint32_t charcode, FT_Render_Mode render_mode) {
    FT_UInt glyph_index = FT_Get_Char_Index(face, charcode);
    error = FT_Load_Glyph(face, glyph_index, FT_LOAD_DEFAULT);
    if (error != 0) std::cerr << "Freetype error: " << error << std::endl;
    FT_Render_Glyph(face->glyph, render_mode);
}

std::string expand_monochrome_bitmap(const FT_Bitmap& bitmap) {
    std::string bits;
    // A negative pitch (rows stored bottom-up) or no buffer gives an empty string.
    if (bitmap.pitch <= 0 || bitmap.buffer == nullptr) return bits;
    // Padding bits at the end of a row are skipped; a pitch too short for the width
    // (never made by FreeType) gives only the bits it holds.
    unsigned row_bits = std::min<unsigned>(bitmap.width, 8u * static_cast<unsigned>(bitmap.pitch));
    bits.reserve(static_cast<size_t>(row_bits) * bitmap.rows);
    for (unsigned r = 0; r < bitmap.rows; ++r) {
        const unsigned char* row = bitmap.buffer + static_cast<size_t>(r) * bitmap.pitch;
        // Pixels are packed most significant bit first: column 10 is byte 1, mask 0x80 >> 2 =
        // 0x20.
        for (unsigned c = 0; c < row_bits; ++c) bits.push_back((row[c / 8] & (0x80 >> (c % 8))) ? '1' : '0');
    }
    return bits;
}

std::string expand_monochrome_bitmap(FT_Face& face) { return expand_monochrome_bitmap(face->glyph->bitmap); }

FT_Vector get_bitmap_size(FT_Face& face, uint32_t charcode) {
    // Leaves the rendered glyph in the slot, so its bitmap can be expanded afterwards.
    get_face_glyph_and_render(face, charcode, FT_RENDER_MODE_MONO);
    FT_Vector size;
    size.x = face->glyph->bitmap.width;
    size.y = face->glyph->bitmap.rows;
    return size;
}

}  // namespace yv::ft
