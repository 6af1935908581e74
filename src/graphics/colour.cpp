/*
 * Packs, blends and converts colours held as integers, bytes or HSV floats. The channel arithmetic
 * unpacks with the Colour_ helpers or shifts and packs again with red in the low byte, while the
 * two RGB packers put red in bits 16-23. The HSV conversions work on fractions from 0 to 1 and
 * scale to 0-255 at their ends. The functions share no state.
 */
#include "graphics/colour.h"

#include <algorithm>
#include <cmath>

uint8_t ConvertAlpha(float alpha) {
    alpha = std::clamp(alpha, 0.0f, 1.0f);
    // The fraction is cut off, so 0.5 gives 127 and only 1.0 gives 255.
    return static_cast<uint8_t>(alpha * 255.0f);
}

// The old top byte is dropped, and alpha wraps at a byte: 256 becomes 0.
uint32_t GR_Color_To_D3DColor(uint32_t colour, uint32_t alpha) { return (colour & 0xFFFFFFu) | ((alpha & 0xFF) << 24); }
uint32_t GR_D3DColor_Change_Alpha(uint32_t colour, uint32_t alpha) { return GR_Color_To_D3DColor(colour, alpha); }

// A t of 0 gives a and 1 gives b; channels 100 and 201 at 0.5 give 150.5, rounded to 151. The top
// byte of both inputs is ignored and comes out 0.
uint32_t GR_Color_Merge(uint32_t a, uint32_t b, float t) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const float ca = static_cast<float>((a >> shift) & 0xFF), cb = static_cast<float>((b >> shift) & 0xFF);
        const float v = std::round(ca * (1.0f - t) + cb * t);
        // t is not clamped: a channel beyond the byte keeps its low byte only.
        out |= (static_cast<uint32_t>(static_cast<int32_t>(v)) & 0xFF) << shift;
    }
    return out;
}
uint32_t Color_Merge(uint32_t a, uint32_t b, float t) { return GR_Color_Merge(a, b, t); }

uint32_t GR_Draw_Create_Color(int32_t r, int32_t g, int32_t b) {
    return (static_cast<uint32_t>(r) & 0xFF) | ((static_cast<uint32_t>(g) & 0xFF) << 8) |
           ((static_cast<uint32_t>(b) & 0xFF) << 16);
}

uint32_t Color_Multiply(uint32_t a, uint32_t b) {
    // Channels count as fractions of 255, so 255 leaves the other factor unchanged and 128 with
    // 128 gives 16384 / 255 = 64.
    return GR_Draw_Create_Color(static_cast<int32_t>(Colour_Red(a) * Colour_Red(b) / 255),
                                static_cast<int32_t>(Colour_Green(a) * Colour_Green(b) / 255),
                                static_cast<int32_t>(Colour_Blue(a) * Colour_Blue(b) / 255));
}

uint32_t Color_RGB(int32_t r, int32_t g, int32_t b) {
    return (static_cast<uint32_t>(r) << 16) | ((static_cast<uint32_t>(g) & 0xFF) << 8) | (static_cast<uint32_t>(b) & 0xFF);
}
uint32_t Color_RGBToColor(const TRGB& rgb) {
    return (static_cast<uint32_t>(rgb.r) << 16) | (static_cast<uint32_t>(rgb.g) << 8) | rgb.b;
}

THSV Color_HSV(float h, float s, float v) {
    return {std::clamp(h, 0.0f, 255.0f), std::clamp(s, 0.0f, 255.0f), std::clamp(v, 0.0f, 255.0f)};
}

THSV Color_RGBtoHSV(TRGB rgb) {
    const float r = rgb.r / 255.0f, g = rgb.g / 255.0f, b = rgb.b / 255.0f;
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const float delta = mx - mn;
    THSV out{};
    out.v = std::min(mx * 255.0f, 255.0f);
    out.s = mx == 0.0f ? 0.0f : delta / mx * 255.0f;
    // Greys and black leave here with hue 0, because delta may be 0 and the hue formulas divide by
    // it.
    if (out.s == 0.0f) {
        out.h = 0.0f;
        return out;
    }
    float h;
    if (r == mx) h = 60.0f * (g - b) / delta;
    else if (g == mx) h = 120.0f + 60.0f * (b - r) / delta;
    else h = 240.0f + 60.0f * (r - g) / delta;
    // Reds that lean to blue come out negative. For (255, 0, 128) the hue is about -30 degrees,
    // which turns into 330 and is stored as about 234.
    if (h < 0.0f) h += 360.0f;
    out.h = std::clamp(h * 255.0f / 360.0f, 0.0f, 255.0f);
    return out;
}

THSV Color_ColorToHSV(uint32_t colour) {
    return Color_RGBtoHSV({static_cast<uint8_t>(Colour_Red(colour)), static_cast<uint8_t>(Colour_Green(colour)),
                           static_cast<uint8_t>(Colour_Blue(colour))});
}

uint32_t Color_HSVToColor(const THSV& hsv) {
    const float s = hsv.s / 255.0f, v = hsv.v / 255.0f;
    float r, g, b;
    if (s == 0.0f) {
        r = g = b = v;
    } else {
        float h = hsv.h * 360.0f / 255.0f;
        // A hue of 255 is the full circle and equals 0; the wrap keeps the sector index within 0
        // to 5.
        if (h >= 360.0f) h = 0.0f;
        h /= 60.0f;
        // The whole part picks one of six 60 degree sectors and f is the position inside it. Hue
        // 85 is 120 degrees, so i is 2 and f is 0, which at full saturation and value gives pure
        // green.
        const int32_t i = static_cast<int32_t>(h);
        const float f = h - static_cast<float>(i);
        const float p = v * (1.0f - s), q = v * (1.0f - s * f), t = v * (1.0f - s * (1.0f - f));
        switch (i) {
            case 0: r = v, g = t, b = p; break;
            case 1: r = q, g = v, b = p; break;
            case 2: r = p, g = v, b = t; break;
            case 3: r = p, g = q, b = v; break;
            case 4: r = t, g = p, b = v; break;
            default: r = v, g = p, b = q; break;
        }
    }
    // Adding 0.5 rounds to the nearest step, and the clamp catches inputs beyond the 0-255 scale.
    auto channel = [](float c) { return std::clamp(static_cast<int32_t>(c * 255.0f + 0.5f), 0, 255); };
    return GR_Draw_Create_Color(channel(r), channel(g), channel(b));
}
