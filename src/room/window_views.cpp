/*
 * Keeps a table of view records and uses it to turn window positions into port or room positions
 * and back. A mouse position first loses the letterbox bars, is then scaled to port space, and is
 * finally taken through a record's camera into the room. Records must be defined before the
 * conversions can use them, and the mouse searches also ask the running room which views are
 * visible. The rest stores the caption and size limits, answers window queries, and hands the two
 * mouse conversions to the input side through function pointers.
 */
#include "room/window_views.h"

#include "core/game_globals.h"
#include "core/memory_manager.h"
#include "graphics/device.h"
#include "platform/device.h"
#include "platform/input_state.h"
#include "room/cameras.h"
#include "room/room.h"
#include "room/run_room.h"
#include "room/views.h"
#include "room/window_colour.h"

#include <cmath>
#include <cstring>

// Indexed by view slot. A record's fields count only while its defined flag is set, and
// _views_count must follow each change of that flag.
WindowViewRecord _views[kWindowViews];
int32_t _views_count = 0;
int32_t g_ClientWidth = 0, g_ClientHeight = 0;
int32_t g_WindowClientX = 0, g_WindowClientY = 0, g_Display_x1 = 0, g_Display_x2 = 0, g_Display_y1 = 0,
        g_Display_y2 = 0;
bool g_AppSurfaceEnabled = true;
bool g_bUsingAppSurface = true;
char* g_pWindowCaption = nullptr;

namespace {

int32_t s_minWidth = 0, s_maxWidth = 0, s_minHeight = 0, s_maxHeight = 0;
bool g_DontMoveWindow = false;

// Ties to even, in f32.
int32_t Nearest(float v) { return static_cast<int32_t>(std::nearbyintf(v)); }

// The client size: the window's, or the device's until a window reports one.
float ClientW() { return static_cast<float>(g_ClientWidth > 0 ? g_ClientWidth : g_DeviceWidth); }
float ClientH() { return static_cast<float>(g_ClientHeight > 0 ? g_ClientHeight : g_DeviceHeight); }

// Width of the bar at the left or height of the bar at the top, in device pixels; at most one of
// the two is set. A 640x480 surface on a 1280x480 device has a = 1.333, and 1280 / a = 960 is not
// below 480, so offX = (1280 - 640) / 2 = 320 and offY stays 0.
void LetterboxOffsets(int32_t* offX, int32_t* offY) {
    *offX = *offY = 0;
    // Both offsets stay 0 when the picture is stretched or the application surface is not in use.
    // The size checks also keep the divisions below away from zero.
    if (!g_KeepAspectRatio || !g_bUsingAppSurface || g_ApplicationHeight <= 0 || g_ApplicationWidth <= 0) return;
    const float aw = static_cast<float>(g_ApplicationWidth), ah = static_cast<float>(g_ApplicationHeight);
    const float dw = static_cast<float>(g_DeviceWidth), dh = static_cast<float>(g_DeviceHeight);
    const float a = aw / ah;
    if (dw / a < dh)
        *offY = Nearest((dh - (ah / aw) * dw) * 0.5f);
    else
        *offX = Nearest((dw - a * dh) * 0.5f);
}

// Window position to port space.
void ToPort(int32_t x, int32_t y, int32_t offX, int32_t offY, int32_t* px, int32_t* py) {
    // Scales the area between the bars to the application size, then divides by the display scale
    // to reach port units. With a client 1280 wide, offX 320, an application width of 640 and a
    // display scale of 2, x = 640 gives 640 / 640 / 2 * 320 = 160. The result is truncated toward
    // zero.
    const float aw = static_cast<float>(g_ApplicationWidth), ah = static_cast<float>(g_ApplicationHeight);
    *px = static_cast<int32_t>(aw / (ClientW() - 2.0f * offX) / g_DisplayScaleX * static_cast<float>(x - offX));
    *py = static_cast<int32_t>(ah / (ClientH() - 2.0f * offY) / g_DisplayScaleY * static_cast<float>(y - offY));
}

// Decides whether a view may receive the mouse: slot 0 to 7, a defined record, and a room view
// that is visible and has surface_id -1. The range test comes first because callers loop over all
// 32 records.
bool Candidate(int i) {
    if (i < 0 || i >= 8 || !_views[i].defined || Run_Room == nullptr) return false;
    const CRoomView* v = Run_Room->m_Views[i];
    return v != nullptr && v->visible && v->surface_id == -1;
}

// The left and top edges belong to the port, the right and bottom edges do not, so two ports side
// by side never both claim the same position.
bool InsidePort(const WindowViewRecord& r, int32_t px, int32_t py) {
    const float x = static_cast<float>(px), y = static_cast<float>(py);
    return r.portX <= x && x < r.portX + r.portW && r.portY <= y && y < r.portY + r.portH;
}

bool AnyCandidate() {
    for (int i = 0; i < 8; ++i)
        if (Candidate(i)) return true;
    return false;
}

}  // namespace

int32_t GR_Window_Get_Region_Width() { return region_width; }
int32_t GR_Window_Get_Region_Height() { return region_height; }

// Gives the edges of the shown picture, not its size. For a 640x480 surface on a 1280x480 device
// the result is left 320, top 0, right 960, bottom 480.
void Get_FullScreenOffset(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
    int32_t offX, offY;
    LetterboxOffsets(&offX, &offY);
    // No bars means the whole device is covered. This also returns before the divisions below when
    // the application size is zero.
    if (offX == 0 && offY == 0) {
        *left = 0, *top = 0, *right = g_DeviceWidth, *bottom = g_DeviceHeight;
        return;
    }
    const float aw = static_cast<float>(g_ApplicationWidth), ah = static_cast<float>(g_ApplicationHeight);
    const float dw = static_cast<float>(g_DeviceWidth), dh = static_cast<float>(g_DeviceHeight);
    if (offY != 0) {
        const float scaled = (ah / aw) * dw;
        *left = 0, *top = offY, *right = Nearest(dw), *bottom = Nearest(scaled + static_cast<float>(offY));
    } else {
        *left = offX, *top = 0, *right = Nearest((aw / ah) * dh + static_cast<float>(offX)), *bottom = g_DeviceHeight;
    }
}

void GR_Window_View_Define(int index, float portX, float portY, float portW, float portH, float viewX, float viewY,
                           float viewW, float viewH, float angle, int32_t surfaceId, int32_t cameraId) {
    if (index < 0 || index >= kWindowViews) return;
    WindowViewRecord& r = _views[index];
    // Redefining a slot replaces its record without counting it twice.
    if (!r.defined) ++_views_count;
    // The record lists the view rectangle before the port rectangle, the reverse of the parameter
    // order, so keep the two apart when editing this list.
    r = WindowViewRecord{true, viewX, viewY, viewW, viewH, portX, portY, portW, portH, angle, surfaceId, cameraId};
}

void GR_Window_View_UnDefine(int index) {
    if (index < 0 || index >= kWindowViews || !_views[index].defined) return;
    // Only the flag is cleared; the old rectangles and camera id stay in the slot, so readers have
    // to test defined first.
    _views[index].defined = false;
    --_views_count;
}

namespace {

// The conversion of an already computed port position through one record.
void ConvertPort(const WindowViewRecord& r, int32_t px, int32_t py, int32_t* outX, int32_t* outY, bool throughCamera) {
    *outX = px - static_cast<int32_t>(r.portX);
    *outY = py - static_cast<int32_t>(r.portY);
    // Without a camera, either not asked for or not found, the result stays relative to the port's
    // top-left corner.
    CCamera* camera = throughCamera ? g_CM.GetCamera(r.cameraId) : nullptr;
    if (camera == nullptr) return;
    // The inverse matrix read below depends on the view, so a changed view is rebuilt first.
    if (camera->IsViewDirty()) camera->BuildView();
    // Maps the port to the range -1 to 1: in a port 640 wide, 0 becomes -1 and 320 becomes 0.
    const float nx = (static_cast<float>(*outX) / r.portW) * 2.0f - 1.0f;
    const float ny = (static_cast<float>(*outY) / r.portH) * 2.0f - 1.0f;
    // Applies the inverse matrix with depth 0 and no division by w. Adding 0.5 before the cast
    // rounds positive results to the nearest integer.
    const float* m = camera->GetInvViewProjMat().m;
    *outX = static_cast<int32_t>(m[12] + (nx * m[0] + ny * m[4]) + 0.5f);
    *outY = static_cast<int32_t>(m[13] + (nx * m[1] + ny * m[5]) + 0.5f);
}

}  // namespace

// Writes nothing when the index is out of range, the record is undefined or its port has no size,
// so callers must give the outputs a start value. An empty port would divide by zero in
// ConvertPort.
void GR_Window_View_Convert(int index, int32_t x, int32_t y, int32_t* outX, int32_t* outY, bool throughCamera) {
    if (index < 0 || index >= kWindowViews) return;
    const WindowViewRecord& r = _views[index];
    if (!r.defined || r.portW == 0.0f || r.portH == 0.0f) return;
    int32_t offX, offY, px, py;
    LetterboxOffsets(&offX, &offY);
    ToPort(x, y, offX, offY, &px, &py);
    ConvertPort(r, px, py, outX, outY, throughCamera);
}

// Room to port space. Only room drawing defines records, so this converts
// through defined records (the window-to-room direction uses the same ones).
void GR_Window_View_Convert_World(int index, float x, float y, int32_t* outX, int32_t* outY) {
    *outX = Nearest(x);
    *outY = Nearest(y);
    // From here on, each early return leaves the rounded room position as the answer.
    if (index < 0 || index >= kWindowViews) return;
    const WindowViewRecord& r = _views[index];
    if (!r.defined || r.viewW == 0.0f || r.viewH == 0.0f) return;
    CCamera* camera = g_CM.GetCamera(r.cameraId);
    if (camera == nullptr) return;
    const float* v = camera->GetViewProjMat().m;
    // Projects the point at depth 0; cw is the divisor for perspective. A quotient from -1 to 1 is
    // then moved to 0 to 1 and stretched over the port: 0 in a port at 100 with width 200 gives
    // 0.5 * 200 + 100 = 200.
    const float cx = x * v[0] + y * v[4] + v[12];
    const float cy = x * v[1] + y * v[5] + v[13];
    const float cw = x * v[3] + y * v[7] + v[15];
    *outX = static_cast<int32_t>((cx / cw * 0.5f + 0.5f) * r.portW + r.portX);
    *outY = static_cast<int32_t>((cy / cw * 0.5f + 0.5f) * r.portH + r.portY);
}

// Searches downward, so the highest index wins where ports overlap. The answer is -1 without a
// room, without a candidate or outside every candidate's port.
int GR_Window_Views_Get_ID(int32_t x, int32_t y) {
    if (Run_Room == nullptr || !AnyCandidate()) return -1;
    int32_t offX, offY, px, py;
    LetterboxOffsets(&offX, &offY);
    ToPort(x, y, offX, offY, &px, &py);
    for (int i = kWindowViews - 1; i >= 0; --i) {
        if (!Candidate(i)) continue;
        int32_t ox = 0, oy = 0;
        GR_Window_View_Convert(i, x, y, &ox, &oy, true);
        if (InsidePort(_views[i], px, py)) return i;
    }
    return -1;
}

// Converts through each candidate before testing its port. When no port holds the position the
// result is null, but the outputs keep the conversion through the last candidate tried, the one
// with the lowest index. GR_Window_Views_Convert relies on this for positions outside the ports.
CRoomView* GetViewForMouse(int32_t x, int32_t y, int32_t* outX, int32_t* outY, bool throughCamera) {
    if (Run_Room == nullptr) return nullptr;
    int32_t offX, offY, px, py;
    LetterboxOffsets(&offX, &offY);
    ToPort(x, y, offX, offY, &px, &py);
    for (int i = kWindowViews - 1; i >= 0; --i) {
        if (!Candidate(i)) continue;
        ConvertPort(_views[i], px, py, outX, outY, throughCamera);
        if (InsidePort(_views[i], px, py)) return Run_Room->m_Views[i];
    }
    return nullptr;
}

void GR_Window_Views_Convert(int32_t x, int32_t y, int32_t* outX, int32_t* outY, bool throughCamera) {
    int32_t offX, offY;
    LetterboxOffsets(&offX, &offY);
    if (Run_Room == nullptr) {
        *outX = x - offX, *outY = y - offY;
        return;
    }
    // With no usable view the area between the bars is stretched over the whole room: a room 1280
    // wide on a client 1280 wide with offX 320 turns x = 640 into 1280 / 640 * 320 = 640.
    if (!AnyCandidate()) {
        *outX = static_cast<int32_t>(static_cast<float>(Run_Room->m_width) / (ClientW() - 2.0f * offX) *
                                     static_cast<float>(x - offX));
        *outY = static_cast<int32_t>(static_cast<float>(Run_Room->m_height) / (ClientH() - 2.0f * offY) *
                                     static_cast<float>(y - offY));
        return;
    }
    GetViewForMouse(x, y, outX, outY, throughCamera);
}

namespace {
// Start value of the mouse getters below, returned when GR_Window_View_Convert writes nothing.
int32_t s_unconverted = 0;
}

int32_t GR_Window_View_Mouse_Get_X(int index) {
    int32_t x = s_unconverted, y = s_unconverted;
    GR_Window_View_Convert(index, g_MousePosX[0], g_MousePosY[0], &x, &y, true);
    return x;
}
int32_t GR_Window_View_Mouse_Get_Y(int index) {
    int32_t x = s_unconverted, y = s_unconverted;
    GR_Window_View_Convert(index, g_MousePosX[0], g_MousePosY[0], &x, &y, true);
    return y;
}
int32_t GR_Window_Mouse_Get_X() { return g_MousePosX[0]; }
int32_t GR_Window_Mouse_Get_Y() { return g_MousePosY[0]; }

namespace {
// An unknown device reads as 0. Before a room runs, the raw window position is returned.
float ViewsMouse(int device, bool wantY) {
    if (device < 0 || device >= kInputDevices) return 0.0f;
    if (Run_Room == nullptr) return static_cast<float>(wantY ? g_MousePosY[device] : g_MousePosX[device]);
    int32_t x = 0, y = 0;
    GR_Window_Views_Convert(g_MousePosX[device], g_MousePosY[device], &x, &y, true);
    return static_cast<float>(wantY ? y : x);
}
// Multiplies by the screen-to-GUI matrix; elements 12 and 13 carry the translation.
float GuiMouse(float x, float y, bool wantY) {
    const float* m = g_ScreenToGUITransform.m;
    return wantY ? x * m[1] + y * m[5] + m[13] : x * m[0] + y * m[4] + m[12];
}
}  // namespace

uint32_t GR_Window_Get_Color() { return g_WindowColour & 0xFFFFFFu; }

// Stores a copy, so the caller keeps its own text. Null becomes an empty caption, and a failed
// allocation leaves the caption null.
void GR_Window_Set_Caption(const char* text, bool) {
    if (text == nullptr) text = "";
    if (g_pWindowCaption != nullptr) MemoryManager::Free(g_pWindowCaption);
    const size_t n = std::strlen(text) + 1;
    g_pWindowCaption = static_cast<char*>(MemoryManager::Alloc(n, __FILE__, __LINE__, false));
    if (g_pWindowCaption != nullptr) std::memcpy(g_pWindowCaption, text, n);
}
// Returns the live buffer, which the next GR_Window_Set_Caption frees.
const char* GR_Window_Get_Caption() { return g_pWindowCaption; }

void GR_Window_Set_Rectangle(int32_t x, int32_t y, int32_t w, int32_t h) {
    GR_Window_Set_Position(x, y);
    GR_Window_Set_Size(w, h);
    g_DontMoveWindow = true;
}
void GR_Window_Set_Min_Width(int32_t v) { s_minWidth = v; }
void GR_Window_Set_Max_Width(int32_t v) { s_maxWidth = v; }
void GR_Window_Set_Min_Height(int32_t v) { s_minHeight = v; }
void GR_Window_Set_Max_Height(int32_t v) { s_maxHeight = v; }
int32_t GR_Window_Get_Width() { return g_DeviceWidth; }
int32_t GR_Window_Get_Height() { return g_DeviceHeight; }

void GR_Window_Set_FullScreen(bool) {}
bool GR_Window_Get_FullScreen() { return true; }
void GR_Window_Set_Showborder(bool) {}
bool GR_Window_Get_Showborder() { return true; }
void GR_Window_Enable_Borderless_Fullscreen(bool) {}
bool GR_Window_Get_Borderless_Fullscreen() { return false; }
void GR_Window_Mouse_Set(int32_t, int32_t) {}
void GR_Window_Mouse_Set_Locked(bool) {}
bool GR_Window_Mouse_Get_Locked() { return false; }
int32_t GR_Window_Mouse_Get_Delta_X() { return 0; }
int32_t GR_Window_Mouse_Get_Delta_Y() { return 0; }
void GR_Window_Center() {}
void GR_Window_Set_Position(int32_t, int32_t) {}
void GR_Window_Set_Size(int32_t, int32_t) {}
int32_t GR_Window_Get_X() { return 0; }
int32_t GR_Window_Get_Y() { return 0; }
void GR_Window_Minimise() {}
void GR_Window_Restore() {}
int32_t GR_Window_Get_Cursor() { return 0; }

void WindowViews_Init() {
    g_AppSurfaceEnabled = true;
    g_bUsingAppSurface = true;
    for (WindowViewRecord& r : _views) r = WindowViewRecord{};
    _views_count = 0;
}

namespace {

// Runs during static initialisation: the comma expression stores both pointers and then yields
// true. ViewsMouse and GuiMouse are local to this file, so other files reach them only through
// these hooks.
const bool kMouseHooksInstalled = (g_WindowMouseHooks.viewsMouse = &ViewsMouse, g_WindowMouseHooks.guiMouse = &GuiMouse, true);

}  // namespace
