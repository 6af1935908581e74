// The display and window built-ins and the settings they keep.
#pragma once

#include <cstdint>

// Anti-aliasing of SWF and SVG vector sprites and their levels (0 .. 1).
extern bool g_SWF_AA, g_SVG_AA;
extern float g_SWF_AA_extrascale, g_SVG_AA_extrascale;
// The cache of tessellated vector shapes: its limit, pruning and use.
extern int32_t g_VectorShapeLRUSizeLimit;
extern float g_VectorShapeLRUPruneFraction;
extern int64_t g_VectorShapeLRUPruneAge;
extern int32_t g_VectorShapeLRUCurrSize, g_VectorShapeLRUMaxSize;
extern uint8_t g_Visible;
extern int32_t gMainWindowCursor;

void SetVectorShapeLRUSize(int32_t size);
// Game frames since the least recently used cache entry was used; -1 when empty.
int64_t GetVectorShapeLRUOldestEntryAge();
// The settings above back to their start values (a new run).
void DisplaySettings_Reset();

// Registers the display, window, draw-event and vector sprite built-ins.
void InitDisplayFunctions();
