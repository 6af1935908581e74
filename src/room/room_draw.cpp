/*
 * Draws a frame of the running room in fixed stages: pre-draw event, the room (once per visible
 * view, or once whole), post-draw event, present of the application surface, GUI pass, cursor.
 * Draw_Room runs the stages, and DrawTheRoom wraps DrawRoomLayers between the draw-begin and
 * draw-end events. The event walkers ask QuickPath whether the walk can be skipped or cut to one
 * layer, then go through the layer list from last to first. g_roomExtents is shared state: each
 * walker and DrawTheRoom overwrite it with their rectangle, so callers pass local copies. The list
 * update hook runs after each event or layer pass, not inside one.
 */
#include "room/room_draw.h"

#include "core/arguments.h"
#include "core/console.h"
#include "core/error.h"
#include "core/game_globals.h"
#include "core/support.h"
#include "graphics/device.h"
#include "graphics/matrices.h"
#include "graphics/vertex_batch.h"
#include "instance/event_dispatch.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "platform/input_state.h"
#include "room/cameras.h"
#include "room/effects.h"
#include "room/layer_draw.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_pending.h"
#include "room/run_room.h"
#include "room/views.h"
#include "room/window_views.h"
#include "sprite/sprites.h"
#include "texture/app_surface.h"
#include "texture/primitives.h"
#include "texture/shader.h"
#include "texture/surfaces.h"
#include "vm/debug_hooks.h"
#include "vm/event_state.h"
#include "vm/method_calls.h"
#include "vm/script.h"

#include <cstring>

int32_t g_CurrViewSurfaceTexture = -1;
int32_t g_Which = 1;
int64_t g_GLSleepTime = 0;
int32_t g_OldApplicationWidth = 0, g_OldApplicationHeight = 0;
bool g_creatingApplicationSurface = false;
void (*g_pUpdateActiveLists)() = nullptr;
void (*g_pfnUILayersLayout)(float left, float top, float right, float bottom, int32_t pass) = nullptr;

namespace {

constexpr uint32_t kDrawableMask = INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_VISIBLE |
                                   INSTANCE_FLAG_PROVISIONALLY_DEAD;

// The hook is null until something installs it, so a frame can be drawn without one.
void UpdateLists() {
    if (g_pUpdateActiveLists != nullptr) g_pUpdateActiveLists();
}


// The mask holds layer type bits: 3 takes types 1 and 2, 4 takes type 4. A type 4 layer tested
// with mask 3 gives 4 & 3 = 0 and is passed over.
bool LayerSelected(const CLayer* layer, int32_t mask) { return layer->m_visible && (layer->m_type & mask) != 0; }

bool HasEffect(const CLayer* layer) { return KindOf(layer->m_effect) != VALUE_UNDEFINED && layer->m_effectEnabled; }

// The effect's layer_begin runs before the layer's shader is set, and the begin script after it,
// so the script already draws with that shader. A shader id of -1 leaves the current shader alone.
void LayerBegin(CLayer* layer, int32_t type, int32_t subtype, bool runScript) {
    ExecuteEffectFunction(layer, "layer_begin", type, subtype);
    if (layer->m_shaderID != -1) ZZVQL_shader_set(layer->m_shaderID);
    if (runScript) ExecuteLayerScript(layer->m_id, &layer->m_beginScript, type, subtype);
}

// Undoes LayerBegin in reverse order: the end script still has the layer's shader, and layer_end
// runs after the shader is reset. Changes to one of the two functions need the matching change in
// the other.
void LayerEnd(CLayer* layer, int32_t type, int32_t subtype, bool runScript) {
    if (runScript) ExecuteLayerScript(layer->m_id, &layer->m_endScript, type, subtype);
    if (layer->m_shaderID != -1) Shader_Reset();
    ExecuteEffectFunction(layer, "layer_end", type, subtype);
}

// A forced depth, while switched on, replaces the depth of whichever layer is being drawn.
void SetLayerDepth(const CLayer* layer) {
    GR_3D_Set_Depth(CLayerManager::m_ForceDepth ? CLayerManager::m_ForcedDepth : static_cast<float>(layer->m_depth));
}

// The event on every eligible instance element of one layer, as one pass: only
// the raises and the window clear run between the instances.
void LayerEvents(CLayer* layer, int32_t type, int32_t subtype, bool preDraw, bool clear, bool* cleared) {
    const EventPass pass(type, subtype);
    for (CLayerElementBase* e = layer->m_elements.m_pFirst; e != nullptr; e = e->m_pNext) {
        if (e->Kind() != eLayerElementType_Instance) {
            // On a type 1 layer the first element that is not an instance ends the walk; on other
            // types such elements are stepped over, because instances may follow them.
            if (layer->m_type == 1) break;
            continue;
        }
        CInstance* inst = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
        if (inst == nullptr) continue;
        // BuildRoomLayerRuntimeData moves deactivated instances to the tail of a type 1 layer, so
        // the first one met means that the rest need no visit. Breaking that order would make this
        // line drop active instances.
        if (layer->m_type == 1 && (inst->m_Instflags & INSTANCE_FLAG_DEACTIVATED) != 0) break;
        // Of the bits in this mask the visible one must be set and the others clear, so a single
        // other masked bit is enough to skip the instance.
        if ((inst->m_Instflags & 0x100013u) != INSTANCE_FLAG_VISIBLE) continue;
        if (inst->m_pObject == nullptr || !inst->m_pObject->HasEventRecursive(type, subtype)) continue;
        // The clear waits until an instance is really about to receive the pre-draw event. The
        // flag is carried from layer to layer by the caller, so the window is cleared at most once
        // per event.
        if (preDraw && clear && !*cleared) {
            GR_Draw_Clear(GR_Window_Get_Color());
            *cleared = true;
        }
        pass.Raise(inst, inst);
    }
}

// Pre-draw runs without a layer view or depth. Its layer scripts are always tried, while the other
// events try them only once a script instance exists; ExecuteLayerScript can create that instance
// itself.
void VisitLayer(CLayer* layer, int32_t type, int32_t subtype, bool preDraw, bool clear, bool* cleared) {
    if (!preDraw) layer->SetView();
    const bool scripts = preDraw || CLayerManager::m_pScriptInstance != nullptr;
    LayerBegin(layer, type, subtype, scripts);
    if (!preDraw) SetLayerDepth(layer);
    LayerEvents(layer, type, subtype, preDraw, clear, cleared);
    LayerEnd(layer, type, subtype, scripts);
    if (!preDraw) layer->RestoreView();
}

// The quick paths: false when nothing can receive the event; otherwise true,
// with *single set to the one layer to visit, or null for the full walk.
bool QuickPath(int32_t type, int32_t subtype, CLayer** single) {
    *single = nullptr;
    // With a script instance present, layer scripts may have to run even if no object handles the
    // event, so the full walk is needed.
    if (CLayerManager::m_pScriptInstance != nullptr) return true;
    // Both numbers index the event tables below, so values outside them are refused first.
    if (type < 0 || type >= OBJECT_EVENT_TYPES || subtype < 0 || subtype >= OBJECT_EVENT_SUBTYPES) return false;
    const int32_t count = obj_numb_event[type][subtype];
    if (count == 0) return false;
    const CObjectEventList& list = obj_has_event[type][subtype];
    constexpr uint32_t kDead = INSTANCE_FLAG_MARKED | INSTANCE_FLAG_PROVISIONALLY_DEAD;
    // One object with exactly one instance needs a visit to that instance's layer alone. With two
    // or more instances they may lie on different layers, so the full walk is used.
    if (count == 1) {
        const CObjectVQ* object = list.list != nullptr ? g_ObjectHash.Find(list.list[0]) : nullptr;
        if (object == nullptr || object->m_Instances.empty()) return false;
        CInstance* first = object->m_Instances[0];
        if (first == nullptr || (first->m_Instflags & kDead) != 0) return false;
        if (object->m_Instances.size() > 1) return true;
        *single = CLayerManager::GetLayerFromID(Run_Room, first->m_nLayerID);
        // An instance whose layer id is not found in the running room gives no layer to visit, and
        // the event is skipped.
        return *single != nullptr;
    }
    // The count comes from a separate table, so the list's own capacity bounds the loop as well.
    for (int32_t n = 0; n < count && n < list.capacity; ++n) {
        const CObjectVQ* object = g_ObjectHash.Find(list.list[n]);
        if (object == nullptr || object->m_Instances.empty()) continue;
        const CInstance* first = object->m_Instances[0];
        if (first != nullptr && (first->m_Instflags & kDead) == 0) return true;
    }
    return false;
}

}  // namespace

// Calls the named function of the layer's effect with the layer id as its one argument. Does
// nothing for a null layer, an undefined or disabled effect, or a value that yields no effect
// object.
void ExecuteEffectFunction(CLayer* layer, const char* name, int32_t type, int32_t subtype) {
    if (layer == nullptr || !HasEffect(layer)) return;
    ZZObjectBase* effect = EffectsManager::GetEffectFromRValue(layer->m_effect);
    if (effect == nullptr) return;
    // The destructor puts the running event's type and number back after the call, so code that
    // raised the outer event still sees its own values.
    struct Saved {
        int32_t type = RunningEvent().type, number = RunningEvent().number;
        ~Saved() { RunningEvent().type = type, RunningEvent().number = number; }
    } saved;
    RunningEvent().type = type, RunningEvent().number = subtype;
    RValue id{};
    id.v32 = layer->m_id;
    id.kind = VALUE_INT32;
    CallObjectFunc(effect, name, 1, &id);
}

// Runs a layer's begin or end script with the running event set to the layer id, type and subtype.
// A script value holding an object is called as a method; otherwise the value is read as a script
// index and run on the shared script instance.
void ExecuteLayerScript(int32_t layerId, RValue* script, int32_t type, int32_t subtype) {
    if (script == nullptr) return;
    // The whole record is saved here, because the object field is overwritten too, unlike in
    // ExecuteEffectFunction.
    struct Saved {
        RunningEventRecord event = RunningEvent();
        ~Saved() { RunningEvent() = event; }
    } saved;
    RunningEvent().object = layerId, RunningEvent().type = type, RunningEvent().number = subtype;
    RValue result{};
    result.kind = VALUE_UNDEFINED;
    if (KindOf(*script) == VALUE_OBJECT) {
        Call_RValue(g_CM.m_pScriptInstance, &result, script, 0, nullptr);
        FREE_RValue(&result);
        return;
    }
    int32_t index = ZZGetInt32(script, 0);
    // An index of -1 means that the layer has no script, and it leaves before an instance is
    // created for it.
    if (index == -1) return;
    // The instance is made on first use and kept. While it exists, QuickPath returns true for each
    // event and VisitLayer runs the layer scripts.
    if (CLayerManager::m_pScriptInstance == nullptr)
        CLayerManager::m_pScriptInstance = new CInstance(0.0f, 0.0f, 0, g_DummyObjectIndex, false);
    auto* inst = static_cast<CInstance*>(CLayerManager::m_pScriptInstance);
    // For the length of the call the script instance counts as standing on this layer. Clear takes
    // the flag and the id away again, so the next layer's script does not inherit them.
    inst->m_Instflags |= INSTANCE_FLAG_ON_LAYER;
    inst->m_nLayerID = layerId;
    // Indices below 100000 are moved up by 100000 and larger ones are kept: 5 becomes 100005, and
    // 100005 stays as it is.
    if (index < 100000) index += 100000;
    struct Clear {
        CInstance* i;
        ~Clear() {
            i->m_Instflags &= ~static_cast<uint32_t>(INSTANCE_FLAG_ON_LAYER);
            i->m_nLayerID = -1;
        }
    } clear{inst};
    Script_Perform(index, inst, inst, 0, &result, static_cast<RValue*>(nullptr));
    FREE_RValue(&result);
}

// Raises the event on the layers that the mask selects. No window clear happens here, so the
// cleared flag is just a placeholder for VisitLayer.
void ExecuteDrawEvent(const float rect[4], int32_t type, int32_t subtype, int32_t mask) {
    // Set before the early returns, so the extents change even when nothing receives the event.
    std::memcpy(g_roomExtents, rect, sizeof(float) * 4);
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    CLayer* single = nullptr;
    if (!QuickPath(type, subtype, &single)) return;
    bool cleared = false;
    if (single != nullptr) {
        // The single layer still has to pass the mask: a lone instance on a type 4 layer gets no
        // event from a walk with mask 3.
        if (LayerSelected(single, mask)) VisitLayer(single, type, subtype, false, false, &cleared);
        return;
    }
    for (CLayer* layer = room->m_Layers.m_pLast; layer != nullptr; layer = layer->m_pPrev)
        if (LayerSelected(layer, mask)) VisitLayer(layer, type, subtype, false, false, &cleared);
}

// Returns whether the window was cleared on the way, so that Draw_Room knows if the clear is still
// owed. Layers are taken by visibility alone, whatever their type.
bool ExecutePreDrawEvent(const float rect[4], int32_t type, int32_t subtype, bool clear) {
    std::memcpy(g_roomExtents, rect, sizeof(float) * 4);
    CRoom* room = Run_Room;
    bool cleared = false;
    if (room == nullptr) return false;
    CLayer* single = nullptr;
    if (!QuickPath(type, subtype, &single)) return false;
    if (single != nullptr) {
        if (single->m_visible) VisitLayer(single, type, subtype, true, clear, &cleared);
        return cleared;
    }
    for (CLayer* layer = room->m_Layers.m_pLast; layer != nullptr; layer = layer->m_pPrev)
        if (layer->m_visible) VisitLayer(layer, type, subtype, true, clear, &cleared);
    return cleared;
}

void DrawRoomLayers(const float rect[4], int32_t mask) {
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    int32_t savedScissor[4];
    // Element clips change the scissor rectangle, so the one in force at entry is kept and put
    // back after each layer that leaves a clip active.
    std::memcpy(savedScissor, g_scissorRect, sizeof savedScissor);
    for (CLayer* layer = room->m_Layers.m_pLast; layer != nullptr; layer = layer->m_pPrev) {
        if (!LayerSelected(layer, mask)) continue;
        SetLayerDepth(layer);
        layer->SetView();
        LayerBegin(layer, kEventTypeDraw, 0, true);
        // Remembers which clip is active between neighbouring elements; null means the saved
        // scissor applies.
        const float* clipInForce = nullptr;
        for (CLayerElementBase* e = layer->m_elements.m_pFirst; e != nullptr; e = e->m_pNext) {
            if (!e->m_bVisible) continue;
            ApplyElementClip(layer, e, &clipInForce, savedScissor);
            // A false result ends this layer's elements, but the scissor, script, shader and view
            // steps after the loop still run.
            if (!DrawLayerElement(rect, layer, e)) break;
        }
        if (clipInForce != nullptr) {
            // Batched drawing has to be sent out while the clip still applies; changing the
            // scissor first would draw it with the wrong rectangle.
            Graphics::Flush();
            Graphics::ScissorRect(savedScissor[0], savedScissor[1], savedScissor[2], savedScissor[3]);
        }
        LayerEnd(layer, kEventTypeDraw, 0, true);
        layer->RestoreView();
    }
    Graphics::Flush();
}

void DrawTheRoom(const float rect[4], float viewW, float viewH) {
    VMProfileSpan span(6, 13);
    std::memcpy(g_roomExtents, rect, sizeof(float) * 4);
    // Draw events may overwrite g_roomExtents, so the passes below all use this copy.
    float r[4];
    std::memcpy(r, rect, sizeof r);
    if (Run_Room != nullptr && Run_Room->m_clearDisplayBuffer) {
        const int64_t t0 = Timing_Time();
        // Colour is left alone, so what is already on the target stays visible. DrawTheRoom runs
        // once per view, which gives each view fresh depth and stencil values.
        Graphics::Clear(0, 1.0f, 0, eClear_Depth | eClear_Stencil);
        g_GLSleepTime += Timing_Time() - t0;
    }
    ExecuteDrawEvent(r, kEventTypeDraw, kDrawBegin, 3);
    UpdateLists();
    // The UI layers of view space are laid out for this view first.
    if (g_pfnUILayersLayout != nullptr) g_pfnUILayersLayout(0.0f, 0.0f, viewW, viewH, 2);
    DrawRoomLayers(r, 3);
    UpdateLists();
    ExecuteDrawEvent(r, kEventTypeDraw, kDrawEnd, 3);
    UpdateLists();
}

namespace {

void ApplicationSurfaceUpkeep() {
    if (g_AppSurfaceEnabled) {
        // The surface was just switched on again: g_bUsingAppSurface still holds last frame's
        // state. With a saved 640x360 and a 1920x1080 device, the size goes back to 640x360 before
        // the surface is made below.
        if (!g_bUsingAppSurface && g_OldApplicationWidth > 0 && g_OldApplicationHeight > 0) {
            g_ApplicationWidth = g_OldApplicationWidth;
            g_ApplicationHeight = g_OldApplicationHeight;
        }
        // Also covers a surface that was lost or freed since the last frame. A width or height
        // that is not positive falls back to the device's.
        if (g_ApplicationSurface < 0 || !GR_Surface_Exists(g_ApplicationSurface)) {
            g_creatingApplicationSurface = true;
            const int32_t w = g_ApplicationWidth > 0 ? g_ApplicationWidth : g_DeviceWidth;
            const int32_t h = g_ApplicationHeight > 0 ? g_ApplicationHeight : g_DeviceHeight;
            g_ApplicationSurface = GR_Surface_Create(w, h, -1, 6);
            g_creatingApplicationSurface = false;
            g_ApplicationWidth = w, g_ApplicationHeight = h;
            region_width = w, region_height = h;
        }
        // Applied after creation, so a waiting request also reaches a surface made in this same
        // frame. While the surface is off the request stays pending.
        if (g_NewApplicationSize) {
            g_NewApplicationSize = false;
            GR_Surface_Resize(g_ApplicationSurface, g_NewApplicationWidth, g_NewApplicationHeight);
            g_ApplicationWidth = g_NewApplicationWidth;
            g_ApplicationHeight = g_NewApplicationHeight;
        }
    } else {
        // Runs in the first frame after switching off only; in later frames the application size
        // is already the device size and would overwrite the saved one.
        if (g_bUsingAppSurface) {
            g_OldApplicationWidth = g_ApplicationWidth;
            g_OldApplicationHeight = g_ApplicationHeight;
        }
        g_ApplicationWidth = g_DeviceWidth;
        g_ApplicationHeight = g_DeviceHeight;
        if (g_ApplicationSurface != APPLICATION_SURFACE_NONE && GR_Surface_Exists(g_ApplicationSurface))
            GR_Surface_Free(g_ApplicationSurface, true);
        g_ApplicationSurface = APPLICATION_SURFACE_NONE;
    }
    // A surface that could not be made leaves the frame drawing to the device.
    g_bUsingAppSurface = g_AppSurfaceEnabled && GR_Surface_Exists(g_ApplicationSurface);
}

CCamera* DefaultOrSpare() {
    CCamera* c = g_CM.GetCamera(g_DefaultCameraID);
    return c != nullptr ? c : g_CM.GetTempCamera();
}

// Draws the visible views in index order, so where viewports overlap a later view covers an
// earlier one. Views share the target unless they have a surface of their own.
void DrawViews(CRoom* room) {
    if (room->m_clearViewportBackground) GR_Draw_Clear(GR_Window_Get_Color());
    for (int i = 0; i < CRoom::kViews; ++i) {
        CRoomView* v = room->m_Views[i];
        if (v == nullptr || !v->visible) continue;
        Current_View = i;
        // Restored at the end of each view, so a scale changed during drawing does not reach the
        // next view.
        const float scaleX = g_DisplayScaleX, scaleY = g_DisplayScaleY;
        g_CurrViewSurfaceTexture = -1;
        float w, h;
        bool toSurface = false;
        // A view with an existing surface draws into the whole of it, ignoring its port position
        // and size. Without one it uses its port, scaled to the display.
        if (v->surface_id != -1 && GR_Surface_Exists(v->surface_id)) {
            Graphics::Flush();
            g_CM.SetActiveCamera(v->cameraID);
            toSurface = ZZVQL_surface_set_target_ext(0, v->surface_id, -1);
            g_CurrViewSurfaceTexture = toSurface ? GR_Surface_Get_Texture(v->surface_id) : -1;
            w = static_cast<float>(GR_Surface_Get_Width(v->surface_id));
            h = static_cast<float>(GR_Surface_Get_Height(v->surface_id));
            GR_D3D_Set_View_Port(0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h));
        } else {
            // Adding 0.5 before the cast rounds to the nearest pixel: 33 at scale 1.5 is 49.5 and
            // becomes 50.
            GR_D3D_Set_View_Port(static_cast<int32_t>(v->xport * g_DisplayScaleX + 0.5f),
                                 static_cast<int32_t>(v->yport * g_DisplayScaleY + 0.5f),
                                 static_cast<int32_t>(v->wport * g_DisplayScaleX + 0.5f),
                                 static_cast<int32_t>(v->hport * g_DisplayScaleY + 0.5f));
            w = static_cast<float>(v->wport), h = static_cast<float>(v->hport);
        }
        g_CM.SetActiveCamera(v->cameraID);
        if (CCamera* c = g_CM.GetActiveCamera(); c != nullptr) {
            c->Begin();
            c->ApplyMatrices();
            // With a camera, the UI layout gets the camera's view size in place of the port or
            // surface size.
            w = c->GetViewWidth(), h = c->GetViewHeight();
        }
        float rect[4];
        std::memcpy(rect, g_roomExtents, sizeof rect);
        DrawTheRoom(rect, w, h);
        // Draw events may have made another camera active, so this view's camera is selected again
        // before End is called.
        g_CM.SetActiveCamera(v->cameraID);
        if (CCamera* c = g_CM.GetActiveCamera(); c != nullptr) c->End();
        g_CM.SetActiveCamera(-1);
        // Reset only if the set succeeded; otherwise the surface stack would go out of balance,
        // which Draw_Room reports at the end of the frame.
        if (toSurface) {
            g_CurrViewSurfaceTexture = -1;
            ZZVQL_surface_reset_target();
        }
        g_DisplayScaleX = scaleX, g_DisplayScaleY = scaleY;
    }
    Current_View = 0;
}

// Shows the whole room, from (0, 0) to its width and height, in a viewport of the application's
// size.
void DrawWithoutViews(CRoom* room) {
    Graphics::Flush();
    GR_D3D_Set_View_Port(0, 0, g_ApplicationWidth, g_ApplicationHeight);
    CCamera* camera = DefaultOrSpare();
    UpdateCamera(0.0f, 0.0f, static_cast<float>(room->m_width), static_cast<float>(room->m_height), 0.0f, camera);
    g_CM.SetActiveCamera(camera->GetID());
    float w = static_cast<float>(g_ApplicationWidth), h = static_cast<float>(g_ApplicationHeight);
    if (CCamera* c = g_CM.GetActiveCamera(); c != nullptr) {
        c->Begin();
        c->ApplyMatrices();
        w = c->GetViewWidth(), h = c->GetViewHeight();
    }
    float rect[4];
    std::memcpy(rect, g_roomExtents, sizeof rect);
    DrawTheRoom(rect, w, h);
    // Looked up again instead of using the pointer obtained before the draw events ran.
    DefaultOrSpare()->End();
    g_CM.SetActiveCamera(-1);
}

// Draws straight in device pixels. The view matrix shifts by half the device size: at 1920x1080
// the offsets are -960 and -540, so a mouse at (960, 540) lands on the origin.
void DrawCursor() {
    CSprite* sprite = Sprite_Data(Cursor_Sprite);
    if (sprite == nullptr) return;
    zzMatrix view = zzMatrix::Identity();
    view.m[12] = -static_cast<float>(g_DeviceWidth) * 0.5f;
    view.m[13] = -static_cast<float>(g_DeviceHeight) * 0.5f;
    view.m[14] = 16000.0f;
    Graphics::SetMatrix(eMatrix_View, view.m);
    // Sprite culling is off for this one draw, and the earlier setting is put back afterwards.
    const bool cull = CSprite::ms_ignoreCull;
    GR_Set_IgnoreSpriteCull(true);
    sprite->Draw(static_cast<float>(Cursor_Subimage), static_cast<float>(g_MousePosX[0]),
                 static_cast<float>(g_MousePosY[0]), 1.0f, 1.0f, 0.0f, 0xFFFFFF, 1.0f);
    GR_Set_IgnoreSpriteCull(cull);
}

}  // namespace

void Draw_Room() {
    VMProfileSpan span(6, 12);
    CRoom* room = Run_Room;
    ++g_CameraCacheFrame;
    // Must come first: it settles g_bUsingAppSurface and the application size, which the rest of
    // the frame relies on.
    ApplicationSurfaceUpkeep();
    const float dw = static_cast<float>(g_DeviceWidth), dh = static_cast<float>(g_DeviceHeight);
    const float device[4] = {0.0f, 0.0f, dw, dh};
    GR_D3D_Set_View_Port(0, 0, g_DeviceWidth, g_DeviceHeight);
    UpdateDefaultCamera(0.0f, 0.0f, dw, dh, 0.0f);
    g_DisplayScaleX = g_DisplayScaleY = 1.0f;

    const bool clearBuffer = room != nullptr && room->m_clearDisplayBuffer;
    const bool preCleared = ExecutePreDrawEvent(device, kEventTypeDraw, kDrawPre, clearBuffer);
    UpdateLists();
    // With an application surface the device clear can wait until the room is done. Without one
    // the room draws to the device itself, so the clear has to come before it.
    bool deferredClear = false;
    if (clearBuffer && !preCleared) {
        if (!g_bUsingAppSurface)
            GR_Draw_Clear(GR_Window_Get_Color());
        else
            deferredClear = true;
    }
    // Without a working device the target cannot be set, and then is not reset.
    const bool onAppSurface = g_bUsingAppSurface && ZZVQL_surface_set_target_ext(0, g_ApplicationSurface, -1);
    UpdateViews();
    g_CurrViewSurfaceTexture = -1;
    if (room != nullptr) {
        if (room->m_enableViews)
            DrawViews(room);
        else
            DrawWithoutViews(room);
    }
    if (onAppSurface) {
        // The time spent leaving the application surface is added to g_GLSleepTime.
        const int64_t t0 = Timing_Time();
        ZZVQL_surface_reset_target();
        g_GLSleepTime += Timing_Time() - t0;
    }

    // Post-draw, on the device.
    GR_D3D_Set_View_Port(0, 0, g_DeviceWidth, g_DeviceHeight);
    GR_D3D_Set_View_Area(0.0f, 0.0f, dw, dh, 0.0f);
    CCamera* deviceCamera = DefaultOrSpare();
    UpdateCamera(0.0f, 0.0f, dw, dh, 0.0f, deviceCamera);
    g_CM.SetActiveCamera(deviceCamera->GetID());
    const float scaleX = g_DisplayScaleX, scaleY = g_DisplayScaleY;
    g_DisplayScaleX = g_DisplayScaleY = 1.0f;
    // The target is the device again here, so this clears the device and not the finished
    // application surface. It must precede the post-draw event, or it would wipe what that draws.
    if (deferredClear) GR_Draw_Clear(GR_Window_Get_Color());
    ExecuteDrawEvent(device, kEventTypeDraw, kDrawPost, 3);
    UpdateLists();
    g_DisplayScaleX = scaleX, g_DisplayScaleY = scaleY;
    GR_3D_Set_Depth(0.0f);

    // The present follows the post-draw event, so the application surface lands on top of what
    // that event drew.
    if (g_Application_Surface_Autodraw && g_bUsingAppSurface) {
        if (g_Which == 1)
            RenderSurface_AspectAdjusted(g_ApplicationSurface, 0, 0, g_DeviceWidth, g_DeviceHeight, g_KeepAspectRatio,
                                         false, true);
        else
            GR_Surface_DrawStretched(g_ApplicationSurface, 0.0f, 0.0f, dw, dh, 0xFFFFFF, 1.0f);
    }

    // The GUI pass.
    g_InGUI_Zone = true;
    SetGuiView();
    float gui[4];
    std::memcpy(gui, g_roomExtents, sizeof gui);
    // Type 4 layers and the GUI events on layers of types 1 and 2 are interleaved: begin for both,
    // the type 4 elements, the draw-GUI event, then end for both. Reordering these calls changes
    // what covers what.
    ExecuteDrawEvent(gui, kEventTypeDraw, kDrawBegin, 4);
    UpdateLists();
    ExecuteDrawEvent(gui, kEventTypeDraw, kDrawGUIBegin, 3);
    UpdateLists();
    if (g_pfnUILayersLayout != nullptr) g_pfnUILayersLayout(gui[0], gui[1], gui[2], gui[3], 4);
    DrawRoomLayers(gui, 4);
    UpdateLists();
    ExecuteDrawEvent(gui, kEventTypeDraw, kDrawGUI, 3);
    UpdateLists();
    ExecuteDrawEvent(gui, kEventTypeDraw, kDrawEnd, 4);
    UpdateLists();
    ExecuteDrawEvent(gui, kEventTypeDraw, kDrawGUIEnd, 3);
    UpdateLists();
    g_InGUI_Zone = false;

    // A surface set without a reset leaves a target on the stack. The frame then ends here,
    // without the cursor and without resetting Current_View.
    if (StackSP != 0) {
        ZZError("Unbalanced surface stack. You MUST use surface_reset_target() for each set. {%d}\n", StackSP);
        return;
    }
    DrawCursor();
    Current_View = 0;
}
