// Text drawing: one line of code points as glyph quads in the vertex batch (or
// sprite frames for sprite fonts), and blocks of lines with alignment, the
// transformed and coloured forms and the SDF passes.
#include "sprite/fonts.h"
#include "sprite/sprites.h"
#include "sprite/text.h"

#include "graphics/colour.h"
#include "graphics/device.h"
#include "graphics/graphics_state.h"
#include "texture/gl_texture.h"
#include "texture/texture_table.h"

#include <algorithm>
#include <cmath>

namespace {

// Turns text into textured quads or sprite frames. The public block functions pack their arguments
// into one structure, and a shared routine splits the text, aligns it and calls a font method per
// line. That method corrects the pen position and passes the line to one of two emitters,
// depending on whether the font uses a sprite. An SDF font is bracketed by start and end calls in
// each pass, and a drop shadow adds a pass before the main one. Angles are in degrees at the
// interface and in radians inside the glyph placement.
constexpr float kDegToRad = 3.14159265358979323846f / 180.0f;

// Replaces the top byte of the colour with alpha scaled to 0 to 255, so 0.5 gives 127. The test is
// written as !(a > 0) so that a NaN also becomes 0 instead of reaching the integer cast.
uint32_t WithAlpha(uint32_t colour, float alpha) {
    float a = alpha * 255.0f;
    const uint32_t ab = !(a > 0.0f) ? 0u : a >= 255.0f ? 255u : static_cast<uint32_t>(a);
    return (colour & 0xFFFFFFu) | (ab << 24);
}

// The four corner colours (top-left, top-right, bottom-right, bottom-left), marked
// for the vertex-mark debugging mode.
void Corners(uint32_t out[4], uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4) {
    out[0] = c1;
    out[1] = c2;
    out[2] = c3;
    out[3] = c4;
    if (g_MarkVerts) {
        // Clears the lowest bit of two colour bytes and stores the corner number in them: corner 0
        // has neither bit, 1 the first, 2 the second and 3 both. Those bytes change by one step at
        // most.
        for (int i = 0; i < 4; ++i) out[i] &= ~0x010001u;
        out[1] |= 0x1u;
        out[2] |= 0x10000u;
        out[3] |= 0x010001u;
    }
}

// The top byte is removed because WithAlpha supplies it afterwards.
uint32_t Mix(uint32_t a, uint32_t b, float t) { return Color_Merge(a, b, t) & 0xFFFFFFu; }

// Colours of a line: one colour, or a gradient over the line's width.
struct LineColours {
    bool gradient = false;
    uint32_t c[4] = {};
    float alpha = 1.0f;
    float width = 0.0f;

    // Gives the corner colours for the part of the line from p to p + advance. With a width of
    // 100, p = 25 and an advance of 10 the fractions are 0.25 and 0.35. The top edge blends c[0]
    // to c[1], the bottom edge c[3] to c[2], and neighbouring glyphs therefore meet in the same
    // colour. A zero width uses fraction 0 to avoid the division.
    void For(float p, float advance, uint32_t out[4]) const {
        if (!gradient) {
            const uint32_t v = WithAlpha(c[0], alpha);
            Corners(out, v, v, v, v);
            return;
        }
        const float f0 = width != 0.0f ? p / width : 0.0f, f1 = width != 0.0f ? (p + advance) / width : 0.0f;
        Corners(out, WithAlpha(Mix(c[0], c[1], f0), alpha), WithAlpha(Mix(c[0], c[1], f1), alpha),
                WithAlpha(Mix(c[3], c[2], f1), alpha), WithAlpha(Mix(c[3], c[2], f0), alpha));
    }
};

}  // namespace

// Finds the texture holding the glyphs. A font on a texture page also returns its offset there,
// while one with its own texture has offset zero. On failure the result is null and tw and th are
// left unset, so the caller has to initialise them.
Texture* CFontVQ::DrawTexture(float* tw, float* th, float* px, float* py) {
    *px = *py = 0.0f;
    RTexture* rt = nullptr;
    if (m_pTPE != nullptr) {
        rt = GR_Texture_Get(m_pTPE->texture, false, false, false, false);
        *px = m_pTPE->x;
        *py = m_pTPE->y;
    } else if (m_textureId >= 0) {
        rt = GR_Texture_Get(m_textureId, false, false, false, false);
    }
    if (rt == nullptr || rt->texture == nullptr) return nullptr;
    *tw = rt->texelWidth;
    *th = rt->texelHeight;
    return rt->texture;
}

namespace {

// Placement of one quad in local line space: the unrotated form places the cell at
// (pen + xs * (offset - sp) - 1, top), the rotated ones about the pen.
struct Placement {
    // The forms differ in what gets scaled: Plain scales both glyph offsets, IDE the horizontal
    // one, Colour neither. Rotated works in coordinates relative to the pen start and adds x and y
    // last.
    enum Kind { Plain, IDE, Rotated, Colour } kind = Plain;
    float angle = 0.0f;  // radians
    float xs = 1.0f, ys = 1.0f;
};

}  // namespace

namespace {

// Emits the glyphs of one line. (x, y) is the pen start; extra holds the
// IDE-style character spacing and justify gap.
void EmitLine(CFontVQ* font, float x, float y, const uint32_t* codes, const Placement& pl, const LineColours& lc,
              float spacing = 0.0f, float justifyGap = 0.0f) {
    float tw = 0, th = 0, pageX = 0, pageY = 0;
    Texture* tex = font->DrawTexture(&tw, &th, &pageX, &pageY);
    // An SDF glyph has a spread margin around it, so its cell is moved left and up by that amount
    // to keep the visible shape in place.
    const float sp = font->IsSDFRenderingEnabled() ? static_cast<float>(font->GetSDFSpread()) : 0.0f;
    const float xs = pl.xs, ys = pl.ys;
    // Angles below a thousandth of a degree skip the rotation, but the corners are still computed
    // from the same local coordinates.
    const bool rotated = pl.kind == Placement::Rotated && std::fabs(pl.angle) >= 0.001f * kDegToRad;
    const float ca = std::cos(pl.angle), sa = std::sin(pl.angle);
    float pen = 0.0f;  // along the line
    // Counted apart from pen: kerning, spacing and justify gaps move the pen but not the gradient,
    // which is measured in glyph advances.
    float gradP = 0.0f;
    const FontGlyph* prev = nullptr;
    for (const uint32_t* p = codes; *p != 0; ++p) {
        FontGlyph* g = font->GetGlyph(static_cast<int32_t>(*p), true);
        if (g == nullptr) {
            // A missing glyph breaks the kerning pair, so the next glyph is not kerned against a
            // character that was not drawn. It adds no advance, just the spacing in the IDE form.
            prev = nullptr;
            if (pl.kind == Placement::IDE) pen += spacing;
            continue;
        }
        // Kerning is stored with the right-hand glyph and looked up by the character before it, so
        // it has to move the pen before the quad is placed.
        if (prev != nullptr && g->kerningCount > 0) pen += xs * static_cast<float>(g->KerningFor(prev->ch));
        const float advance = xs * static_cast<float>(g->shift);
        // Blank glyphs, and glyphs without a loaded texture, produce no quad but still move the
        // pen below, so the layout is unaffected.
        if (g->w * g->h > 0 && tex != nullptr) {
            uint32_t c[4];
            lc.For(gradP, advance, c);
            // The quad takes in one extra texel on each side. A glyph at x = 10 with w = 8 samples
            // from 9 to 19, ten texels, which is why the quad size below uses w + 2 and h + 2.
            const float u0 = (pageX + g->x - 1) * tw, u1 = (pageX + g->x - 1 + g->w + 2) * tw;
            const float v0 = (pageY + g->y - 1) * th, v1 = (pageY + g->y - 1 + g->h + 2) * th;
            const float qw = xs * static_cast<float>(g->w + 2), qh = ys * static_cast<float>(g->h + 2);
            float left, top;
            switch (pl.kind) {
                case Placement::IDE:
                    left = x + pen + xs * (g->offset - sp) - 1.0f;
                    top = y - 1.0f - sp + g->yOffset;
                    break;
                case Placement::Colour:
                    left = x + pen + g->offset - sp - 1.0f;
                    top = y - 1.0f - sp + g->yOffset;
                    break;
                case Placement::Rotated:
                    // The one-texel border is scaled along with the glyph here, while the
                    // unrotated forms subtract a fixed 1.
                    left = pen + xs * (g->offset - (sp + 1.0f));
                    top = ys * (g->yOffset - (sp + 1.0f));
                    break;
                default:
                    left = x + pen + xs * (g->offset - sp) - 1.0f;
                    top = y + ys * (g->yOffset - sp) - 1.0f;
                    break;
            }
            if (pl.kind != Placement::Rotated) {
                DrawIt_Color(tex, left, top, left + qw, top, left + qw, top + qh, left, top + qh, u0, v0, u1, v1, c[0],
                             c[1], c[2], c[3]);
            } else {
                // Local (lx, ly) about the pen start, x axis (cos, -sin), y axis (sin, cos).
                auto X = [&](float lx, float ly) { return rotated ? x + lx * ca + ly * sa : x + lx; };
                // With y pointing down, a positive angle turns the text anticlockwise: at 90
                // degrees a point 10 along the line ends up 10 above the pen start.
                auto Y = [&](float lx, float ly) { return rotated ? y - lx * sa + ly * ca : y + ly; };
                const float r = left + qw, b = top + qh;
                DrawIt_Color(tex, X(left, top), Y(left, top), X(r, top), Y(r, top), X(r, b), Y(r, b), X(left, b),
                             Y(left, b), u0, v0, u1, v1, c[0], c[1], c[2], c[3]);
            }
        }
        pen += advance;
        gradP += advance;
        if (pl.kind == Placement::IDE) {
            pen += spacing;
            if (*p == ' ') pen += justifyGap;
        }
        // Set after the pen has moved, so the next glyph finds this one as its left neighbour.
        prev = g;
    }
}

// Sprite fonts: each character but the space is a frame of the sprite.
void EmitSpriteLine(CFontVQ* font, float x, float y, const uint32_t* codes, float xs, float ys, float angleDeg,
                    const LineColours& lc, float spacing = 0.0f) {
    // A sprite font whose sprite cannot be found draws nothing.
    CSprite* sprite = Sprite_Data(font->m_spriteIndex);
    if (sprite == nullptr) return;
    const float a = angleDeg * kDegToRad;
    const float ca = std::cos(a), sa = std::sin(a);
    float pen = 0.0f, gradP = 0.0f;
    for (const uint32_t* p = codes; *p != 0; ++p) {
        const FontGlyph* g = font->GetGlyph(static_cast<int32_t>(*p), false);
        // A character without a glyph adds the spacing but no advance.
        if (g == nullptr) {
            pen += spacing;
            continue;
        }
        const float advance = xs * static_cast<float>(g->shift);
        if (*p != ' ') {
            // The glyph's position is turned about the pen start here, and the frame itself is
            // turned by the angle passed to the sprite. For a sprite font g->w holds the frame
            // number, not a width.
            const float lx = pen + xs * g->offset, ly = ys * g->yOffset;
            const float px = x + lx * ca + ly * sa, py = y - lx * sa + ly * ca;
            if (!lc.gradient) {
                sprite->Draw(static_cast<float>(g->w), px, py, xs, ys, angleDeg, lc.c[0], lc.alpha);
            } else {
                uint32_t c[4];
                LineColours plain = lc;
                // Alpha is forced to 1 and the top byte is masked off below, because DrawGeneral
                // receives lc.alpha as a separate argument and it should not count twice.
                plain.alpha = 1.0f;
                plain.For(gradP, advance, c);
                // Draws the whole frame area, so the sprite's scaled origin is subtracted here by
                // hand. The plain Draw call above is given the unshifted position.
                sprite->DrawGeneral(static_cast<float>(g->w), 0, 0, static_cast<float>(sprite->m_width),
                                    static_cast<float>(sprite->m_height), px - xs * sprite->m_xOrigin,
                                    py - ys * sprite->m_yOrigin, xs, ys, angleDeg, c[0] & 0xFFFFFFu, c[1] & 0xFFFFFFu,
                                    c[2] & 0xFFFFFFu, c[3] & 0xFFFFFFu, lc.alpha);
            }
        }
        pen += advance + spacing;
        gradP += advance;
    }
}

LineColours Single(uint32_t colour, float alpha) {
    LineColours lc;
    lc.c[0] = colour;
    lc.alpha = alpha;
    return lc;
}

// Measures the line once so that each glyph can take its share of the gradient. codes must not be
// null, which the callers check first.
LineColours Gradient(CFontVQ* font, const uint32_t* codes, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                     float alpha) {
    LineColours lc;
    lc.gradient = true;
    lc.c[0] = c1;
    lc.c[1] = c2;
    lc.c[2] = c3;
    lc.c[3] = c4;
    lc.alpha = alpha;
    lc.width = static_cast<float>(font->TextWidth(codes, 0.0f));
    return lc;
}

}  // namespace

void CFontVQ::Draw_String(float x, float y, const uint32_t* codes, uint32_t colour, float alpha) {
    if (codes == nullptr) return;
    // The line is raised by the scaled ascender offset, so y means the same position for sprite
    // and texture fonts.
    const float yy = y - m_yScale * static_cast<float>(m_ascenderOffset);
    if (m_spriteIndex >= 0) {
        EmitSpriteLine(this, x, yy, codes, m_xScale, m_yScale, 0.0f, Single(colour, alpha));
        return;
    }
    Placement pl;
    pl.xs = m_xScale;
    pl.ys = m_yScale;
    EmitLine(this, x, yy, codes, pl, Single(colour, alpha));
}

void CFontVQ::Draw_String_IDEstyle(float x, float y, const uint32_t* codes, uint32_t colour, float alpha, float spacing,
                                   float justifyGap, float, float, const FontEffectParams*, bool baseline) {
    if (codes == nullptr) return;
    // Moves the line down from the baseline position. With a line height of 20, an ascender offset
    // of 2, an ascender of 14 and a scale of 1, the shift is 4.
    if (baseline) y += m_yScale * static_cast<float>(m_lineHeight - (m_ascenderOffset + m_ascender));
    if (m_spriteIndex >= 0) {
        CSprite* sprite = Sprite_Data(m_spriteIndex);
        if (sprite == nullptr) return;
        // The scaled sprite origin is added so that the top left of a frame, and not its origin,
        // lands on the pen.
        EmitSpriteLine(this, x + m_xScale * sprite->m_xOrigin, y + m_yScale * sprite->m_yOrigin, codes, m_xScale,
                       m_yScale, 0.0f, Single(colour, alpha), spacing);
        return;
    }
    Placement pl;
    pl.kind = Placement::IDE;
    pl.xs = m_xScale;
    pl.ys = m_yScale;
    EmitLine(this, x, y, codes, pl, Single(colour, alpha), spacing, justifyGap);
}

void CFontVQ::Draw_String_Transformed(float x, float y, const uint32_t* codes, float xscale, float yscale, float angle,
                                      uint32_t colour, float alpha) {
    if (codes == nullptr) return;
    const float a = angle * kDegToRad;
    // The ascender offset is turned with the text: at angle 0 it moves y alone, as in Draw_String,
    // and at 90 degrees it moves x. The scales passed in must already include the font's own,
    // because it is not applied here.
    const float shift = yscale * static_cast<float>(m_ascenderOffset);
    x -= shift * std::sin(a);
    y -= shift * std::cos(a);
    if (m_spriteIndex >= 0) {
        EmitSpriteLine(this, x, y, codes, xscale, yscale, angle, Single(colour, alpha));
        return;
    }
    Placement pl;
    pl.kind = Placement::Rotated;
    pl.angle = a;
    pl.xs = xscale;
    pl.ys = yscale;
    EmitLine(this, x, y, codes, pl, Single(colour, alpha));
}

void CFontVQ::Draw_String_Color(float x, float y, const uint32_t* codes, uint32_t c1, uint32_t c2, uint32_t c3,
                                uint32_t c4, float alpha) {
    if (codes == nullptr) return;
    const float yy = y - m_yScale * static_cast<float>(m_ascenderOffset);
    // Computed ahead of the branch because sprite and texture fonts use the same gradient.
    const LineColours lc = Gradient(this, codes, c1, c2, c3, c4, alpha);
    if (m_spriteIndex >= 0) {
        EmitSpriteLine(this, x, yy, codes, m_xScale, m_yScale, 0.0f, lc);
        return;
    }
    Placement pl;
    pl.kind = Placement::Colour;
    pl.xs = m_xScale;
    pl.ys = m_yScale;
    EmitLine(this, x, yy, codes, pl, lc);
}

void CFontVQ::Draw_String_Transformed_Color(float x, float y, const uint32_t* codes, float xscale, float yscale,
                                            float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                                            float alpha) {
    if (codes == nullptr) return;
    const float a = angle * kDegToRad;
    const float shift = yscale * static_cast<float>(m_ascenderOffset);
    x -= shift * std::sin(a);
    y -= shift * std::cos(a);
    // The gradient runs along the line's own direction, so its measurement is independent of the
    // angle.
    const LineColours lc = Gradient(this, codes, c1, c2, c3, c4, alpha);
    if (m_spriteIndex >= 0) {
        EmitSpriteLine(this, x, y, codes, xscale, yscale, angle, lc);
        return;
    }
    Placement pl;
    pl.kind = Placement::Rotated;
    pl.angle = a;
    pl.xs = xscale;
    pl.ys = yscale;
    EmitLine(this, x, y, codes, pl, lc);
}

// ---- blocks ----

namespace {

enum class BlockForm { Plain, Colour, Transformed, TransformedColour };

// Arguments of one block; the defaults describe plain text. The c and alpha fields matter to the
// two colour forms, while the other two take Draw_Color and Draw_Alpha at drawing time.
struct BlockArgs {
    BlockForm form = BlockForm::Plain;
    float xscale = 1.0f, yscale = 1.0f, angle = 0.0f;
    uint32_t c[4] = {};
    float alpha = 1.0f;
};

void DrawBlock(float x, float y, const char* text, int32_t separation, int32_t width, const BlockArgs& a) {
    // Must come first, since thefont is read right after it.
    SetFont();
    CFontVQ* font = Graphics_Text::thefont;
    TStringList list;
    Split_TextBlock(text, width, &list);
    const int32_t h = font->TextHeight(nullptr);
    const int32_t s = separation < 0 ? h : separation;
    const int32_t n = list.count;
    const bool transformed = a.form == BlockForm::Transformed || a.form == BlockForm::TransformedColour;
    const float rad = a.angle * kDegToRad;
    // The step from one line to the next, pointing down the rotated block. At angle 0 it is (0, s)
    // times yscale, at 90 degrees the lines advance to the right.
    const float dx = std::sin(rad) * a.yscale * static_cast<float>(s), dy = std::cos(rad) * a.yscale * static_cast<float>(s);
    if (transformed) {
        if (Graphics_Text::valign == 1) {
            x -= static_cast<float>(n) * dx / 2.0f;
            y -= static_cast<float>(n) * dy / 2.0f;
        } else if (Graphics_Text::valign == 2) {
            x -= static_cast<float>(n) * dx;
            y -= static_cast<float>(n) * dy;
        }
    } else if (a.form == BlockForm::Plain) {
        // Plain text counts the last line by its height and the others by the separation. Three
        // lines with h = 20 and s = 24 move up 34 when centred and 68 when bottom-aligned, whereas
        // the colour form below gives 36 and 72.
        if (Graphics_Text::valign == 1) y -= static_cast<float>(h / 2 + ((n - 1) * s) / 2);
        else if (Graphics_Text::valign == 2) y -= static_cast<float>(h + (n - 1) * s);
    } else {
        if (Graphics_Text::valign == 1) y -= static_cast<float>((n * s) / 2);
        else if (Graphics_Text::valign == 2) y -= static_cast<float>(n * s);
    }

    const bool shadow = Font_Should_Render_Drop_Shadow(font, nullptr);
    // Pass 0 draws the shadow and pass 1 the text over it. Without a shadow the loop starts at 1.
    for (int pass = shadow ? 0 : 1; pass < 2; ++pass) {
        const bool shadowPass = pass == 0;
        if (font->IsSDFRenderingEnabled()) Font_Start_Rendering_SDF(font, shadowPass, nullptr);
        float sx = x, sy = y;
        if (shadowPass) {
            float ox = font->m_effects.dropShadowOffsetX, oy = font->m_effects.dropShadowOffsetY;
            // The shadow offset is scaled and turned like the text, so the shadow keeps its place
            // relative to the letters.
            if (transformed) {
                ox *= font->m_xScale * a.xscale;
                oy *= font->m_yScale * a.yscale;
                const float rx = ox * std::cos(rad) + oy * std::sin(rad), ry = -ox * std::sin(rad) + oy * std::cos(rad);
                ox = rx;
                oy = ry;
            }
            sx += ox;
            sy += oy;
        }
        int32_t i = 0;
        for (TStringNode* line = list.first; line != nullptr; line = line->next, ++i) {
            // The loop header still advances i on continue, so an empty line leaves a blank row.
            if (line->text == nullptr || line->text[0] == 0) continue;
            const int32_t w = font->TextWidth(line->text, 0.0f);
            if (!transformed) {
                const float off = Graphics_Text::halign == 1 ? static_cast<float>(-(w / 2))
                                  : Graphics_Text::halign == 2 ? static_cast<float>(-w)
                                                               : 0.0f;
                const float lx = sx + off, ly = sy + static_cast<float>(i * s);
                if (a.form == BlockForm::Plain)
                    font->Draw_String(lx, ly, line->text, Draw_Color, Draw_Alpha);
                else
                    font->Draw_String_Color(lx, ly, line->text, a.c[0], a.c[1], a.c[2], a.c[3], a.alpha);
            } else {
                const float ww = static_cast<float>(w) * a.xscale;
                const float off = Graphics_Text::halign == 1 ? ww * -0.5f : Graphics_Text::halign == 2 ? -ww : 0.0f;
                // Alignment moves along the text direction and the line number moves across it, so
                // both have to be turned by the angle.
                const float lx = sx + off * std::cos(rad) + static_cast<float>(i) * dx;
                const float ly = sy - off * std::sin(rad) + static_cast<float>(i) * dy;
                // The font's scale is multiplied in here because the transformed draw methods use
                // just the scales they are given.
                const float xs = font->m_xScale * a.xscale, ys = font->m_yScale * a.yscale;
                if (a.form == BlockForm::Transformed)
                    font->Draw_String_Transformed(lx, ly, line->text, xs, ys, a.angle, Draw_Color, Draw_Alpha);
                else
                    font->Draw_String_Transformed_Color(lx, ly, line->text, xs, ys, a.angle, a.c[0], a.c[1], a.c[2],
                                                        a.c[3], a.alpha);
            }
        }
        if (font->IsSDFRenderingEnabled()) Font_End_Rendering_SDF();
    }
}

}  // namespace

void GR_Text_Draw(float x, float y, const char* text, int32_t separation, int32_t width) {
    DrawBlock(x, y, text, separation, width, BlockArgs{});
}

void GR_Text_Draw_Transformed(float x, float y, const char* text, int32_t separation, int32_t width, float xscale,
                              float yscale, float angle) {
    BlockArgs a;
    a.form = BlockForm::Transformed;
    a.xscale = xscale;
    a.yscale = yscale;
    a.angle = angle;
    DrawBlock(x, y, text, separation, width, a);
}

void GR_Text_Draw_Color(float x, float y, const char* text, int32_t separation, int32_t width, uint32_t c1,
                        uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
    // The colours and alpha come from the caller, so the current draw colour and alpha play no
    // part in this form.
    BlockArgs a;
    a.form = BlockForm::Colour;
    a.c[0] = c1;
    a.c[1] = c2;
    a.c[2] = c3;
    a.c[3] = c4;
    a.alpha = alpha;
    DrawBlock(x, y, text, separation, width, a);
}

void GR_Text_Draw_Transformed_Color(float x, float y, const char* text, int32_t separation, int32_t width,
                                    float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                                    uint32_t c4, float alpha) {
    BlockArgs a;
    a.form = BlockForm::TransformedColour;
    a.xscale = xscale;
    a.yscale = yscale;
    a.angle = angle;
    a.c[0] = c1;
    a.c[1] = c2;
    a.c[2] = c3;
    a.c[3] = c4;
    a.alpha = alpha;
    DrawBlock(x, y, text, separation, width, a);
}

void GR_StringList_Draw_IDEstyle(float x, float y, TStringList* list, float charSpacing, float lineSpacing,
                                 float paragraphSpacing, const FontEffectParams* params, bool baseline) {
    SetFont();
    CFontVQ* font = Graphics_Text::thefont;
    // Checked after SetFont, so the current font is updated even when there is no list to draw.
    if (list == nullptr) return;
    const bool shadow = Font_Should_Render_Drop_Shadow(font, params);
    // Null params fall back to the font's own effects for the shadow offset. The original params
    // pointer is what goes on to the SDF and line drawing calls.
    const FontEffectParams* p = params != nullptr ? params : &font->m_effects;
    for (int pass = shadow ? 0 : 1; pass < 2; ++pass) {
        const bool shadowPass = pass == 0;
        if (font->IsSDFRenderingEnabled()) Font_Start_Rendering_SDF(font, shadowPass, params);
        // The offset is added as it stands, without the font's scale.
        const float sx = x + (shadowPass ? p->dropShadowOffsetX : 0.0f);
        const float sy = y + (shadowPass ? p->dropShadowOffsetY : 0.0f);
        for (TStringNode* line = list->first; line != nullptr; line = line->next) {
            if (line->text == nullptr || line->text[0] == 0) continue;
            // Line positions were stored in the nodes beforehand, so the current alignment
            // settings are not consulted here.
            font->Draw_String_IDEstyle(sx + line->x, sy + line->y, line->text, Draw_Color, Draw_Alpha, charSpacing,
                                       line->justifyGap, lineSpacing, paragraphSpacing, params, baseline);
        }
        if (font->IsSDFRenderingEnabled()) Font_End_Rendering_SDF();
    }
}
