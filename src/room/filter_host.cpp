// The engine side of a filter: its script object with the method members the
// layer drawing and the manager call, and the rendering of a layer (or of
// everything drawn into the target so far) through the filter's shader.
#include "core/arguments.h"
#include "core/array.h"
#include "core/gc.h"
#include "core/game_globals.h"
#include "core/support.h"
#include "graphics/device.h"
#include "graphics/glsl_programs.h"
#include "graphics/matrices.h"
#include "graphics/render_state.h"
#include "graphics/texture_hooks.h"
#include "graphics/vertex_batch.h"
#include "platform/platform_variables.h"
#include "room/cameras.h"
#include "room/effects.h"
#include "room/room.h"
#include "room/run_room.h"
#include "room/views.h"
#include "sprite/sprites.h"
#include "texture/primitives.h"
#include "texture/shader.h"
#include "texture/surfaces.h"
#include "texture/texture_table.h"
#include "vm/event_state.h"
#include "vm/function_objects.h"
#include "vm/native_prototypes.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

// Runs a shader as a post-process over a room layer, or over everything already in the bound
// surface. The constructor gives the script object its callable methods and looks up the shader's
// uniform handles once; the native handlers then find the host behind `self` and forward to it. In
// single-layer mode LayerBegin redirects drawing into a temporary surface and LayerEnd draws that
// back through the shader. Otherwise LayerBegin does nothing and LayerEnd filters the target
// through a second surface. m_tempSurface carries this choice between the two calls, so they must
// come in pairs, and Step supplies the time that SetUniforms sends.
ZZObjectBase* s_filterHostPrototype = nullptr;
// The comma expression registers the hook during static initialisation. Without it the cached
// prototype pointer would still refer to an object released when the collector frees everything.
const bool kForgetOnFreeAll = (GC_AddFreeAllHook([] { s_filterHostPrototype = nullptr; }), true);

// The kind tag is tested before the downcast, so a method called on some other object, or on null,
// gets null here and its handler leaves only an undefined result.
FilterHost* HostOf(CInstance* self) {
    auto* obj = reinterpret_cast<ZZObjectBase*>(self);
    return obj != nullptr && obj->m_kind == OBJECT_KIND_FILTERHOST ? static_cast<FilterHost*>(obj) : nullptr;
}

// Handlers call this first, so that their early exits also leave a defined result.
void Nothing(RValue& result) {
    result = RValue{};
    result.kind = VALUE_UNDEFINED;
}

// Forgets the surface id without freeing the surface; the freeing is in RoomEnd. It is registered
// both as `cleanup` and as `@@Dispose@@`, so it must tolerate being run twice.
void F_FilterCleanup(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    Nothing(result);
    if (FilterHost* h = HostOf(self)) h->m_tempSurface = -1;
}
void F_FilterStep(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    Nothing(result);
    if (FilterHost* h = HostOf(self)) h->Step();
}
// A missing layer argument becomes -1. LayerBegin and LayerEnd leave that parameter unnamed, so
// the value has no effect on what they do.
void F_FilterLayerBegin(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    Nothing(result);
    FilterHost* h = HostOf(self);
    if (h != nullptr) h->LayerBegin(argc >= 1 ? ZZGetInt32(args, 0) : -1);
}
void F_FilterLayerEnd(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    Nothing(result);
    FilterHost* h = HostOf(self);
    if (h != nullptr) h->LayerEnd(argc >= 1 ? ZZGetInt32(args, 0) : -1);
}
void F_FilterRoomStart(RValue& result, CInstance*, CInstance*, int, RValue*) { Nothing(result); }
void F_FilterRoomEnd(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    Nothing(result);
    if (FilterHost* h = HostOf(self)) h->RoomEnd();
}

// LayerBegin and LayerEnd share this test, so in other events the first does not redirect drawing
// and the second does not filter.
bool InNormalDrawEvent() { return RunningEvent().type == 8 && RunningEvent().number == 0; }

// With all three matrices at identity, vertex positions are already clip coordinates, which
// DrawFullViewport relies on for its -1 to 1 range.
void SetIdentityMatrices() {
    const zzMatrix id = zzMatrix::Identity();
    Graphics::SetMatrix(eMatrix_World, id.m);
    Graphics::SetMatrix(eMatrix_View, id.m);
    Graphics::SetMatrix(eMatrix_Projection, id.m);
}

// Gives the camera (or, without one, the renderer) the view and projection.
void ApplyViewProjection(CCamera* camera, const float* view, const float* proj) {
    if (camera == nullptr) {
        Graphics::SetMatrix(eMatrix_View, view);
        Graphics::SetMatrix(eMatrix_Projection, proj);
        return;
    }
    // With a camera the matrices are stored in it before it applies them, so its previous view and
    // projection are overwritten.
    zzMatrix v, p;
    std::copy(view, view + 16, v.m);
    std::copy(proj, proj + 16, p.m);
    camera->SetViewMat(v);
    camera->SetProjMat(p);
    camera->ApplyMatrices();
}

// The source drawn over the whole viewport in clip space.
void DrawFullViewport(int32_t surface, int32_t w, int32_t h) {
    // The value serves as the sign of y. For a 640 by 480 surface and a value of 1, x runs from -1
    // to -1 + 640 * 2/640 = 1 and y from 1 down to -1; a value of -1 would turn y round.
    const float s = static_cast<float>(g_RenderTargetActive);
    GR_Surface_Draw(surface, -1.0f, s, 2.0f / static_cast<float>(w), -2.0f * s / static_cast<float>(h), 0.0f,
                    0xFFFFFF, 1.0f);
    // Submits the quad now, while the shader, states and matrices chosen for it are still in
    // force; callers change them right afterwards.
    Graphics::Flush();
}

// Zero or negative sizes give 0 instead of a division by zero; a size of 4 gives 0.25.
float Reciprocal(int32_t v) { return v > 0 ? 1.0f / static_cast<float>(v) : 0.0f; }

// A local copy acts as a one-element argument list, so the argument reader can convert a value
// that did not come from a call.
int32_t Int32Of(const RValue& v) {
    RValue copy = v;
    return ZZGetInt32(&copy, 0);
}

double RealOf(const RValue& v) {
    RValue copy = v;
    return ZZGetReal(&copy, 0);
}

// The texture record of a texture handle (an id or a page-entry reference).
void* TextureOf(int64_t handle) {
    // The handle is tried first as a direct index into the texture table. If it is out of range or
    // its slot is empty, it is looked up as a page entry, whose own texture index gets the same
    // checks.
    if (handle >= 0 && handle < tex_textures_count && tex_textures[handle] != nullptr)
        return tex_textures[handle]->texture;
    const ZZTPageEntry* entry = GR_Texture_Find_Entry(handle);
    if (entry != nullptr && entry->texture >= 0 && entry->texture < tex_textures_count &&
        tex_textures[entry->texture] != nullptr)
        return tex_textures[entry->texture]->texture;
    return nullptr;
}

}  // namespace

// Turns a speed into a sawtooth phase from 0 up to but not including 1, with the sign of v. With v
// = 2, modulation 1 and 1.2 seconds, the period is 0.5, the remainder 0.2 and the result 0.4; v =
// -2 gives -0.4. Zero would make the period a division by zero, so zero and NaN pass through
// unchanged, as does any v without modulation. Wrapping in double before the cast keeps the float
// precise after long running times.
float Effect_ModulatedValue(double v, float modulation, double seconds) {
    if (modulation > 0.0f && v != 0.0 && !std::isnan(v)) {
        const double period = modulation / std::fabs(v);
        const double phase = std::fmod(seconds, period) / period;
        return static_cast<float>(v < 0 ? -phase : phase);
    }
    return static_cast<float>(v);
}

FilterHost::FilterHost(Shader* shader, EffectInfo* info) : ZZObjectBase(8, VALUE_UNSET), m_pShader(shader), m_pInfo(info) {
    RegisterNew(this);
    // This is the tag HostOf looks for; without it the methods added below would do nothing.
    m_kind = OBJECT_KIND_FILTERHOST;
    JS_SharedPrototypeObjectConstructor(this, &s_filterHostPrototype, "FilterHost", "FilterHostPrototype", nullptr, 0);
    struct Method {
        const char* name;
        PFUNC_BUILTIN handler;
        int argc;
    };
    static const Method kMethods[] = {
        {"cleanup", F_FilterCleanup, 0},     {"step", F_FilterStep, 0},          {"layer_begin", F_FilterLayerBegin, 1},
        {"layer_end", F_FilterLayerEnd, 1},  {"room_start", F_FilterRoomStart, 0}, {"room_end", F_FilterRoomEnd, 0},
        {"@@Dispose@@", F_FilterCleanup, 0},
    };
    for (const Method& m : kMethods) Add(m.name, JS_SetupFunction(m.handler, m.argc, false), 0u);

    // The names are indexed by the eFH_ constants, so their order must follow that enum, and a new
    // constant needs a name here or its lookup gets a null pointer.
    static const char* const kEngineUniforms[eFH_MAX] = {"vq_vTime",           "vq_pTime",
                                                         "vq_pSurfaceDimensions", "vq_pSurfaceTexelSize",
                                                         "vq_pCamOffset",      "vq_pPreMultiplyAlpha"};
    for (int i = 0; i < eFH_MAX; ++i) m_engineHandles[i] = Shader_Get_Uniform_Handle(shader, kEngineUniforms[i]);
    // Without effect info the parameter vectors stay empty, and SetUniforms stops after the
    // engine's own uniforms.
    if (info == nullptr) return;
    // The three vectors run parallel to info->params and SetUniforms uses one index for all, so
    // every parameter must push to each. A sampler called `tex` also looks up `texDimensions` and
    // `texTexelSize`; other types push -1 there to keep the positions aligned.
    for (const EffectParameterInfo& p : info->params) {
        if (p.type == eEffectParam_Sampler) {
            m_paramHandles.push_back(Shader_Get_Sampler_Index(shader, p.name.c_str()));
            m_dimensionHandles.push_back(Shader_Get_Uniform_Handle(shader, (p.name + "Dimensions").c_str()));
            m_texelSizeHandles.push_back(Shader_Get_Uniform_Handle(shader, (p.name + "TexelSize").c_str()));
        } else {
            m_paramHandles.push_back(Shader_Get_Uniform_Handle(shader, p.name.c_str()));
            m_dimensionHandles.push_back(-1);
            m_texelSizeHandles.push_back(-1);
        }
    }
}

// The variables are released while the object is still whole, then it deletes itself, so a caller
// must not touch it afterwards. ThreadFree differs only in passing on the collector's context.
void FilterHost::Free(bool flag) {
    ZZObjectBase::FreeVars(this, flag, nullptr);
    delete this;
}

void FilterHost::ThreadFree(bool flag, GCContext* context) {
    ZZObjectBase::FreeVars(this, flag, context);
    delete this;
}

// Reads the flag from the object's variables at each call, so a change takes effect at the next
// LayerBegin. Missing, unset and undefined count as false and are sorted out before the numeric
// conversion.
bool FilterHost::SingleLayer() {
    const RValue* v = FindValue("vqAffectsSingleLayerOnly");
    return v != nullptr && KindOf(*v) != VALUE_UNSET && KindOf(*v) != VALUE_UNDEFINED && RealOf(*v) > 0.5;
}

// A negative m_startTime means the clock has not started: the first call only records the time,
// and later ones measure from it. The unit is microseconds, as SetUniforms divides by 1000000.
void FilterHost::Step() {
    const int64_t now = Timing_Time();
    if (m_startTime < 0)
        m_startTime = now;
    else
        m_elapsed = now - m_startTime;
}

// Frees a surface still held when the room ends, which happens if LayerBegin acquired one and
// LayerEnd did not give it back.
void FilterHost::RoomEnd() {
    if (m_tempSurface != -1) GR_Surface_Free(m_tempSurface, false);
    m_tempSurface = -1;
}

void FilterHost::LayerBegin(int32_t) {
    if (!InNormalDrawEvent() || !SingleLayer()) return;
    // The temporary surface must match the current target so that the layer lands on the same
    // pixels; the device size is used when no valid surface is bound.
    const int32_t bound = ZZVQL_surface_get_target();
    int32_t w = g_DeviceWidth, h = g_DeviceHeight;
    if (bound >= 0 && GR_Surface_Exists(bound)) {
        w = GR_Surface_Get_Width(bound);
        h = GR_Surface_Get_Height(bound);
    }
    m_tempSurface = g_EffectsManager.AcquireTempSurface(w, h);
    // Any negative answer is stored as exactly -1, since LayerEnd and RoomEnd compare with that
    // value. The layer then draws straight into the current target.
    if (m_tempSurface < 0) {
        m_tempSurface = -1;
        return;
    }

    // Taken before the target changes, because the same matrices are applied again on the new
    // target here and on the old one in LayerEnd.
    Graphics::GetMatrix(eMatrix_World, m_savedMatrices[0]);
    Graphics::GetMatrix(eMatrix_View, m_savedMatrices[1]);
    Graphics::GetMatrix(eMatrix_Projection, m_savedMatrices[2]);
    // m[5] is the y scale of the identity matrix, so the product mirrors y alone. The mirrored
    // projection replaces the saved one, and LayerEnd therefore gets it too.
    if (g_RenderTargetActive == 1) {
        zzMatrix proj, flip = zzMatrix::Identity(), out;
        std::copy(m_savedMatrices[2], m_savedMatrices[2] + 16, proj.m);
        flip.m[5] = -1.0f;
        zzMatrix::Multiply(&out, &proj, &flip);
        std::copy(out.m, out.m + 16, m_savedMatrices[2]);
    }

    ZZVQL_surface_set_target_ext(0, m_tempSurface, -1);
    // Pixels the layer does not touch must stay fully transparent, or the later composite would
    // cover what lies beneath.
    GR_Draw_Clear_Alpha(0, 0.0f);

    Graphics::SetMatrix(eMatrix_World, m_savedMatrices[0]);
    ApplyViewProjection(g_CM.GetActiveCamera(), m_savedMatrices[1], m_savedMatrices[2]);

    // Balanced by the first RestoreStates in LayerEnd, which runs only when m_tempSurface is set;
    // an early return above therefore must not save.
    g_States.SaveStates();
    // Only the blend pair 5 and 6 without separate alpha is adjusted: colour keeps its factors
    // while alpha gets 8 and 2. Any other blend setup is left as it was.
    if (g_States.GetRenderState(eRS_SeparateAlphaBlendEnable) == 0 && g_States.GetRenderState(eRS_SrcBlend) == 5 &&
        g_States.GetRenderState(eRS_DestBlend) == 6) {
        g_States.SetRenderState(eRS_SeparateAlphaBlendEnable, 1);
        g_States.SetRenderState(eRS_SrcBlendAlpha, 8);
        g_States.SetRenderState(eRS_DestBlendAlpha, 2);
    }
}

void FilterHost::LayerEnd(int32_t) {
    if (!InNormalDrawEvent()) return;
    const int32_t bound = ZZVQL_surface_get_target();
    // The filter needs a surface to read from, so with no valid target bound nothing is filtered.
    if (bound < 0 || !GR_Surface_Exists(bound)) return;
    const int32_t w = GR_Surface_Get_Width(bound), h = GR_Surface_Get_Height(bound);
    const bool single = m_tempSurface != -1;

    int32_t source = bound, dest = -1;
    if (single) {
        // Undoes LayerBegin in reverse: first its states, then its target, then the matrices on
        // the target that was bound before.
        g_States.RestoreStates(true);
        ZZVQL_surface_reset_target();
        Graphics::SetMatrix(eMatrix_World, m_savedMatrices[0]);
        ApplyViewProjection(g_CM.GetTempCamera(), m_savedMatrices[1], m_savedMatrices[2]);
        source = m_tempSurface;
    } else {
        // A surface cannot be reliably sampled while it is also the render target, so the result
        // goes to a second surface and is copied back. If none is available, the return comes
        // before any state has been changed.
        dest = g_EffectsManager.AcquireTempSurface(w, h);
        if (dest < 0) return;
    }

    // Everything captured from here to the depth is put back at the end, so drawing after the
    // filter continues with the same shader, states, matrices and depth.
    Shader* previousShader = g_ActiveUserShader;
    g_States.SaveStates();
    float saved[3][16];
    Graphics::GetMatrix(eMatrix_World, saved[0]);
    Graphics::GetMatrix(eMatrix_View, saved[1]);
    Graphics::GetMatrix(eMatrix_Projection, saved[2]);
    const float savedDepth = GR_Depth;
    const CCamera* camera = g_CM.GetActiveCamera();
    const float camX = camera != nullptr ? camera->GetViewX() : 0.0f;
    const float camY = camera != nullptr ? camera->GetViewY() : 0.0f;

    if (!single) ZZVQL_surface_set_target_ext(0, dest, -1);
    Shader_Set(m_pShader);
    FlushShader();
    g_States.SetRenderState(eRS_ZEnable, 0);
    g_States.SetRenderState(eRS_ZWriteEnable, 0);
    // For a whole target the shader's output replaces the pixels, so blending is off. A single
    // layer turns it on again below, because it has to be combined with what is already in the
    // target.
    g_States.SetRenderState(eRS_AlphaBlendEnable, 0);
    g_States.SetRenderState(eRS_CullMode, 0);  // no culling
    g_States.SetRenderState(eRS_ColorWriteEnable, 0xF);
    SetIdentityMatrices();
    SetUniforms(w, h, camX, camY, single);
    if (single) {
        g_States.SetRenderState(eRS_AlphaBlendEnable, 1);
        g_States.SetRenderState(eRS_SeparateAlphaBlendEnable, 0);
        g_States.SetRenderState(eRS_SrcBlend, 2);
        g_States.SetRenderState(eRS_DestBlend, 6);
    }
    GR_3D_Set_Depth(0.0f);
    if (Run_Room != nullptr && Run_Room->m_enableViews) {
        // An out-of-range Current_View falls back to view 0. The scissor keeps the filter inside
        // that view: all of its own surface if it has one, else its port scaled to the display, so
        // a port 320 wide at scale 1.5 becomes 480.
        const CRoomView* view = Run_Room->m_Views[Current_View >= 0 && Current_View < CRoom::kViews ? Current_View : 0];
        if (view != nullptr) {
            if (view->surface_id != -1 && GR_Surface_Exists(view->surface_id))
                Graphics::ScissorRect(0, 0, GR_Surface_Get_Width(view->surface_id),
                                      GR_Surface_Get_Height(view->surface_id));
            else
                Graphics::ScissorRect(static_cast<int32_t>(view->xport * g_DisplayScaleX),
                                      static_cast<int32_t>(view->yport * g_DisplayScaleY),
                                      static_cast<int32_t>(view->wport * g_DisplayScaleX),
                                      static_cast<int32_t>(view->hport * g_DisplayScaleY));
        }
    }
    DrawFullViewport(source, w, h);
    if (single) {
        // Hands the surface back and clears the id, so RoomEnd does not free it and a LayerEnd
        // without a new LayerBegin takes the whole-target path.
        g_EffectsManager.ReleaseTempSurface(m_tempSurface);
        m_tempSurface = -1;
    } else {
        ZZVQL_surface_reset_target();
        // Read after the target is reset, so that these are the values to return to once the copy
        // has used the full surface.
        const int32_t viewport[4] = {g_ViewPortX, g_ViewPortY, g_ViewPortW, g_ViewPortH};
        GR_D3D_Set_View_Port(0, 0, w, h);
        SetIdentityMatrices();
        // The copy back must not run the filter a second time, so the shader is removed; blending
        // is still off, which makes it a plain overwrite.
        Shader_Set(nullptr);
        FlushShader();
        DrawFullViewport(dest, w, h);
        g_EffectsManager.ReleaseTempSurface(dest);
        GR_D3D_Set_View_Port(viewport[0], viewport[1], viewport[2], viewport[3]);
    }

    g_States.RestoreStates(true);
    Shader_Set(previousShader);
    FlushShader();
    GR_3D_Set_Depth(savedDepth);
    Graphics::SetMatrix(eMatrix_World, saved[0]);
    Graphics::SetMatrix(eMatrix_View, saved[1]);
    Graphics::SetMatrix(eMatrix_Projection, saved[2]);
}

void FilterHost::SetUniforms(int32_t w, int32_t h, float camX, float camY, bool singleLayer) {
    // Vertices still queued must be drawn with the old uniforms, and the pending shader must be in
    // place before values are sent to it.
    Graphics::Flush();
    Shader_ApplyPending();
    const double seconds = static_cast<double>(m_elapsed) / 1000000.0;
    // A negative handle means the shader has no such uniform, and the value is skipped.
    auto set = [](int32_t handle, int32_t n, double a, double b = 0.0) {
        if (handle >= 0) Shader_Set_Uniform_F(handle, n, a, b, 0.0, 0.0);
    };
    set(m_engineHandles[eFH_vTime], 1, seconds);
    set(m_engineHandles[eFH_pTime], 1, seconds);
    set(m_engineHandles[eFH_SurfaceDimensions], 2, w, h);
    set(m_engineHandles[eFH_SurfaceTexelSize], 2, Reciprocal(w), Reciprocal(h));
    set(m_engineHandles[eFH_CamOffset], 2, camX, camY);
    set(m_engineHandles[eFH_PreMultiplyAlpha], 1, singleLayer ? 1.0 : 0.0);
    if (m_pInfo == nullptr) return;

    for (size_t i = 0; i < m_pInfo->params.size() && i < m_paramHandles.size(); ++i) {
        const EffectParameterInfo& p = m_pInfo->params[i];
        // Values are read by parameter name from the object at each draw, so scripts can change
        // them between frames. An unset one leaves the uniform untouched.
        const RValue* v = FindValue(p.name.c_str());
        if (v == nullptr || KindOf(*v) == VALUE_UNSET) continue;
        const int32_t handle = m_paramHandles[i];
        const bool isArray = KindOf(*v) == VALUE_ARRAY && v->pRefArray != nullptr;
        const int32_t length = isArray ? Array_GetLength(v->pRefArray) : 0;
        switch (p.type) {
            case eEffectParam_Int:
            case eEffectParam_Bool:
                if (isArray) {
                    std::vector<int32_t> values(static_cast<size_t>(length));
                    for (int32_t k = 0; k < length; ++k) values[static_cast<size_t>(k)] = Int32Of(v->pRefArray->m_Array[k]);
                    if (handle >= 0 && length > 0) Shader_Set_Uniform_IA(handle, length, values.data());
                } else if (handle >= 0) {
                    Shader_Set_Uniform_I(handle, 1, Int32Of(*v), 0, 0, 0);
                }
                break;
            case eEffectParam_Float:
                if (isArray) {
                    // The four extra zeros keep the buffer from being empty and are not counted in
                    // the upload; an empty array sends nothing.
                    std::vector<float> values(static_cast<size_t>(length) + 4, 0.0f);
                    for (int32_t k = 0; k < length; ++k)
                        values[static_cast<size_t>(k)] =
                            Effect_ModulatedValue(RealOf(v->pRefArray->m_Array[k]), p.timeModulation, seconds);
                    if (handle >= 0 && length > 0) Shader_Set_Uniform_FA(handle, length, values.data());
                } else if (handle >= 0) {
                    Shader_Set_Uniform_F(handle, 1, Effect_ModulatedValue(RealOf(*v), p.timeModulation, seconds), 0, 0, 0);
                }
                break;
            case eEffectParam_Sampler: {
                if (isArray) break;
                RValue copy = *v;
                const int32_t index = ZZGetRefIndex(&copy, 0, REFID_SPRITE, false);
                CSprite* sprite = Sprite_Data(index);
                // Leaves only this switch, so the remaining parameters are still sent. Sprites
                // that are not bitmaps have no texture taken from them.
                if (sprite == nullptr || sprite->m_kind != eSpriteKind_Bitmap || handle < 0) break;
                // Frame 0 is used. The size sent with it is the sprite's own width and height, not
                // that of the texture holding it.
                Graphics::SetTexture(handle, TextureOf(sprite->GetTexture(0)));
                set(m_dimensionHandles[i], 2, sprite->m_width, sprite->m_height);
                set(m_texelSizeHandles[i], 2, Reciprocal(sprite->m_width), Reciprocal(sprite->m_height));
                g_States.SetSamplerState(handle, eSS_AddressU, p.repeat ? 0 : 1);
                g_States.SetSamplerState(handle, eSS_AddressV, p.repeat ? 0 : 1);
                g_States.SetSamplerState(handle, eSS_MagFilter, p.filter ? 1 : 0);
                g_States.SetSamplerState(handle, eSS_MinFilter, p.filter ? 1 : 0);
                break;
            }
            default: break;
        }
    }
}
