/*
 * Points cameras at view areas, lays out the room's view windows and maps the GUI layer onto the
 * device. UpdateCamera is the step shared by the default and the active camera, and for 2D it
 * reuses matrices from a small cache stamped with g_CameraCacheFrame. UpdateViews runs the cameras
 * before it reads the views and sets the display scale. The GUI functions take their numbers from
 * CalcGUITransformMat, so drawing and point mapping agree. The last block installs function
 * pointers through which the surface code reaches the cameras and the GUI view.
 */
#include "room/views.h"

#include "core/game_globals.h"
#include "graphics/device.h"
#include "graphics/render_state.h"
#include "graphics/vertex_batch.h"
#include "room/cameras.h"
#include "room/room.h"
#include "room/room_pending.h"
#include "room/run_room.h"
#include "room/window_views.h"
#include "texture/app_surface.h"
#include "texture/surfaces.h"
#include "texture/texture_table.h"
#include "texture/textures.h"
#include "vm/ops_compare.h"

#include <algorithm>
#include <cmath>

float g_DisplayScaleX = 1.0f, g_DisplayScaleY = 1.0f;
float g_DisplayOffsetX = 0.0f, g_DisplayOffsetY = 0.0f;
zzMatrix g_ScreenToGUITransform = zzMatrix::Identity();
// A negative size stands for the application surface's size, or the device's when there is no such
// surface.
int32_t g_GUI_Width = -1, g_GUI_Height = -1;
bool g_GUI_Maximise = false;
float g_GUI_Xoffset = kGUIOffsetUnset, g_GUI_Yoffset = kGUIOffsetUnset;
float g_GUI_X_Scale = 1.0f, g_GUI_Y_Scale = 1.0f;
bool g_InGUI_Zone = false;
int64_t g_CameraCacheFrame = 0;

namespace {

constexpr int kCacheEntries = 16;
// A cached camera's target field is its stamp; -1 marks a free entry.
CCamera s_cache[kCacheEntries];

}  // namespace

void ClearCameraCache() {
    // Marking the slots free is enough, as the lookup skips them whatever else they hold.
    for (CCamera& c : s_cache) c.m_target = -1;
}

void Views_ResetDisplayState() {
    g_DisplayScaleX = g_DisplayScaleY = 1.0f;
    g_DisplayOffsetX = g_DisplayOffsetY = 0.0f;
    g_GUI_Width = g_GUI_Height = -1;
    g_GUI_Xoffset = g_GUI_Yoffset = kGUIOffsetUnset;
    g_GUI_X_Scale = g_GUI_Y_Scale = 1.0f;
    g_GUI_Maximise = false;
    g_InGUI_Zone = false;
}

// A hit gets the current stamp, so views in steady use outlast those no longer asked for. The five
// values are compared within g_VQLMathEpsilon, so a view that moved by less still gets the earlier
// matrices.
CCamera* FindCachedCamera(float x, float y, float w, float h, float angle) {
    const double eps = g_VQLMathEpsilon;
    auto near = [eps](float a, float b) { return std::fabs(static_cast<double>(a) - b) <= eps; };
    for (CCamera& c : s_cache) {
        if (c.m_target == -1) continue;
        if (near(c.m_viewH, h) && near(c.m_viewW, w) && near(c.m_viewX, x) && near(c.m_viewY, y) &&
            near(c.m_angle, angle)) {
            c.m_target = static_cast<int32_t>(g_CameraCacheFrame);
            return &c;
        }
    }
    return nullptr;
}

// Called after a miss, so it doesn't look for an equal entry. A free slot is taken first; with all
// 16 in use the lowest stamp gives way, so among 7, 9 and 4 it is the one at 4.
void CacheCamera(CCamera* camera) {
    if (camera == nullptr) return;
    CCamera* chosen = nullptr;
    for (CCamera& c : s_cache)
        if (c.m_target == -1) {
            chosen = &c;
            break;
        }
    if (chosen == nullptr) {
        // One above the current stamp, so that a cache filled entirely in this frame still yields
        // a slot.
        int64_t oldest = g_CameraCacheFrame + 1;
        for (CCamera& c : s_cache)
            if (c.m_target < oldest) {
                oldest = c.m_target;
                chosen = &c;
            }
    }
    if (chosen == nullptr) return;
    chosen->CopyFrom(camera);
    chosen->m_target = static_cast<int32_t>(g_CameraCacheFrame);
}

// A 2D camera takes cached matrices, or builds and caches them. Any other gets a perspective view
// placed so that the plane z = 0 shows the same area, and bypasses the cache.
void UpdateCamera(float x, float y, float w, float h, float angle, CCamera* camera) {
    if (camera == nullptr) return;
    if (camera->Is2D()) {
        if (CCamera* hit = FindCachedCamera(x, y, w, h, angle); hit != nullptr) {
            camera->CopyFrom(hit);
            // The matrices copied from the cache already fit this view, so no rebuild is due.
            camera->SetViewDirty(false);
            camera->ApplyMatrices();
            return;
        }
        camera->SetViewX(x), camera->SetViewY(y), camera->SetViewWidth(w), camera->SetViewHeight(h);
        camera->SetViewAngle(angle);
        camera->Build2DView(x + w * 0.5f, y + h * 0.5f);
        camera->ApplyMatrices();
        CacheCamera(camera);
        return;
    }
    // Degrees to radians with the sign turned: at 0 the up vector is (0, 1, 0), at 90 it is (-1,
    // 0, 0).
    const float a = angle * -0.017453292f;
    const zzVector3 eye{x + w / 2, y + h / 2, -w}, at{x + w / 2, y + h / 2, 0.0f}, up{std::sin(a), std::cos(a), 0.0f};
    zzMatrix view, proj;
    zzMatrix::LookAtLH(&view, &eye, &at, &up);
    // The volume is 1 wide at distance 1 and the eye stands w away, so a 640 by 360 view spans
    // exactly 640 by 360 at z = 0. The negative height makes y grow downwards.
    zzMatrix::PerspectiveLH(&proj, w / w, -h / w, 1.0f, 32000.0f);
    camera->SetViewMat(view);
    camera->SetProjMat(proj);
    camera->ApplyMatrices();
    g_ViewAreaX = x, g_ViewAreaY = y, g_ViewAreaW = w, g_ViewAreaH = h, g_ViewAreaA = angle;
    SetViewExtents(x, y, w, h, angle);
}

// Returns the camera that was active before the call, so the caller can put it back.
CCamera* UpdateDefaultCamera(float x, float y, float w, float h, float angle) {
    CCamera* previous = g_CM.GetActiveCamera();
    CCamera* camera = g_CM.GetCamera(g_DefaultCameraID);
    if (camera == nullptr) camera = g_CM.GetTempCamera();
    UpdateCamera(x, y, w, h, angle, camera);
    g_CM.SetActiveCamera(camera->GetID());
    return previous;
}

void CreateDefaultCamera() { g_DefaultCameraID = g_CM.CreateCamera()->GetID(); }

void UpdateViews() {
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    if (!room->m_enableViews) {
        for (int i = 0; i < CRoom::kViews; ++i) GR_Window_View_UnDefine(i);
        return;
    }
    // The cameras are updated in a loop of their own, so the second loop reads the view fields as
    // the updates left them.
    for (int i = 0; i < CRoom::kViews; ++i) {
        const CRoomView* v = room->m_Views[i];
        if (v == nullptr || !v->visible || v->cameraID == -1) continue;
        if (CCamera* c = g_CM.GetCamera(v->cameraID); c != nullptr) {
            Current_View = i;
            c->CameraUpdate();
            Current_View = 0;
        }
    }
    // Starts as an inverted box that grows to enclose the visible ports. Ports covering 0 to 640
    // with an application width of 1280 give a scale of 2.
    float minX = 999999.0f, minY = 999999.0f, maxX = -999999.0f, maxY = -999999.0f;
    for (int i = 0; i < CRoom::kViews; ++i) {
        GR_Window_View_UnDefine(i);
        const CRoomView* v = room->m_Views[i];
        if (v == nullptr || !v->visible) continue;
        GR_Window_View_Define(i, static_cast<float>(v->xport), static_cast<float>(v->yport),
                              static_cast<float>(v->wport), static_cast<float>(v->hport), v->xview, v->yview,
                              v->wview, v->hview, v->angle, v->surface_id, v->cameraID);
        minX = std::fmin(minX, static_cast<float>(v->xport));
        minY = std::fmin(minY, static_cast<float>(v->yport));
        maxX = std::fmax(maxX, static_cast<float>(v->xport + v->wport));
        maxY = std::fmax(maxY, static_cast<float>(v->yport + v->hport));
    }
    g_DisplayScaleX = static_cast<float>(g_ApplicationWidth) / (maxX - minX);
    g_DisplayScaleY = static_cast<float>(g_ApplicationHeight) / (maxY - minY);
}

void Draw_Room_SetSize() {
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    // The least size when views are on. It grows from 0 to the farthest port edge, so a port at
    // 100 with width 640 asks for 740.
    int32_t w = 8, h = 8;
    if (room->m_enableViews) {
        for (const CRoomView* v : room->m_Views) {
            if (v == nullptr || !v->visible) continue;
            w = std::max(w, v->xport + v->wport);
            h = std::max(h, v->yport + v->hport);
        }
    } else {
        w = room->m_width, h = room->m_height;
    }
    w = std::min(w, Graphics_DisplayWidth());
    h = std::min(h, Graphics_DisplayHeight());
    if (w == GR_Window_Get_Region_Width() && h == GR_Window_Get_Region_Height()) return;
    GR_D3D_Set_Region(w, h);
}

void RenderSurface_AspectAdjusted(int32_t surface, int32_t x, int32_t y, int32_t w, int32_t h, bool keepAspect,
                                  bool, bool resetStates) {
    // Sends out drawing still queued, so that the states changed below don't affect it.
    Graphics::Flush();
    const int32_t appTexture = GR_Surface_Get_Texture(g_ApplicationSurface);
    if (appTexture < 0 || GR_Texture_Get_Surface(appTexture) == nullptr) return;
    const float sw = static_cast<float>(GR_Surface_Get_Width(surface));
    const float sh = static_cast<float>(GR_Surface_Get_Height(surface));
    if (resetStates) {
        for (int32_t state : {8, 1, 21, 13, 12, 5, 25}) Graphics::SetRenderState(state, 0);
    }
    float left = 0.0f, top = 0.0f, pw = static_cast<float>(w), ph = static_cast<float>(h);
    if (keepAspect && sw > 0.0f && sh > 0.0f) {
        // 640 by 360 in 800 by 600 needs height 450 and leaves 75 above. 320 by 240 in 1280 by 720
        // would need height 960, so the width shrinks to 960 instead and left becomes 160.
        const float r = sw / sh;
        const float hp = static_cast<float>(w) / r;
        if (hp < static_cast<float>(h)) {
            ph = (sh / sw) * static_cast<float>(w);
            top = (static_cast<float>(h) - ph) * 0.5f;
        } else if (hp > static_cast<float>(h)) {
            pw = r * static_cast<float>(h);
            left = (static_cast<float>(w) - pw) * 0.5f;
        }
    }
    GR_Surface_DrawStretched(g_ApplicationSurface, static_cast<float>(x) + left, static_cast<float>(y) + top, pw, ph,
                             0xFFFFFF, 1.0f);
    Graphics::Flush();
    if (resetStates) {
        g_WindowClientX = static_cast<int32_t>(left);
        g_WindowClientY = 0;
        g_Display_x1 = static_cast<int32_t>(left);
        g_Display_x2 = static_cast<int32_t>(left + pw);
        g_Display_y1 = 0;
        g_Display_y2 = g_DeviceHeight;
        g_States.Force();
    }
}

// The transform maps GUI units to pixels measured from the device centre. Normally the GUI size is
// stretched over the full-screen rectangle: 640 units over 1280 pixels give scale 2 and offset
// -640. When maximised, scale and offset come from the g_GUI settings, with the offset counted
// from the device's top left corner.
void CalcGUITransformMat(zzMatrix* transform, zzMatrix* inverse, float* sx, float* sy, float* ox, float* oy) {
    *transform = zzMatrix::Identity();
    *inverse = zzMatrix::Identity();
    float gw = static_cast<float>(g_GUI_Width), gh = static_cast<float>(g_GUI_Height);
    const bool noSurface = g_ApplicationSurface == APPLICATION_SURFACE_NONE;
    if (gw < 0) gw = static_cast<float>(noSurface ? g_DeviceWidth : GR_Surface_Get_Width(g_ApplicationSurface));
    if (gh < 0) gh = static_cast<float>(noSurface ? g_DeviceHeight : GR_Surface_Get_Height(g_ApplicationSurface));
    int32_t x1, y1, x2, y2;
    Get_FullScreenOffset(&x1, &y1, &x2, &y2);
    const float dw = static_cast<float>(g_DeviceWidth), dh = static_cast<float>(g_DeviceHeight);
    if (g_GUI_Maximise) {
        *ox = (g_GUI_Xoffset == kGUIOffsetUnset ? 0.0f : g_GUI_Xoffset) - std::floor(dw * 0.5f);
        *oy = (g_GUI_Yoffset == kGUIOffsetUnset ? 0.0f : g_GUI_Yoffset) - std::floor(dh * 0.5f);
        *sx = g_GUI_X_Scale;
        *sy = g_GUI_Y_Scale;
    } else {
        *sx = static_cast<float>(x2 - x1) / gw;
        *sy = static_cast<float>(y2 - y1) / gh;
        *ox = static_cast<float>(x2 - x1) * -0.5f;
        *oy = static_cast<float>(y2 - y1) * -0.5f;
    }
    transform->m[0] = *sx;
    transform->m[5] = *sy;
    transform->m[12] = *ox;
    transform->m[13] = *oy;
    // A depth inside the 1 to 32000 range of SetGuiView's projection.
    transform->m[14] = 16000.0f;
    inverse->m[0] = 1.0f / *sx;
    inverse->m[5] = 1.0f / *sy;
    // The inverse starts from pixels counted from the top left corner, so half the device size
    // joins the offset. With device width 1920, scale 2 and offset -640 this is -160, and pixel
    // 320 lands on GUI 0.
    inverse->m[12] = -(*ox + dw * 0.5f) / *sx;
    inverse->m[13] = -(*oy + dh * 0.5f) / *sy;
    inverse->m[14] = -1.0f;
}

// The rect is the part of the GUI plane that the whole device shows, rounded outwards so partly
// visible units count. Device width 1920, scale 2 and offset -640 give -160 to 800. Either matrix
// may be null; a local one is then filled instead.
void Calc_GUI_Matrices_And_Rect(zzMatrix* transform, zzMatrix* inverse, float rect[4]) {
    zzMatrix t, i;
    float sx, sy, ox, oy;
    CalcGUITransformMat(transform != nullptr ? transform : &t, inverse != nullptr ? inverse : &i, &sx, &sy, &ox, &oy);
    const float dw = static_cast<float>(g_DeviceWidth), dh = static_cast<float>(g_DeviceHeight);
    rect[0] = static_cast<float>(static_cast<int32_t>(std::floor((-dw * 0.5f - ox) / sx)));
    rect[1] = static_cast<float>(static_cast<int32_t>(std::floor((-dh * 0.5f - oy) / sy)));
    rect[2] = static_cast<float>(static_cast<int32_t>(std::ceil((dw * 0.5f - ox) / sx)));
    rect[3] = static_cast<float>(static_cast<int32_t>(std::ceil((dh * 0.5f - oy) / sy)));
}

// Half the device size turns centred coordinates into pixels from the top left corner: with width
// 1920, scale 2 and offset -640, GUI 0 becomes 320.
void GuiToDevice(float gx, float gy, float* dx, float* dy) {
    zzMatrix t, i;
    float sx, sy, ox, oy;
    CalcGUITransformMat(&t, &i, &sx, &sy, &ox, &oy);
    *dx = gx * sx + ox + static_cast<float>(g_DeviceWidth) * 0.5f;
    *dy = gy * sy + oy + static_cast<float>(g_DeviceHeight) * 0.5f;
}

// Replaces the view matrix and g_roomExtents but, unlike SetGuiView, leaves the port and the
// projection as they are.
void Calc_GUI_Scale() {
    zzMatrix transform;
    Calc_GUI_Matrices_And_Rect(&transform, &g_ScreenToGUITransform, g_roomExtents);
    Graphics::SetMatrix(eMatrix_View, transform.m);
}

void SetGuiView() {
    GR_D3D_Set_View_Port(0, 0, g_DeviceWidth, g_DeviceHeight);
    zzMatrix proj;
    zzMatrix::OrthoLH(&proj, static_cast<float>(g_DeviceWidth),
                      -static_cast<float>(g_DeviceHeight) * static_cast<float>(g_RenderTargetActive), 1.0f, 32000.0f);
    Graphics::SetMatrix(eMatrix_Projection, proj.m);
    zzMatrix transform;
    Calc_GUI_Matrices_And_Rect(&transform, &g_ScreenToGUITransform, g_roomExtents);
    Graphics::SetMatrix(eMatrix_View, transform.m);
}

// ---- the cameras as the surface target stack sees them ----

namespace {

// Returns -1 without an active camera, and then the arrays are left unwritten.
int32_t ActiveCamera(float view[5], float viewMatrix[16], float projMatrix[16]) {
    const CCamera* c = g_CM.GetActiveCamera();
    if (c == nullptr) return -1;
    view[0] = c->GetViewX(), view[1] = c->GetViewY(), view[2] = c->GetViewWidth(), view[3] = c->GetViewHeight();
    view[4] = c->GetViewAngle();
    std::copy(c->GetViewMat().m, c->GetViewMat().m + 16, viewMatrix);
    std::copy(c->GetProjMat().m, c->GetProjMat().m + 16, projMatrix);
    return c->GetID();
}
bool CameraExists(int32_t id) { return g_CM.GetCamera(id) != nullptr; }
void SetActive(int32_t id) { g_CM.SetActiveCamera(id); }
// An id without a camera is ignored. Both matrices are set before they are applied, so a new view
// is not paired with the old projection.
void SetCameraMatrices(int32_t id, const float viewMatrix[16], const float projMatrix[16]) {
    CCamera* c = g_CM.GetCamera(id);
    if (c == nullptr) return;
    zzMatrix v, p;
    std::copy(viewMatrix, viewMatrix + 16, v.m);
    std::copy(projMatrix, projMatrix + 16, p.m);
    c->SetViewMat(v);
    c->SetProjMat(p);
    c->ApplyMatrices();
}
// Drops the previous camera that UpdateDefaultCamera returns, so nothing here switches back to it.
void PointDefault(float x, float y, float w, float h, float angle) { UpdateDefaultCamera(x, y, w, h, angle); }
void PointActive(float x, float y, float w, float h, float angle) {
    if (CCamera* c = g_CM.GetActiveCamera(); c != nullptr)
        UpdateCamera(x, y, w, h, angle, c);
    else
        GR_D3D_Set_View_Area(x, y, w, h, angle);
}
int32_t DefaultId() { return g_DefaultCameraID; }
bool InGUI() { return g_InGUI_Zone; }

bool ActiveIs3D() {
    const CCamera* c = g_CM.GetActiveCamera();
    return c != nullptr && !c->Is2D();
}
// Without a room the size is 1 by 1 and not 0, which keeps a division by it defined.
void RoomSize(int32_t* w, int32_t* h) {
    *w = Run_Room != nullptr ? Run_Room->m_width : 1;
    *h = Run_Room != nullptr ? Run_Room->m_height : 1;
}
// The constant exists for its initialiser: the comma expression sets both pointers while static
// objects are set up, and the final true is just its value.
const bool kCameraQueriesInstalled = (g_pActiveCameraIs3D = &ActiveIs3D, g_pRoomSizeQuery = &RoomSize, true);

// The functions are matched to the struct's members by position, so their order here must follow
// SurfaceCameraHooks.
const bool kSurfaceHooksInstalled =
    (g_SurfaceCameraHooks = SurfaceCameraHooks{&ActiveCamera, &CameraExists, &SetActive, &SetCameraMatrices,
                                               &PointDefault, &PointActive, &DefaultId, &InGUI, &SetGuiView},
     true);

}  // namespace
