// Drawing one frame of the running room: the application surface, the
// frame-level draw events, the room once per visible view through its camera,
// the present of the application surface, the GUI pass and the cursor; and the
// walkers that raise a draw event layer by layer and draw every layer's
// elements, deepest layer first.
#pragma once

#include "core/value.h"

#include <cstdint>

class CLayer;

constexpr int32_t kDrawEvent = 0, kDrawGUI = 64, kDrawBegin = 72, kDrawEnd = 73, kDrawGUIBegin = 74,
                  kDrawGUIEnd = 75, kDrawPre = 76, kDrawPost = 77;
constexpr int32_t kEventTypeDraw = 8;

// The texture of the surface the current view draws into, or -1.
extern int32_t g_CurrViewSurfaceTexture;
// Which present draws the application surface (1: the aspect-correcting one).
extern int32_t g_Which;
// Microseconds the frame spent waiting on GL clears and target switches.
extern int64_t g_GLSleepTime;

// The application size kept while the application surface is off, and the
// flag set while room drawing makes that surface.
extern int32_t g_OldApplicationWidth, g_OldApplicationHeight;
extern bool g_creatingApplicationSurface;

// Lays out the UI layers of a pass (2: view space, 4: the GUI pass) for a
// rectangle; installed by the UI layers (sequence), null until then.
extern void (*g_pfnUILayersLayout)(float left, float top, float right, float bottom, int32_t pass);

// The list update after each pass of a frame; the runner installs it.
extern void (*g_pUpdateActiveLists)();

void Draw_Room();
void DrawTheRoom(const float rect[4], float width, float height);
void DrawRoomLayers(const float rect[4], int32_t mask);
void ExecuteDrawEvent(const float rect[4], int32_t type, int32_t subtype, int32_t mask);
bool ExecutePreDrawEvent(const float rect[4], int32_t type, int32_t subtype, bool clear);
void ExecuteLayerScript(int32_t layerId, RValue* script, int32_t type, int32_t subtype);
void ExecuteEffectFunction(CLayer* layer, const char* name, int32_t type, int32_t subtype);
