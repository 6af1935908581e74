// Drawing state that other subsystems read.
#pragma once

#include <bit>
#include <cstdint>

// Set by every change of the drawing state that the quick sprite draws keep a
// copy of (the depth, the draw alpha, the corner marking, the sprite cull
// switch, the matrices, the white corner colours kept for an alpha, and the
// profiler's switch), and cleared when they make their copy again. That state
// is written only through its setters (GR_Set_Depth, GR_Set_Draw_Alpha,
// GR_Set_MarkVerts, GR_Set_IgnoreSpriteCull, VM_Set_Profiling) and by the
// matrix and colour code, which set this.
extern bool g_QuickDrawStale;

// The current drawing depth.
extern float GR_Depth;
// A new depth; the same bits change nothing.
inline void GR_Set_Depth(float z) {
    if (std::bit_cast<uint32_t>(z) == std::bit_cast<uint32_t>(GR_Depth)) return;
    GR_Depth = z;
    g_QuickDrawStale = true;
}

// The current draw colour and the colour drawing returns to (opaque black until
// the options set them).
extern uint32_t Draw_Color;
extern uint32_t g_InitialDrawColor;
// The current draw alpha (1 until changed).
extern float Draw_Alpha;
inline float GR_Draw_Get_Alpha() { return Draw_Alpha; }
// A new draw alpha; the same bits change nothing.
inline void GR_Set_Draw_Alpha(float alpha) {
    if (std::bit_cast<uint32_t>(alpha) == std::bit_cast<uint32_t>(Draw_Alpha)) return;
    Draw_Alpha = alpha;
    g_QuickDrawStale = true;
}
// The primitive coordinate fix: 1.0 unless the options switch it off (0).
extern float g_CoordFixScaleX;
extern float g_CoordFixScaleY;
// The sleep margin of the frame pacing ("-sleepmargin", the options).
extern int32_t g_SleepMargin;
// The graphics clear is done by hand ("-intel").
extern bool g_bManualClear;
