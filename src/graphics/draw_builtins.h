// The draw and colour built-ins: colour and alpha, colour arithmetic, clears,
// shapes, user-built primitives, pixel read-back and screen saving.
#pragma once

#include "core/value.h"

#include <cstdint>

class CInstance;

void InitDrawFunctions();

// What the screen built-ins need of the window and the views, which sit in
// higher libraries. Until they install these, the application surface's area is
// the whole display and room positions are taken as target pixels.
struct DrawScreenHooks {
    // The application surface's area on the screen: left, top, right, bottom.
    void (*fullScreenOffset)(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) = nullptr;
    int32_t (*windowWidth)() = nullptr;
    int32_t (*windowHeight)() = nullptr;
    // A room position of the view being drawn as a pixel of the target.
    void (*worldToTarget)(float x, float y, int32_t* px, int32_t* py) = nullptr;
};
extern DrawScreenHooks g_DrawScreenHooks;

#define VQ_DRAW_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
VQ_DRAW_BUILTIN(F_ScreenSave);
VQ_DRAW_BUILTIN(F_ScreenSavePart);
VQ_DRAW_BUILTIN(F_DrawGetPixel);
VQ_DRAW_BUILTIN(F_DrawGetPixelExt);
VQ_DRAW_BUILTIN(F_DrawSetColour);
VQ_DRAW_BUILTIN(F_DrawSetAlpha);
VQ_DRAW_BUILTIN(F_DrawGetColour);
VQ_DRAW_BUILTIN(F_DrawGetAlpha);
VQ_DRAW_BUILTIN(F_MakeColourRGB);
VQ_DRAW_BUILTIN(F_MakeColourHSV);
VQ_DRAW_BUILTIN(F_ColourGetRed);
VQ_DRAW_BUILTIN(F_ColourGetGreen);
VQ_DRAW_BUILTIN(F_ColourGetBlue);
VQ_DRAW_BUILTIN(F_ColourGetHue);
VQ_DRAW_BUILTIN(F_ColourGetSaturation);
VQ_DRAW_BUILTIN(F_ColourGetValue);
VQ_DRAW_BUILTIN(F_MergeColour);
VQ_DRAW_BUILTIN(F_DrawClear);
VQ_DRAW_BUILTIN(F_DrawClearAlpha);
VQ_DRAW_BUILTIN(F_DrawClearDepth);
VQ_DRAW_BUILTIN(F_DrawClearStencil);
VQ_DRAW_BUILTIN(F_DrawClearExt);
VQ_DRAW_BUILTIN(F_DrawPoint);
VQ_DRAW_BUILTIN(F_DrawPointColour);
VQ_DRAW_BUILTIN(F_DrawLine);
VQ_DRAW_BUILTIN(F_DrawLineColour);
VQ_DRAW_BUILTIN(F_DrawLineWidth);
VQ_DRAW_BUILTIN(F_DrawLineWidthColour);
VQ_DRAW_BUILTIN(F_DrawRectangle);
VQ_DRAW_BUILTIN(F_DrawRectangleColour);
VQ_DRAW_BUILTIN(F_DrawRoundrect);
VQ_DRAW_BUILTIN(F_DrawRoundrectExt);
VQ_DRAW_BUILTIN(F_DrawRoundrectColour);
VQ_DRAW_BUILTIN(F_DrawRoundrectColourExt);
VQ_DRAW_BUILTIN(F_DrawTriangle);
VQ_DRAW_BUILTIN(F_DrawTriangleColour);
VQ_DRAW_BUILTIN(F_DrawCircle);
VQ_DRAW_BUILTIN(F_DrawCircleColour);
VQ_DRAW_BUILTIN(F_DrawEllipse);
VQ_DRAW_BUILTIN(F_DrawEllipseColour);
VQ_DRAW_BUILTIN(F_DrawArrow);
VQ_DRAW_BUILTIN(F_DrawButton);
VQ_DRAW_BUILTIN(F_DrawHealthbar);
VQ_DRAW_BUILTIN(F_DrawPath);
VQ_DRAW_BUILTIN(F_DrawSetCirclePrecision);
VQ_DRAW_BUILTIN(F_DrawGetCirclePrecision);
VQ_DRAW_BUILTIN(F_DrawPrimitiveBegin);
VQ_DRAW_BUILTIN(F_DrawPrimitiveBeginTexture);
VQ_DRAW_BUILTIN(F_DrawPrimitiveEnd);
VQ_DRAW_BUILTIN(F_DrawVertex);
VQ_DRAW_BUILTIN(F_DrawVertexColour);
VQ_DRAW_BUILTIN(F_DrawVertexTexture);
VQ_DRAW_BUILTIN(F_DrawVertexTextureColour);
#undef VQ_DRAW_BUILTIN
