// Surfaces: off-screen drawing areas that scripts create, draw into, draw and
// read back. A surface owns two texture ids (colour, and depth unless depth
// buffers are off); the surface target stack redirects drawing into a surface
// and back, handing the camera over in both directions.
#pragma once

#include "texture/surface_ids.h"

#include <cstdint>
#include <vector>

class IBitmap;

struct SurfaceRecord {
    int32_t id;
    int32_t texture;
    int32_t depthTexture;
    int32_t width;
    int32_t height;
};

struct SurfaceStackEntry {
    int32_t viewport[4];
    float view[5];  // x, y, w, h, angle
    float viewMatrix[16];
    float projMatrix[16];
    int32_t cameraId;
    uint8_t cullOverride;
    int32_t targets[4];
    int32_t depthSource;
};

constexpr int32_t kSurfaceStackSize = 17;
constexpr int32_t kMaxSurfaceDimension = 8192;

extern bool g_createsurfacedepthbuffers;
extern int32_t currenttargets[4];
extern int32_t currentDepthBuffer;
extern SurfaceStackEntry SurfaceStack[kSurfaceStackSize];
extern int32_t StackSP;

// What the surface stack needs of the cameras, which sit in a higher library.
// The camera code installs these; until it does there is no active camera and
// the renderer's 2D view stands in for the default camera.
struct SurfaceCameraHooks {
    // The active camera's id (-1 none), with its view rectangle and angle and its
    // view and projection matrices.
    int32_t (*getActive)(float view[5], float viewMatrix[16], float projMatrix[16]) = nullptr;
    bool (*exists)(int32_t id) = nullptr;
    void (*setActive)(int32_t id) = nullptr;
    // Gives the camera these matrices and applies them.
    void (*setMatrices)(int32_t id, const float viewMatrix[16], const float projMatrix[16]) = nullptr;
    // Makes the default camera show this area and makes it the active camera.
    void (*updateDefault)(float x, float y, float w, float h, float angle) = nullptr;
    // Moves the active camera to this area.
    void (*updateActive)(float x, float y, float w, float h, float angle) = nullptr;
    int32_t (*defaultId)() = nullptr;
    // The GUI pass is drawing, and the switch to its coordinates.
    bool (*inGUI)() = nullptr;
    void (*setGuiView)() = nullptr;
};
extern SurfaceCameraHooks g_SurfaceCameraHooks;

// ---- engine operations ----
SurfaceRecord* GR_Surface_Get(int32_t id);
// Every surface of the table, in id order.
std::vector<SurfaceRecord> GR_Surface_List();
bool GR_Surface_Exists(int32_t id);
bool GR_Surface_Is_Format_Supported(int32_t format);
const char* GetSurfaceFormatName(int32_t format);
int32_t GR_Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format);
void GR_Surface_Free(int32_t id, bool force);
bool GR_Texture_Free_Only(int32_t id);
bool GR_Surface_Resize(int32_t id, int32_t width, int32_t height);
void GR_Surface_FreeAll();
int32_t GR_Surface_Get_Width(int32_t id);
int32_t GR_Surface_Get_Height(int32_t id);
int32_t GR_Surface_Get_Texture(int32_t id);
int32_t GR_Surface_Get_Texture_Depth(int32_t id);
bool GR_Surface_Has_Depth(int32_t id);
int32_t GR_Surface_Get_Format(int32_t id);
bool FindActiveSurface(int32_t id);
bool ZZVQL_surface_set_target_ext(int32_t stage, int32_t id, int32_t depthId);
bool ZZVQL_surface_reset_target();
int32_t ZZVQL_surface_get_target();
int32_t ZZVQL_surface_get_target_ext(int32_t stage);
int32_t ZZVQL_surface_get_target_depth();
void GR_handle_destroyed_camera(int32_t cameraId);

void GR_Surface_DrawSimple(int32_t id, float x, float y);
void GR_Surface_Draw(int32_t id, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                     float alpha);
void GR_Surface_DrawStretched(int32_t id, float x, float y, float w, float h, uint32_t colour, float alpha);
bool ZZVQL_draw_surface_part_ext(int32_t id, float left, float top, float w, float h, float x, float y, float xscale,
                                 float yscale, uint32_t colour, float alpha);
void GR_Surface_DrawGeneral(int32_t id, float left, float top, float w, float h, float x, float y, float xscale,
                            float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
void GR_Surface_DrawTiled(int32_t id, float x, float y, float xscale, float yscale, bool htiled, bool vtiled,
                          float left, float top, float right, float bottom, uint32_t colour, float alpha);
IBitmap* GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h);

// The table, ids, stack and target state as at program start (frees the records;
// their textures belong to the texture table, which is reset on its own).
void Surfaces_Reset();

namespace Graphics {
// Reads a rectangle of a texture (a Texture record): the CPU image when there
// is one, else through a temporary framebuffer (rows bottom first). Null for a
// texture without either.
uint8_t* Texture_GrabRect(void* texture, int32_t x, int32_t y, int32_t w, int32_t h);
// Reads a rectangle of a render-target texture in its own format, rows bottom first.
uint8_t* Surface_GrabRect(void* surfaceTexture, int32_t x, int32_t y, int32_t w, int32_t h);
// Writes w x h pixels into a render-target texture, clipped to it.
void Surface_SetRect(const void* pixels, void* surfaceTexture, int32_t x, int32_t y, int32_t w, int32_t h);
// Copies a rectangle of one texture into another at (dx, dy).
void SurfaceCopy(void* dst, int32_t dx, int32_t dy, void* src, int32_t sx, int32_t sy, int32_t w, int32_t h);
}  // namespace Graphics
