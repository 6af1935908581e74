// Text pictures: the system sans face found through fontconfig, the layout of a
// text into lines (word wrapping, alignment) with unhinted FreeType metrics, and
// the drawing of the lines into RGBA pixels. One pixel per point throughout.
#include "extension/text_render.h"

#include "core/device_log.h"
#include "core/utf8.h"
#include "sprite/fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

TextRenderAttributes TextRender_AttributesFor(double fontSize, double flags) {
    TextRenderAttributes a;
    // Sizes are cut to whole points; what cannot be a size is 0 (nothing is measured).
    a.fontSize = std::isfinite(fontSize) && fontSize >= 1.0 && fontSize < 1e6 ? static_cast<int32_t>(fontSize) : 0;
    const int64_t bits = std::isfinite(flags) && std::fabs(flags) < 9e18 ? static_cast<int64_t>(flags) : 0;
    static constexpr int32_t kAlign[4] = {TextRenderAttributes::kLeft, TextRenderAttributes::kRight,
                                          TextRenderAttributes::kCentre, TextRenderAttributes::kLeft};
    a.alignment = kAlign[bits & 3];
    a.bold = (bits & 4) != 0;
    a.italic = (bits & 8) != 0;
    a.underline = (bits & 16) != 0;
    a.colour = 0xFFFFFFFFu;
    return a;
}

std::optional<TextRenderFontFile> TextRender_FindFont(bool bold, bool italic) {
    // Fontconfig's metric aliases answer "Helvetica" with the installed face of
    // the same metrics; the answer for each style is kept for the program's life.
    static std::optional<TextRenderFontFile> found[4];
    static bool looked[4] = {};
    const int slot = (bold ? 1 : 0) | (italic ? 2 : 0);
    if (looked[slot]) return found[slot];
    looked[slot] = true;
    // Fontconfig's tables are let go when the program ends.
    static const bool kFinishAtExit = (std::atexit([] { FcFini(); }), true);
    (void)kFinishAtExit;
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr) return std::nullopt;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("Helvetica"));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) {
        ZZNSLog("text_render: no system font answers for Helvetica");
        return std::nullopt;
    }
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr) {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        found[slot] = TextRenderFontFile{reinterpret_cast<const char*>(file), index};
    }
    FcPatternDestroy(match);
    return found[slot];
}

namespace {

constexpr double kFit = 1e-6;  // room for rounding when a line is laid out again in its own width

bool IsBreak(char32_t c) { return c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029; }
bool IsSpace(char32_t c) { return c == U' ' || c == U'\t' || c == 0x3000; }

// An open face at the attributes' size with its metrics in points; closed with the object.
class Face {
public:
    explicit Face(const TextRenderAttributes& a) {
        if (a.fontSize < 1) return;
        const std::optional<TextRenderFontFile> file = TextRender_FindFont(a.bold, a.italic);
        if (!file.has_value()) return;
        if (g_FreeTypeLibrary == nullptr) {
            FT_Library lib = nullptr;
            if (FT_Init_FreeType(&lib) != 0) return;
            g_FreeTypeLibrary = lib;  // shared with the game's run-time fonts
        }
        FT_Face face = nullptr;
        if (FT_New_Face(static_cast<FT_Library>(g_FreeTypeLibrary), file->path.c_str(), file->index, &face) != 0)
            return;
        if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0 ||
            FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(a.fontSize) * 64, 72, 72) != 0) {
            FT_Done_Face(face);
            return;
        }
        m_face = face;
        m_scale = static_cast<double>(a.fontSize) / face->units_per_EM;
        ascender = face->ascender * m_scale;
        lineHeight = face->height * m_scale;
        underlinePosition = face->underline_position * m_scale;
        underlineThickness = face->underline_thickness * m_scale;
    }
    ~Face() {
        if (m_face != nullptr) FT_Done_Face(m_face);
    }
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    bool ok() const { return m_face != nullptr; }
    FT_Face face() const { return m_face; }

    FT_UInt Glyph(char32_t c) { return FT_Get_Char_Index(m_face, IsSpace(c) ? U' ' : c); }
    // The unhinted advance of the character in points; control characters have none.
    double Advance(char32_t c) {
        if (c < 0x20 && c != U'\t') return 0.0;
        auto it = m_advances.find(c);
        if (it != m_advances.end()) return it->second;
        double adv = 0.0;
        if (FT_Load_Glyph(m_face, Glyph(c), FT_LOAD_NO_SCALE) == 0) adv = m_face->glyph->advance.x * m_scale;
        m_advances.emplace(c, adv);
        return adv;
    }
    double Kerning(char32_t left, char32_t right) {
        if (left == 0 || !FT_HAS_KERNING(m_face)) return 0.0;
        FT_Vector k{};
        if (FT_Get_Kerning(m_face, Glyph(left), Glyph(right), FT_KERNING_UNSCALED, &k) != 0) return 0.0;
        return k.x * m_scale;
    }

    double ascender = 0.0, lineHeight = 0.0, underlinePosition = 0.0, underlineThickness = 0.0;

private:
    FT_Face m_face = nullptr;
    double m_scale = 0.0;
    std::unordered_map<char32_t, double> m_advances;
};

std::u32string Decode(const std::string& text) {
    std::u32string out;
    const char* p = text.c_str();
    while (*p != '\0') out.push_back(utf8_extract_char(&p));
    return out;
}

// Width of chars [from, to) with kerning inside the run.
double RunWidth(Face& f, const std::u32string& s, size_t from, size_t to) {
    double w = 0.0;
    char32_t prev = 0;
    for (size_t i = from; i < to; ++i) {
        w += f.Kerning(prev, s[i]) + f.Advance(s[i]);
        prev = s[i];
    }
    return w;
}

void AddLine(Face& f, TextRenderLayout& out, const std::u32string& s, size_t from, size_t to, size_t widthTo) {
    TextRenderLine line;
    line.chars = s.substr(from, to - from);
    line.width = RunWidth(f, s, from, widthTo);
    out.lines.push_back(std::move(line));
}

// Greedy word wrapping of one paragraph: spaces at a break hang past the line's
// end; a word wider than the line breaks between its characters, with at least
// one character on each line.
void WrapParagraph(Face& f, TextRenderLayout& out, const std::u32string& p, double wrap) {
    if (wrap < 1.0) {
        AddLine(f, out, p, 0, p.size(), p.size());
        return;
    }
    size_t start = 0;
    do {
        double w = 0.0;
        char32_t prev = 0;
        size_t breakAt = std::u32string::npos;  // where the next line starts after the last spaces
        size_t i = start;
        for (; i < p.size(); ++i) {
            const double a = f.Kerning(prev, p[i]) + f.Advance(p[i]);
            prev = p[i];
            if (IsSpace(p[i])) {
                w += a;
                breakAt = i + 1;
                continue;
            }
            if (w + a > wrap + kFit && i > start) break;
            w += a;
        }
        if (i >= p.size()) {
            AddLine(f, out, p, start, p.size(), p.size());
            return;
        }
        if (breakAt != std::u32string::npos && breakAt > start) {
            size_t end = breakAt;
            while (end > start && IsSpace(p[end - 1])) --end;
            AddLine(f, out, p, start, breakAt, end);
            start = breakAt;
        } else {
            AddLine(f, out, p, start, i, i);
            start = i;
        }
    } while (start < p.size());
}

void Place(TextRenderLayout& out, const TextRenderAttributes& a, double boxWidth) {
    const double box = boxWidth > 0.0 ? boxWidth : out.width;
    for (TextRenderLine& line : out.lines) {
        if (a.alignment == TextRenderAttributes::kRight)
            line.x = box - line.width;
        else if (a.alignment == TextRenderAttributes::kCentre)
            line.x = (box - line.width) / 2.0;
        else
            line.x = 0.0;
    }
}

TextRenderLayout LayoutWith(Face& f, const std::string& text, const TextRenderAttributes& a, double wrapWidth,
                            double boxWidth) {
    TextRenderLayout out;
    if (!f.ok()) return out;
    out.fontFound = true;
    out.lineHeight = f.lineHeight;
    out.ascender = f.ascender;
    // An empty text has no line and so no size.
    if (text.empty()) return out;
    const std::u32string s = Decode(text);
    const double wrap = std::isfinite(wrapWidth) ? std::floor(wrapWidth) : 0.0;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i < s.size() && !IsBreak(s[i])) continue;
        WrapParagraph(f, out, s.substr(start, i - start), wrap);
        if (i + 1 < s.size() && s[i] == U'\r' && s[i + 1] == U'\n') ++i;
        start = i + 1;
    }
    for (const TextRenderLine& line : out.lines) out.width = std::max(out.width, line.width);
    out.height = static_cast<double>(out.lines.size()) * out.lineHeight;
    Place(out, a, boxWidth);
    return out;
}

// Lays `alpha` (0..255, the coverage times the colour's alpha) of the colour over
// the pixel.
void Blend(uint8_t* px, uint32_t colour, uint32_t alpha) {
    if (alpha == 0) return;
    const double as = alpha / 255.0;
    const double ad = px[3] / 255.0;
    const double ao = as + ad * (1.0 - as);
    for (int c = 0; c < 3; ++c) {
        const double src = (colour >> (8 * c)) & 0xFF;
        const double mixed = (src * as + px[c] * ad * (1.0 - as)) / ao;
        px[c] = static_cast<uint8_t>(std::lround(std::clamp(mixed, 0.0, 255.0)));
    }
    px[3] = static_cast<uint8_t>(std::lround(std::clamp(ao * 255.0, 0.0, 255.0)));
}

void DrawGlyph(Face& f, char32_t c, double penX, double baseline, uint32_t colour, int32_t w, int32_t h,
               uint8_t* pixels) {
    if (c < 0x20 || IsSpace(c)) return;
    const double ix = std::floor(penX), iy = std::floor(baseline);
    FT_Vector delta{static_cast<FT_Pos>(std::lround((penX - ix) * 64.0)),
                    -static_cast<FT_Pos>(std::lround((baseline - iy) * 64.0))};
    FT_Set_Transform(f.face(), nullptr, &delta);
    const bool ok = FT_Load_Glyph(f.face(), f.Glyph(c), FT_LOAD_NO_HINTING | FT_LOAD_RENDER) == 0;
    FT_Set_Transform(f.face(), nullptr, nullptr);
    if (!ok) return;
    const FT_GlyphSlot g = f.face()->glyph;
    const FT_Bitmap& bm = g->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.buffer == nullptr) return;
    const uint32_t colourAlpha = colour >> 24;
    const int64_t left = static_cast<int64_t>(ix) + g->bitmap_left;
    const int64_t top = static_cast<int64_t>(iy) - g->bitmap_top;
    for (unsigned r = 0; r < bm.rows; ++r) {
        const int64_t y = top + r;
        if (y < 0 || y >= h) continue;
        const uint8_t* row = bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch;
        for (unsigned col = 0; col < bm.width; ++col) {
            const int64_t x = left + col;
            if (x < 0 || x >= w) continue;
            Blend(pixels + (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4, colour,
                  row[col] * colourAlpha / 255u);
        }
    }
}

// A solid bar of whole pixels under the line, as thick as the font asks (at least one pixel).
void DrawUnderline(const Face& f, const TextRenderLine& line, double baseline, uint32_t colour, int32_t w, int32_t h,
                   uint8_t* pixels) {
    const double thickness = std::max(1.0, std::round(f.underlineThickness));
    const double top = std::round(baseline - f.underlinePosition - thickness / 2.0);
    const int64_t x0 = std::max<int64_t>(0, std::llround(line.x));
    const int64_t x1 = std::min<int64_t>(w, std::llround(line.x + line.width));
    const int64_t y0 = std::max<int64_t>(0, static_cast<int64_t>(top));
    const int64_t y1 = std::min<int64_t>(h, static_cast<int64_t>(top + thickness));
    for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x)
            Blend(pixels + (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4, colour,
                  colour >> 24);
}

}  // namespace

TextRenderLayout TextRender_Layout(const std::string& text, const TextRenderAttributes& attributes,
                                   double wrapWidth, double boxWidth) {
    Face face(attributes);
    return LayoutWith(face, text, attributes, wrapWidth, boxWidth);
}

void TextRender_Draw(const std::string& text, const TextRenderAttributes& attributes, int32_t w, int32_t h,
                     uint8_t* pixels) {
    if (w <= 0 || h <= 0) return;
    std::memset(pixels, 0, static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    Face face(attributes);
    // The text is drawn into the box as it would be laid out there: wrapped at the box's width.
    const TextRenderLayout layout = LayoutWith(face, text, attributes, w, w);
    for (size_t i = 0; i < layout.lines.size(); ++i) {
        const double lineTop = static_cast<double>(i) * layout.lineHeight;
        if (lineTop >= h) break;
        const TextRenderLine& line = layout.lines[i];
        const double baseline = lineTop + layout.ascender;
        double pen = line.x;
        char32_t prev = 0;
        for (char32_t c : line.chars) {
            pen += face.Kerning(prev, c);
            DrawGlyph(face, c, pen, baseline, attributes.colour, w, h, pixels);
            pen += face.Advance(c);
            prev = c;
        }
        if (attributes.underline && line.width > 0.0)
            DrawUnderline(face, line, baseline, attributes.colour, w, h, pixels);
    }
}
