#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace yvtest {

// One glyph of a test font: its bitmap as rows of hexadecimal digits, left-aligned
// (the high bit of the first byte is the leftmost pixel).
struct BdfGlyph {
    unsigned charcode;
    int width;
    int height;
    std::vector<std::string> rows;
};

// A BDF bitmap font (which FreeType loads like a PCF) holding exactly `glyphs`.
inline std::string bdf_font(const std::vector<BdfGlyph>& glyphs) {
    std::ostringstream out;
    out << "STARTFONT 2.1\n"
           "FONT -yv-test-medium-r-normal--10-100-75-75-c-60-iso10646-1\n"
           "SIZE 10 75 75\n"
           "FONTBOUNDINGBOX 16 16 0 0\n"
           "STARTPROPERTIES 4\n"
           "FONT_ASCENT 16\n"
           "FONT_DESCENT 0\n"
           "CHARSET_REGISTRY \"ISO10646\"\n"
           "CHARSET_ENCODING \"1\"\n"
           "ENDPROPERTIES\n"
        << "CHARS " << glyphs.size() << "\n";
    for (const auto& g : glyphs) {
        out << "STARTCHAR c" << g.charcode << "\nENCODING " << g.charcode << "\nSWIDTH 500 0\nDWIDTH " << g.width
            << " 0\nBBX " << g.width << " " << g.height << " 0 0\nBITMAP\n";
        for (const auto& row : g.rows) out << row << "\n";
        out << "ENDCHAR\n";
    }
    out << "ENDFONT\n";
    return out.str();
}

}  // namespace yvtest
