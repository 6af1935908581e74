// Colour packing and conversion. Engine colours hold red in the low byte
// (0xBBGGRR, a vertex colour adds alpha in bits 24-31); the RGB packing of
// Color_RGB holds red in bits 16-23. HSV values are on a 0-255 scale each.
#pragma once

#include <cstdint>

struct TRGB {
    uint8_t r, g, b;
};
struct THSV {
    float h, s, v;
};

uint8_t ConvertAlpha(float alpha);
uint32_t GR_Color_To_D3DColor(uint32_t colour, uint32_t alpha);
uint32_t GR_D3DColor_Change_Alpha(uint32_t colour, uint32_t alpha);
uint32_t GR_Color_Merge(uint32_t a, uint32_t b, float t);
uint32_t Color_Merge(uint32_t a, uint32_t b, float t);
uint32_t Color_Multiply(uint32_t a, uint32_t b);
uint32_t Color_RGB(int32_t r, int32_t g, int32_t b);
uint32_t Color_RGBToColor(const TRGB& rgb);
THSV Color_HSV(float h, float s, float v);
THSV Color_RGBtoHSV(TRGB rgb);
THSV Color_ColorToHSV(uint32_t colour);
uint32_t Color_HSVToColor(const THSV& hsv);

// The engine colour of three channels (each masked to a byte).
uint32_t GR_Draw_Create_Color(int32_t r, int32_t g, int32_t b);
inline uint32_t Colour_Red(uint32_t c) { return c & 0xFF; }
inline uint32_t Colour_Green(uint32_t c) { return (c >> 8) & 0xFF; }
inline uint32_t Colour_Blue(uint32_t c) { return (c >> 16) & 0xFF; }
