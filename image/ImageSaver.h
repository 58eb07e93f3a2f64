#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ChunkSource.h"
#include "FreeType.h"

namespace yv {

// Draws every chunk a ChunkSource knows into one 8-bit RGB PNG, each square as three
// character cells of the bitmap font "berry.pcf.gz", much as the terminal shows it. The font
// is looked for in the places of font_candidates(), in order.
class ImageSaver {
public:
    static constexpr uint64_t MAX_PIXELS = uint64_t{1} << 28;
    // libpng refuses to write a wider or taller image.
    static constexpr uint64_t MAX_SIDE = 1'000'000;

    // Never fails for want of the font, so the client starts without it; save reports it.
    explicit ImageSaver(const ChunkSource& chunkSource);
    ImageSaver(const ImageSaver&) = delete;
    ImageSaver& operator=(const ImageSaver&) = delete;

    // Writes `filename` whole or not at all. Every failure (no chunk yet, an image too large,
    // the font, the file) throws std::runtime_error with a one-line reason.
    void save(const std::string& filename);
    // Throws std::runtime_error, as save would, when no image of `chunks` chunks could be
    // written wherever they lie (too many pixels even side by side, or no font): a board
    // too large is refused before it is fetched.
    void check_room_for(uint64_t chunks);

private:
    FT_Face& open_face();
    // Opens the font and measures a character cell.
    FT_Face& measure_cell();

    const ChunkSource& chunkSource;
    ft::Library library;
    std::optional<ft::Face> face;
    std::string font_path;  // where the open face came from
    FT_Vector glyph_size{};
};

}  // namespace yv
