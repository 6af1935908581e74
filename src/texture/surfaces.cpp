/*
 * Keeps a table of surfaces, each pairing a colour texture with an optional depth texture, and
 * directs rendering into them. Creation makes the textures and fills a record; drawing, queries
 * and pixel reads look the record up by id and pass its texture on. Setting a target at stage 0
 * pushes the old targets, viewport and camera on a stack, and a reset pops them, so the two calls
 * must be paired. The current targets and the stack are shared state that freeing and resizing
 * consult first. Hooks installed at static initialisation let the device and buffer code reach the
 * surfaces.
 */
#include "texture/surfaces.h"

#include "core/console.h"
#include "core/error.h"
#include "core/memory_manager.h"
#include "graphics/device.h"
#include "graphics/matrices.h"
#include "graphics/vertex_batch.h"
#include "io/buffer.h"
#include "platform/device.h"
#include "texture/app_surface.h"
#include "texture/bitmaps.h"
#include "texture/gl_texture.h"
#include "texture/primitives.h"
#include "texture/render_targets.h"
#include "texture/texture_table.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

// Read at each creation, so a change affects surfaces made or resized afterwards and leaves
// existing ones as they are.
bool g_createsurfacedepthbuffers = true;
// Surface ids per stage, not texture ids; -1 means no surface is bound there.
int32_t currenttargets[4] = {-1, -1, -1, -1};
// The id of the surface whose depth texture is in use, which may differ from the surface in stage
// 0.
int32_t currentDepthBuffer = -1;
SurfaceStackEntry SurfaceStack[kSurfaceStackSize];
// Index of the next free entry: the live ones are 0 to StackSP - 1.
int32_t StackSP = 0;
SurfaceCameraHooks g_SurfaceCameraHooks;

namespace {

// The surface table, in id order.
std::map<int32_t, SurfaceRecord*>& Table() {
    // A function-local static is built on first use, so the table is ready even for a call made
    // during static initialisation.
    static std::map<int32_t, SurfaceRecord*> table;
    return table;
}

// Deletes the record only; its textures must be freed beforehand or they lose their owner. An
// unknown id is ignored.
void Remove(int32_t id) {
    auto& table = Table();
    auto it = table.find(id);
    if (it == table.end()) return;
    delete it->second;
    table.erase(it);
}

// Looks at the current binding alone, not at saved stack entries; FindActiveSurface covers both.
bool BoundNow(int32_t id) {
    for (int32_t t : currenttargets)
        if (t == id) return true;
    return currentDepthBuffer == id;
}

// Depends on g_RenderTargetActive, so it is called after the device target has been switched or
// restored.
void SetCoordFix() { g_GLCoordFixScaleY = g_RenderTargetActive == -1 ? 0.0f : -1.0f; }

// Both ids go back to -1 because GR_Texture_Free_Only keeps the record, which must not go on
// naming freed textures.
void FreeTextures(SurfaceRecord* s) {
    GR_Texture_Free(s->texture);
    if (s->depthTexture != -1) GR_Texture_Free(s->depthTexture);
    s->texture = -1;
    s->depthTexture = -1;
}

// Drops the record even when an existing surface was being remade, so a failed resize destroys the
// surface. The application surface's reported size falls to 1 by 1.
bool FailCreate(int32_t id) {
    if (id == g_ApplicationSurface) g_ApplicationWidth = g_ApplicationHeight = 1;
    Remove(id);
    return false;
}

// A texture made for a surface is usable: it exists, its format could be made,
// and with the device open it has its GL objects.
bool Usable(int32_t textureId, bool depth) {
    Texture* t = GR_Texture_Get_Surface(textureId);
    if (t == nullptr || t->decodeFailed) return false;
    // Before the device is open there are no GL objects to ask for, so a texture that has not
    // failed is accepted.
    if (!g_GraphicsInitialised) return true;
    // A depth texture may be held either as a GL texture object or as a depth buffer name, and one
    // of them is enough.
    return depth ? (t->HasGLObject() || t->depthBuffer != kNoGLName) : t->HasGLObject();
}

// Returns the module to its starting state, with ids counting from 0 again. It touches neither
// textures nor the device, unlike GR_Surface_FreeAll, which frees textures and lets ids run on.
void ResetAll() {
    for (auto& [id, record] : Table()) delete record;
    Table().clear();
    g_currSurfID = 0;
    g_createsurfacedepthbuffers = true;
    for (int32_t& t : currenttargets) t = -1;
    currentDepthBuffer = -1;
    StackSP = 0;
    std::memset(SurfaceStack, 0, sizeof SurfaceStack);
}

struct InstallAtStart {
    // The constructor runs during static initialisation, so the hook needs no explicit setup call.
    InstallAtStart() { g_DeviceResourceHooks.freeAllSurfaces = &GR_Surface_FreeAll; }
} s_installAtStart;

}  // namespace

void Surfaces_Reset() { ResetAll(); }

// Returns copies in id order, so changing an element does not change the table.
std::vector<SurfaceRecord> GR_Surface_List() {
    std::vector<SurfaceRecord> out;
    for (const auto& [id, record] : Table())
        if (record != nullptr) out.push_back(*record);
    return out;
}

SurfaceRecord* GR_Surface_Get(int32_t id) {
    auto& table = Table();
    auto it = table.find(id);
    return it == table.end() ? nullptr : it->second;
}

bool GR_Surface_Exists(int32_t id) { return GR_Surface_Get(id) != nullptr; }

// The mask has bits 6 and 9 to 15 set, the formats GetSurfaceFormatName can name. For format 9 the
// shift gives 0x7F, whose low bit is 1, so it is supported; format 7 gives 508, which is even, so
// it is not. The range test comes first to keep the shift count valid.
bool GR_Surface_Is_Format_Supported(int32_t format) { return format >= 0 && format < 16 && ((0xFE40 >> format) & 1) != 0; }

const char* GetSurfaceFormatName(int32_t format) {
    switch (format) {
        case 6: return "surface_rgba8unorm";
        case 9: return "surface_r16float";
        case 10: return "surface_r32float";
        case 11: return "surface_rgba4unorm";
        case 12: return "surface_r8unorm";
        case 13: return "surface_rg8unorm";
        case 14: return "surface_rgba16float";
        case 15: return "surface_rgba32float";
        default: return "surface_unknown";
    }
}

// A negative id asks for a new surface; any other id remakes an existing one in place. In the
// second case the old textures are not freed here, so the caller must do that first, as
// GR_Surface_Resize does. Returns the id, or -1 on failure.
int32_t GR_Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format) {
    SurfaceRecord* record;
    if (id < 0) {
        // Ids already in the table are skipped. If the counter is 5 and 5 is taken, the surface
        // gets 6 and the counter becomes 7. A later failure does not lower the counter again.
        id = g_currSurfID;
        while (GR_Surface_Exists(id)) ++id;
        record = new SurfaceRecord{id, -1, -1, 0, 0};
        g_currSurfID = id + 1;
        Table()[id] = record;
    } else {
        record = GR_Surface_Get(id);
        if (record == nullptr) return -1;
    }
    const int32_t colour = GR_Texture_Create_Empty(width, height, true, false, format);
    if (!Usable(colour, false)) {
        GR_Texture_Free(colour);
        FailCreate(id);
        return -1;
    }
    int32_t depth = -1;
    if (g_createsurfacedepthbuffers) {
        depth = GR_Texture_Create_Empty(width, height, false, true, eTextureFormat_Depth24Stencil8);
        if (!Usable(depth, true)) {
            GR_Texture_Free(depth);
            GR_Texture_Free(colour);
            FailCreate(id);
            return -1;
        }
    }
    // The record is filled only once both textures are usable, so it never ends up with half a
    // pair.
    record->texture = colour;
    record->depthTexture = depth;
    record->width = width;
    record->height = height;
    // The application surface's size is kept in globals too, and the size queries answer from
    // those.
    if (id == g_ApplicationSurface) {
        g_ApplicationWidth = width;
        g_ApplicationHeight = height;
    }
    return id;
}

void GR_Surface_Free(int32_t id, bool force) {
    // The application surface survives an ordinary free; only a forced one removes it.
    if (id == g_ApplicationSurface && !force) return;
    // Queued draws may still refer to the texture, so they have to go out before it is freed.
    Graphics::Flush();
    SurfaceRecord* s = GR_Surface_Get(id);
    if (s == nullptr) return;
    // Pops one stack level first, so that the device stops rendering into textures about to be
    // freed.
    if (BoundNow(id)) ZZVQL_surface_reset_target();
    FreeTextures(s);
    Remove(id);
}

// Releases the textures but keeps the record and its id, leaving an empty 0 by 0 surface that
// GR_Surface_Create can fill again. Returns false for an unknown id.
bool GR_Texture_Free_Only(int32_t id) {
    Graphics::Flush();
    SurfaceRecord* s = GR_Surface_Get(id);
    if (s == nullptr) return false;
    if (BoundNow(id)) ZZVQL_surface_reset_target();
    FreeTextures(s);
    s->width = s->height = 0;
    if (id == g_ApplicationSurface) g_ApplicationWidth = g_ApplicationHeight = 1;
    return true;
}

bool GR_Surface_Resize(int32_t id, int32_t width, int32_t height) {
    // Saved stack entries count as well, because a later reset would make the surface a target
    // again.
    if (FindActiveSurface(id)) {
        ZZError(
            "Surface in use via surface_set_target(). It can not be resized until it has been removed from the "
            "surface stack.");
        return false;
    }
    // Must be read before the textures go: the format is stored on the colour texture, and
    // afterwards the lookup would yield 0.
    const int32_t format = GR_Surface_Get_Format(id);
    GR_Texture_Free_Only(id);
    return GR_Surface_Create(width, height, id, format) >= 0;
}

void GR_Surface_FreeAll() {
    // Textures are freed in a first pass while the records stay in the table, and the second pass
    // deletes the records. A reset may run during the first pass, but the map itself is not
    // altered until the end.
    for (auto& [id, s] : Table()) {
        if (BoundNow(id)) ZZVQL_surface_reset_target();
        FreeTextures(s);
    }
    for (auto& [id, s] : Table()) delete s;
    Table().clear();
    g_ApplicationSurface = APPLICATION_SURFACE_NONE;
}

int32_t GR_Surface_Get_Width(int32_t id) {
    if (id == g_ApplicationSurface) return g_ApplicationWidth;
    const SurfaceRecord* s = GR_Surface_Get(id);
    return s != nullptr ? s->width : -1;
}
int32_t GR_Surface_Get_Height(int32_t id) {
    if (id == g_ApplicationSurface) return g_ApplicationHeight;
    const SurfaceRecord* s = GR_Surface_Get(id);
    return s != nullptr ? s->height : -1;
}
int32_t GR_Surface_Get_Texture(int32_t id) {
    const SurfaceRecord* s = GR_Surface_Get(id);
    return s != nullptr ? s->texture : -1;
}
int32_t GR_Surface_Get_Texture_Depth(int32_t id) {
    const SurfaceRecord* s = GR_Surface_Get(id);
    return s != nullptr ? s->depthTexture : -1;
}
bool GR_Surface_Has_Depth(int32_t id) {
    const SurfaceRecord* s = GR_Surface_Get(id);
    return s != nullptr && s->depthTexture != -1;
}
// Returns 0 for a missing surface or texture, a value GR_Surface_Is_Format_Supported rejects.
int32_t GR_Surface_Get_Format(int32_t id) {
    const SurfaceRecord* s = GR_Surface_Get(id);
    if (s == nullptr) return 0;
    const Texture* t = GR_Texture_Get_Surface(s->texture);
    return t != nullptr ? t->format : 0;
}

bool FindActiveSurface(int32_t id) {
    for (int32_t t : currenttargets)
        if (t == id) return true;
    if (id >= 0 && currentDepthBuffer == id) return true;
    // With surface 3 set and then surface 4 on top, 3 is no longer current but sits in the second
    // entry, so it is still in use.
    for (int32_t i = 0; i < StackSP; ++i) {
        const SurfaceStackEntry& e = SurfaceStack[i];
        for (int32_t t : e.targets)
            if (t == id) return true;
        if (e.depthSource == id) return true;
    }
    return false;
}

// Stage 0 pushes the present state and then switches target, viewport and view. Stages 1 to 3 only
// bind an extra colour target and ignore the depth texture. Returns false if the target could not
// be set.
bool ZZVQL_surface_set_target_ext(int32_t stage, int32_t id, int32_t depthId) {
    // With no depth surface named, stage 0 uses the depth texture of the surface itself.
    if (stage == 0 && depthId == -1) depthId = id;
    if (stage < 0 || stage > 3) {
        dbg_csol->Output("surface_set_target failing as stage not valid %d %d\n", stage, StackSP);
        return false;
    }
    // Binding what is already bound needs no device work, so it skips the flush and the
    // open-device check.
    const bool changes = currenttargets[stage] != id || (stage == 0 && currentDepthBuffer != depthId);
    if (changes) {
        if (!g_GraphicsInitialised) {
            dbg_csol->Output("surface_set_target failing as graphics are not valid %d\n", StackSP);
            return false;
        }
        // Queued draws belong to the old target and must reach it before the switch.
        Graphics::Flush();
    }
    SurfaceRecord* s = GR_Surface_Get(id);
    if (s == nullptr) {
        ZZError("Trying to set a surface target that does not exist.");
        return false;
    }
    Texture* depthTexture = nullptr;
    if (depthId != -1) {
        const SurfaceRecord* d = GR_Surface_Get(depthId);
        if (d == nullptr) {
            ZZError("Trying to use a depth buffer of a surface target that does not exist.");
            return false;
        }
        // A surface made without depth leaves this null, so the target is set with colour alone.
        depthTexture = d->depthTexture != -1 ? GR_Texture_Get_Surface(d->depthTexture) : nullptr;
    }
    Texture* colour = GR_Texture_Get_Surface(s->texture);
    if (colour == nullptr) {
        dbg_csol->Output("surface_set_target failing as texture is NULL\n");
        return false;
    }
    if (StackSP >= kSurfaceStackSize) {
        ZZError("Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    // Nothing is pushed for the extra stages. Each entry saves all four targets, so setting stage
    // 0 to 5 and then stage 1 to 6 is undone by a single reset.
    if (stage >= 1) {
        if (!changes) return true;
        currenttargets[stage] = id;
        return Graphics::SetRenderTarget(stage, colour, nullptr);
    }
    SurfaceStackEntry& e = SurfaceStack[StackSP];
    e.viewport[0] = g_ViewPortX, e.viewport[1] = g_ViewPortY, e.viewport[2] = g_ViewPortW, e.viewport[3] = g_ViewPortH;
    e.cameraId = -1;
    if (g_SurfaceCameraHooks.getActive != nullptr)
        e.cameraId = g_SurfaceCameraHooks.getActive(e.view, e.viewMatrix, e.projMatrix);
    // Without an active camera the five view area values are saved instead, and -1 tells the reset
    // that there are no camera matrices to restore.
    if (e.cameraId < 0) {
        e.cameraId = -1;
        e.view[0] = g_ViewAreaX, e.view[1] = g_ViewAreaY, e.view[2] = g_ViewAreaW, e.view[3] = g_ViewAreaH;
        e.view[4] = g_ViewAreaA;
    }
    e.cullOverride = g_IgnoreSpriteCull ? 1 : 0;
    std::copy(currenttargets, currenttargets + 4, e.targets);
    e.depthSource = currentDepthBuffer;
    // Pushes even when nothing changes, so that each successful stage 0 set has its own reset.
    // Setting surface 5 twice pushes two entries; the first reset finds equal targets and leaves
    // the device alone, the second restores it.
    ++StackSP;
    if (!changes) return true;
    if (!Graphics::SaveRenderTarget()) {
        ZZError("surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    if (!Graphics::SetRenderTarget(0, colour, depthTexture)) {
        dbg_csol->Output("surface_set_target failing as SetRenderTarget failed %d\n", StackSP);
        return false;
    }
    GR_D3D_Set_View_Port(0, 0, s->width, s->height);
    const float w = static_cast<float>(s->width), h = static_cast<float>(s->height);
    if (g_SurfaceCameraHooks.updateDefault != nullptr)
        g_SurfaceCameraHooks.updateDefault(0.0f, 0.0f, w, h, 0.0f);
    else
        GR_D3D_Set_View_Area(0.0f, 0.0f, w, h, 0.0f);
    SetCoordFix();
    // Updated only after the device has accepted the target; the comparisons in later sets and
    // resets rely on these values.
    currenttargets[0] = id;
    currentDepthBuffer = depthId;
    return true;
}

bool ZZVQL_surface_reset_target() {
    if (StackSP < 1) {
        ZZError("Unbalanced surface stack. you are trying to pop a surface that has not been set.");
        return false;
    }
    // The reference stays readable after StackSP drops, since a slot is overwritten by the next
    // push, not by the pop.
    const SurfaceStackEntry& e = SurfaceStack[StackSP - 1];
    // Mirrors the test made when setting: the device target was saved only for a real change, so
    // it may be restored only for one.
    const bool differs = !std::equal(e.targets, e.targets + 4, currenttargets) || e.depthSource != currentDepthBuffer;
    if (differs) {
        if (!g_GraphicsInitialised) {
            dbg_csol->Output("surface_reset_target failing as graphics not valid %d\n", StackSP);
            return false;
        }
        Graphics::Flush();
        if (!Graphics::RestoreRenderTarget()) {
            dbg_csol->Output("surface_reset_target failing as RestoreRenderTarget fails %d\n", StackSP);
            return false;
        }
        SetCoordFix();
    }
    // The failure returns come before this point, so a failed device restore leaves the entry on
    // the stack.
    --StackSP;
    std::copy(e.targets, e.targets + 4, currenttargets);
    currentDepthBuffer = e.depthSource;
    GR_Set_IgnoreSpriteCull(e.cullOverride != 0);
    // Back at the bottom of the stack during GUI drawing, the GUI view takes the place of the
    // saved viewport and camera.
    if (StackSP == 0 && g_SurfaceCameraHooks.inGUI != nullptr && g_SurfaceCameraHooks.inGUI()) {
        if (g_SurfaceCameraHooks.setGuiView != nullptr) g_SurfaceCameraHooks.setGuiView();
        return true;
    }
    if (!differs) return true;
    GR_D3D_Set_View_Port(e.viewport[0], e.viewport[1], e.viewport[2], e.viewport[3]);
    const auto& hooks = g_SurfaceCameraHooks;
    // A camera that still exists gets its saved matrices back, and that is enough unless it is the
    // default camera, which goes on to have its view area updated too.
    if (e.cameraId >= 0 && hooks.exists != nullptr && hooks.exists(e.cameraId)) {
        if (hooks.setActive != nullptr) hooks.setActive(e.cameraId);
        if (hooks.setMatrices != nullptr) hooks.setMatrices(e.cameraId, e.viewMatrix, e.projMatrix);
        if (hooks.defaultId == nullptr || e.cameraId != hooks.defaultId()) return true;
    }
    if (hooks.updateActive != nullptr)
        hooks.updateActive(e.view[0], e.view[1], e.view[2], e.view[3], e.view[4]);
    else
        GR_D3D_Set_View_Area(e.view[0], e.view[1], e.view[2], e.view[3], e.view[4]);
    // Reached with matrices still to restore when the saved camera is the default one or is gone.
    // They are then applied to whichever camera is active now.
    if (e.cameraId != -1 && hooks.getActive != nullptr && hooks.setMatrices != nullptr) {
        float view[5], vm[16], pm[16];
        const int32_t active = hooks.getActive(view, vm, pm);
        if (active >= 0) hooks.setMatrices(active, e.viewMatrix, e.projMatrix);
    }
    return true;
}

int32_t ZZVQL_surface_get_target() { return currenttargets[0]; }
int32_t ZZVQL_surface_get_target_ext(int32_t stage) { return stage >= 0 && stage <= 3 ? currenttargets[stage] : -1; }
int32_t ZZVQL_surface_get_target_depth() { return currentDepthBuffer; }

void GR_handle_destroyed_camera(int32_t cameraId) {
    // The mark is -2 rather than -1 because the entry still holds matrices worth restoring; -1
    // would make the reset skip them.
    for (int32_t i = 0; i < StackSP; ++i)
        if (SurfaceStack[i].cameraId == cameraId) SurfaceStack[i].cameraId = -2;
}

// ---- drawing ----

void GR_Surface_DrawSimple(int32_t id, float x, float y) {
    if (const SurfaceRecord* s = GR_Surface_Get(id); s != nullptr) GR_Texture_Draw_Simple(s->texture, x, y);
}

void GR_Surface_Draw(int32_t id, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                     float alpha) {
    // The factor turns degrees into radians, so 90 becomes about 1.5708.
    if (const SurfaceRecord* s = GR_Surface_Get(id); s != nullptr)
        GR_Texture_Draw(s->texture, 0.0f, 0.0f, x, y, xscale, yscale, angle * 0.017453292f, colour, alpha);
}

void GR_Surface_DrawStretched(int32_t id, float x, float y, float w, float h, uint32_t colour, float alpha) {
    const SurfaceRecord* s = GR_Surface_Get(id);
    // The size test prevents a division by zero, since a surface whose textures were freed has
    // size 0 by 0. Otherwise a 50 wide surface drawn 200 wide gets a scale of 4.
    if (s == nullptr || w <= 0.0f || h <= 0.0f || s->width < 1 || s->height < 1) return;
    GR_Texture_Draw(s->texture, 0.0f, 0.0f, x, y, w / static_cast<float>(s->width), h / static_cast<float>(s->height),
                    0.0f, colour, alpha);
}

bool ZZVQL_draw_surface_part_ext(int32_t id, float left, float top, float w, float h, float x, float y, float xscale,
                                 float yscale, uint32_t colour, float alpha) {
    const SurfaceRecord* s = GR_Surface_Get(id);
    if (s == nullptr) {
        ZZError("Trying to use non-existing surface.");
        return false;
    }
    return GR_Texture_Draw_Part(s->texture, left, top, w, h, x, y, xscale, yscale, 0.0f, colour, alpha);
}

void GR_Surface_DrawGeneral(int32_t id, float left, float top, float w, float h, float x, float y, float xscale,
                            float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
    if (const SurfaceRecord* s = GR_Surface_Get(id); s != nullptr)
        GR_Texture_Draw_Part_Color(s->texture, left, top, w, h, x, y, xscale, yscale, angle * 0.017453292f, c1, c2, c3,
                                   c4, alpha);
}

void GR_Surface_DrawTiled(int32_t id, float x, float y, float xscale, float yscale, bool htiled, bool vtiled,
                          float left, float top, float right, float bottom, uint32_t colour, float alpha) {
    // The region arrives as edges but is passed on as a size: left 10 and right 110 become a width
    // of 100.
    if (const SurfaceRecord* s = GR_Surface_Get(id); s != nullptr)
        GR_Texture_Draw_Tiled(s->texture, 0.0f, 0.0f, x, y, xscale, yscale, htiled, vtiled, left, top, right - left,
                              bottom - top, colour, alpha);
}

// Copies a rectangle of the surface into a new 32-bit bitmap of exactly w by h, even if part of it
// lies outside the surface. Returns null if the device is closed, the texture is missing, the
// format is another one, or the size is not positive or exceeds 8192 * 8192 pixels.
IBitmap* GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!g_GraphicsInitialised) return nullptr;
    const SurfaceRecord* s = GR_Surface_Get(id);
    Texture* t = s != nullptr ? GR_Texture_Get_Surface(s->texture) : nullptr;
    if (t == nullptr || w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > int64_t{8192} * 8192) return nullptr;
    Graphics::Flush();
    if (t->format != eTextureFormat_A8R8G8B8) {
        dbg_csol->Output("GR_Surface_Screenshot_Part - can't add surface with format %s, must be %s\n",
                         GetSurfaceFormatName(t->format), GetSurfaceFormatName(eTextureFormat_A8R8G8B8));
        return nullptr;
    }
    uint8_t* pixels;
    // The far edges are computed in 64 bits because x + w can overflow 32.
    const int64_t x2 = static_cast<int64_t>(x) + w, y2 = static_cast<int64_t>(y) + h;
    if (x >= 0 && y >= 0 && x2 <= t->width && y2 <= t->height) {
        pixels = Graphics::Surface_GrabRect(t, x, y, w, h);
    } else {
        dbg_csol->Output("Trying to grab data from outside surface bounds: x = %d, y = %d, w = %d, h = %d\n", x, y, w, h);
        pixels = static_cast<uint8_t*>(VQ_ALLOC(static_cast<size_t>(w) * h * 4, true));
        // Clips the rectangle to the texture. With x = -2, w = 10 and a texture 8 wide, ix is 0
        // and iw is 8, so each grabbed row lands 2 pixels into its 10 pixel destination row.
        const int64_t ix = std::max<int64_t>(x, 0), iy = std::max<int64_t>(y, 0);
        const int64_t iw = std::min<int64_t>(x2, t->width) - ix, ih = std::min<int64_t>(y2, t->height) - iy;
        if (iw > 0 && ih > 0) {
            uint8_t* inside = Graphics::Surface_GrabRect(t, static_cast<int32_t>(ix), static_cast<int32_t>(iy),
                                                         static_cast<int32_t>(iw), static_cast<int32_t>(ih));
            if (inside != nullptr) {
                for (int64_t r = 0; r < ih; ++r)
                    std::memcpy(pixels + ((iy - y + r) * w + (ix - x)) * 4, inside + r * iw * 4,
                                static_cast<size_t>(iw * 4));
                MemoryManager::Free(inside);
            }
        }
    }
    if (pixels == nullptr) return nullptr;
    IBitmap* bitmap = IBitmap::Create();
    bitmap->SetPixelFormat(pf32bit);
    bitmap->SetWidth(w);
    bitmap->SetHeight(h);
    for (int32_t r = 0; r < h; ++r) {
        void* row = nullptr;
        int32_t stride = 0;
        bitmap->LockBits(r, &row, &stride);
        std::memcpy(row, pixels + static_cast<size_t>(r) * w * 4, static_cast<size_t>(w) * 4);
        bitmap->UnlockBits(row);
    }
    MemoryManager::Free(pixels);
    return bitmap;
}

// ---- surface pixels for buffers ----

namespace {

// Bytes per pixel of a surface texture format: formats 6 to 15, 1 for any other.
int32_t SurfaceBytesPerPixel(int32_t format) {
    // Indexed by format - 6, so format 14 reads entry 8, which is 8 bytes.
    static const int32_t kBytes[] = {4, 1, 4, 2, 4, 2, 1, 2, 8, 16};
    return format >= 6 && format <= 15 ? kBytes[format - 6] : 1;
}

Texture* SurfaceColourTexture(int surface) {
    const SurfaceRecord* s = GR_Surface_Get(surface);
    return s != nullptr ? GR_Texture_Get_Surface(s->texture) : nullptr;
}

// Depth textures are not read back or written on this renderer: the depth
// forms find no texture and fail.
bool BufferSurfaceDescribe(int surface, bool depth, int* width, int* height, int* bytesPerPixel) {
    const Texture* t = depth ? nullptr : SurfaceColourTexture(surface);
    if (t == nullptr) return false;
    *width = GR_Surface_Get_Width(surface);
    *height = GR_Surface_Get_Height(surface);
    *bytesPerPixel = SurfaceBytesPerPixel(t->format);
    return true;
}

// Grabs the whole surface, or returns null if there is no colour texture to read.
uint8_t* BufferSurfaceGrab(int surface, bool depth) {
    Texture* t = depth ? nullptr : SurfaceColourTexture(surface);
    if (t == nullptr) return nullptr;
    return Graphics::Surface_GrabRect(t, 0, 0, GR_Surface_Get_Width(surface), GR_Surface_Get_Height(surface));
}

bool BufferSurfaceSet(int surface, bool depth, const uint8_t* pixels) {
    Texture* t = depth ? nullptr : SurfaceColourTexture(surface);
    if (t == nullptr) return false;
    Graphics::Surface_SetRect(pixels, t, 0, 0, GR_Surface_Get_Width(surface), GR_Surface_Get_Height(surface));
    // New pixels: the flag a transfer clears.
    constexpr int32_t kTransferClearedFlag = 0x800;
    t->flags &= ~kTransferClearedFlag;
    return true;
}

// The constant exists so that its initialiser runs at static initialisation and fills in the
// hooks.
const bool kBufferSurfaceHooksInstalled = [] {
    g_BufferSurfaceHooks.exists = [](int surface) { return GR_Surface_Exists(surface); };
    g_BufferSurfaceHooks.describe = &BufferSurfaceDescribe;
    g_BufferSurfaceHooks.grab = &BufferSurfaceGrab;
    g_BufferSurfaceHooks.set = &BufferSurfaceSet;
    return true;
}();

}  // namespace
