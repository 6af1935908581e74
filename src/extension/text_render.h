// The `text_render` native class: a text drawn with a system sans face into a
// PNG picture in the cache folder. The game names the picture, creates the text
// with a size and style flags, reads the measured size and asks for the file,
// whose path it receives. Scripts reach it through the extension call bridge.
#pragma once

#include "extension/native_class.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// How a text is drawn: the font, the colour, the paragraph alignment and the
// underline. The default is what a text without attributes gets: the regular
// face at 12 points, black, left-aligned, not underlined.
struct TextRenderAttributes {
    enum Alignment : int32_t { kLeft = 0, kRight = 1, kCentre = 2 };
    int32_t fontSize = 12;          // points (one pixel each)
    bool bold = false;
    bool italic = false;
    uint32_t colour = 0xFF000000u;  // A, B, G, R from the high byte down
    int32_t alignment = kLeft;
    bool underline = false;
};

// The attributes of a create call: the size cut to a whole number and the style
// flags (bits 0-1 alignment: 0 left, 1 right, 2 centre, 3 left; bits 2-3 face:
// 0 regular, 1 bold, 2 italic, 3 bold italic; bit 4 underline; higher bits
// ignored), white text.
TextRenderAttributes TextRender_AttributesFor(double fontSize, double flags);

// One laid-out line: its characters and its start and width in points.
struct TextRenderLine {
    std::u32string chars;
    double x = 0.0;
    double width = 0.0;
};

struct TextRenderLayout {
    std::vector<TextRenderLine> lines;
    double width = 0.0;       // the widest line
    double height = 0.0;      // lines x line height
    double lineHeight = 0.0;
    double ascender = 0.0;    // from a line's top to its baseline
    bool fontFound = false;
};

// Lays the text out: lines break at the text's own line breaks and, when
// wrapWidth is given (not below 1), between words (inside a word too long for a
// line) so that no line is wider than wrapWidth; lines are placed by the
// alignment inside boxWidth (0: the widest line). No font: an empty layout.
TextRenderLayout TextRender_Layout(const std::string& text, const TextRenderAttributes& attributes,
                                   double wrapWidth, double boxWidth);

// Draws the text into w x h pixels (R, G, B, A bytes, rows top first; cleared
// to transparent first) laid out in a box of that width.
void TextRender_Draw(const std::string& text, const TextRenderAttributes& attributes, int32_t w, int32_t h,
                     uint8_t* pixels);

// The font file (and face index) of the system sans face with Helvetica's
// metrics for the style; nothing when no such font is installed.
struct TextRenderFontFile {
    std::string path;
    int32_t index = 0;
};
std::optional<TextRenderFontFile> TextRender_FindFont(bool bold, bool italic);

class CTextRender : public CNativeObject {
public:
    // TextRender_set_name: the name that goes into the picture's file name.
    void SetName(const std::string& name) { cur_text = name; }
    // TextRender_create: sets the text and its attributes and measures it; 1.
    double Create(const std::string& text, double fontSize, double flags, double wrapWidth);
    double GetWidth() const { return width; }
    double GetHeight() const { return height; }
    // TextRender_make: draws the text into the picture file and answers its full
    // path, also when nothing could be written.
    std::string Make();
    // The picture's full path for the current name.
    std::string PicturePath() const;

    std::optional<std::string> cur_text;  // never set: none
    std::string text;
    int32_t width = 0;
    int32_t height = 0;
    TextRenderAttributes attributes;
};

// The native class "text_render" with its methods, in the registry of native
// classes (so the settings can name it as an extension class).
void TextRender_RegisterClass();
