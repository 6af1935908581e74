// Views of the running room, the cache of 2D camera matrices behind the default
// camera, the size of the drawing region, the present of the application
// surface (letterboxed when the aspect ratio is kept) and the GUI transform.
#pragma once

#include "graphics/matrices.h"

#include <cstdint>

class CCamera;

// The application size over the box that bounds the visible view ports.
extern float g_DisplayScaleX, g_DisplayScaleY;
extern float g_DisplayOffsetX, g_DisplayOffsetY;
// Device position to GUI position.
extern zzMatrix g_ScreenToGUITransform;
// GUI settings: size (-1 follows the application surface), maximise, offsets
// (kGUIOffsetUnset: none given) and scales.
constexpr float kGUIOffsetUnset = 2147483648.0f;
extern int32_t g_GUI_Width, g_GUI_Height;
extern bool g_GUI_Maximise;
extern float g_GUI_Xoffset, g_GUI_Yoffset, g_GUI_X_Scale, g_GUI_Y_Scale;
extern bool g_InGUI_Zone;
// The stamp of the camera cache: moves on once per drawn frame.
extern int64_t g_CameraCacheFrame;

void UpdateViews();
void UpdateCamera(float x, float y, float w, float h, float angle, CCamera* camera);
// Points the default camera (the spare camera when the default is gone) at the
// area and makes it active; the camera that was active before.
CCamera* UpdateDefaultCamera(float x, float y, float w, float h, float angle);
void CacheCamera(CCamera* camera);
CCamera* FindCachedCamera(float x, float y, float w, float h, float angle);
// Empties the cache (start of a run and tests).
void ClearCameraCache();

void RenderSurface_AspectAdjusted(int32_t surface, int32_t x, int32_t y, int32_t w, int32_t h, bool keepAspect,
                                  bool unused, bool resetStates);
void CalcGUITransformMat(zzMatrix* transform, zzMatrix* inverse, float* sx, float* sy, float* ox, float* oy);
// The GUI rectangle (left, top, right, bottom) that covers the device.
void Calc_GUI_Matrices_And_Rect(zzMatrix* transform, zzMatrix* inverse, float rect[4]);
void Calc_GUI_Scale();
// A GUI position as a device position (the GUI transform, origin moved back
// from the device's centre to its top-left corner).
void GuiToDevice(float gx, float gy, float* dx, float* dy);
void SetGuiView();
// Puts the display and GUI state back to its start values (room list start).
void Views_ResetDisplayState();
