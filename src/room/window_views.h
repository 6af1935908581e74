// The window's view table and the conversions between window, port and room
// positions; the window settings that exist on this platform (colour outside
// the views, caption, size limits) and the window operations that have fixed
// answers here.
#pragma once

#include <cstdint>

class CRoomView;

struct WindowViewRecord {
    bool defined = false;
    float viewX = 0, viewY = 0, viewW = 0, viewH = 0;
    float portX = 0, portY = 0, portW = 0, portH = 0;
    float angle = 0;
    int32_t surfaceId = -1;
    int32_t cameraId = -1;
};
constexpr int kWindowViews = 32;
extern WindowViewRecord _views[kWindowViews];
extern int32_t _views_count;

// The window's client size (the game view); set with the device size.
extern int32_t g_ClientWidth, g_ClientHeight;
// Where the application surface was last shown on the device.
extern int32_t g_WindowClientX, g_WindowClientY, g_Display_x1, g_Display_x2, g_Display_y1, g_Display_y2;
// The application surface is wanted, and was in use for the last frame.
extern bool g_AppSurfaceEnabled;
extern bool g_bUsingAppSurface;
extern char* g_pWindowCaption;

int32_t GR_Window_Get_Region_Width();
int32_t GR_Window_Get_Region_Height();
void Get_FullScreenOffset(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
void GR_Window_View_Define(int index, float portX, float portY, float portW, float portH, float viewX, float viewY,
                           float viewW, float viewH, float angle, int32_t surfaceId, int32_t cameraId);
void GR_Window_View_UnDefine(int index);
void GR_Window_View_Convert(int index, int32_t x, int32_t y, int32_t* outX, int32_t* outY, bool throughCamera);
void GR_Window_View_Convert_World(int index, float x, float y, int32_t* outX, int32_t* outY);
int GR_Window_Views_Get_ID(int32_t x, int32_t y);
CRoomView* GetViewForMouse(int32_t x, int32_t y, int32_t* outX, int32_t* outY, bool throughCamera);
void GR_Window_Views_Convert(int32_t x, int32_t y, int32_t* outX, int32_t* outY, bool throughCamera);
int32_t GR_Window_View_Mouse_Get_X(int index);
int32_t GR_Window_View_Mouse_Get_Y(int index);
int32_t GR_Window_Mouse_Get_X();
int32_t GR_Window_Mouse_Get_Y();

uint32_t GR_Window_Get_Color();
void GR_Window_Set_Caption(const char* text, bool force);
const char* GR_Window_Get_Caption();
void GR_Window_Set_Rectangle(int32_t x, int32_t y, int32_t w, int32_t h);
void GR_Window_Set_Min_Width(int32_t v);
void GR_Window_Set_Max_Width(int32_t v);
void GR_Window_Set_Min_Height(int32_t v);
void GR_Window_Set_Max_Height(int32_t v);
int32_t GR_Window_Get_Width();
int32_t GR_Window_Get_Height();

// The window operations that have fixed answers on this platform: one
// full-screen window that the system neither moves, resizes, minimises nor
// gives a cursor.
void GR_Window_Set_FullScreen(bool on);
bool GR_Window_Get_FullScreen();
void GR_Window_Set_Showborder(bool on);
bool GR_Window_Get_Showborder();
void GR_Window_Enable_Borderless_Fullscreen(bool on);
bool GR_Window_Get_Borderless_Fullscreen();
void GR_Window_Mouse_Set(int32_t x, int32_t y);
void GR_Window_Mouse_Set_Locked(bool on);
bool GR_Window_Mouse_Get_Locked();
int32_t GR_Window_Mouse_Get_Delta_X();
int32_t GR_Window_Mouse_Get_Delta_Y();
void GR_Window_Center();
void GR_Window_Set_Position(int32_t x, int32_t y);
void GR_Window_Set_Size(int32_t w, int32_t h);
int32_t GR_Window_Get_X();
int32_t GR_Window_Get_Y();
void GR_Window_Minimise();
void GR_Window_Restore();
int32_t GR_Window_Get_Cursor();

// Start-up: the application surface on and every view record undefined.
void WindowViews_Init();
