#pragma once

#include <cstdint>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace yv::ft {

// Result of the last FreeType call made by set_face_size or get_face_glyph_and_render.
extern int error;

// Owns one FreeType library instance.
class Library {
public:
    Library();
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    operator FT_Library&() { return _l; }

private:
    FT_Library _l = nullptr;
};

// Owns one loaded font face; throws std::runtime_error when the font cannot be loaded.
class Face {
public:
    Face(FT_Library& lib, std::string path);
    ~Face();
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    operator FT_Face&() { return _f; }
    FT_Face& operator->() { return _f; }

private:
    FT_Face _f = nullptr;
};

// A character height of `pt` points at 96 x 96 dpi.
void set_face_size(FT_Face& face, int pt);

// Loads and renders the glyph of `charcode` into the face's glyph slot.
void get_face_glyph_and_render(FT_Face& face, uint32_t charcode, FT_Render_Mode render_mode);

// The monochrome bitmap in the face's glyph slot as one '1' (ink) or '0' per pixel,
// rows from the top down, no separators: pixel (c, r) is character c + r * width.
std::string expand_monochrome_bitmap(FT_Face& face);
std::string expand_monochrome_bitmap(const FT_Bitmap& bitmap);

// Width (x) and rows (y) of the monochrome rendering of `charcode`.
FT_Vector get_bitmap_size(FT_Face& face, uint32_t charcode);

}  // namespace yv::ft
