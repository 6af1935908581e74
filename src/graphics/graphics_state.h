// Drawing state that other subsystems read.
#pragma once

// The current drawing depth.
extern float GR_Depth;

#include <cstdint>

// The current draw colour and the colour drawing returns to (opaque black until
// the options set them).
extern uint32_t Draw_Color;
extern uint32_t g_InitialDrawColor;
// The current draw alpha (1 until changed).
extern float Draw_Alpha;
inline float GR_Draw_Get_Alpha() { return Draw_Alpha; }
// The primitive coordinate fix: 1.0 unless the options switch it off (0).
extern float g_CoordFixScaleX;
extern float g_CoordFixScaleY;
// The sleep margin of the frame pacing ("-sleepmargin", the options).
extern int32_t g_SleepMargin;
// The graphics clear is done by hand ("-intel").
extern bool g_bManualClear;
